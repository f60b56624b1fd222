#include "service/watcher_list.h"

#include <stdexcept>

namespace qx {

void WatcherList::DeleteForms(const std::function<void(const std::string&)>& report) {
  const std::size_t count = items_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!items_[i]) continue;
    try {
      // Stopping is the part of freeing a watcher that can fail.
      items_[i]->Stop();
    } catch (const std::exception& e) {
      report(e.what());
    }
    items_[i].reset();
  }
  items_.clear();
}

}  // namespace qx
