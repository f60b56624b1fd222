#include "platform/service/service_runner.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <latch>
#include <thread>

#include "platform/mainloop/mainloop.h"
#include "platform/service/control_server.h"
#include "platform/service/framework_log.h"
#include "platform/service/instance_lock.h"
#include "platform/service/launch_environment.h"
#include "platform/service/module_events.h"
#include "platform/service/run_state.h"
#include "platform/service/scm_paths.h"
#include "platform/service/signal_pipe.h"
#include "platform/service/status_file.h"
#include "platform/service/systemd_control.h"
#include "platform/text/text.h"

namespace qx::svc {
namespace {

// A manager that started us under another service's name has a wrong
// ImagePath; running as ourselves would only hide that.
void CheckStartedAs(const std::string& name) {
  const char* started_as = std::getenv(kServiceNameVariable);
  if (started_as && *started_as && !text::SameText(started_as, name)) {
    throw ServiceError("This program runs the service " + name + ", not " + started_as + ".");
  }
}

// The manager hands down the lock it took for this start; from a terminal
// the service takes its own.
InstanceLock TakeLock(const std::string& name) {
  if (const char* handed = std::getenv(kLockFdVariable)) {
    int fd = -1;
    const std::string_view text = handed;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size()) {
      throw std::runtime_error(std::string(kLockFdVariable) + " is not a descriptor number: " + std::string(text));
    }
    ::unsetenv(kLockFdVariable);
    return InstanceLock::Inherit(fd, LockFilePath(name));
  }
  std::optional<InstanceLock> lock = InstanceLock::TryAcquire(LockFilePath(name));
  if (lock) return std::move(*lock);
  const std::optional<ServiceStatus> other = ReadStatusFile(StatusFilePath(name));
  const std::string process = other && other->pid ? " (process " + std::to_string(other->pid) + ")" : "";
  throw ServiceError(name + " is already running" + process + ".");
}

RunState::Publish StatusWriter(const std::string& name) {
  return [path = StatusFilePath(name), name](const ServiceStatus& status) {
    try {
      WriteStatusFile(path, status);
    } catch (const std::runtime_error& error) {
      ReportError(name, error.what());  // the service goes on; its clients see an older status
    }
  };
}

// The framework's service thread: the start handler, then the wait for a
// stop, then the end of the main thread's loop.
void ServiceThread(Service& module, RunState& state, std::latch& created, std::atomic<bool>& failed) {
  created.wait();
  bool started = true;
  try {
    module.ServiceStart(started);
  } catch (const std::exception& error) {
    ReportServiceFailure(module.identity().name, "start", error.what());
    started = false;
  }
  failed = !started;
  if (state.Started(started)) {
    NotifySystemd("READY=1");
    state.WaitForStop();
  }
  NotifySystemd("STOPPING=1");
  ml::PostToMainThread([] { ml::QuitMessageLoop(); });
}

}  // namespace

int RunService(std::unique_ptr<Service> module, const std::string& program_source) {
  const ServiceIdentity identity = module->identity();
  CheckStartedAs(identity.name);
  EnsureScmDirectory();
  const InstanceLock lock = TakeLock(identity.name);
  RunState state(identity.wait_hint_ms, ::getpid(), StatusWriter(identity.name));
  std::atomic<bool> failed = false;
  // Under systemd only the service's own user stops it through its socket
  // (root asks systemd): that is its restart batch, which cannot ask systemd.
  // The service then ends as failed, and systemd restarts it.
  const bool under_systemd = std::getenv("NOTIFY_SOCKET") != nullptr;
  std::atomic<bool> restart_by_systemd = false;
  {
    const SignalPipe signals;
    const auto apply = [&](Control control) {
      std::optional<std::string> refused = state.Apply(control);
      if (!refused && under_systemd && (control == Control::Stop || control == Control::Shutdown)) {
        restart_by_systemd = true;
      }
      return refused;
    };
    const ControlServer dispatcher(SocketPath(identity.name), ::geteuid(), signals.fd(),
                                   {apply, [&state] { state.RequestStop(); }});
    std::latch created(1);
    PostServiceCreate(*module);
    ml::PostToMainThread([&created] { created.count_down(); });
    std::thread service_thread(ServiceThread, std::ref(*module), std::ref(state), std::ref(created), std::ref(failed));
    ml::RunMessageLoop();
    state.RequestStop();  // the loop may have been ended by other hands
    service_thread.join();
    DestroyModule(std::move(module), program_source);
  }
  state.Stopped();
  return failed || restart_by_systemd ? 1 : 0;
}

}  // namespace qx::svc
