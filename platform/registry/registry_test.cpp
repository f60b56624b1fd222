/*
 * Tests the registry store through its public calls only, on a system root owned by the fixture's
 * TestSysroot member, whose folder holds registry.db as the mode and damage tests read it. Text
 * values are written as StringData bytes and read back through QueryValue, ListValues and the Enum
 * calls. The tests check case folding, value order, kMoreData sizing, read-only handles, deletion
 * rules, the ClassesRoot view, file modes, damaged files, and writes shared with other processes.
 */
#include "platform/registry/registry.h"
#include "platform/system/test_sysroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qx::reg {
namespace {
namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT lets this helper return a value; on failure the test is marked
  // failed and goes on with whatever Key CreateKey left.
  Key Create(std::string_view path, Hive hive = Hive::LocalMachine) {
    Key key;
    EXPECT_EQ(CreateKey(hive, path, nullptr, key), kSuccess) << path;
    return key;
  }
  // ASSERT inside a void helper leaves only the helper, so after a failed write the calling test
  // keeps running, already marked failed.
  static void SetText(const Key& key, std::string_view name, std::string_view text) {
    const auto data = StringData(text);
    ASSERT_EQ(SetValue(key, name, kRegSz, data.data(), static_cast<uint32_t>(data.size())), kSuccess);
  }
  // Names in ListValues order, which is creation order, so comparisons check order as well as
  // membership.
  static std::vector<std::string> Names(const Key& key) {
    std::vector<std::string> names;
    for (const auto& v : ListValues(key)) names.push_back(v.name);
    return names;
  }

  sys::TestSysroot sysroot_;
  // Safe to bind here because sysroot_ is declared, and so constructed, before this member.
  const fs::path& root_ = sysroot_.path();
};

using sys::ModeOf;

// The second write differs from the first only in case, so it must overwrite that value and keep
// the first spelling, while the query returns the newer data, "24".
TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseButKeepIt) {
  Key key = Create("SOFTWARE\\Vestrand\\Thumbwell\\");
  SetText(key, "TelnetPort", "23");
  SetText(key, "TELNETPORT", "24");  // same value, rewritten

  Key again;
  ASSERT_EQ(OpenKey(Hive::LocalMachine, "software\\VESTRAND\\thumbwell", Access::Read, again), kSuccess);
  EXPECT_EQ(Names(again), std::vector<std::string>{"TelnetPort"});
  uint8_t buf[16];
  // size goes in as the buffer's capacity and comes back as the byte count written, which the
  // comparison below uses.
  uint32_t size = sizeof buf;
  ASSERT_EQ(QueryValue(again, "telnetport", nullptr, buf, &size), kSuccess);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), StringData("24"));

  Key parent;
  ASSERT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE", Access::Read, parent), kSuccess);
  // SOFTWARE also holds a Classes subkey besides the one made here, and subkeys come back sorted
  // by name, so Classes comes first.
  EXPECT_EQ(ListSubKeys(parent), (std::vector<std::string>{"Classes", "Vestrand"}));
}

TEST_F(RegistryTest, ValuesKeepCreationOrderAndRewritesKeepTheirPlace) {
  Key key = Create("SOFTWARE\\Order");
  // The empty string is a valid value name and takes its place in the order like any other.
  for (const char* name : {"zeta", "Alpha", "mid", ""}) SetText(key, name, "x");
  SetText(key, "ALPHA", "rewritten");
  // Deleting and re-adding is not a rewrite: zeta leaves the front and Zeta joins at the end,
  // giving Alpha, mid, "", Zeta.
  ASSERT_EQ(DeleteValue(key, "zeta"), kSuccess);
  SetText(key, "Zeta", "again");
  EXPECT_EQ(Names(key), (std::vector<std::string>{"Alpha", "mid", "", "Zeta"}));

  std::string name;
  ASSERT_EQ(EnumValue(key, 1, 1024, name), kSuccess);
  EXPECT_EQ(name, "mid");
  // Four values occupy indices 0 to 3, so index 4 is past the end.
  EXPECT_EQ(EnumValue(key, 4, 1024, name), kNoMoreItems);
}

