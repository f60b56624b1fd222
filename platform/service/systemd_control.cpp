/*
 * Works with systemd by running the systemctl program and reading its results. RunSystemctl spawns
 * systemctl through PATH, optionally with its stdout on a pipe, waits for it and throws
 * ServiceError on any nonzero exit. QueryUnit parses the output of "show" into a UnitState, and
 * StatusFromSystemd merges that with the status the service wrote itself. InstallUnit and
 * RemoveUnit write or delete the unit file around the daemon-reload and enable or disable calls.
 */
#include "platform/service/systemd_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/service/service_control.h"
#include "platform/service/systemd_unit.h"
#include "platform/system/system_info.h"
#include "platform/system/unique_fd.h"

extern char** environ;

namespace qx::svc {

namespace {

// Runs systemctl with args; its standard output is returned when
// capture_output, else left to ours.
std::string RunSystemctl(const std::vector<std::string>& args, bool capture_output) {
  std::vector<std::string> texts = {"systemctl"};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by texts, so texts must stay alive until the spawn has
  // happened.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::string command;
  for (const std::string& text : texts) command += (command.empty() ? "" : " ") + text;
  int pipe_fds[2] = {-1, -1};
  // Without capture both ends stay -1, and the dup2 and the read loop are skipped.
  if (capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw ServiceError("Cannot run " + command + ": " + sys::SystemErrorText(errno) + ".");
  }
  const sys::UniqueFd read_end(pipe_fds[0]);
  sys::UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error) throw ServiceError("Cannot run " + command + ": " + sys::SystemErrorText(error) + ".");
  // The parent's copy of the write end must be closed before reading, or the read would never see
  // end of file while this process still holds it.
  write_end.Reset();

  std::string output;
  if (capture_output) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
  }
  int status = 0;
  // systemctl is reaped only after its output has been read, so it never waits on a full pipe
  // while this process waits for it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ServiceError(command + " failed.");
  return output;
}

}  // namespace

void Systemctl(const std::vector<std::string>& args) { RunSystemctl(args, false); }

std::optional<UnitState> QueryUnit(std::string_view service_name) {
  const std::string output =
      RunSystemctl({"show", "--property=LoadState,ActiveState,MainPID", "--", UnitName(service_name)}, true);
  std::map<std::string, std::string> properties;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // Any LoadState other than "loaded", including a missing line that operator[] reads as empty,
  // counts as no unit.
  if (properties["LoadState"] != "loaded") return std::nullopt;
  UnitState state{properties["ActiveState"], 0};
  const std::string& pid = properties["MainPID"];
  // A MainPID that does not parse leaves main_pid at 0.
  std::from_chars(pid.data(), pid.data() + pid.size(), state.main_pid);
  return state;
}

ServiceStatus StatusFromSystemd(const UnitState& unit, const ServiceStatus& own) {
  const std::string& state = unit.active_state;
  // While starting, the service's own check point and wait hint are kept, but no controls are
  // offered.
  if (state == "activating") return {kStartPending, own.check_point, own.wait_hint_ms, 0, unit.main_pid};
  if (state == "deactivating") return {kStopPending, 0, own.wait_hint_ms, 0, unit.main_pid};
  // Any other state, such as inactive or failed, gives a default status, so a status file left by
  // a dead process does not count.
  if (state != "active" && state != "reloading") return {};
  // An active unit whose own status is missing or still StartPending reads as Running with the
  // controls the service last wrote.
  if (own.state == kStopped || own.state == kStartPending) return {kRunning, 0, 0, own.controls_accepted, unit.main_pid};
  // Otherwise, for example when paused or stopping, the service's own status stands as written.
  return own;
}

bool PackagedUnitExists(std::string_view service_name) {
  std::error_code ec;
  for (const char* folder : {"/lib/systemd/system", "/usr/lib/systemd/system"}) {
    if (std::filesystem::is_regular_file(std::filesystem::path(folder) / UnitName(service_name), ec)) return true;
  }
  return false;
}

void InstallUnit(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                 std::string_view system_root) {
  // A packaged unit is only enabled; a unit file is written to /etc/systemd/system only when no
  // package supplied one.
  if (!PackagedUnitExists(service_name)) {
    const std::filesystem::path path = UnitFilePath(service_name);
    std::ofstream out(path, std::ios::trunc);
    out << UnitFileText(service_name, display_name, image_path, system_root);
    if (!out.flush()) throw ServiceError("Cannot write " + path.string() + ".");
  }
  // The reload runs after the write so that enable finds the new file.
  Systemctl({"daemon-reload"});
  Systemctl({"enable", UnitName(service_name)});
}

void RemoveUnit(std::string_view service_name) {
  const std::filesystem::path path = UnitFilePath(service_name);
  std::error_code ec;
  // With no unit file under /etc there is nothing to remove, so a packaged unit is left enabled.
  if (!std::filesystem::exists(path, ec)) return;
  Systemctl({"disable", UnitName(service_name)});
  // remove returns false with no error code when the file is already gone, and that is not treated
  // as a failure.
  if (!std::filesystem::remove(path, ec) && ec) throw ServiceError("Cannot remove " + path.string() + ": " + ec.message() + ".");
  Systemctl({"daemon-reload"});
}

void NotifySystemd(const char* state) { sd_notify(0, state); }

}  // namespace qx::svc
