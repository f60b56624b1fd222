/*
 * Exercises the registry operations against a store kept under a fresh test system root per test.
 * SetRaw writes raw bytes straight through the reg layer so tests can plant values RegWriteString
 * would never produce, such as DWORDs or odd byte counts. The cases cover UTF-16 storage, the
 * 511-character read limit, the unnamed default value, the enumeration buffer limit, deleting only
 * leaf keys, an unusable store, a protection that cannot be prepared and the restoring of
 * owner-only permissions.
 */
#include "common/registry_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/int_text.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
namespace fs = std::filesystem;

// Each test gets its own TestSysroot, so values written by one test never reach another.
class RegistryOpsTest : public ::testing::Test {
 protected:
  // Writes without the owner-only protection and with any type, bypassing RegWriteString's text
  // conversion.
  static void SetRaw(std::string_view name, reg::ValueType type, std::vector<uint8_t> data) {
    reg::Key key;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, settings::kKey, nullptr, key), reg::kSuccess);
    ASSERT_EQ(reg::SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())), reg::kSuccess);
  }

  sys::TestSysroot sysroot_;
  const fs::path& root_ = sysroot_.path();
};

TEST_F(RegistryOpsTest, WriteStoresUtf16WithTerminatorAndReadsBack) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, "BackupFolder", "/srv/bäckup/"));
  reg::Key key;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, settings::kKey, reg::Access::Read, key), reg::kSuccess);
  reg::ValueType type = reg::kRegNone;
  uint32_t size = 0;
  // The name is queried in lower case to show that value names match regardless of letter case.
  ASSERT_EQ(reg::QueryValue(key, "backupfolder", &type, nullptr, &size), reg::kSuccess);
  EXPECT_EQ(type, reg::kRegSz);
  // "/srv/bäckup/" is 12 UTF-16 units although "ä" is two bytes in UTF-8; with the terminator that
  // makes 13 units of 2 bytes, 26 bytes.
  EXPECT_EQ(size, (12u + 1) * 2);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, "BackupFolder", "(none)"), "/srv/bäckup/");
}

TEST_F(RegistryOpsTest, ReadFallsBackToTheDefault) {
  SetRaw("Empty", reg::kRegSz, reg::StringData(""));
  SetRaw("Fits", reg::kRegSz, reg::StringData(std::string(511, 'f')));
  SetRaw("TooLong", reg::kRegSz, reg::StringData(std::string(512, 'l')));
  SetRaw("Folder600", reg::kRegSz, reg::StringData(std::string(600, 'p')));
  SetRaw("Embedded", reg::kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0});
  SetRaw("OddBytes", reg::kRegSz, {'a', 0, 'b'});

  // Fits is the longest text that reads back, TooLong and Folder600 exceed the buffer, Embedded
  // stops at its first zero unit, and OddBytes drops the single byte that makes no whole unit.
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"Missing", "dflt"},   {"Empty", "dflt"},          {"Fits", std::string(511, 'f')},
      {"TooLong", "dflt"},   {"Folder600", "dflt"},      {"Embedded", "a"},
      {"OddBytes", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, c.name, "dflt"), c.expected) << c.name;
  }
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", "x", "dflt"), "dflt");
  // Without a given default a missing value reads as empty text.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, "Missing"), "");
}

TEST_F(RegistryOpsTest, DwordTelnetPortIsNoNumberAsText) {
  SetRaw("TelnetPort", reg::kRegDword, {0x13, 0x09, 0x00, 0x00});  // 2323
  const std::string text = RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, "TelnetPort", "23");
  EXPECT_EQ(text, "\xE0\xA4\x93");  // U+0913, the DWORD's low word taken as a character
  // The character is not a digit, so the number falls back to 23 although a DWORD of 2323 is
  // stored.
  EXPECT_EQ(StrToIntDef(text, 23), 23);
}

TEST_F(RegistryOpsTest, UnnamedDefaultValueIsNotAName) {
  // The placeholder goes into the unnamed default value, which must not show up among the folder
  // names.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, "", settings::kFolderPlaceholder));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, "Folder0", "/data/"));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, ""), settings::kFolderPlaceholder);
  std::vector<std::string> names;
  ASSERT_TRUE(RegEnumValueNames(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, names));
  EXPECT_EQ(names, std::vector<std::string>{"Folder0"});
}

TEST_F(RegistryOpsTest, EnumerationStopsAtANameThatDoesNotFit) {
  // The 1024-character name does not fit the buffer, so enumeration stops there and "D" is never
  // reached.
  for (const std::string& name : {std::string("A"), std::string(1023, 'b'), std::string(1024, 'c'), std::string("D")}) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, name, "/x/"));
  }
  std::vector<std::string> names;
  ASSERT_TRUE(RegEnumValueNames(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, names));
  EXPECT_EQ(names, (std::vector<std::string>{"A", std::string(1023, 'b')}));

  std::vector<std::string> none;
  // A missing key returns false and leaves the list untouched.
  EXPECT_FALSE(RegEnumValueNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", none));
  EXPECT_TRUE(none.empty());
}

TEST_F(RegistryOpsTest, DeleteSubKeyOnlyWithoutSubkeys) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, "Folder0", "/a/"));
  // Writing creates all missing parents, giving Deep a subkey of its own.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vestrand\\Thumbwell\\Deep\\Er", "v", "x"));
  // MonitoredFolders holds only values, so it can be deleted.
  EXPECT_TRUE(RegDeleteSubKey(HKEY_LOCAL_MACHINE, settings::kKey, "MonitoredFolders"));
  // Deep still has its subkey Er, so the delete is refused.
  EXPECT_FALSE(RegDeleteSubKey(HKEY_LOCAL_MACHINE, settings::kKey, "Deep"));
  std::vector<std::string> names;
  // The deleted key can no longer be opened, so enumeration fails.
  EXPECT_FALSE(RegEnumValueNames(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, names));
}

TEST_F(RegistryOpsTest, UnusableStoreReadsAsDefaultAndWritesFail) {
  fs::create_directories(root_);
  { std::ofstream(root_ / "registry.db") << std::string(2048, 'x'); }
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, "TelnetPort", "23"), "23");
  EXPECT_FALSE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, "TelnetPort", "24"));
  std::vector<std::string> names;
  EXPECT_FALSE(RegEnumValueNames(HKEY_LOCAL_MACHINE, settings::kKey, names));
}

TEST_F(RegistryOpsTest, ProtectionThatCannotBePreparedIsRaised) {
  { std::ofstream(root_.string()) << "a file where the store's folder should be"; }
  try {
    RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, "TelnetPort", "23");
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    // The message carries the code the store reported.
    EXPECT_EQ(std::string(e.what()), "Unable to initialize security descriptor. Windows error=20");
  }
  fs::remove(root_);
}

TEST_F(RegistryOpsTest, WidenedStoreIsMadePrivateAgainByTheNextWrite) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, "TelnetPort", "23"));
  // Widens the store file's permissions from outside, between two writes.
  fs::permissions(root_ / "registry.db", fs::perms::others_read, fs::perm_options::add);
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vestrand\\Thumbwell\\New", "v", "1"));
  // The write of a new key under HKEY_LOCAL_MACHINE must take read access from others again.
  EXPECT_EQ(fs::status(root_ / "registry.db").permissions() & fs::perms::others_read, fs::perms::none);
}

}  // namespace
}  // namespace qx
