// What a watcher does with a batch of change records: start an icon worker
// for a file that was written, delete or move the thumbnail of a file that
// was removed or renamed, or nothing. Runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class TForm1;

class ChangeHandler {
 public:
  explicit ChangeHandler(TForm1& form) : FForm(form) {}

  void HandleEvent(const std::uint8_t* buffer, std::uint32_t bytes);

  // Another entry beside path named like it ("base" or "base.*").
  static bool FindSiblingFile(const std::string& path, std::string& sibling);

  // Starts one icon worker for the file and leaves it to run on its own.
  void CreateICONThread(const std::string& path, bool overwrite, int placement);

 private:
  void HandleRecord(std::uint32_t action, const std::string& path);
  void Removed(const std::string& path);
  void Written(std::uint32_t action, const std::string& path);
  void MoveThumbnail(const std::string& path);

  TForm1& FForm;
  std::string FOldThumbnail;  // the thumbnail of a rename's old name, for this batch
};

}  // namespace qx
