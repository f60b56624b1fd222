// TFleraForm1: the service module's watchers, in the order they were made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watch/folder_watcher.h"

namespace qx {

class TFleraForm1 {
 public:
  TForm1& Add(std::unique_ptr<TForm1> watcher) { return *items_.emplace_back(std::move(watcher)); }
  std::size_t Count() const { return items_.size(); }
  TForm1& operator[](std::size_t i) const { return *items_[i]; }

  // Frees every watcher, then empties the list. An error freeing one
  // watcher goes to report and the others are still freed.
  void DeleteForms(const std::function<void(const std::string&)>& report);

 private:
  std::vector<std::unique_ptr<TForm1>> items_;
};

}  // namespace qx
