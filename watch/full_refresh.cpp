#include "watch/full_refresh.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/extension_list.h"
#include "common/paths.h"
#include "common/placement.h"
#include "icons/icon_maker.h"
#include "platform/com/apartment.h"
#include "platform/mainloop/mainloop.h"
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

// Joins the threads; on the main thread it serves their sends meanwhile
// (their claims go through it).
void JoinServingSends(std::vector<std::thread>& threads, const std::atomic<std::size_t>& running) {
  if (ml::IsMainThread()) ml::WaitServingSends([&] { return running.load() == 0; });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

std::size_t FullRefresh::DefaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

FullRefresh::FullRefresh(FolderWatcher& watcher, std::size_t threads) : watcher_(watcher), threads_(std::max<std::size_t>(threads, 1)) {}

std::int32_t FullRefresh::Run() {
  const std::string folder = watcher_.Folder;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  files_ = watcher_.GetDicomFileList(folder);
  const int placement = watcher_.IconPlacement();
  if (files_.empty() || (placement != kPlacementThumbnail && placement != kPlacementInFile)) return 0;
  finished_.resize(files_.size());
  done_.resize(files_.size());

  std::atomic<std::size_t> running{std::min(threads_, files_.size())};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < running.load(); ++i) {
    threads.emplace_back([this, &running] {
      Work();
      --running;
      ml::WakeMainThread();
    });
  }
  JoinServingSends(threads, running);
  if (failure_) {
    // The files done after the one that failed still say what happened.
    for (; emitted_ < files_.size(); ++emitted_) WriteOut(emitted_);
    std::rethrow_exception(failure_);
  }
  return made_;
}

void FullRefresh::Work() {
  com::CoInitialize();
  try {
    for (std::size_t index; (index = next_++) < files_.size();) Emit(index, Refresh(files_[index]));
  } catch (...) {
    // Not a file's failure (the writers log those): the refresh ends, and
    // its caller hears of it once every thread has stopped.
    const std::lock_guard lock(emit_lock_);
    if (!failure_) failure_ = std::current_exception();
    next_ = files_.size();
  }
  com::CoUninitialize();
}

FullRefresh::Entries FullRefresh::Refresh(const std::string& path) {
  Entries entries;
  bool claimed = false;
  ml::SendToMainThread([&] { claimed = watcher_.Claim(path); });
  if (!claimed) return entries;
  IconMaker maker = watcher_.Maker([&entries](const std::string& s, TLoggType sev) { entries.emplace_back(s, sev); });
  try {
    const bool made = watcher_.IconPlacement() == kPlacementThumbnail ? maker.CreateICONtoFile(path, false)
                                                                      : maker.CreateICONinFile(path, false);
    if (made) ++made_;
  } catch (const std::exception&) {
    // One file must not end the refresh; the writers log their failures.
  }
  // Released like a job's file: after the records of the refresh's writes.
  watcher_.IconJobDone(path);
  return entries;
}

void FullRefresh::Emit(std::size_t index, Entries entries) {
  const std::lock_guard lock(emit_lock_);
  finished_[index] = std::move(entries);
  done_[index] = true;
  for (; emitted_ < files_.size() && done_[emitted_]; ++emitted_) WriteOut(emitted_);
}

void FullRefresh::WriteOut(std::size_t index) {
  for (const auto& [text, severity] : finished_[index]) watcher_.Logg(text, severity);
  Entries().swap(finished_[index]);
}

std::int32_t FolderWatcher::UpdateAllObjects() {
  const std::lock_guard refreshing(FRefreshing);
  std::int32_t count = 0;
  com::CoInitialize();
  Logg("Updating all DICOMDir-files in " + Folder, ltInfo);
  // Kept on purpose: the end is logged whatever happened, and counts "ICONs"
  // for thumbnails too (FullRefreshTest.EachPlacementAndAMissingFolder).
  const auto finish = [&] {
    Logg("Update finished! Created " + std::to_string(count) + " ICONs in " + Folder, ltInfo);
    // The watcher belongs to the main thread; the refresh may run elsewhere.
    ml::SendToMainThread([this] {
      if (!Watching()) Start();
    });
    com::CoUninitialize();
  };
  try {
    count = FullRefresh(*this, RefreshThreads != 0 ? RefreshThreads : FullRefresh::DefaultThreads()).Run();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return count;
}

std::vector<std::string> FolderWatcher::GetDicomFileList(const std::string& folder) {
  std::vector<std::string> files;
  for (std::string& path : GetFileList(folder)) {
    std::string ext(ExtractFileExt(path));
    if (!ext.empty()) ext.erase(0, 1);
    if (IsDICOMDirExt(ext)) files.push_back(std::move(path));
  }
  return files;
}

std::vector<std::string> FolderWatcher::GetFileList(const std::string& folder) {
  std::vector<std::string> list;
  ScanFolder(folder, list);
  return list;
}

void FolderWatcher::ScanFolder(const std::string& folder, std::vector<std::string>& list) {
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
    // Kept on purpose: the text stays Swedish, as operators know it, and the listing
    // goes on with what was read (FullRefreshTest.AFolderThatFailsPartWayKeepsWhatWasRead).
    Logg(std::string("Det gick inte att skanna efter filer: ") + e.what(), ltError);
  }
}

bool FolderWatcher::IsDICOMDirExt(const std::string& ext) const { return ExtensionInList(ext, Extensions); }

}  // namespace qx
