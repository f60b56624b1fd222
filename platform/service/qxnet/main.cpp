// qxnet: starts, stops, pauses, continues and queries services, in the
// manner of "net start" and "sc query", so operators' habits carry over.
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/program_info.h"
#include "platform/service/recovery.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/text/text.h"

namespace {

using namespace qx::svc;

// Printed to stderr after any usage error, and also handed to AnswerHelpOrVersion.
constexpr std::string_view kUsage = R"(Usage:
  qxnet start NAME      start the service and wait until it runs
  qxnet stop NAME       stop the service and wait until it has stopped
  qxnet pause NAME      pause the service
  qxnet continue NAME   continue a paused service
  qxnet status NAME     show the service's state (first line), process and progress
  qxnet --help          show this text
  qxnet --version       show the program's version

Where systemd runs and the service has a unit, the requests go through
systemd. Exit status: 0 done (status: the service runs), 1 wrong usage,
2 the request failed, 3 (status) the service does not run.
)";

constexpr int kFailed = 2;
constexpr int kNotRunning = 3;  // as systemctl status and LSB init scripts

// A paused service still runs: its process is there and answers controls.
bool Runs(ServiceState state) {
  return state == kRunning || state == kPaused || state == kPausePending || state == kContinuePending;
}

// What a command asks, the state it waits for and the words it reports with.
struct Transition {
  // Sends the request only; Change then waits for the outcome through WaitWhilePending.
  void (*request)(std::string_view name);
  ServiceState goal;
  const char* past;  // "started": "The X service was started successfully."
};

// Keyed by the upper-cased command, so main matches commands typed in any letter case. STATUS is
// handled apart because it changes nothing. START and CONTINUE share the goal kRunning.
const std::map<std::string, Transition> kTransitions = {
    {"START", {StartService, kRunning, "started"}},
    {"STOP", {[](std::string_view n) { ControlService(n, Control::Stop); }, kStopped, "stopped"}},
    {"PAUSE", {[](std::string_view n) { ControlService(n, Control::Pause); }, kPaused, "paused"}},
    {"CONTINUE", {[](std::string_view n) { ControlService(n, Control::Continue); }, kRunning, "continued"}},
};

// Joins the names of the set bits with commas. 7 gives STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN; 1
// gives STOPPABLE; 0, or only bits above 4, gives NONE.
std::string ControlsText(std::uint32_t accepted) {
  std::string text;
  if (accepted & 1) text += "STOPPABLE";
  if (accepted & 2) text += text.empty() ? "PAUSABLE" : ", PAUSABLE";
  if (accepted & 4) text += text.empty() ? "ACCEPTS_SHUTDOWN" : ", ACCEPTS_SHUTDOWN";
  return text.empty() ? "NONE" : text;
}

// The state goes on the first line so scripts can read it alone. The exit code follows Runs: a
// paused service gives 0 and a stopped one gives 3.
int Status(const std::string& name) {
  const ServiceEntry entry = RequireServiceEntry(name);
  const ServiceStatus status = QueryServiceStatus(name);
  std::cout << StateName(status.state) << '\n'
            << "SERVICE_NAME: " << name << '\n'
            << "DISPLAY_NAME: " << entry.display_name << '\n'
            << "PID: " << status.pid << '\n'
            << "CHECKPOINT: " << status.check_point << '\n'
            << "WAIT_HINT: " << status.wait_hint_ms << " ms\n"
            << "CONTROLS_ACCEPTED: " << ControlsText(status.controls_accepted) << '\n';
  // Shown only when a record file exists and all three lines parse; otherwise ReadRecoveryRecord
  // gives nullopt.
  if (const std::optional<RecoveryRecord> record = ReadRecoveryRecord(name)) {
    std::cout << "RESTARTS: " << record->restarts << '\n'
              << "LAST_RESTART: " << record->last_time << " (" << record->last_cause << ")\n";
  }
  return Runs(status.state) ? 0 : kNotRunning;
}

// Succeeds only when the state reached is the command's goal. Giving up while still pending, or
// landing in any other state, reports the state reached and returns 2.
int Change(const std::string& name, const Transition& transition) {
  const ServiceEntry entry = RequireServiceEntry(name);
  transition.request(name);
  const ServiceState reached = WaitWhilePending(name);
  if (reached != transition.goal) {
    std::cerr << "The " << entry.display_name << " service could not be " << transition.past << " (it is "
              << StateName(reached) << ").\n";
    return kFailed;
  }
  std::cout << "The " << entry.display_name << " service was " << transition.past << " successfully.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // args[0] keeps the user's spelling for the unknown-command message.
  const std::string command = args.empty() ? "" : qx::text::UpperCase(args[0]);
  const bool known = command == "STATUS" || kTransitions.count(command);
  // Exactly a command and a name are required. A known command with too few or too many words gets
  // only the usage text; an unknown one also gets the unknown-command line.
  if (args.size() != 2 || !known) {
    if (!args.empty() && !known) std::cerr << "Unknown command \"" << args[0] << "\".\n";
    std::cerr << kUsage;
    return 1;
  }
  try {
    // Only ServiceError is turned into exit status 2 with its message.
    return command == "STATUS" ? Status(args[1]) : Change(args[1], kTransitions.at(command));
  } catch (const ServiceError& error) {
    std::cerr << error.what() << '\n';
    return kFailed;
  }
}
