#include "platform/service/service_app.h"

#include <iostream>
#include <stdexcept>

#include "platform/mainloop/mainloop.h"
#include "platform/service/framework_log.h"
#include "platform/service/module_events.h"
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
