#include "platform/dirchanges/change_translator.h"

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/notify_filter.h"

namespace qx::dc {

void ChangeTranslator::Take(const inotify_event& event, ChangeBatch& batch) {
  if (event.mask & IN_Q_OVERFLOW) return Lost(batch);
  const bool second_half = (event.mask & IN_MOVED_TO) && moved_from_ && moved_from_->cookie == event.cookie;
  if (moved_from_ && !second_half) MovedOut(batch);
  const std::string* folder = watches_.PathOf(event.wd);
  if (folder != nullptr && folder->empty() && (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
    batch.gone = true;
  }
  if (event.mask & IN_IGNORED) return watches_.Forget(event.wd);
  // Events about a watched folder itself are told by its parent's watch.
  if (folder == nullptr || event.len == 0) return;
  const std::string name = event.name;
  const std::string path = JoinPath(*folder, name);
  const bool is_folder = event.mask & IN_ISDIR;
  if (event.mask & IN_CREATE) {
    Created(event.wd, name, path, is_folder, batch);
  } else if (event.mask & IN_DELETE) {
    listed_.erase({event.wd, name});
    Record(batch, kActionRemoved, IN_DELETE, path, is_folder);
  } else if (event.mask & IN_MOVED_FROM) {
    listed_.erase({event.wd, name});
    moved_from_ = MovedFrom{event.cookie, *folder, path, is_folder};
  } else if (event.mask & IN_MOVED_TO) {
    listed_.erase({event.wd, name});
    MovedTo(event, path, is_folder, batch);
  } else if (!((event.mask & IN_CLOSE_WRITE) && AlreadyReported(path))) {
    Record(batch, kActionModified, event.mask, path, is_folder);
  }
}

namespace {
constexpr std::size_t kListedWritesKept = 100000;
}

bool ChangeTranslator::AlreadyReported(const std::string& path) {
  const auto it = listed_written_.find(path);
  if (it == listed_written_.end()) return false;
  const bool unchanged = watches_.SignatureOf(path) == it->second;
  listed_written_.erase(it);
  return unchanged;
}

void ChangeTranslator::RememberListedWrite(const std::string& path) {
  const auto signature = watches_.SignatureOf(path);
  if (!signature) return;
  if (listed_written_.insert_or_assign(path, *signature).second) listed_written_order_.push_back(path);
  while (listed_written_order_.size() > kListedWritesKept) {
    listed_written_.erase(listed_written_order_.front());
    listed_written_order_.pop_front();
  }
}

bool ChangeTranslator::AwaitRenameInProgress() {
  if (!moved_from_ || moved_from_->awaited) return false;
  watches_.AwaitRenamesIn(moved_from_->folder);
  moved_from_->awaited = true;
  return true;
}

void ChangeTranslator::Settle(ChangeBatch& batch) {
  if (moved_from_) MovedOut(batch);
  listed_.clear();
  listed_written_.clear();
  listed_written_order_.clear();
  batch.settled = true;
}

// Whatever the tree looked like, the watches must cover it again; what
// changed meanwhile is for the reader of the lost batch to find out.
void ChangeTranslator::Lost(ChangeBatch& batch) {
  batch.changes.clear();
  batch.lost = true;
  moved_from_.reset();
  listed_.clear();
  if (watch_subtree_) watches_.WatchTree("");
}

void ChangeTranslator::Created(int wd, const std::string& name, const std::string& path, bool is_folder,
                               ChangeBatch& batch) {
  if (listed_.contains({wd, name})) return;
  Record(batch, kActionAdded, IN_CREATE, path, is_folder);
  if (is_folder && watch_subtree_) ListNewFolder(path, batch);
}

void ChangeTranslator::MovedTo(const inotify_event& event, const std::string& path, bool is_folder,
                               ChangeBatch& batch) {
  if (moved_from_ && moved_from_->cookie == event.cookie) {
    Record(batch, kActionRenamedOldName, IN_MOVED_FROM, moved_from_->path, is_folder);
    Record(batch, kActionRenamedNewName, IN_MOVED_TO, path, is_folder);
    if (is_folder && watch_subtree_) watches_.Rename(moved_from_->path, path);
    moved_from_.reset();
    return;
  }
  // Moved in from outside the tree: an arrival, complete like a file
  // renamed into place once it is written.
  Record(batch, kActionAdded, IN_MOVED_TO, path, is_folder);
  if (!is_folder) {
    Record(batch, kActionRenamedNewName, IN_MOVED_TO, path, false);
  } else if (watch_subtree_) {
    ListMovedInFolder(path, batch);
  }
}

void ChangeTranslator::MovedOut(ChangeBatch& batch) {
  Record(batch, kActionRemoved, IN_MOVED_FROM, moved_from_->path, moved_from_->is_folder);
  if (moved_from_->is_folder && watch_subtree_) watches_.Unwatch(moved_from_->path);
  moved_from_.reset();
}

// Files can be created in a new folder before its watch exists: whatever the
// listing after the watch finds is reported as added and written (a file
// still being written is reported written when it is closed), folders below
// it are watched and listed the same way.
void ChangeTranslator::ListNewFolder(const std::string& folder, ChangeBatch& batch) {
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    const std::string current = std::move(todo.back());
    todo.pop_back();
    const FolderWatches::Watched watched = watches_.Watch(current);
    if (!watched.is_new) continue;
    for (FolderWatches::Entry& entry : watches_.List(current)) {
      std::string path = JoinPath(current, entry.name);
      listed_.emplace(watched.wd, std::move(entry.name));
      Record(batch, kActionAdded, IN_CREATE, path, entry.is_folder, true);
      if (entry.is_folder) {
        todo.push_back(std::move(path));
      } else if (!watches_.BeingWritten(path)) {
        RememberListedWrite(path);
        Record(batch, kActionModified, IN_CLOSE_WRITE, path, false, true);
      }
    }
  }
}

// The files of a folder moved in arrive with it, each as added and renamed
// into place; its folders are watched from now on.
void ChangeTranslator::ListMovedInFolder(const std::string& folder, ChangeBatch& batch) {
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    const std::string current = std::move(todo.back());
    todo.pop_back();
    if (watches_.Watch(current).wd < 0) continue;
    for (FolderWatches::Entry& entry : watches_.List(current)) {
      std::string path = JoinPath(current, entry.name);
      Record(batch, kActionAdded, IN_MOVED_TO, path, entry.is_folder);
      if (entry.is_folder) {
        todo.push_back(std::move(path));
      } else {
        Record(batch, kActionRenamedNewName, IN_MOVED_TO, path, false);
      }
    }
  }
}

void ChangeTranslator::Record(ChangeBatch& batch, std::uint32_t action, std::uint32_t event, const std::string& path,
                              bool is_folder, bool from_listing) const {
  if (Selects(filter_, event, is_folder)) batch.changes.push_back({action, path, from_listing});
}

}  // namespace qx::dc
