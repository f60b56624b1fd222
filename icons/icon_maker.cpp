#include "icons/icon_maker.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/paths.h"
#include "icons/jpeg_file.h"
#include "icons/picture_scaling.h"
#include "platform/system/file_ops.h"
#include "platform/text/text.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);
constexpr std::uint32_t kIconImageSequence = DicomTag(0x0088, 0x0200);
constexpr auto kSettleTime = std::chrono::milliseconds(500);

// A file of any kind but a folder. A path that cannot be examined throws.
bool FileExists(const std::string& path) {
  const fs::file_status status = fs::status(path);
  return fs::exists(status) && !fs::is_directory(status);
}

std::int32_t TagValue(IDicomDataSet& data_set, std::uint32_t tag) {
  std::int32_t value = 0;
  CheckDicom(data_set, data_set.GetTagValue(tag, &value));
  return value;
}

}  // namespace

void IconMaker::Log(const std::string& message, TLoggType level) const {
  if (settings_.context.log) settings_.context.log(message, level);
}

DicomInstance IconMaker::LoadDataSet(const std::string& file) const {
  DicomInstance data_set = settings_.create_data_set();
  // A file that has just arrived on a network folder may not be complete
  // there yet.
  if (Worker() && sys::IsNetworkPath(std::string(ExtractFileDir(file)))) std::this_thread::sleep_for(kSettleTime);
  const DicomStatus status = data_set->LoadFromFile(file.c_str());
  if (DicomSucceeded(status)) return data_set;
  if (!Worker()) {
    CheckDicom(*data_set, status);
  } else if (std::string(data_set->ErrorDescription()) == "Permission denied") {
    // The writer of a new file may still hold it.
    std::this_thread::sleep_for(kSettleTime);
    CheckDicom(*data_set, data_set->LoadFromFile(file.c_str()));
  }
  // The worker goes on with whatever else the load left: no picture then.
  return data_set;
}

// A worker's file that is gone was renamed or removed after its record:
// a new name has a record of its own.
bool IconMaker::Vanished(const std::string& file) const {
  std::error_code error;
  const bool present = fs::exists(fs::symlink_status(file, error));
  return Worker() && !present && (!error || error == std::errc::no_such_file_or_directory);
}

bool IconMaker::CreateICONtoFile(const std::string& file, bool overwrite) {
  if (Vanished(file)) return false;
  const std::string thumbnail = ThumbnailName(file);
  bool present = false;
  try {
    present = FileExists(thumbnail);
  } catch (const fs::filesystem_error& error) {
    Log("Error in CreateICONtoFile. Is " + file + " a valid DICOM-file?: " + error.what(), ltWarning);
    return false;
  }
  if (present && !overwrite) return false;
  try {
    if (present) {
      fs::remove(thumbnail);
      // The worker makes the new thumbnail at once: the watcher skips the
      // deletion's record, which comes while the file is on its ignore list.
      if (!Worker()) return false;
    }
    return MakeThumbnail(file, thumbnail);
  } catch (const std::exception& error) {
    if (Vanished(file)) return false;
    Log("Error generating ICON in " + file + ": " + error.what(), ltError);
    return false;
  }
}

bool IconMaker::MakeThumbnail(const std::string& file, const std::string& thumbnail) {
  const DicomInstance data_set = LoadDataSet(file);
  // The picture is only scaled down to the thumbnail: a smaller one that
  // gives the same thumbnail size serves.
  ExtractionContext context = settings_.context;
  context.smaller_serves = [](int columns, int rows, int width, int height) {
    return MakesTheSamePreview(kIconWidth, columns, rows, width, height);
  };
  Bitmap picture;
  if (!ExtractDIB(picture, *data_set, context)) {
    if (Vanished(file)) return false;
    Log("Could not extract DIB from DicomFile: " + file, ltError);
    return false;
  }
  if (!SaveThumbnail(thumbnail, kIconWidth, kThumbnailQuality, &picture)) return false;
  Log("Thumbnail generated: " + thumbnail, ltInfo);
  return true;
}

bool IconMaker::SaveThumbnail(const std::string& target, int width, int quality, const Bitmap* picture) {
  try {
    if (Worker()) fs::remove(target);
    if (picture == nullptr) return false;
    const int height = ProportionalHeight(width, picture->Width(), picture->Height());
    WriteJpegFile(StretchBox(*picture, width, height), target, quality);
    return FileExists(target);
  } catch (const std::exception& error) {
    if (!Worker()) Log(std::string("Error creating thumbnail: ") + error.what(), ltWarning);
    return false;
  }
}

