#include "admin/admin_settings.h"

#include <gtest/gtest.h>

#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx::admin {
namespace {

namespace keys = qx::settings;

class AdminSettingsTest : public ::testing::Test {
 protected:
  sys::TestSysroot sysroot_;
};

// A value longer than the read buffer is an empty entry and is saved back
// empty, in its place in the list.
TEST_F(AdminSettingsTest, UnreadableFolderStaysAnEmptyEntry) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "First", "/a/"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Long", std::string(600, 'x')));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Last", "/c/"));
  const AdminSettings loaded = LoadSettings();
  EXPECT_EQ(loaded.folders, (std::vector<std::string>{"/a/", "", "/c/"}));

  SaveSettings(loaded);
  std::vector<std::string> names;
  RegEnumValueNames(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Folder0", "Folder1", "Folder2"}));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder1", "default"), "default");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, "Folder2"), "/c/");
}

// A port that is no number shows the default; the password needs no case
// folding and no trimming.
TEST_F(AdminSettingsTest, NumbersFallBackAndPasswordIsExact) {
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, keys::kKey, keys::kTelnetPort, "telnet"));
  EXPECT_EQ(LoadSettings().telnet_port, 23);
  EXPECT_TRUE(IsAdminPassword("mundelar"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, keys::kKey, keys::kAdminPassword, "Ny Lösen"));
  EXPECT_TRUE(IsAdminPassword("Ny Lösen"));
  EXPECT_FALSE(IsAdminPassword("ny lösen"));
  EXPECT_FALSE(IsAdminPassword("mundelar"));
}

}  // namespace
}  // namespace qx::admin
