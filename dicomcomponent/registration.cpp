#include "dicomcomponent/registration.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dicomcomponent/component_ids.h"
#include "dicomcomponent/dicom_error.h"
#include "platform/registry/registry.h"

namespace qx::dicom {
namespace {

std::string ClassKey() { return "CLSID\\" + std::string(kOwnClassId); }
std::string TypeLibKey() { return "TypeLib\\" + std::string(kOwnTypeLibId); }

void Require(reg::Status status, const std::string& what) {
  if (status != reg::kSuccess) throw DicomError(what + " failed with status " + std::to_string(status));
}

void SetDefaultText(const std::string& key_path, const std::string& value) {
  reg::Key key;
  Require(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), "Creating HKCR\\" + key_path);
  const std::vector<std::uint8_t> data = reg::StringData(value);
  Require(reg::SetValue(key, "", reg::kRegSz, data.data(), static_cast<std::uint32_t>(data.size())),
          "Writing HKCR\\" + key_path);
}

void RemoveTree(const reg::Key& root, const std::string& path) {
  const reg::Status status = reg::DeleteTree(root, path);
  if (status != reg::kFileNotFound) Require(status, "Deleting HKCR\\" + path);
}

}  // namespace

void RegisterComponent(const std::string& library_path) {
  SetDefaultText(ClassKey() + "\\InprocServer32", library_path);
  SetDefaultText(TypeLibFileKey(kOwnTypeLibId), library_path);
}

void UnregisterComponent() {
  reg::Key root;
  Require(reg::OpenKey(reg::Hive::ClassesRoot, "", reg::Access::ReadWrite, root), "Opening HKCR");
  RemoveTree(root, ClassKey());
  RemoveTree(root, TypeLibKey());
}

}  // namespace qx::dicom
