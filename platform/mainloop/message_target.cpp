// Message targets and their handles; every message is handled on the main
// thread, whichever thread sends or posts it.
#include <mutex>
#include <unordered_map>

#include "platform/mainloop/mainloop.h"

namespace qx::ml {
namespace {

// A message is delivered by handle, looked up when it is handled, so one
// still queued for a destroyed target finds nothing. Handles are not reused
// until the counter wraps, so it cannot reach a newer target either.
class TargetTable {
 public:
  HWND Add(MessageTarget* target) {
    std::lock_guard lock(mutex_);
    while (next_ == 0 || targets_.contains(next_)) ++next_;
    targets_.emplace(next_, target);
    return next_++;
  }
  void Remove(HWND handle) {
    std::lock_guard lock(mutex_);
    targets_.erase(handle);
  }
  MessageTarget* Find(HWND handle) const {
    std::lock_guard lock(mutex_);
    const auto it = targets_.find(handle);
    return it == targets_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<HWND, MessageTarget*> targets_;
  HWND next_ = 1;
};

TargetTable& Targets() {
  static TargetTable* const table = new TargetTable;
  return *table;
}

}  // namespace

MessageTarget::MessageTarget() : handle_(Targets().Add(this)) {}

MessageTarget::~MessageTarget() { Targets().Remove(handle_); }

LRESULT SendMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!IsMainThread()) {
    if (!Targets().Find(window)) return 0;
    LRESULT result = 0;
    SendToMainThread([&] { result = SendMessage(window, msg, wparam, lparam); });
    return result;
  }
  MessageTarget* target = Targets().Find(window);
  return target ? target->WndProc(msg, wparam, lparam) : 0;
}

bool PostMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!Targets().Find(window)) return false;
  PostToMainThread([=] { SendMessage(window, msg, wparam, lparam); });
  return true;
}

}  // namespace qx::ml
