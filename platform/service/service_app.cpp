#include "platform/service/service_app.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "platform/mainloop/mainloop.h"
#include "platform/service/framework_log.h"
#include "platform/service/launch_environment.h"
#include "platform/service/module_events.h"
#include "platform/service/recovery.h"
#include "platform/service/service_monitor.h"
#include "platform/service/service_installer.h"
#include "platform/service/service_runner.h"
#include "platform/service/service_switches.h"
#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

// Returns the exit code; the outcome is printed, success only when not silent.
int InstallOrUninstall(const ServiceIdentity& identity, const Switches& switches) {
  const bool install = switches.mode == Mode::Install;
  try {
    if (install) {
      InstallService(identity, sys::ModuleFileName());
    } else {
      UninstallService(identity);
    }
  } catch (const std::exception& error) {
    std::cerr << (install ? "Service installation failed: " : "Service uninstallation failed: ") << error.what()
              << std::endl;
    return 1;
  }
  if (!switches.silent) {
    std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully") << std::endl;
  }
  return 0;
}

// The module lives as in run mode: created on the main thread's loop, the
// work done there, destroyed when the loop ends.
int RunInstallMode(std::unique_ptr<Service> module, const Switches& switches, const std::string& program_source) {
  int code = 1;
  PostServiceCreate(*module);
  ml::PostToMainThread([&] {
    code = InstallOrUninstall(module->identity(), switches);
    ml::QuitMessageLoop();
  });
  ml::RunMessageLoop();
  DestroyModule(std::move(module), program_source);
  return code;
}

struct MonitorStart {
  std::string name;
  int lock_fd;
};

// A start by the manager first runs the monitor, which then runs the service
// as its child; nothing of the service exists in the monitor, and it starts
// no thread before it runs the child.
std::optional<MonitorStart> MonitorStartOf(const Switches& switches) {
  const char* name = std::getenv(kServiceNameVariable);
  const char* lock = std::getenv(kLockFdVariable);
  if (switches.mode != Mode::Run || !name || !*name || !lock || std::getenv(kSupervisedVariable)) return std::nullopt;
  int fd = -1;
  const std::string_view text = lock;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;  // the service says why
  return MonitorStart{name, fd};
}

}  // namespace

int RunServiceApplication(int argc, char** argv, const std::function<std::unique_ptr<Service>()>& create_module) {
  const std::string program_source = ProgramSourceName(argc > 0 ? argv[0] : nullptr);
  Switches switches;
  try {
    switches = ParseSwitches(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << program_source << ": " << error.what() << std::endl;
    return 1;
  }
  if (const std::optional<MonitorStart> monitor = MonitorStartOf(switches)) {
    return SuperviseService(sys::ModuleFileName(), monitor->name, monitor->lock_fd);
  }
  ml::SetUnhandledErrorHandler(
      [program_source](const std::string& message) { ReportError(program_source, message); });
  std::unique_ptr<Service> module = create_module();
  if (switches.mode != Mode::Run) return RunInstallMode(std::move(module), switches, program_source);
  try {
    return RunService(std::move(module), program_source);
  } catch (const std::runtime_error& error) {
    std::cerr << program_source << ": " << error.what() << std::endl;
    ReportError(program_source, error.what());
    return 1;
  }
}

}  // namespace qx::svc
