/*
 * Drives RegisterServer and UnregisterServer against a test component library and a library with
 * no entries, each test inside its own sys::TestSysroot. One test checks that the library itself
 * writes its class and type-library keys and removes them again. The others check that each kind
 * of failure surfaces as a ComError with the expected failure() and message.
 */
#include "platform/com/server_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/com/com_error.h"
#include "platform/com/test_component.h"
#include "platform/com/test_registry.h"
#include "platform/system/test_sysroot.h"

namespace qx::com {
namespace {

using namespace test;

const std::string kComponent = QXCOM_TESTCOMPONENT;
const std::string kNoEntries = QXCOM_NOENTRIES;
const std::string kClassKey = std::string("CLSID\\") + kTestClassId;
const std::string kServerKey = kClassKey + "\\InprocServer32";
// The standard type-library layout: version 1.0, locale 0, then the win32 file entry.
const std::string kTypeLibFileKey = std::string("TypeLib\\") + kTestTypeLibId + "\\1.0\\0\\win32";

TEST(ServerRegistrationTest, LibraryWritesAndRemovesItsOwnKeys) {
  sys::TestSysroot root;
  // A relative path is registered as the absolute one.
  RegisterServer(std::filesystem::relative(kComponent).string());
  // The registered value is the normalized absolute path, so this holds only while kComponent is
  // itself absolute and normalized.
  EXPECT_EQ(ReadClassesText(kServerKey), kComponent);
  EXPECT_EQ(ReadClassesText(kTypeLibFileKey), kComponent);

  UnregisterServer(kComponent);
  reg::Key key;
  // Unregistering removes the whole class key, not just the values under it.
  EXPECT_EQ(reg::OpenKey(reg::Hive::ClassesRoot, kClassKey, reg::Access::Read, key), reg::kFileNotFound);
  EXPECT_EQ(ReadClassesText(kTypeLibFileKey), std::nullopt);
  EXPECT_NO_THROW(UnregisterServer(kComponent));  // nothing left to remove is no failure
}

// message_part is matched as a substring, because text such as the loader's own error can follow
// it.
struct FailureCase {
  const char* name;
  std::function<void(const std::string&)> action;
  std::string path;
  ComFailure failure;
  std::string message_part;
};

TEST(ServerRegistrationTest, EachFailureIsAClearError) {
  sys::TestSysroot root;
  // A file that does not exist inside the test root, so loading fails before any entry is looked
  // up.
  const std::string missing = (root.path() / "gone.so").string();
  const FailureCase cases[] = {
      {"missing file", RegisterServer, missing, ComFailure::kLibraryNotLoadable,
       "Cannot load " + missing + ": cannot open shared object file"},
      {"no path", RegisterServer, "", ComFailure::kLibraryNotLoadable, "Cannot load a library without a path"},
      {"no register entry", RegisterServer, kNoEntries, ComFailure::kEntryPointMissing,
       "Entry point QxRegisterServer not found in " + kNoEntries},
      {"no unregister entry", UnregisterServer, kNoEntries, ComFailure::kEntryPointMissing,
       "Entry point QxUnregisterServer not found in " + kNoEntries},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action(c.path);
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const ComError& error) {
      EXPECT_EQ(error.failure(), c.failure);
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

TEST(ServerRegistrationTest, FailingEntryIsReportedWithItsStatus) {
  sys::TestSysroot root;
  // A system root that is a file: the library cannot open the settings store.
  std::ofstream(root.path()) << "not a folder";
  // Here the entry itself returns a negative status, so the failure is kEntryPointFailed and the
  // message carries the status as eight hex digits.
  try {
    RegisterServer(kComponent);
    FAIL() << "no error";
  } catch (const ComError& error) {
    EXPECT_EQ(error.failure(), ComFailure::kEntryPointFailed);
    EXPECT_EQ(error.what(), "QxRegisterServer in " + kComponent + " failed with status 0x80004005");
  }
}

}  // namespace
}  // namespace qx::com
