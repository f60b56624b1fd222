/*
 * Tests ServiceSettings against the string values it finds under settings::kKey. Each test gets a
 * fresh fixture holding a sys::TestSysroot, and the first test relies on that store starting
 * empty. The tests cover defaults, fallbacks for numbers that do not parse, the proxy switch, and
 * values written being read back at once.
 */
#include "common/service_settings.h"

#include <gtest/gtest.h>

#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {

class ServiceSettingsTest : public ::testing::Test {
 protected:
  // Writes text as a string value under settings::kKey. Because the ASSERT_TRUE sits in a void
  // helper, a failed write returns from this helper only: the failure is reported and the test
  // goes on.
  static void Set(std::string_view name, const std::string& text) {
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, name, text));
  }

  // As a member, it is built before each test body runs and lives until that test ends.
  sys::TestSysroot sysroot_;
};

TEST_F(ServiceSettingsTest, AnEmptyStoreGivesTheDefaults) {
  const WatcherSettings watcher = ServiceSettings::Watcher();
  EXPECT_EQ(watcher.network_scan_seconds, 10);
  EXPECT_EQ(watcher.extensions, ";;dcm;dic;");
  EXPECT_EQ(watcher.backup_folder, "(none)");
  EXPECT_EQ(watcher.icon_placement, 1);
  EXPECT_EQ(ServiceSettings::TelnetPort(), 23);
  EXPECT_EQ(ServiceSettings::TelnetAddress(), "");
  const ConsoleLogin login = ServiceSettings::TelnetLogin();
  EXPECT_EQ(login.username, "BRISKOLA");
  EXPECT_EQ(login.password, "MUNDELAR");
  EXPECT_EQ(ServiceSettings::UpdatePublicKey(), "");
  EXPECT_EQ(ServiceSettings::HttpServer("fallback.example"), "fallback.example");
  const UpdateConnection update = ServiceSettings::Update();
  EXPECT_EQ(update.username, "Ottavinus");
  EXPECT_EQ(update.password, "plumwise");
  EXPECT_FALSE(update.use_proxy);
  EXPECT_TRUE(ServiceSettings::MonitoredFolderNames().empty());
}

// Only the scan interval enforces a minimum: "0" and "-3" give it 10, while placement and port
// keep 0 and -3. Only the unparsable "x" gives all three defaults. The placement is read
// unlimited, so -3 stays -3 through both Watcher() and IconPlacement().
TEST_F(ServiceSettingsTest, NumbersThatDoNotReadGiveTheirDefaults) {
  const struct {
    const char* stored;
    int scan_seconds, placement, port;
  } cases[] = {
      {"7", 7, 7, 7},
      {"0", 10, 0, 0},  // a scan needs at least a second
      {"-3", 10, -3, -3},
      {"x", 10, 1, 23},
  };
  // All three values are overwritten on each pass, so one case's values never carry into the next.
  for (const auto& c : cases) {
    Set(settings::kNetworkScanSeconds, c.stored);
    Set(settings::kIconInDicomFile, c.stored);
    Set(settings::kTelnetPort, c.stored);
    const WatcherSettings watcher = ServiceSettings::Watcher();
    EXPECT_EQ(watcher.network_scan_seconds, c.scan_seconds) << c.stored;
    EXPECT_EQ(watcher.icon_placement, c.placement) << c.stored;
    EXPECT_EQ(ServiceSettings::IconPlacement(), c.placement) << c.stored;
    EXPECT_EQ(ServiceSettings::TelnetPort(), c.port) << c.stored;
  }
}

TEST_F(ServiceSettingsTest, TheProxyCountsOnlyWhenItIsOn) {
  Set(settings::kProxyServer, "proxy.example");
  Set(settings::kProxyPort, "8080");
  Set(settings::kBasicAuthentication, "YES");
  Set(settings::kProxyUsername, "someone");
  Set(settings::kUseProxy, "yes");  // only "YES" turns it on
  // With the proxy off, the stored proxy server reads as "" because the proxy values are not read
  // at all.
  EXPECT_FALSE(ServiceSettings::Update().use_proxy);
  EXPECT_EQ(ServiceSettings::Update().proxy_server, "");
  Set(settings::kUseProxy, "YES");
  const UpdateConnection update = ServiceSettings::Update();
  EXPECT_TRUE(update.use_proxy);
  EXPECT_EQ(update.proxy_server, "proxy.example");
  EXPECT_EQ(update.proxy_port, 8080);
  EXPECT_TRUE(update.proxy_basic_authentication);
  EXPECT_EQ(update.proxy_username, "someone");
  // An unparsable port falls back to the default port, so "eighty" reads as 80.
  Set(settings::kProxyPort, "eighty");
  EXPECT_EQ(ServiceSettings::Update().proxy_port, 80);
}

// Each write is visible to the very next read, with no reload step in between.
TEST_F(ServiceSettingsTest, WritesAreReadBackAtOnce) {
  ServiceSettings::WriteWatcher(0, ";;dcm;", "/srv/backup/");
  WatcherSettings watcher = ServiceSettings::Watcher();
  EXPECT_EQ(watcher.icon_placement, 0);
  EXPECT_EQ(watcher.extensions, ";;dcm;");
  EXPECT_EQ(watcher.backup_folder, "/srv/backup/");
  ServiceSettings::SetIconPlacement(1);
  ServiceSettings::SetTelnetPort(2323);
  ServiceSettings::SetHttpServer("updates.example");
  EXPECT_EQ(ServiceSettings::IconPlacement(), 1);
  EXPECT_EQ(ServiceSettings::TelnetPort(), 2323);
  EXPECT_EQ(ServiceSettings::HttpServer("fallback.example"), "updates.example");
  // The placeholder goes into the unnamed value. MonitoredFolderNames does not list that value, so
  // the count stays 0 while MonitoredFolder("") returns the placeholder.
  ServiceSettings::AddFolderPlaceholder();
  ASSERT_EQ(ServiceSettings::MonitoredFolderNames().size(), 0u);  // the placeholder is the unnamed value
  EXPECT_EQ(ServiceSettings::MonitoredFolder(""), settings::kFolderPlaceholder);
}

}  // namespace
}  // namespace qx
