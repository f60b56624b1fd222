// WatcherList: the service module's watchers, in the order they were made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/folder_watcher.h"

namespace qx {

class WatcherList {
 public:
  FolderWatcher& Add(std::unique_ptr<FolderWatcher> watcher) { return *items_.emplace_back(std::move(watcher)); }
  std::size_t Count() const { return items_.size(); }
  FolderWatcher& operator[](std::size_t i) const { return *items_[i]; }

  // Frees every watcher, then empties the list. An error freeing one
  // watcher goes to report and the others are still freed.
  void DeleteForms(const std::function<void(const std::string&)>& report);

 private:
  std::vector<std::unique_ptr<FolderWatcher>> items_;
};

}  // namespace qx
