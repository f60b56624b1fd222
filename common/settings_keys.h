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
// The console's login; never logged or shown.
inline constexpr std::string_view kTelnetUsername = "TelnetUsername";
inline constexpr std::string_view kTelnetPassword = "TelnetPassword";

inline constexpr int kDefaultIconPlacement = 1;
inline constexpr std::string_view kDefaultDicomFileExts = ";;dcm;dic;";
inline constexpr std::string_view kNoBackupFolder = "(none)";
inline constexpr std::string_view kDefaultTelnetPort = "23";
inline constexpr std::string_view kDefaultTelnetUsername = "BRISKOLA";
inline constexpr std::string_view kDefaultTelnetPassword = "MUNDELAR";
inline constexpr std::string_view kFolderPlaceholder = "(Add folders here. Make sure path is valid.)";

}  // namespace qx::settings
