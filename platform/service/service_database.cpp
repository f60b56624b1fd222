/*
 * Keeps one registry key per service holding display name, type, start mode, error control,
 * account and program path. A key counts as a service only when it has a non-empty ImagePath
 * string, and writes put ImagePath last, so an interrupted install leaves no service. Store
 * failures surface as ServiceError with a sentence for the operator.
 */
#include "platform/service/service_database.h"

#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/string_text.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_control.h"
#include "platform/service/service_messages.h"

namespace qx::svc {
namespace {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::uint32_t kOwnProcess = 0x10;
constexpr std::uint32_t kAutoStart = 2;
constexpr std::uint32_t kErrorNormal = 1;

// Queries twice: first for type and size only, then for the bytes. A missing value, or one that is
// not a string type, yields nullopt rather than an error.
std::optional<std::string> ReadText(const reg::Key& key, std::string_view value) {
  uint32_t size = 0;
  reg::ValueType type = reg::kRegNone;
  if (reg::QueryValue(key, value, &type, nullptr, &size) != reg::kSuccess || type != reg::kRegSz) return std::nullopt;
  std::vector<uint8_t> data(size);
  if (reg::QueryValue(key, value, nullptr, data.data(), &size) != reg::kSuccess) return std::nullopt;
  return reg::StringText(data.data(), size);
}

// Turns a failed registry call into a ServiceError naming the value or key and the numeric status.
void Check(reg::Status status, std::string_view what) {
  if (status != reg::kSuccess) {
    throw ServiceError("Cannot write the service database (" + std::string(what) + "): error " +
                       std::to_string(status) + ".");
  }
}

void WriteText(const reg::Key& key, std::string_view value, std::string_view text) {
  const std::vector<uint8_t> data = reg::StringData(text);
  Check(reg::SetValue(key, value, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())), value);
}

// Stores the number low byte first: 0x10 becomes the bytes 10 00 00 00, the layout the test's
// Dword helper also expects.
void WriteDword(const reg::Key& key, std::string_view value, std::uint32_t number) {
  const uint8_t data[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                           static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  Check(reg::SetValue(key, value, reg::kRegDword, data, sizeof data), value);
}

ServiceError Unreadable(const reg::StoreError& error) {
  return ServiceError(std::string("The service database cannot be used: ") + error.what());
}

}  // namespace

std::string ServiceKeyPath(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

std::optional<ServiceEntry> ReadServiceEntry(std::string_view name) {
  CheckServiceName(name);
  try {
    reg::Key key;
    if (reg::OpenKey(reg::Hive::LocalMachine, ServiceKeyPath(name), reg::Access::Read, key) != reg::kSuccess) {
      return std::nullopt;
    }
    // An absent or empty ImagePath means no service, even when the key exists, which matches the
    // order CreateServiceEntry writes in. A missing DisplayName falls back to the name itself.
    std::optional<std::string> image = ReadText(key, "ImagePath");
    if (!image || image->empty()) return std::nullopt;
    return ServiceEntry{ReadText(key, "DisplayName").value_or(std::string(name)), *image};
  } catch (const reg::StoreError& error) {
    throw Unreadable(error);
  }
}

ServiceEntry RequireServiceEntry(std::string_view name) {
  std::optional<ServiceEntry> entry = ReadServiceEntry(name);
  if (!entry) throw ServiceError(msg::kDoesNotExist);
  return *entry;
}

void CreateServiceEntry(std::string_view name, const ServiceEntry& entry) {
  if (ReadServiceEntry(name)) throw ServiceError(msg::kExists);
  try {
    reg::KeySecurity security;
    // The key is created with security restricted to its owner; if that cannot be set up, nothing
    // is written.
    if (security.Initialize() != 0 || security.RestrictToOwner() != 0) {
      throw ServiceError("Cannot protect the service database.");
    }
    reg::Key key;
    Check(reg::CreateKey(reg::Hive::LocalMachine, ServiceKeyPath(name), &security, key), "key");
    WriteText(key, "DisplayName", entry.display_name);
    WriteDword(key, "Type", kOwnProcess);
    WriteDword(key, "Start", kAutoStart);
    WriteDword(key, "ErrorControl", kErrorNormal);
    WriteText(key, "ObjectName", "LocalSystem");
    // Last, so that the service exists only once its entry is complete.
    WriteText(key, "ImagePath", entry.image_path);
  } catch (const reg::StoreError& error) {
    throw Unreadable(error);
  }
}

void DeleteServiceEntry(std::string_view name) {
  if (!ReadServiceEntry(name)) throw ServiceError(msg::kDoesNotExist);
  try {
    reg::Key services;
    // Deletes through the parent Services key so that DeleteTree removes the service key together
    // with any subkeys, such as Parameters.
    Check(reg::OpenKey(reg::Hive::LocalMachine, kServicesKey, reg::Access::ReadWrite, services), "Services");
    Check(reg::DeleteTree(services, name), name);
  } catch (const reg::StoreError& error) {
    throw Unreadable(error);
  }
}

}  // namespace qx::svc