TEST_F(RegistryTest, TypesAndRawBytesSurviveUnchanged) {
  Key key = Create("SOFTWARE\\Types");
  const std::vector<uint8_t> odd = {0x41, 0x00, 0x42};  // no terminator, odd length
  ASSERT_EQ(SetValue(key, "odd", kRegSz, odd.data(), 3), kSuccess);
  // Zero-length data with a null pointer is accepted and kept as an empty value of its type.
  ASSERT_EQ(SetValue(key, "empty", kRegBinary, nullptr, 0), kSuccess);
  ValueType type = kRegNone;
  uint8_t buf[8];
  uint32_t size = sizeof buf;
  ASSERT_EQ(QueryValue(key, "odd", &type, buf, &size), kSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), odd);
  // The previous query set size to 3, so it is reset to the full buffer before the buffer is
  // reused.
  size = sizeof buf;
  ASSERT_EQ(QueryValue(key, "empty", &type, buf, &size), kSuccess);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, CallerSizedBuffersFailWithMoreData) {
  Key key = Create("SOFTWARE\\Buffers");
  SetText(key, "v", "four");  // 10 bytes
  uint8_t buf[16];
  // One byte short of the 10 needed: the call fails and writes 10 back into size.
  uint32_t size = 9;
  EXPECT_EQ(QueryValue(key, "v", nullptr, buf, &size), kMoreData);
  EXPECT_EQ(size, 10u);
  // With data null the call only measures, so even a size of 0 succeeds and reports 10.
  size = 0;
  EXPECT_EQ(QueryValue(key, "v", nullptr, nullptr, &size), kSuccess);
  EXPECT_EQ(size, 10u);

  // Against a 1024-unit buffer the terminating zero leaves room for 1023 characters, so fits is
  // returned and too_long gets kMoreData; they sit at indices 1 and 2 because v is index 0.
  const std::string fits(1023, 'n'), too_long(1024, 'l');
  SetText(key, fits, "a");
  SetText(key, too_long, "b");
  std::string name;
  EXPECT_EQ(EnumValue(key, 1, 1024, name), kSuccess);
  EXPECT_EQ(name, fits);
  EXPECT_EQ(EnumValue(key, 2, 1024, name), kMoreData);
  Create("SOFTWARE\\Buffers\\sub");
  // "sub" needs 3 units plus its zero, so a buffer of 3 is too small and 4 is just enough.
  EXPECT_EQ(EnumKey(key, 0, 3, name), kMoreData);
  EXPECT_EQ(EnumKey(key, 0, 4, name), kSuccess);
  EXPECT_EQ(name, "sub");
}

TEST_F(RegistryTest, MissingAndMalformedAreReported) {
  Key key;
  EXPECT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE\\Nothing", Access::Read, key), kFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  // Rejected in turn: an empty component between two separators, a leading separator, and a single
  // component of 256 characters.
  for (const std::string& bad : {std::string("SOFTWARE\\\\Double"), std::string("\\Leading"), std::string(256, 'k')}) {
    EXPECT_EQ(CreateKey(Hive::LocalMachine, bad, nullptr, key), kInvalidParameter) << bad;
  }
  key = Create("SOFTWARE\\Present");
  uint32_t size = 0;
  EXPECT_EQ(QueryValue(key, "absent", nullptr, nullptr, &size), kFileNotFound);
  EXPECT_EQ(DeleteValue(key, "absent"), kFileNotFound);
}

TEST_F(RegistryTest, ReadOnlyHandleCannotWrite) {
  Create("SOFTWARE\\RO");
  Key key;
  ASSERT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE\\RO", Access::Read, key), kSuccess);
  const auto data = StringData("x");
  // 4 is the byte count of StringData("x"): one UTF-16 unit plus the zero. DeleteValue of the
  // absent "v" also gets kAccessDenied, not kFileNotFound, so access is checked first.
  EXPECT_EQ(SetValue(key, "v", kRegSz, data.data(), 4), kAccessDenied);
  EXPECT_EQ(DeleteValue(key, "v"), kAccessDenied);
}

TEST_F(RegistryTest, DeleteKeyNeedsNoSubkeysDeleteTreeTakesAll) {
  Key top = Create("SOFTWARE\\Tree");
  Key leaf = Create("SOFTWARE\\Tree\\Branch\\Leaf");
  SetText(leaf, "v", "x");
  // Branch still has Leaf below it, so DeleteKey refuses it.
  EXPECT_EQ(DeleteKey(top, "Branch"), kKeyHasChildren);
  // The subkey argument may span several components and is matched ignoring case.
  EXPECT_EQ(DeleteKey(top, "branch\\leaf"), kSuccess);
  // The Leaf handle opened before the deletion now reports kKeyDeleted instead of writing.
  EXPECT_EQ(SetValue(leaf, "w", kRegBinary, nullptr, 0), kKeyDeleted);
  Create("SOFTWARE\\Tree\\Branch\\Other");
  EXPECT_EQ(DeleteTree(top, "Branch"), kSuccess);
  EXPECT_TRUE(ListSubKeys(top).empty());
  // After DeleteTree, Branch no longer exists, so a further delete finds nothing.
  EXPECT_EQ(DeleteKey(top, "Branch"), kFileNotFound);
}

TEST_F(RegistryTest, ClassesRootIsAViewOfSoftwareClasses) {
  // Created through ClassesRoot with all its missing parents, the key must then be reachable under
  // SOFTWARE\Classes in LocalMachine.
  Key key = Create("TypeLib\\{1}\\1.0\\0\\win32", Hive::ClassesRoot);
  SetText(key, "", "/opt/lib.so");
  Key via_machine;
  ASSERT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE\\Classes\\TypeLib\\{1}\\1.0\\0\\win32", Access::Read,
                    via_machine),
            kSuccess);
  EXPECT_EQ(Names(via_machine), std::vector<std::string>{""});
}

