/*
 * Reads and writes the service's named settings as text values under settings::kKey in
 * HKEY_LOCAL_MACHINE, plus the folder list under settings::kMonitoredFoldersKey. Numbers are
 * stored as decimal text and read back through StrToIntDef, so a missing or unreadable value gives
 * the fallback named at each call. Every read goes to the registry again, with no caching between
 * calls, and writes report no failure to their callers. Watcher and Update gather several settings
 * into one struct in a single call.
 */
#include "common/service_settings.h"

#include "common/int_text.h"
#include "common/registry_ops.h"
#include "common/settings_keys.h"

namespace qx {
namespace {

std::string Read(std::string_view name, std::string_view default_value = {}) {
  return RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, name, default_value);
}

// The write's success is ignored, so a refused write goes unnoticed.
void Write(std::string_view name, const std::string& text) {
  RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, name, text);
}

}  // namespace

std::vector<std::string> ServiceSettings::MonitoredFolderNames() {
  std::vector<std::string> names;
  // When the key cannot be opened the list comes back empty.
  RegEnumValueNames(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, names);
  return names;
}

std::string ServiceSettings::MonitoredFolder(std::string_view value_name) {
  // A missing folder value gives an empty text.
  return RegReadString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, value_name);
}

void ServiceSettings::AddFolderPlaceholder() {
  // Stored under the unnamed default value, which MonitoredFolderNames never returns because empty
  // names are skipped.
  RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, "", settings::kFolderPlaceholder);
}

WatcherSettings ServiceSettings::Watcher() {
  WatcherSettings s;
  const int scan_seconds = StrToIntDef(Read(settings::kNetworkScanSeconds), settings::kDefaultNetworkScanSeconds);
  // Zero, a negative number or non-numeric text all give the default, for example "0" as well as
  // "abc".
  s.network_scan_seconds = scan_seconds >= 1 ? scan_seconds : settings::kDefaultNetworkScanSeconds;
  s.extensions = DicomFileExts();
  s.backup_folder = BackupFolder();
  s.icon_placement = IconPlacement();
  return s;
}

void ServiceSettings::WriteWatcher(int icon_placement, const std::string& extensions,
                                   const std::string& backup_folder) {
  // The placement goes through SetIconPlacement, so it is stored as decimal text like every other
  // number.
  SetIconPlacement(icon_placement);
  Write(settings::kDicomFileExts, extensions);
  Write(settings::kBackupFolder, backup_folder);
}

std::string ServiceSettings::BackupFolder() { return Read(settings::kBackupFolder, settings::kNoBackupFolder); }

std::string ServiceSettings::DicomFileExts() { return Read(settings::kDicomFileExts, settings::kDefaultDicomFileExts); }

int ServiceSettings::IconPlacement() {
  // A missing value reads as empty text, which StrToIntDef turns into the default placement.
  return StrToIntDef(Read(settings::kIconInDicomFile), settings::kDefaultIconPlacement);
}

void ServiceSettings::SetIconPlacement(int placement) { Write(settings::kIconInDicomFile, std::to_string(placement)); }

// The stored text, or the default text when missing, must parse; otherwise 23, as with a DWORD
// stored under the name.
int ServiceSettings::TelnetPort() { return StrToIntDef(Read(settings::kTelnetPort, settings::kDefaultTelnetPort), 23); }

void ServiceSettings::SetTelnetPort(int port) { Write(settings::kTelnetPort, std::to_string(port)); }

std::string ServiceSettings::TelnetAddress() { return Read(settings::kTelnetAddress); }

ConsoleLogin ServiceSettings::TelnetLogin() {
  return {Read(settings::kTelnetUsername, settings::kDefaultTelnetUsername),
          Read(settings::kTelnetPassword, settings::kDefaultTelnetPassword)};
}

std::string ServiceSettings::UpdatePublicKey() { return Read(settings::kUpdatePublicKey); }

// The caller supplies the default, which is returned when no host is stored or the stored text is
// empty.
std::string ServiceSettings::HttpServer(const std::string& fallback) { return Read(settings::kHttpServer, fallback); }

void ServiceSettings::SetHttpServer(const std::string& host) { Write(settings::kHttpServer, host); }

UpdateConnection ServiceSettings::Update() {
  UpdateConnection c;
  c.username = Read(settings::kUpdateUsername, settings::kDefaultUpdateUsername);
  c.password = Read(settings::kUpdatePassword, settings::kDefaultUpdatePassword);
  c.ca_file = Read(settings::kUpdateCAFile);
  // Only the exact upper-case text "YES" turns the proxy on; "yes" or "Yes" count as off.
  c.use_proxy = Read(settings::kUseProxy, settings::kDefaultUseProxy) == "YES";
  // Without a proxy the proxy fields are left as constructed and their settings are not read.
  if (!c.use_proxy) return c;
  c.proxy_server = Read(settings::kProxyServer);
  // A port that is not a whole number gives 80.
  c.proxy_port = StrToIntDef(Read(settings::kProxyPort, settings::kDefaultProxyPort), 80);
  c.proxy_basic_authentication =
      Read(settings::kBasicAuthentication, settings::kDefaultBasicAuthentication) == "YES";
  c.proxy_username = Read(settings::kProxyUsername);
  c.proxy_password = Read(settings::kProxyPassword);
  return c;
}

}  // namespace qx
