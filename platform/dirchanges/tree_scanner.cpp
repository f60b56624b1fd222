#include "platform/dirchanges/tree_scanner.h"

#include <sys/inotify.h>

#include <algorithm>

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/folder_watches.h"
#include "platform/dirchanges/notify_filter.h"

namespace qx::dc {
namespace {

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The inotify event that would have told the same.
std::uint32_t EventOf(std::uint32_t action) {
  switch (action) {
    case kActionAdded:
      return IN_CREATE;
    case kActionRemoved:
      return IN_DELETE;
    default:
      return IN_CLOSE_WRITE;
  }
}

}  // namespace

TreeScanner::TreeScanner(std::unique_ptr<Tree> tree, std::uint32_t filter, bool subtree)
    : tree_(std::move(tree)), filter_(filter), subtree_(subtree) {
  folders_.try_emplace("");
}

void TreeScanner::Scan(const Hooks& hooks) {
  std::vector<std::string> todo{""};
  while (!todo.empty()) {
    const std::string path = std::move(todo.back());
    todo.pop_back();
    // An interrupted first scan learns again next time.
    if ((hooks.between && !hooks.between()) || !Visit(path, hooks, todo)) return;
  }
  learning_ = false;
}

bool TreeScanner::Visit(const std::string& path, const Hooks& hooks, std::vector<std::string>& todo) {
  auto it = folders_.find(path);
  if (it == folders_.end()) return true;
  const std::optional<Status> status = tree_->Stat(path);
  // Gone: the listing of its parent tells, once the parent's time has moved.
  if (!status || !status->is_folder) return true;
  const Folder& known = it->second;
  const bool list = !known.status || known.status->signature != status->signature || known.list_again;
  const bool settling =
      std::ranges::any_of(known.files, [](const auto& file) { return file.second.pending.has_value(); });
  // A folder that cannot be listed now is tried again next time; the
  // folders known below it are still scanned.
  const Findings findings = list || settling ? Look(path, known, list) : Findings{};
  if (findings.listed || (settling && !list)) {
    if (!hooks.catch_up()) return false;
    it = folders_.find(path);  // what inotify reported may have removed it
    if (it == folders_.end()) return true;
    ChangeBatch batch;
    const bool changed = Weigh(path, it->second, findings, hooks, batch);
    if (list) {
      it->second.learning = false;
      it->second.status = status;
      it->second.list_again = changed && !learning_;
    }
    if (!batch.changes.empty()) hooks.deliver(batch);
  }
  if (subtree_) {
    for (const std::string& name : it->second.subfolders) todo.push_back(JoinPath(path, name));
  }
  return true;
}

// Reads without deciding anything: inotify's news come in between.
TreeScanner::Findings TreeScanner::Look(const std::string& path, const Folder& folder, bool list) {
  Findings findings;
  if (!list) {
    for (const auto& [name, file] : folder.files) {
      if (!file.pending) continue;
      // A file gone meanwhile is left to the listing: its folder's time moved.
      const std::optional<Status> status = tree_->Stat(JoinPath(path, name));
      if (status && !status->is_folder) findings.files.emplace_back(name, status->signature);
    }
    return findings;
  }
  std::optional<std::vector<Entry>> entries = tree_->List(path, !learning_ && !folder.learning);
  if (!entries) return findings;
  findings.listed = true;
  for (Entry& entry : *entries) {
    if (entry.is_folder) {
      findings.folders.push_back(std::move(entry.name));
    } else {
      findings.files.emplace_back(std::move(entry.name), entry.signature);
    }
  }
  return findings;
}

bool TreeScanner::Weigh(const std::string& path, Folder& folder, const Findings& findings, const Hooks& hooks,
                        ChangeBatch& batch) {
  bool changed = false;
  std::set<std::string> seen;
  for (const auto& [name, signature] : findings.files) {
    seen.insert(name);
    changed |= Observe(JoinPath(path, name), folder, folder.files[name], signature, batch);
  }
  if (!findings.listed) return changed;
  std::erase_if(folder.files, [&](const auto& file) {
    if (seen.contains(file.first)) return false;
    if (file.second.known && !learning_) Record(batch, kActionRemoved, JoinPath(path, file.first));
    changed = true;
    return true;
  });
  const std::set<std::string> listed(findings.folders.begin(), findings.folders.end());
  std::vector<std::string> gone;
  std::ranges::set_difference(folder.subfolders, listed, std::back_inserter(gone));
  for (const std::string& name : gone) RemoveFolder(JoinPath(path, name), learning_ ? nullptr : &batch);
  changed |= !gone.empty();
  for (const std::string& name : listed) {
    if (folder.subfolders.contains(name)) continue;
    // Found in this scan and listed in it too: its files are new.
    const std::string found = JoinPath(path, name);
    Folder& added = EnsureFolder(found, false);
    const FolderWatch watch = hooks.found_folder ? hooks.found_folder(found) : FolderWatch::kAdded;
    added.watched = watch != FolderWatch::kFailed;
    added.learning = watch == FolderWatch::kAlready;
    changed = true;
  }
  return changed;
}

// A file is reported once two scans in a row have seen it the same, and
// different from what was known: a copy still running changes it between
// the two.
bool TreeScanner::Observe(const std::string& path, const Folder& folder, File& file,
                          const std::optional<Signature>& seen, ChangeBatch& batch) {
  if (!seen) return false;  // gone since the listing: the next listing tells
  if (learning_ || folder.learning || (file.known && !folder.watched)) {
    file.known = seen;
    file.pending.reset();
    return false;
  }
  if (file.known == seen) {
    const bool settled = file.pending.has_value();
    file.pending.reset();
    return settled;
  }
  if (file.pending != seen || tree_->BeingWritten(path)) {
    file.pending = seen;
    return true;
  }
  if (!file.known) Record(batch, kActionAdded, path);
  Record(batch, kActionModified, path);
  file.known = seen;
  file.pending.reset();
  return true;
}

TreeScanner::Folder& TreeScanner::EnsureFolder(const std::string& path, bool learning) {
  const auto [it, inserted] = folders_.try_emplace(path);
  if (!inserted) return it->second;
  it->second.learning = learning;
  if (!path.empty()) EnsureFolder(ParentOf(path), learning).subfolders.insert(NameOf(path));
  return it->second;
}

// With batch, the files known in it and below are reported removed.
void TreeScanner::RemoveFolder(const std::string& path, ChangeBatch* batch) {
  const auto it = folders_.find(path);
  if (it == folders_.end()) return;
  const auto report = [&](const std::string& folder, const Folder& known) {
    if (batch == nullptr) return;
    for (const auto& [name, file] : known.files) {
      if (file.known) Record(*batch, kActionRemoved, JoinPath(folder, name));
    }
  };
  report(it->first, it->second);
  folders_.erase(it);
  // Everything named path/... sorts together.
  const std::string below = path + '/';
  for (auto at = folders_.lower_bound(below); at != folders_.end() && at->first.starts_with(below);) {
    report(at->first, at->second);
    at = folders_.erase(at);
  }
  const auto parent = folders_.find(ParentOf(path));
  if (parent != folders_.end()) parent->second.subfolders.erase(NameOf(path));
}

void TreeScanner::Note(const ChangeBatch& batch) {
  const std::string* last = nullptr;
  for (const Change& change : batch.changes) {
    if (last != nullptr && *last == change.path) continue;
    NotePath(change.path);
    last = &change.path;
  }
}

// inotify saw this path change: whatever it is now is known, and no scan
// reports it again.
void TreeScanner::NotePath(const std::string& path) {
  if (path.empty()) return;
  const std::optional<Status> status = tree_->Stat(path);
  if (!status || !status->is_folder) RemoveFolder(path, nullptr);
  if (status && status->is_folder) {
    // Made here or moved here: inotify tells about its files what it tells.
    EnsureFolder(path, true);
    return;
  }
  const std::string parent = ParentOf(path);
  if (!status) {
    const auto it = folders_.find(parent);
    if (it != folders_.end()) it->second.files.erase(NameOf(path));
    return;
  }
  if (!subtree_ && !parent.empty()) return;
  File& file = EnsureFolder(parent, true).files[NameOf(path)];
  file.known = status->signature;
  file.pending.reset();
}

void TreeScanner::Record(ChangeBatch& batch, std::uint32_t action, const std::string& path) const {
  if (Selects(filter_, EventOf(action), false)) batch.changes.push_back({action, path});
}

}  // namespace qx::dc
