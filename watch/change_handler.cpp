#include "watch/change_handler.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/environment.h"
#include "common/paths.h"
#include "icons/icon_job.h"
#include "icons/icon_worker_pool.h"
#include "platform/dirchanges/dirchanges.h"
#include "platform/system/file_ops.h"
#include "platform/text/text.h"
#include "watch/folder_watcher.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// A file of any kind but a folder.
bool FileExists(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return fs::exists(status) && !fs::is_directory(status);
}

bool IsThumbnailExt(const std::string& path) { return text::UpperCase(ExtractFileExt(path)) == ".TMB"; }

}  // namespace

void ChangeHandler::HandleEvent(const dc::ChangeList& batch) {
  FForm.TimerIgnoreList.SetEnabled(false);
  FOldThumbnail.clear();
  FEarlierMissing = std::move(FForm.FMissingWritten);
  FForm.FMissingWritten.clear();
  if (batch.lost) FForm.ChangesLost();
  try {
    for (const dc::ChangeRecord& change : batch.changes) HandleRecord(change.action, FForm.Folder + change.path);
  } catch (const std::exception& e) {
    FForm.Logg(std::string("Error in Thread.HandleEvent: ") + e.what(), ltError);
  }
  // A file gone before its record was handled, and not renamed away since.
  for (const std::string& path : FEarlierMissing) FForm.Logg("File not found: " + path + "!", ltError);
}

void ChangeHandler::HandleRecord(std::uint32_t action, const std::string& path) {
  // Files being written under a temporary name are the service's own, and
  // will be exchanged with a file that is on the ignore list; an old name
  // remembered for a thumbnail is not for them, nor for a later record.
  if (IsTemporarySaveName(path)) {
    if (action == dc::kActionRenamedNewName) FOldThumbnail.clear();
    return;
  }
  const int placement = FForm.IconPlacement();
  switch (action) {
    case dc::kActionRemoved:
      if (placement == kPlacementThumbnail) Removed(path);
      break;
    case dc::kActionRenamedOldName:
      RenamedAway(path);
      if (placement == kPlacementThumbnail) FOldThumbnail = ThumbnailName(path);
      break;
    case dc::kActionModified:
    case dc::kActionRenamedNewName:
      Written(action, path);
      break;
    default:
      break;
  }
}

void ChangeHandler::Removed(const std::string& path) {
  if (text::UpperCase(path).find(".TMB") != std::string::npos) {
    // A thumbnail went away: make it again for its file.
    std::string sibling;
    if (FindSiblingFile(path, sibling) && FForm.NotInIgnoreList(sibling)) {
      CreateICONThread(sibling, true, FForm.IconPlacement());
    }
    return;
  }
  const std::string thumbnail = ThumbnailName(path);
  if (!FileExists(thumbnail) || !FForm.NotInIgnoreList(thumbnail)) return;
  FForm.SendFileToIgnore(thumbnail);
  std::error_code ignored;  // a thumbnail that stays is not worth a message
  fs::remove(thumbnail, ignored);
  FForm.Logg(path + " deleted. Deleting thumbnail " + thumbnail, ltInfo);
  FForm.SendFileToNotIgnore(thumbnail);
}

// Delivery tools write a temporary name and rename it into place, so a
// written file may be gone by the time its record is handled: that is an
// error only when no record of this batch or the next tells it was renamed.
void ChangeHandler::RenamedAway(const std::string& path) {
  std::erase(FEarlierMissing, path);
  std::erase(FForm.FMissingWritten, path);
}

void ChangeHandler::Written(std::uint32_t action, const std::string& path) {
  // The old name of a rename is for the new name alone.
  const std::string old_thumbnail = action == dc::kActionRenamedNewName ? std::exchange(FOldThumbnail, {}) : "";
  if (!FileExists(path)) {
    FForm.FMissingWritten.push_back(path);
    return;
  }
  if (IsThumbnailExt(path) || !FForm.NotInIgnoreList(path)) return;
  const int placement = FForm.IconPlacement();
  if (action == dc::kActionModified) {
    FForm.SendFileToIgnore(path);
    CreateICONThread(path, true, placement);
    return;
  }
  // Renamed or moved into place: an arrival like a written file, except
  // that a thumbnail follows its renamed file.
  if (placement != kPlacementThumbnail && placement != kPlacementInFile) return;
  if (placement == kPlacementThumbnail && !old_thumbnail.empty() && FileExists(old_thumbnail)) {
    MoveThumbnail(old_thumbnail, path);
  } else {
    FForm.SendFileToIgnore(path);
    CreateICONThread(path, false, placement);
  }
}

// The renamed file's thumbnail follows it, unless its new name is taken.
void ChangeHandler::MoveThumbnail(const std::string& old_name, const std::string& path) {
  const std::string new_name = ThumbnailName(path);
  FForm.SendFileToIgnore(old_name);
  FForm.SendFileToIgnore(new_name);
  sys::MoveFileNoReplace(old_name, new_name);
  FForm.SendFileToNotIgnore(old_name);
  FForm.SendFileToNotIgnore(new_name);
}

bool ChangeHandler::FindSiblingFile(const std::string& path, std::string& sibling) {
  const std::string dir = IncludeTrailingPathDelimiter(ExtractFileDir(path));
  const std::string_view name = ExtractFileName(path);
  const std::string base(name.substr(0, name.size() - ExtractFileExt(path).size()));
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // "base.*" matches "base" itself too.
    if (entry == base || entry.starts_with(base + ".")) names.push_back(entry);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (dir + entry != path) {
      sibling = dir + entry;
      return true;
    }
  }
  return false;
}

void ChangeHandler::CreateICONThread(const std::string& path, bool overwrite, int placement) {
  try {
    IconJob job;
    job.gettempdir = GetTempDir();
    job.COMQXDicomVer = FForm.COMQXDicomVer;
    job.filename = path;
    job.overwrite = overwrite;
    job.iconplace = placement;
    job.backupdir = FForm.BackupFolder;
    job.monitordir = FForm.Folder;
    job.owner = &FForm;
    job.log = FForm.Log();
    job.CreateDataSet = FForm.CreateDataSet;
    // A closed pool: the service is stopping, and its watchers with it.
    FForm.Pool().Submit(std::move(job));
  } catch (const std::exception& e) {
    FForm.Logg(std::string("Error in CreateICONThread: ") + e.what(), ltError);
  }
}

}  // namespace qx
