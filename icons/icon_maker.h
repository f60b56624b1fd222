// The two icon writers, thumbnail file and icon inside the DICOM file, in
// the two forms the system runs them: the icon worker's (a file just
// changed: waits on network folders, retries a file still locked, makes a
// fresh thumbnail when asked to overwrite one) and the folder watcher's (the
// full refresh: reports whether it made something). One writer serves both;
// the form picks the differences.
#pragma once

#include <string>

#include "icons/backup_path.h"
#include "icons/bitmap.h"
#include "icons/dicom_instance.h"
#include "icons/picture_extraction.h"

namespace qx {

enum class IconMakerForm { Worker, Watcher };

struct IconMakerSettings {
  IconMakerForm form = IconMakerForm::Worker;
  // Component version, temporary folder and the log writer.
  ExtractionContext context;
  std::string backup_dir;   // as configured; see BackupWanted
  std::string monitor_dir;  // the watcher's folder, ending in '/'
  DicomFactory create_data_set = CreateDicomDataSet;
};

class IconMaker {
 public:
  static constexpr int kIconWidth = 170;
  static constexpr int kThumbnailQuality = 75;

  explicit IconMaker(IconMakerSettings settings) : settings_(std::move(settings)) {}

  // The thumbnail beside the file. True when one was written.
  bool CreateICONtoFile(const std::string& file, bool overwrite);
  // The icon inside the file, which is replaced without ever being missing
  // or half-written. True when the file was rewritten with its icon.
  bool CreateICONinFile(const std::string& file, bool overwrite);
  // Scales the picture to width and writes it as JPEG; false when nothing
  // was written (the watcher's form logs why).
  bool SaveThumbnail(const std::string& target, int width, int quality, const Bitmap* picture);

 private:
  bool Worker() const { return settings_.form == IconMakerForm::Worker; }
  void Log(const std::string& message, TLoggType level) const;
  DicomInstance LoadDataSet(const std::string& file) const;
  bool MakeThumbnail(const std::string& file, const std::string& thumbnail);
  void WriteWithIcon(IDicomDataSet& data_set, const std::string& file) const;
  static void RequireFaithfulRewrite(IDicomDataSet& data_set, const std::string& file, const std::string& rewritten);
  void TakeBackup(const std::string& file) const;
  bool Vanished(const std::string& file) const;
  static bool OwnBackup(const std::string& file);
  static bool ReadOnly(const std::string& file);

  IconMakerSettings settings_;
};

}  // namespace qx
