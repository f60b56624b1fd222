// Where the settings live and what a missing value means.
#pragma once

#include <string_view>

namespace qx::settings {

inline constexpr std::string_view kKey = "SOFTWARE\\Vestrand\\Thumbwell";
inline constexpr std::string_view kMonitoredFoldersKey = "SOFTWARE\\Vestrand\\Thumbwell\\MonitoredFolders\\";
inline constexpr std::string_view kMonitoredFoldersName = "MonitoredFolders";

inline constexpr std::string_view kIconInDicomFile = "ICONInDICOMFile";
inline constexpr std::string_view kDicomFileExts = "DICOMFileExts";
inline constexpr std::string_view kBackupFolder = "BackupFolder";
inline constexpr std::string_view kTelnetPort = "TelnetPort";
// The console's listening address; none means the loopback addresses.
inline constexpr std::string_view kTelnetAddress = "TelnetAddress";
// Seconds between scans of a monitored folder on a network or FUSE file system.
inline constexpr std::string_view kNetworkScanSeconds = "NetworkScanSeconds";
// The console's login; never logged or shown.
inline constexpr std::string_view kTelnetUsername = "TelnetUsername";
inline constexpr std::string_view kTelnetPassword = "TelnetPassword";
// The settings window's unlock password; never logged or shown.
inline constexpr std::string_view kAdminPassword = "AdminPassword";
// The update: the server that last answered, the proxy, and how the server
// and the downloaded program are trusted. Passwords are never logged or shown.
inline constexpr std::string_view kHttpServer = "HTTPSERVER";
inline constexpr std::string_view kUseProxy = "UseProxy";
inline constexpr std::string_view kProxyServer = "ProxyServer";
inline constexpr std::string_view kProxyPort = "ProxyPort";
inline constexpr std::string_view kBasicAuthentication = "BasicAuthentication";
inline constexpr std::string_view kProxyUsername = "ProxyUsername";
inline constexpr std::string_view kProxyPassword = "ProxyPassword";
inline constexpr std::string_view kUpdateUsername = "UpdateUsername";
inline constexpr std::string_view kUpdatePassword = "UpdatePassword";
inline constexpr std::string_view kUpdatePublicKey = "UpdatePublicKey";
inline constexpr std::string_view kUpdateCAFile = "UpdateCAFile";

inline constexpr int kDefaultIconPlacement = 1;
inline constexpr std::string_view kDefaultDicomFileExts = ";;dcm;dic;";
inline constexpr std::string_view kNoBackupFolder = "(none)";
inline constexpr std::string_view kDefaultTelnetPort = "23";
inline constexpr int kDefaultNetworkScanSeconds = 10;
inline constexpr std::string_view kDefaultTelnetUsername = "BRISKOLA";
inline constexpr std::string_view kDefaultTelnetPassword = "MUNDELAR";
inline constexpr std::string_view kDefaultAdminPassword = "mundelar";
inline constexpr std::string_view kDefaultUseProxy = "NO";
inline constexpr std::string_view kDefaultProxyPort = "80";
inline constexpr std::string_view kDefaultBasicAuthentication = "NO";
inline constexpr std::string_view kDefaultUpdateUsername = "Ottavinus";
inline constexpr std::string_view kDefaultUpdatePassword = "plumwise";
inline constexpr std::string_view kFolderPlaceholder = "(Add folders here. Make sure path is valid.)";

}  // namespace qx::settings
