/*
 * Tests CoCreateInstance inside a private system root. The fixture opens COM on the test thread in
 * SetUp and balances it in TearDown. Each test registers a test library, named by a build macro,
 * through RegisterServer or WriteClassesText. It then checks either a working instance or the
 * ComError's failure category and message. The tests cover letter case in class ids, an
 * unregistered class, each loading failure, malformed ids, and a thread without CoInitialize.
 */
#include "platform/com/create_instance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/com/server_registration.h"
#include "platform/com/test_component.h"
#include "platform/com/test_registry.h"
#include "platform/system/test_sysroot.h"

namespace qx::com {
namespace {

using namespace test;

const std::string kComponent = QXCOM_TESTCOMPONENT;
const std::string kNoEntries = QXCOM_NOENTRIES;
const std::string kClassServerKey = std::string("CLSID\\") + kTestClassId + "\\InprocServer32";

class CreateInstanceTest : public ::testing::Test {
 protected:
  // Requiring S_OK means the thread starts each test uninitialised, so a count left open by one
  // test would fail the next one's setup.
  void SetUp() override { ASSERT_EQ(CoInitialize(), S_OK); }
  void TearDown() override { CoUninitialize(); }

  sys::TestSysroot root_;
};

TEST_F(CreateInstanceTest, RegisteredClassIsCreatedFromItsLibrary) {
  RegisterServer(kComponent);
  // Class ids compare as registry keys do: ignoring letter case.
  std::string lower_id = kTestClassId;
  // The lower-case copy of the id must reach the same registration as the original.
  for (char& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  for (const std::string& id : {std::string(kTestClassId), lower_id}) {
    auto* greeter = static_cast<ITestGreeter*>(CoCreateInstance(id));
    ASSERT_NE(greeter, nullptr);
    EXPECT_STREQ(greeter->Greeting(), kGreeting);
    // Released through its interface, as CoCreateInstance's callers must do.
    greeter->Release();
  }
}

TEST_F(CreateInstanceTest, UnregisteredClassIsNotCreated) {
  RegisterServer(kComponent);
  // After unregistering, no InprocServer32 text is left, so the lookup fails before any library is
  // loaded.
  UnregisterServer(kComponent);
  try {
    CoCreateInstance(kTestClassId);
    FAIL() << "created an unregistered class";
  } catch (const ComError& error) {
    EXPECT_EQ(error.failure(), ComFailure::kClassNotRegistered);
    EXPECT_EQ(error.what(), std::string("Class not registered: ") + kTestClassId);
  }
}

struct FailureCase {
  const char* name;
  std::string id;
  // The argument is the test root, so cases that create files put them there.
  std::function<std::string(const std::filesystem::path& root)> server;  // what InprocServer32 names
  ComFailure failure;
  // Only a part of the expected message, because the loader's text may continue, as "No such file"
  // does.
  std::function<std::string(const std::string& server)> message_part;
};

TEST_F(CreateInstanceTest, EachFailureIsAClearError) {
  // The test component knows only its own class and refuses any other.
  const std::string other_class = "{00000000-1111-2222-3333-444444444444}";
  // Apart from the last case, each case writes the registration key of kTestClassId again; the
  // last one registers other_class with the working component, which then refuses that class.
  const FailureCase cases[] = {
      {"empty registration", kTestClassId, [](auto&) { return std::string(); }, ComFailure::kClassNotRegistered,
       [](auto&) { return std::string("Class not registered: ") + kTestClassId; }},
      {"missing file", kTestClassId, [](auto& root) { return (root / "gone.so").string(); }, ComFailure::kLibraryNotLoadable,
       [](auto& server) { return "Cannot load " + server + ": cannot open shared object file: No such file"; }},
      {"not a shared object", kTestClassId,
       [](auto& root) {
         std::filesystem::create_directories(root);
         std::ofstream(root / "text.so") << std::string(200, 'x');
         return (root / "text.so").string();
       },
       ComFailure::kLibraryNotLoadable, [](auto& server) { return "Cannot load " + server + ": invalid ELF header"; }},
      {"no entry point", kTestClassId, [](auto&) { return kNoEntries; }, ComFailure::kEntryPointMissing,
       [](auto& server) { return "Entry point QxCreateInstance not found in " + server; }},
      {"library refuses the class", other_class, [](auto&) { return kComponent; }, ComFailure::kEntryPointFailed,
       [](auto& server) { return "QxCreateInstance in " + server + " failed with status 0x80040111"; }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string server = c.server(root_.path());
    WriteClassesText("CLSID\\" + c.id + "\\InprocServer32", server);
    try {
      CoCreateInstance(c.id);
      ADD_FAILURE() << "no error";
    } catch (const ComError& error) {
      EXPECT_EQ(error.failure(), c.failure);
      // Searched with find rather than compared whole, since the full message may carry more text
      // after the expected part.
      EXPECT_NE(std::string(error.what()).find(c.message_part(server)), std::string::npos) << error.what();
    }
  }
}

TEST_F(CreateInstanceTest, MalformedClassIdNamesNoOtherKey) {
  // A '\' in the id would reach into the registration's subkeys.
  WriteClassesText(kClassServerKey, kComponent);
  // An id with a key suffix, "{}", an id without its opening brace, and an empty id are each
  // refused before any registry read, even though the registered id's key exists.
  for (const std::string& id : {std::string(kTestClassId) + "\\InprocServer32", std::string("{}"),
                               std::string(kTestClassId).substr(1), std::string()}) {
    SCOPED_TRACE(id);
    try {
      CoCreateInstance(id);
      ADD_FAILURE() << "no error";
    } catch (const ComError& error) {
      EXPECT_EQ(error.failure(), ComFailure::kInvalidClassId);
      EXPECT_EQ(error.what(), "Invalid class id: " + id);
    }
  }
}

// Outside the fixture, so the thread never calls CoInitialize; the class is registered, yet the
// initialisation check fails first.
TEST(CreateInstanceWithoutInitTest, NeedsCoInitializeOnTheCallingThread) {
  sys::TestSysroot root;
  WriteClassesText(kClassServerKey, kComponent);
  try {
    CoCreateInstance(kTestClassId);
    FAIL() << "created without CoInitialize";
  } catch (const ComError& error) {
    EXPECT_STREQ(error.what(), "CoInitialize has not been called");
  }
}

}  // namespace
}  // namespace qx::com
