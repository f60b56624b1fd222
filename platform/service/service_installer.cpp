/*
 * Installs by writing the database entry and, under systemd, a unit, undoing the entry if the unit
 * fails. Uninstalls by stopping a running service first, then removing unit and entry.
 */
#include "platform/service/service_installer.h"

#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/systemd_control.h"
#include "platform/service/systemd_unit.h"
#include "platform/system/sysroot.h"

namespace qx::svc {

void InstallService(const ServiceIdentity& identity, const std::string& image_path) {
  if (image_path.empty()) throw ServiceError("The program file of the service cannot be found.");
  CreateServiceEntry(identity.name, {identity.display_name, image_path});
  // Without systemd the entry alone is the installation.
  if (!SystemdRuns()) return;
  try {
    InstallUnit(identity.name, identity.display_name, image_path, sys::SystemRoot().string());
  } catch (const ServiceError&) {
    DeleteServiceEntry(identity.name);  // half an installation is none
    throw;
  }
}

void UninstallService(const ServiceIdentity& identity) {
  RequireServiceEntry(identity.name);
  // Any state other than stopped, pending states included, is stopped and waited out; if it ends
  // anywhere else, nothing is removed.
  if (QueryServiceStatus(identity.name).state != kStopped) {
    ControlService(identity.name, Control::Stop);
    if (WaitWhilePending(identity.name) != kStopped) throw ServiceError("The service could not be stopped.");
  }
  if (SystemdRuns()) RemoveUnit(identity.name);
  DeleteServiceEntry(identity.name);
}

}  // namespace qx::svc
