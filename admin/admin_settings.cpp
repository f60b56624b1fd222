/*
 * Reads and writes the admin window's settings as text values under HKEY_LOCAL_MACHINE in the
 * registry-style store. Numbers are converted to and from text on the way. LoadSettings reads the
 * scalar values under keys::kKey, then every value under the monitored-folders key, whatever its
 * name. SaveSettings first removes the folder list, then writes the scalars, then the folders
 * renumbered as Folder0, Folder1 and so on. Each write is checked on its own and none is undone,
 * so a refused write ends the save with a SaveError while the values before it stay written.
 */
#include "admin/admin_settings.h"

#include <string>

#include "admin/store_problem.h"
#include "common/int_text.h"
#include "common/placement.h"
#include "common/registry_ops.h"
#include "common/settings_keys.h"

namespace qx::admin {
namespace {

namespace keys = qx::settings;

std::string Read(std::string_view name, std::string_view default_value) {
  return RegReadString(HKEY_LOCAL_MACHINE, keys::kKey, name, default_value);
}

// Turns a false return from the store into SaveError carrying the store's reason, so the first
// refused write stops SaveSettings there.
void Write(std::string_view key, std::string_view name, std::string_view text) {
  if (!RegWriteString(HKEY_LOCAL_MACHINE, key, name, text)) throw SaveError(WhyStoreRefusedWrite());
}

// True when the folder key still opens for reading. A StoreError also counts as present, so an
// unanswerable store makes DeleteFolderList fail rather than pass.
bool FolderKeyExists() {
  reg::Key key;
  try {
    return reg::OpenKey(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, reg::Access::Read, key) == reg::kSuccess;
  } catch (const reg::StoreError&) {
    return true;  // unknown: the store could not even be asked
  }
}

// A folder list left standing would bring removed folders back.
void DeleteFolderList() {
  // A false return from the delete is accepted only when the folder key cannot be found
  // afterwards, for example when no folders were ever saved.
  if (!RegDeleteSubKey(HKEY_LOCAL_MACHINE, keys::kKey, keys::kMonitoredFoldersName) && FolderKeyExists()) {
    throw SaveError(WhyStoreRefusedWrite());
  }
}

}  // namespace

AdminSettings LoadSettings() {
  AdminSettings s;
  // The radio group shows 1 for anything above and nothing for anything below.
  s.icon_placement = LimitIconPlacement(StrToIntDef(Read(keys::kIconInDicomFile, ""), keys::kDefaultIconPlacement));
  s.backup_folder = Read(keys::kBackupFolder, keys::kNoBackupFolder);
  s.extensions = Read(keys::kDicomFileExts, keys::kDefaultDicomFileExts);
  // Two fallbacks apply: kDefaultTelnetPort is passed as the read default, and 23 is used when the
  // text is no number, so a stored "telnet" loads as 23.
  s.telnet_port = StrToIntDef(Read(keys::kTelnetPort, keys::kDefaultTelnetPort), 23);
  std::vector<std::string> names;
  // Every value name under the key is read back, so both FolderN entries and other names load into
  // the list.
  RegEnumValueNames(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, names);
  for (const std::string& name : names) {
    s.folders.push_back(RegReadString(HKEY_LOCAL_MACHINE, keys::kMonitoredFoldersKey, name));
  }
  return s;
}

void SaveSettings(const AdminSettings& s) {
  // Deleting first drops entries the new list lacks: saving two folders over five leaves no
  // Folder2 to Folder4. If the delete throws, nothing else is written.
  DeleteFolderList();
  Write(keys::kKey, keys::kIconInDicomFile, std::to_string(s.icon_placement));
  Write(keys::kKey, keys::kBackupFolder, s.backup_folder);
  Write(keys::kKey, keys::kDicomFileExts, s.extensions);
  Write(keys::kKey, keys::kTelnetPort, std::to_string(s.telnet_port));
  // Names follow list positions, so {"/a/", "/c/"} is written as Folder0 = "/a/" and Folder1 =
  // "/c/".
  for (std::size_t i = 0; i < s.folders.size(); ++i) {
    Write(keys::kMonitoredFoldersKey, "Folder" + std::to_string(i), s.folders[i]);
  }
}

bool IsAdminPassword(std::string_view given) {
  return given == Read(keys::kAdminPassword, keys::kDefaultAdminPassword);
}

}  // namespace qx::admin