TEST_F(RegistryTest, StoreIsPrivateToItsOwner) {
  // Creating any key opens the store, which must leave the root folder at 0700 and the file at
  // 0600.
  Create("SOFTWARE\\Any");
  EXPECT_EQ(ModeOf(root_), 0700u);
  EXPECT_EQ(ModeOf(root_ / "registry.db"), 0600u);
}

TEST_F(RegistryTest, ProtectedCreateIsRefusedUntilTheStoreIsPrivateAgain) {
  Create("SOFTWARE\\Existing");
  // Adding group read and search to the root folder makes the store no longer owner-only.
  fs::permissions(root_, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  KeySecurity security;
  ASSERT_EQ(security.Initialize(), 0);
  Key key;
  // A new key with security is refused, while the existing key opens, since existing keys keep
  // their protection.
  EXPECT_EQ(CreateKey(Hive::LocalMachine, "SOFTWARE\\New", &security, key), kAccessDenied);
  EXPECT_EQ(CreateKey(Hive::LocalMachine, "SOFTWARE\\Existing", &security, key), kSuccess);
  // RestrictToOwner strips the group rights again, after which the same protected create succeeds.
  ASSERT_EQ(security.RestrictToOwner(), 0);
  EXPECT_EQ(ModeOf(root_), 0700u);
  EXPECT_EQ(CreateKey(Hive::LocalMachine, "SOFTWARE\\New", &security, key), kSuccess);
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndLeftAlone) {
  fs::create_directories(root_);
  // 4096 bytes of one letter: a file that exists but is not a database.
  const std::string garbage(4096, 'G');
  { std::ofstream(root_ / "registry.db", std::ios::binary) << garbage; }
  Key key;
  // OpenKey must throw StoreError; reaching the next line means it returned instead.
  try {
    OpenKey(Hive::LocalMachine, "SOFTWARE", Access::Read, key);
    ADD_FAILURE() << "a damaged store must not open";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find((root_ / "registry.db").string()), std::string::npos) << e.what();
  }
  // The file must be unchanged byte for byte: the damaged store is reported, never replaced.
  std::ifstream in(root_ / "registry.db", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

// Other processes open and close the store all the time (qxreg, the
// settings window). A second connection of this process must not drop this
// process's locks, or another process closing its connection takes itself
// for the last one and removes the log of changes this process writes to.
TEST_F(RegistryTest, WritesStayVisibleToOtherProcesses) {
  // Runs the command named by the QXREG macro as a separate process and counts "REG_SZ" in its
  // output, which the test takes as one per text value listed.
  const auto values_seen_by_qxreg = [] {
    std::string out;
    FILE* pipe = ::popen(QXREG " query \"HKLM\\SOFTWARE\\Shared\"", "r");
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe)) out += line;
    if (pipe) ::pclose(pipe);
    int count = 0;
    for (size_t at = out.find("REG_SZ"); at != std::string::npos; at = out.find("REG_SZ", at + 1)) ++count;
    return count;
  };
  Key key = Create("SOFTWARE\\Shared");
  SetText(key, "before", "1");
  // The thread's OpenKey is the second use of the store within this process that the comment above
  // is about; its Key ends with the thread.
  std::thread([] {
    Key mine;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE\\Shared", Access::Read, mine), kSuccess);
  }).join();
  EXPECT_EQ(values_seen_by_qxreg(), 1);
  // A write made after that thread has ended must still reach the other process, which now sees
  // two values.
  SetText(key, "after", "2");
  EXPECT_EQ(values_seen_by_qxreg(), 2);
}

// Two processes writing at the same time must both get every value in.
TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesLoseNothing) {
  // Each child writes 1000 differently named values to one shared key, so the parent expects
  // exactly 2000 afterwards.
  constexpr int kPerProcess = 1000;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves only through _exit, with a distinct code for each failure (2 create, 3
    // write, 4 StoreError), so neither the rest of the test nor the fixture's teardown runs in the
    // child.
    if (children[c] == 0) {
      try {
        Key key;
        if (CreateKey(Hive::LocalMachine, "SOFTWARE\\Race", nullptr, key) != kSuccess) ::_exit(2);
        for (int i = 0; i < kPerProcess; ++i) {
          const auto data = StringData(std::to_string(i));
          const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
          if (SetValue(key, name, kRegSz, data.data(), static_cast<uint32_t>(data.size())) != kSuccess) ::_exit(3);
        }
        ::_exit(0);
      } catch (const StoreError& e) {
        std::fprintf(stderr, "writer %d: %s\n", c, e.what());
        ::_exit(4);
      }
    }
  }
  // Each child must have exited normally with code 0.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Key key;
  ASSERT_EQ(OpenKey(Hive::LocalMachine, "SOFTWARE\\Race", Access::Read, key), kSuccess);
  // Any value lost between the two concurrent writers would leave fewer than 2 * kPerProcess.
  EXPECT_EQ(ListValues(key).size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace qx::reg
