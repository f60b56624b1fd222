// The service database: one key per service under HKEY_LOCAL_MACHINE
// SYSTEM\CurrentControlSet\Services, as the Windows manager keeps it. A
// service exists when its key has an ImagePath.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::svc {

struct ServiceEntry {
  std::string display_name;
  std::string image_path;  // absolute path of the program file
};

std::string ServiceKeyPath(std::string_view name);

// nullopt when the service is not installed. Throws ServiceError when the
// database cannot be read (a damaged store, missing rights).
std::optional<ServiceEntry> ReadServiceEntry(std::string_view name);
// Like ReadServiceEntry, but a missing service is a ServiceError too.
ServiceEntry RequireServiceEntry(std::string_view name);

// Registers an own-process service, started automatically, normal error
// severity, under the local system account. Throws ServiceError when the
// service exists already or the database cannot be written.
void CreateServiceEntry(std::string_view name, const ServiceEntry& entry);
// Removes the service's key with everything below it. Throws ServiceError
// when the service does not exist or the key cannot be deleted.
void DeleteServiceEntry(std::string_view name);

}  // namespace qx::svc
