// Finds what changed in a folder tree by looking at it again and again, for
// file systems whose changes this machine's kernel does not all see (network
// shares, FUSE mounts): another machine's writes raise no inotify event.
//
// Each scan compares the tree with what the scanner knew and reports the
// differences as change records: a new file as added and modified once its
// size and time have stayed the same from one scan to the next (a file still
// being copied is never handed over half-written), a changed file as modified
// the same way, a file gone as removed. The first scan only learns the tree.
//
// Cost: a folder whose own time has not changed is not listed again, only
// stat'ed (and the files in it that wait to settle). Writing into an existing
// file in place changes no folder's time and is not seen; new files, removed
// files and files replaced by a rename are.
//
// Changes that inotify reports are passed to Note: the scanner takes the
// file's state from then on as known, so a file is never reported both ways.
// Not thread-safe: the handle's reader thread owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dirchanges/change_batch.h"

namespace qx::dc {

class TreeScanner {
 public:
  // What tells one state of a file or folder from another.
  struct Signature {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Signature&) const = default;
  };
  struct Status {
    Signature signature;
    bool is_folder = false;
  };
  struct Entry {
    std::string name;
    bool is_folder = false;
    // For files; empty when the file went away before it could be stat'ed.
    std::optional<Signature> signature;
  };

  // The tree as the scanner reads it, paths relative to its root ("" is the
  // root itself, '/' between components). Tests put a fake in its place.
  class Tree {
   public:
    virtual ~Tree() = default;
    // Empty when nothing is there (or it cannot be examined).
    virtual std::optional<Status> Stat(const std::string& path) = 0;
    // Empty when the folder cannot be listed. Without fresh, the files'
    // signatures may come from what this machine cached: good enough to
    // learn them (a later look that finds them otherwise finds a real
    // change), not to tell whether a file has settled.
    virtual std::optional<std::vector<Entry>> List(const std::string& folder, bool fresh) = 0;
    // Whether a process on this machine has the file open for writing: its
    // close will be reported by inotify.
    virtual bool BeingWritten(const std::string& file) = 0;
  };

  // How inotify stands to a folder the scanner finds.
  enum class FolderWatch {
    // Watched from now on: it was made elsewhere, its files are new.
    kAdded,
    // Watched before: it came here on this machine (renamed or moved in),
    // and inotify has told about it what it tells; its files are learned.
    kAlready,
    // Cannot be watched: there only new and removed files are reported,
    // never changes to known ones, which could be the service's own
    // rewrites handed back to it again and again.
    kFailed,
  };

  // What a scan needs from its caller, for each folder in which it found
  // something: catch_up takes in the changes inotify has reported so far
  // (they reach Note) before the findings are weighed, and returns false when
  // the scan should end; deliver gets the records of one folder. found_folder
  // is told of each folder the scanner finds that it did not know (all of
  // them in the first scan): inotify must watch it, or the service's own
  // writes there would look like another machine's. between is called
  // before each folder (a scan of a slow share takes its time: others may
  // be waiting for the reader) and returns false when the scan should end.
  struct Hooks {
    std::function<bool()> catch_up;
    std::function<void(const ChangeBatch&)> deliver;
    std::function<FolderWatch(const std::string& folder)> found_folder;
    std::function<bool()> between;
  };

  // filter: the read's filter bits, which records are made; subtree: whether
  // folders below the root are scanned.
  TreeScanner(std::unique_ptr<Tree> tree, std::uint32_t filter, bool subtree);

  void Scan(const Hooks& hooks);
  void Note(const ChangeBatch& batch);

 private:
  struct File {
    // Empty while a new file has not been reported yet.
    std::optional<Signature> known;
    // Seen different from known at the last scan.
    std::optional<Signature> pending;
  };
  struct Folder {
    // Empty until the folder has been listed.
    std::optional<Status> status;
    // The last listing found something: list again even if the folder's
    // time stays, since a change in the same tick of a coarse clock would
    // not move it.
    bool list_again = false;
    std::unordered_map<std::string, File> files;
    std::set<std::string> subfolders;
    bool watched = true;
    // Its files are taken as they are at its first listing.
    bool learning = false;
  };
  struct Findings {
    std::vector<std::pair<std::string, std::optional<Signature>>> files;
    std::vector<std::string> folders;
    bool listed = false;
  };

  // Returns false when the scan should end.
  bool Visit(const std::string& path, const Hooks& hooks, std::vector<std::string>& todo);
  Findings Look(const std::string& path, const Folder& folder, bool list);
  bool Weigh(const std::string& path, Folder& folder, const Findings& findings, const Hooks& hooks,
             ChangeBatch& batch);
  bool Observe(const std::string& path, const Folder& folder, File& file, const std::optional<Signature>& seen,
               ChangeBatch& batch);
  // Folders it adds learn their files at their first listing when told so.
  Folder& EnsureFolder(const std::string& path, bool learning);
  void RemoveFolder(const std::string& path, ChangeBatch* batch);
  void NotePath(const std::string& path);
  void Record(ChangeBatch& batch, std::uint32_t action, const std::string& path) const;

  std::unique_ptr<Tree> tree_;
  std::uint32_t filter_;
  bool subtree_;
  bool learning_ = true;
  std::map<std::string, Folder> folders_;
};

}  // namespace qx::dc
