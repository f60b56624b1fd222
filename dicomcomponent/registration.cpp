#include "dicomcomponent/registration.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dicomcomponent/dicom_error.h"
#include "platform/registry/registry.h"

namespace qx::dicom {
namespace {

std::string ClassKey() { return "CLSID\\" + std::string(kOwnClassId); }
std::string TypeLibKey() { return "TypeLib\\" + std::string(kOwnTypeLibId); }
// The class is its own AppID, as is usual for one class per server.
std::string AppIdKey() { return "AppID\\" + std::string(kOwnClassId); }

void Require(reg::Status status, const std::string& what) {
  if (status != reg::kSuccess) throw DicomError(what + " failed with status " + std::to_string(status));
}

void SetText(const std::string& key_path, const std::string& name, const std::string& value) {
  reg::Key key;
  Require(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), "Creating HKCR\\" + key_path);
  const std::vector<std::uint8_t> data = reg::StringData(value);
  Require(reg::SetValue(key, name, reg::kRegSz, data.data(), static_cast<std::uint32_t>(data.size())),
          "Writing HKCR\\" + key_path);
}

void RemoveTree(const reg::Key& root, const std::string& path) {
  const reg::Status status = reg::DeleteTree(root, path);
  if (status != reg::kFileNotFound) Require(status, "Deleting HKCR\\" + path);
}

}  // namespace

void RegisterComponent(const std::string& library_path) {
  SetText(ClassKey() + "\\InprocServer32", "", library_path);
  SetText(TypeLibFileKey(kOwnTypeLibId), "", library_path);
  // Files from anywhere are decoded here: callers get instances in the
  // default surrogate, so a file that breaks the decoder cannot break them.
  SetText(ClassKey(), "AppID", std::string(kOwnClassId));
  SetText(AppIdKey(), "DllSurrogate", "");
}

void UnregisterComponent() {
  reg::Key root;
  Require(reg::OpenKey(reg::Hive::ClassesRoot, "", reg::Access::ReadWrite, root), "Opening HKCR");
  RemoveTree(root, ClassKey());
  RemoveTree(root, TypeLibKey());
  RemoveTree(root, AppIdKey());
}

}  // namespace qx::dicom
