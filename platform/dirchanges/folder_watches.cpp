/*
 * Keeps the map from inotify watch descriptors to folder paths relative to the root, where "" is
 * the root itself. It adds watches one folder at a time or over a whole tree, lists folder
 * entries, and keeps the paths in step with renames and removals. It also gives a file's signature
 * or tells whether it is being written. Errors in watching are reported through the problem sink
 * once for each errno value, and a vanished folder is not reported.
 */
#include "platform/dirchanges/folder_watches.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>

#include "platform/system/system_info.h"
#include "platform/dirchanges/open_for_writing.h"

namespace qx::dc {
namespace {

bool IsInside(const std::string& path, const std::string& folder) {
  // Requires the slash after the prefix: "a/b" is inside "a", but "ab" is not.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool IsFolder(DIR* dir, const dirent& entry) {
  // When readdir leaves the type unknown, fstatat decides without following links, so a link to a
  // folder does not count as one.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::string MaxUserWatches() {
  std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  return file >> value ? value : "unknown";
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + '/' + name;
}

FolderWatches::FolderWatches(int inotify_fd, const std::string& root, std::uint32_t mask, ProblemSink problems)
    : fd_(inotify_fd), root_(StripTrailingSlashes(root)), mask_(mask), problems_(std::move(problems)) {}

std::string FolderWatches::FullPath(const std::string& folder) const {
  if (folder.empty()) return root_;
  // A root of "/" takes no second slash: "a" gives "/a", not "//a".
  return root_ == "/" ? root_ + folder : root_ + '/' + folder;
}

FolderWatches::Watched FolderWatches::Watch(const std::string& folder) {
  // Below the watched folder, links are not followed: a link's target is
  // outside the tree, or inside it and watched already.
  // The watched folder itself tells when it goes away.
  const std::uint32_t mask = mask_ | (folder.empty() ? IN_DELETE_SELF | IN_MOVE_SELF : IN_DONT_FOLLOW);
  const int wd = ::inotify_add_watch(fd_, FullPath(folder).c_str(), mask);
  if (wd < 0) {
    const int error = errno;
    Report(error, folder);
    return {-1, error, false};
  }
  // inotify returns the same descriptor for a folder watched already; the path is then replaced
  // and is_new is false.
  const bool is_new = paths_.insert_or_assign(wd, folder).second;
  return {wd, 0, is_new};
}

// Known folders are walked again too: after lost changes this finds the
// folders created meanwhile.
int FolderWatches::WatchTree(const std::string& folder) {
  // A root that cannot be watched fails the whole tree; a child that fails is only reported and
  // not descended into.
  const Watched top = Watch(folder);
  if (top.wd < 0) return top.error;
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    const std::string current = std::move(todo.back());
    todo.pop_back();
    for (const Entry& entry : List(current)) {
      if (!entry.is_folder) continue;
      std::string child = JoinPath(current, entry.name);
      if (Watch(child).wd >= 0) todo.push_back(std::move(child));
    }
  }
  return 0;
}

std::vector<FolderWatches::Entry> FolderWatches::List(const std::string& folder) {
  std::vector<Entry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(FullPath(folder).c_str()), ::closedir);
  if (!dir) {
    Report(errno, folder);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry is read while dir is still open, since IsFolder needs its descriptor.
    entries.push_back({name, IsFolder(dir.get(), *entry)});
  }
  return entries;
}

bool FolderWatches::BeingWritten(const std::string& file) const { return OpenForWriting(FullPath(file)); }

std::optional<FolderWatches::Signature> FolderWatches::SignatureOf(const std::string& file) const {
  struct stat st {};
  if (::lstat(FullPath(file).c_str(), &st) != 0) return std::nullopt;
  // Times are in nanoseconds, so a change within the same second still gives a different
  // signature.
  return Signature{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                   st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// Looks up a name that does not exist in the folder; the result is ignored, and the lookup is the
// whole purpose.
void FolderWatches::AwaitRenamesIn(const std::string& folder) const {
  // A name never looked up before, so that no cached answer spares the lock.
  static std::atomic<std::uint64_t> probes{0};
  // The process id and a counter shared by all instances give each call a name of its own.
  const std::string probe = ".qx-await-" + std::to_string(::getpid()) + "-" + std::to_string(++probes);
  struct stat st {};
  ::fstatat(AT_FDCWD, FullPath(JoinPath(folder, probe)).c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

const std::string* FolderWatches::PathOf(int wd) const {
  const auto it = paths_.find(wd);
  return it == paths_.end() ? nullptr : &it->second;
}

void FolderWatches::Forget(int wd) { paths_.erase(wd); }

void FolderWatches::Rename(const std::string& from, const std::string& to) {
  // Renaming "a" to "b" turns "a" into "b" and "a/c" into "b/c", and leaves "ab" alone.
  for (auto& [wd, path] : paths_) {
    if (path == from) path = to;
    else if (IsInside(path, from)) path = to + path.substr(from.size());
  }
}

void FolderWatches::Unwatch(const std::string& folder) {
  // Also removes the kernel's watch for each folder dropped, the folder itself and all below it.
  std::erase_if(paths_, [&](const auto& watch) {
    if (watch.second != folder && !IsInside(watch.second, folder)) return false;
    ::inotify_rm_watch(fd_, watch.first);
    return true;
  });
}

// A folder that vanished or was replaced by a file meanwhile is no problem:
// the change that did it is reported on its own.
void FolderWatches::Report(int error, const std::string& folder) {
  if (error == ENOENT || error == ENOTDIR) return;
  // Only the first error with a given errno value is reported: a second ENOSPC adds no message.
  if (!reported_errors_.insert(error).second) return;
  std::string message = "Cannot watch " + FullPath(folder) + ": ";
  if (error == ENOSPC) {
    message += "the system's limit of inotify watches is reached (fs.inotify.max_user_watches = " +
               MaxUserWatches() + "); changes in folders that cannot be watched are not reported";
  } else {
    message += sys::SystemErrorText(error);
  }
  problems_(std::move(message));
}

}  // namespace qx::dc
