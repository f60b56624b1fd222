// One reconfiguration or refresh of the watchers at a time: the service's
// own reread on the main thread, and the console's rereads and full
// refreshes on connection threads. A console command waits its turn; the
// main thread never waits (a refresh needs it to stop and start watchers),
// it tries again later instead.
#pragma once

#include <condition_variable>
#include <mutex>

namespace qx {

class WatcherGate {
 public:
  // Waits for the turn; false once the gate is closed (the service stops).
  bool Enter();
  // The turn, if nobody has it.
  bool TryEnter();
  void Leave();
  // On the main thread at the end: waits, serving the main thread's work,
  // until the one who has the turn is done, then keeps everybody out.
  void Close();

  class Turn {
   public:
    explicit Turn(WatcherGate& gate) : gate_(gate), entered_(gate.Enter()) {}
    // Takes the turn only if nobody has it.
    Turn(WatcherGate& gate, std::try_to_lock_t) : gate_(gate), entered_(gate.TryEnter()) {}
    ~Turn() {
      if (entered_) gate_.Leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    WatcherGate& gate_;
    bool entered_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace qx
