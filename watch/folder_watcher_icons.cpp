// The watcher's own runs of the icon writers, for the full refresh.
#include "common/environment.h"
#include "icons/icon_maker.h"
#include "watch/folder_watcher.h"

namespace qx {

// Builds a new IconMaker from the watcher's settings on each call, so changes to BackupFolder,
// Folder, COMQXDicomVer or CreateDataSet take effect on the next run; with no log given, entries
// go through Logg.
IconMaker FolderWatcher::Maker(std::function<void(const std::string&, TLoggType)> log) {
  IconMakerSettings settings;
  settings.form = IconMakerForm::Watcher;
  settings.context.component_version = COMQXDicomVer;
  settings.context.temp_dir = GetTempDir;
  if (!log) log = [this](const std::string& s, TLoggType sev) { Logg(s, sev); };
  settings.context.log = std::move(log);
  settings.backup_dir = BackupFolder;
  settings.monitor_dir = Folder;
  settings.create_data_set = CreateDataSet;
  return IconMaker(std::move(settings));
}

// Each writer call gets its own maker and returns the writer's result unchanged: true when the
// icon or thumbnail was made.
bool FolderWatcher::CreateICONinFile(const std::string& file, bool overwrite) {
  return Maker().CreateICONinFile(file, overwrite);
}

bool FolderWatcher::CreateICONtoFile(const std::string& file, bool overwrite) {
  return Maker().CreateICONtoFile(file, overwrite);
}

}  // namespace qx
