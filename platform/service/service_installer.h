// The install and uninstall switches' work: the service's entry in the
// service database and, where systemd runs, its unit.
#pragma once

#include <string>

#include "platform/service/service_app.h"

namespace qx::svc {

// Registers the service with image_path as its program file. Throws
// ServiceError when it exists already or cannot be registered.
void InstallService(const ServiceIdentity& identity, const std::string& image_path);

// Stops the service when it runs, then removes it. Throws ServiceError when
// it is not installed or does not stop; nothing is removed then.
void UninstallService(const ServiceIdentity& identity);

}  // namespace qx::svc
