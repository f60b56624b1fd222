// The full refresh of a watcher's folder tree.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/extension_list.h"
#include "common/paths.h"
#include "platform/com/apartment.h"
#include "watch/folder_watcher.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The folder's entries by name, so every scan of a tree lists it alike. A
// read error part-way keeps the entries read so far and says why in
// `failure`; a folder that cannot be opened has none.
std::vector<fs::directory_entry> EntriesOf(const std::string& folder, std::string& failure) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  // A failed step leaves the iterator at the end: look at the error after
  // each step, not at the loop's test.
  for (const fs::directory_iterator end; it != end;) {
    entries.push_back(*it);
    it.increment(error);
    if (error) {
      failure = fs::filesystem_error("Cannot read folder", folder, error).what();
      break;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

}  // namespace

std::int32_t TForm1::UpdateAllObjects() {
  const std::lock_guard refreshing(FRefreshing);
  std::int32_t count = 0;
  com::CoInitialize();
  // The watcher keeps watching: a file written meanwhile gets its job, and
  // the refresh leaves a file that a job has to it.
  Logg("Updating all DICOMDir-files in " + ePath, ltInfo);
  const auto finish = [&] {
    Logg("Update finished! Created " + std::to_string(count) + " ICONs in " + ePath, ltInfo);
    // The watcher belongs to the main thread; the refresh may run elsewhere.
    ml::SendToMainThread([this] {
      if (!Watching()) bStartClick();
    });
    com::CoUninitialize();
  };
  try {
    std::error_code error;
    if (fs::is_directory(ePath, error)) {
      const std::vector<std::string> FFileList = GetFileList(ePath);
      for (const std::string& path : FFileList) {
        std::string ext(ExtractFileExt(path));
        if (!ext.empty()) ext.erase(0, 1);
        if (!IsDICOMDirExt(ext)) continue;
        bool claimed = false;
        ml::SendToMainThread([&] { claimed = Claim(path); });
        if (!claimed) continue;
        try {
          if (RadioGroup1 == kPlacementThumbnail && CreateICONtoFile(path, false)) ++count;
          if (RadioGroup1 == kPlacementInFile && CreateICONinFile(path, false)) ++count;
        } catch (const std::exception&) {
          // One file must not end the refresh; the writers log their failures.
        }
        // Released like a job's file: after the records of the refresh's writes.
        IconJobDone(path);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return count;
}

std::vector<std::string> TForm1::GetFileList(const std::string& folder) {
  std::vector<std::string> list;
  ScanFolder(folder, list);
  return list;
}

void TForm1::ScanFolder(const std::string& folder, std::vector<std::string>& list) {
  std::string dir = folder;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string failure;
  try {
    for (const fs::directory_entry& entry : EntriesOf(dir, failure)) {
      const std::string path = dir + "/" + entry.path().filename().string();
      std::error_code error;
      // A link to a folder is not followed: it could lead back up the tree.
      if (entry.is_symlink(error) && entry.is_directory(error)) continue;
      if (entry.is_directory(error)) {
        ScanFolder(path, list);
      } else {
        list.push_back(path);
      }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
  } catch (const std::exception& e) {
    Logg(std::string("Det gick inte att skanna efter filer: ") + e.what(), ltError);
  }
}

bool TForm1::IsDICOMDirExt(const std::string& ext) const { return ExtensionInList(ext, Label1); }

}  // namespace qx
