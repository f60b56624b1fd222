#include "platform/service/systemd_control.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <fstream>

#include "platform/service/service_control.h"
#include "platform/service/systemd_unit.h"
#include "platform/system/system_info.h"

extern char** environ;

namespace qx::svc {

void Systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> texts = {"systemctl"};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::string command;
  for (const std::string& text : texts) command += (command.empty() ? "" : " ") + text;
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ)) {
    throw ServiceError("Cannot run " + command + ": " + sys::SystemErrorText(error) + ".");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ServiceError(command + " failed.");
}

void InstallUnit(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                 std::string_view system_root) {
  const std::filesystem::path path = UnitFilePath(service_name);
  {
    std::ofstream out(path, std::ios::trunc);
    out << UnitFileText(service_name, display_name, image_path, system_root);
    if (!out.flush()) throw ServiceError("Cannot write " + path.string() + ".");
  }
  Systemctl({"daemon-reload"});
  Systemctl({"enable", UnitName(service_name)});
}

void RemoveUnit(std::string_view service_name) {
  const std::filesystem::path path = UnitFilePath(service_name);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  Systemctl({"disable", UnitName(service_name)});
  if (!std::filesystem::remove(path, ec) && ec) throw ServiceError("Cannot remove " + path.string() + ": " + ec.message() + ".");
  Systemctl({"daemon-reload"});
}

void NotifySystemd(const char* state) { sd_notify(0, state); }

}  // namespace qx::svc
