// What a watcher does with a batch of change records: start an icon worker
// for a file that was written, delete or move the thumbnail of a file that
// was removed or renamed, or nothing. Runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dirchanges/dirchanges.h"

namespace qx {

class FolderWatcher;

class ChangeHandler {
 public:
  explicit ChangeHandler(FolderWatcher& form) : FForm(form) {}

  void HandleEvent(const dc::ChangeList& batch);

  // Another entry beside path named like it ("base" or "base.*").
  static bool FindSiblingFile(const std::string& path, std::string& sibling);

  // Hands the file to the icon workers and leaves the job to them.
  void CreateICONThread(const std::string& path, bool overwrite, int placement);

 private:
  void HandleRecord(std::uint32_t action, const std::string& path);
  void Removed(const std::string& path);
  void Written(std::uint32_t action, const std::string& path);
  void RenamedAway(const std::string& path);
  void MoveThumbnail(const std::string& old_name, const std::string& path);

  FolderWatcher& FForm;
  std::string FOldThumbnail;  // the thumbnail of a rename's old name, for its new name
  // Files of the batch before that were gone when their record came.
  std::vector<std::string> FEarlierMissing;
};

}  // namespace qx
