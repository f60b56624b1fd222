// The inotify watches of one folder tree: which watch stands for which
// folder. Folders are named relative to the watched folder ("" is the
// watched folder itself), '/' between components.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx::dc {

std::string JoinPath(const std::string& folder, const std::string& name);

class FolderWatches {
 public:
  // Told about a part of the tree that cannot be watched or listed, once per
  // kind of error.
  using ProblemSink = std::function<void(std::string message)>;

  FolderWatches(int inotify_fd, const std::string& root, std::uint32_t mask, ProblemSink problems);

  struct Watched {
    int wd = -1;
    int error = 0;
    // False when the folder was watched already.
    bool is_new = false;
  };
  Watched Watch(const std::string& folder);

  // Watches folder and every folder below it; returns the error that kept
  // folder itself from being watched, or 0.
  int WatchTree(const std::string& folder);

  struct Entry {
    std::string name;
    bool is_folder = false;
  };
  std::vector<Entry> List(const std::string& folder);

  // Returns once no rename holds folder locked. The kernel reports the two
  // names of a rename one after the other while the rename holds the folders
  // it changes locked, and looking up a name that is not there needs that
  // lock.
  void AwaitRenamesIn(const std::string& folder) const;

  // Whether some process has the file (relative path) open for writing: its
  // close will be reported then, and reporting it now would hand over a
  // half-written file. False when that cannot be told.
  bool BeingWritten(const std::string& file) const;

  // What tells one version of a file from another; empty when it is gone.
  struct Signature {
    std::uint64_t inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Signature&) const = default;
  };
  std::optional<Signature> SignatureOf(const std::string& file) const;

  // Nullptr for a watch that is gone.
  const std::string* PathOf(int wd) const;

  // The kernel has removed the watch (the folder was deleted).
  void Forget(int wd);
  // A folder moved within the tree: it and the folders below it keep their
  // watches under the new name.
  void Rename(const std::string& from, const std::string& to);
  // A folder left the tree: it and the folders below it are no longer watched.
  void Unwatch(const std::string& folder);

 private:
  std::string FullPath(const std::string& folder) const;
  void Report(int error, const std::string& folder);

  int fd_;
  std::string root_;
  std::uint32_t mask_;
  ProblemSink problems_;
  std::unordered_map<int, std::string> paths_;
  std::set<int> reported_errors_;
};

}  // namespace qx::dc
