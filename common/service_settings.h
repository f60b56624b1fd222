// The service's settings, typed and with their defaults. Nothing is kept:
// every call asks the store, so a value changed with qxreg or the settings
// window counts from its next use. Reading never fails visibly: a missing or
// unreadable value reads as its default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// What a watcher is configured with.
struct WatcherSettings {
  int network_scan_seconds = 10;  // at least 1
  std::string extensions;
  std::string backup_folder;  // "(none)" when there is no backup
  int icon_placement = 1;     // as stored, not yet limited
};

// How the update worker reaches its server: its login there and, when the
// proxy is on, the proxy. The proxy's values are read only when it is on.
struct UpdateConnection {
  std::string username;
  std::string password;
  std::string ca_file;
  bool use_proxy = false;
  std::string proxy_server;
  int proxy_port = 0;
  bool proxy_basic_authentication = false;
  std::string proxy_username;
  std::string proxy_password;
};

// The console's login; never logged or shown.
struct ConsoleLogin {
  std::string username;
  std::string password;
};

class ServiceSettings {
 public:
  // The value names of the monitored folders, in store order.
  static std::vector<std::string> MonitoredFolderNames();
  static std::string MonitoredFolder(std::string_view value_name);
  // Shows where folders are added when there are none.
  static void AddFolderPlaceholder();

  static WatcherSettings Watcher();
  // What the watchers use, written back so the store shows it.
  static void WriteWatcher(int icon_placement, const std::string& extensions, const std::string& backup_folder);
  static std::string BackupFolder();
  static std::string DicomFileExts();
  static int IconPlacement();
  static void SetIconPlacement(int placement);

  static int TelnetPort();
  static void SetTelnetPort(int port);
  // Empty: the loopback addresses.
  static std::string TelnetAddress();
  static ConsoleLogin TelnetLogin();

  static std::string UpdatePublicKey();
  // The server that answered last; fallback when none is stored.
  static std::string HttpServer(const std::string& fallback);
  static void SetHttpServer(const std::string& host);
  static UpdateConnection Update();
};

}  // namespace qx
