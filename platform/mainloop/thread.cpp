#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/mainloop/loop.h"
#include "platform/mainloop/mainloop.h"

namespace qx::ml {

struct TThread::Impl {
  std::thread thread;
  std::mutex starting;  // held while Start stores the thread
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};

  bool IsThisThread() const { return std::this_thread::get_id() == thread.get_id(); }

  static void Run(TThread& self) {
    // A self-freeing thread deletes itself, so Start must be done with it first.
    { std::lock_guard started_fully(self.impl_->starting); }
    try {
      self.Execute();
    } catch (const std::exception& e) {
      self.FatalException = e.what();
    }
    if (self.OnTerminate) {
      SendToMainThread([&] { detail::Loop::Instance().RunReportingErrors([&] { self.OnTerminate(self); }); });
    }
    const bool free_self = self.FreeOnTerminate;
    // Past this point an owner may free the thread: nothing of it is touched.
    self.impl_->finished = true;
    WakeMainThread();
    if (free_self) delete &self;
  }
};

// Running from the constructor would let the new thread call Execute before
// the derived object exists; the system creates its threads suspended.
TThread::TThread(bool create_suspended) : impl_(std::make_unique<Impl>()) {
  if (!create_suspended) {
    throw std::logic_error("A thread must be created suspended and started once it is constructed");
  }
}

TThread::~TThread() {
  if (!impl_->started) return;
  if (impl_->IsThisThread()) {
    impl_->thread.detach();
    return;
  }
  Terminate();
  WaitFor();
  impl_->thread.join();
}

void TThread::Start() {
  if (impl_->started.exchange(true)) throw std::logic_error("Cannot call Start on a thread that was already started");
  std::lock_guard lock(impl_->starting);
  impl_->thread = std::thread(&Impl::Run, std::ref(*this));
}

void TThread::WaitFor() {
  if (!impl_->started) throw std::logic_error("Cannot wait for a thread that was not started");
  if (impl_->IsThisThread()) throw std::logic_error("A thread cannot wait for itself");
  WaitServingSends([this] { return impl_->finished.load(); });
}

void TThread::Synchronize(const std::function<void()>& fn) { SendToMainThread(fn); }

}  // namespace qx::ml