bool IconMaker::CreateICONinFile(const std::string& file, bool overwrite) {
  if (Vanished(file)) return false;
  DicomInstance data_set;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  try {
    data_set = LoadDataSet(file);
    rows = TagValue(*data_set, kRows);
    columns = TagValue(*data_set, kColumns);
  } catch (const std::exception& error) {
    if (Vanished(file)) return false;
    Log("Error in CreateICONinFile. Is " + file + " a valid DICOM-file?: " + error.what(), ltWarning);
    return false;
  }
  try {
    if (!overwrite) {
      std::int16_t has_icon = 0;
      CheckDicom(*data_set, data_set->TagExists(kIconImageSequence, -1, &has_icon));
      if (has_icon != 0) return false;
    }
    if (ReadOnly(file)) {
      Log("File " + file + " is read-only. No ICON generated in it", ltInfo);
      return false;
    }
    const int height = ProportionalHeight(kIconWidth, columns, rows);
    CheckDicom(*data_set, data_set->CreateIcon(kIconWidth, height, 1));
    WriteWithIcon(*data_set, file);
    Log("ICON generated in " + file, ltInfo);
    return true;
  } catch (const std::exception& error) {
    if (Vanished(file)) return false;
    Log("Error generating ICON in " + file + ": " + error.what(), ltError);
    return false;
  }
}

// The new file is complete on disk before the backup is taken, and takes
// the old one's place in one rename: at every moment the file's name holds
// either the old or the new file, whole.
void IconMaker::WriteWithIcon(IDicomDataSet& data_set, const std::string& file) const {
  const std::string temporary = TemporarySaveName(file);
  try {
    CheckDicom(data_set, data_set.SaveToFile(temporary.c_str(), 0));
    RequireFaithfulRewrite(data_set, file, temporary);
    sys::FlushFile(temporary);
    sys::CopyOwnerAndMode(file, temporary);
    TakeBackup(file);
    sys::ReplaceFile(temporary, file);
  } catch (const std::exception&) {
    std::error_code ignored;  // the temporary file may never have been made
    fs::remove(temporary, ignored);
    throw;
  }
}

// A file is never made worse: before the new file replaces the old one, it
// must read back with the old one's transfer syntax, Pixel Data and every
// other attribute, only the icon added.
void IconMaker::RequireFaithfulRewrite(IDicomDataSet& data_set, const std::string& file, const std::string& rewritten) {
  if (!DicomSucceeded(data_set.CompareFiles(file.c_str(), rewritten.c_str(), 0))) {
    throw std::runtime_error(std::string("The file with its icon differs from the original: ") +
                             data_set.ErrorDescription());
  }
}

// A backup that was asked for is a promise: when it cannot be kept, the
// file is not rewritten and the caller logs why.
void IconMaker::TakeBackup(const std::string& file) const {
  const std::string& backup_dir = settings_.backup_dir;
  if (!BackupWanted(backup_dir)) return;
  std::error_code error;
  if (!fs::is_directory(backup_dir, error)) {
    throw std::runtime_error("Unable to backup file! The backup folder " + backup_dir + " does not exist");
  }
  const BackupJoin join = Worker() ? BackupJoin::Doubled : BackupJoin::Single;
  const BackupTarget target = BackupTargetOf(file, backup_dir, settings_.monitor_dir, join);
  if (fs::exists(fs::symlink_status(target.path, error))) {
    if (!OwnBackup(file)) {
      throw std::runtime_error("Unable to backup file! " + target.path + " may hold the backup of another file");
    }
    return;  // the first backup is the one kept
  }
  fs::create_directories(target.folder, error);
  if (error) throw std::runtime_error("Unable to backup file! Error creating Folder " + target.folder);
  try {
    sys::LinkOrCopyFile(file, target.path);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Unable to backup file! Error renaming " + file + " --> " + target.path + ": " +
                             e.what());
  }
}

// A backup's name drops the extension, so "IMG1.dcm", "IMG1.dic" and "IMG1"
// share one: a backup there is the file's own earlier one only when no
// other file beside it could have made it.
bool IconMaker::OwnBackup(const std::string& file) {
  const fs::path path(file);
  const std::string backup_name = ChangeFileExt(path.filename().string(), ".bak");
  std::error_code error;
  for (fs::directory_iterator it(path.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const std::string other = it->path().string();
    if (other == file || IsTemporarySaveName(other) || it->is_directory(error)) continue;
    const std::string name = it->path().filename().string();
    if (text::UpperCase(std::string(ExtractFileExt(name))) == ".TMB") continue;
    if (ChangeFileExt(name, ".bak") == backup_name) return false;
  }
  return !error;
}

// The owner's write permission decides, for root too: a file made
// read-only is not to be rewritten.
bool IconMaker::ReadOnly(const std::string& file) {
  std::error_code error;
  const fs::perms perms = fs::status(file, error).permissions();
  return !error && (perms & fs::perms::owner_write) == fs::perms::none;
}

}  // namespace qx
