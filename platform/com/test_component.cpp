// A component library for the tests: it creates ITestGreeter instances and
// writes and removes its own registration, as a real component does.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/test_component.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

using namespace qx;
using namespace qx::com::test;

constexpr long kOk = 0;
constexpr long kFail = static_cast<int>(0x80004005u);
constexpr long kClassNotAvailable = static_cast<int>(0x80040111u);

class Greeter final : public ITestGreeter {
 public:
  const char* Greeting() override { return kGreeting; }
  void Release() override { delete this; }
};

std::string ClassKey() { return std::string("CLSID\\") + kTestClassId; }
std::string TypeLibKey() { return std::string("TypeLib\\") + kTestTypeLibId; }

void Require(reg::Status status, const std::string& what) {
  if (status != reg::kSuccess) throw std::runtime_error(what + " failed with status " + std::to_string(status));
}

void SetText(const std::string& key_path, const std::string& name, const std::string& value) {
  reg::Key key;
  Require(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), "Creating HKCR\\" + key_path);
  const std::vector<uint8_t> data = reg::StringData(value);
  Require(reg::SetValue(key, name, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())),
          "Writing HKCR\\" + key_path);
}

void RemoveTree(const reg::Key& root, const std::string& path) {
  const reg::Status status = reg::DeleteTree(root, path);
  if (status != reg::kFileNotFound) Require(status, "Deleting HKCR\\" + path);
}

// Exceptions must not cross the C entries: report and return a status.
template <typename Action>
long Guarded(const char* entry, Action action) {
  try {
    action();
    return kOk;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", entry, error.what());
    return kFail;
  }
}

}  // namespace

extern "C" long QxCreateInstance(const char* clsid, void** out) {
  *out = nullptr;
  if (!text::SameText(clsid, kTestClassId)) return kClassNotAvailable;
  *out = static_cast<ITestGreeter*>(new Greeter);
  return kOk;
}

extern "C" long QxRegisterServer(const char* library_path) {
  return Guarded("QxRegisterServer", [library_path] {
    SetText(ClassKey() + "\\InprocServer32", "", library_path);
    SetText(ClassKey() + "\\InprocServer32", "ThreadingModel", "Apartment");
    SetText(TypeLibKey() + "\\1.0\\0\\win32", "", library_path);
  });
}

extern "C" long QxUnregisterServer() {
  return Guarded("QxUnregisterServer", [] {
    reg::Key root;
    Require(reg::OpenKey(reg::Hive::ClassesRoot, "", reg::Access::ReadWrite, root), "Opening HKCR");
    RemoveTree(root, ClassKey());
    RemoveTree(root, TypeLibKey());
  });
}
