// Turns inotify events of a watched tree into change records, keeping the
// tree's watches up to date as folders come, go and move.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/dirchanges/change_batch.h"
#include "platform/dirchanges/folder_watches.h"

namespace qx::dc {

class ChangeTranslator {
 public:
  ChangeTranslator(FolderWatches& watches, std::uint32_t filter, bool watch_subtree)
      : watches_(watches), filter_(filter), watch_subtree_(watch_subtree) {}

  void Take(const inotify_event& event, ChangeBatch& batch);

  // When the kernel's queue is found empty after the first name of a
  // rename: waits until a rename in progress there has been reported in
  // full, once for each such name. True when the queue is worth reading
  // again.
  bool AwaitRenameInProgress();

  // The kernel's queue was found empty: everything reported before is in.
  void Settle(ChangeBatch& batch);

 private:
  struct MovedFrom {
    std::uint32_t cookie;
    std::string folder;
    std::string path;
    bool is_folder;
    bool awaited = false;
  };

  void Lost(ChangeBatch& batch);
  void Created(int wd, const std::string& name, const std::string& path, bool is_folder, ChangeBatch& batch);
  void MovedTo(const inotify_event& event, const std::string& path, bool is_folder, ChangeBatch& batch);
  void MovedOut(ChangeBatch& batch);
  void ListNewFolder(const std::string& folder, ChangeBatch& batch);
  void ListMovedInFolder(const std::string& folder, ChangeBatch& batch);
  void Record(ChangeBatch& batch, std::uint32_t action, std::uint32_t event, const std::string& path, bool is_folder,
              bool from_listing = false) const;

  FolderWatches& watches_;
  std::uint32_t filter_;
  bool watch_subtree_;
  // The kernel reports the two halves of a rename one after the other.
  std::optional<MovedFrom> moved_from_;
  // Entries found by listing new folders since the queue was last found
  // empty, as (watch, name): the kernel's own report of their creation may
  // still be queued.
  std::set<std::pair<int, std::string>> listed_;
  // Files reported as written from a listing, with what they looked like
  // then. The kernel can still report the close that wrote them, after the
  // listing was delivered; a close that changed nothing since is no news.
  // Such a close was queued before the listing looked, so it has been taken
  // once the queue is found empty: kept until then (and for the latest
  // listed files only).
  std::map<std::string, FolderWatches::Signature> listed_written_;
  std::deque<std::string> listed_written_order_;
  bool AlreadyReported(const std::string& path);
  void RememberListedWrite(const std::string& path);
};

}  // namespace qx::dc
