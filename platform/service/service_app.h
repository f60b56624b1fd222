// The service application framework: what a service program's entry hands
// its one service module to. It installs and removes the service, and runs
// it as the service control manager expects: a dispatcher thread takes
// controls, a service thread runs the start handler, and the main thread runs
// the message loop until the service has stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qx::svc {

// The identity registered with the service control manager. The service is
// always its own process, not interactive, started automatically, with
// normal error severity, under the local system account, without
// dependencies, accepting stop, pause/continue and shutdown.
struct ServiceIdentity {
  std::string name;          // e.g. "VestrandThumbwell"
  std::string display_name;  // e.g. "Vestrand Thumbwell"
  unsigned wait_hint_ms = 5000;
};

// The service module. Its events run where a service module's events run:
// ServiceCreate on the main thread while the module is created (in every
// mode of the program, installation included), ServiceStart on the service
// thread, ServiceDestroy on the main thread when the program ends.
class Service {
 public:
  explicit Service(ServiceIdentity identity) : identity_(std::move(identity)) {}
  virtual ~Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const ServiceIdentity& identity() const { return identity_; }

  virtual void ServiceCreate() {}
  // Set started to false to refuse the start; an exception is a failed start.
  virtual void ServiceStart(bool& started) { started = true; }
  virtual void ServiceDestroy() {}

 private:
  ServiceIdentity identity_;
};

// The program entry's whole work. With "INSTALL" or "UNINSTALL" (after "/" or
// "-", any letter case, optionally with "SILENT") it registers or removes the
// service and returns. Otherwise it runs the service: started by the service
// control manager, detached; from a terminal, in the foreground. A stop or
// shutdown control, SIGTERM or SIGINT stops it. Returns the exit code.
int RunServiceApplication(int argc, char** argv, const std::function<std::unique_ptr<Service>()>& create_module);

}  // namespace qx::svc
