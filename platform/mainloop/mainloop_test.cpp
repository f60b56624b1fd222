/*
 * Tests the loop from the outside: each fixture starts a thread that runs RunMessageLoop, and the
 * test body, which is never the main thread, hands it posted work, sends, messages, timers and
 * worker threads. The tests check the order things ran in, the thread each ran on, and where
 * errors went. Waits use futures with a deadline, so a stuck main thread fails the test instead of
 * hanging it. Timer tests measure "never fires again" with a second 1 ms timer as a clock, not
 * with sleeps. Thread tests cover a self-freeing thread, WaitFor on the main thread while the
 * worker sends, and misuse that must throw logic_error.
 */
#include "platform/mainloop/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx::ml {
namespace {

using namespace std::chrono_literals;

// Long enough that only a main thread that is stuck, not one that is merely slow, fails a test.
constexpr auto kDeadline = 30s;

// A test thread plays the main thread; queued work runs before the loop ends.
class MainLoopTest : public ::testing::Test {
 protected:
  // Work sent before this thread reaches the loop waits in the queue, so tests may start sending
  // at once.
  void SetUp() override { main_ = std::thread(RunMessageLoop); }
  void TearDown() override {
    // Posted rather than called, so the quit runs after everything the test left queued, and that
    // work still runs.
    PostToMainThread(QuitMessageLoop);
    main_.join();
    // Puts back the stderr default, so a handler that captured a finished test's locals is never
    // called again.
    SetUnhandledErrorHandler(nullptr);
  }

  template <typename T>
  static T Await(std::future<T>& future) {
    // Turns a main thread that never got there into an exception for the test, instead of a hang.
    if (future.wait_for(kDeadline) != std::future_status::ready) {
      throw std::runtime_error("the main thread did not get there in time");
    }
    return future.get();
  }

 private:
  std::thread main_;
};

// Records what reaches it and answers with twice the WPARAM.
class RecordingTarget : public MessageTarget {
 public:
  static constexpr UINT kFailing = 0x7FFF;  // its handler throws
  explicit RecordingTarget(std::vector<UINT>& received) : received_(received) {}

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM) override {
    // Throwing instead of recording makes a delivery off the main thread show up as an error at
    // the sender or in the handler.
    if (!IsMainThread()) throw std::logic_error("message handled off the main thread");
    if (msg == kFailing) throw std::runtime_error("window failed");
    received_.push_back(msg);
    // For example, a WPARAM of 21 answers 42, as checked below.
    return static_cast<LRESULT>(wparam * 2);
  }

 private:
  std::vector<UINT>& received_;
};

TEST_F(MainLoopTest, WorkRunsOnTheMainThreadInArrivalOrder) {
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  auto record = [&](int n) {
    return [&, n] {
      all_on_main = all_on_main && IsMainThread();
      order.push_back(n);
    };
  };
  // Posts 1 to 5 queue up, and the send of 6 arrives behind them, so it returns only after 1 to 6
  // have run.
  for (int n = 1; n <= 5; ++n) PostToMainThread(record(n));
  SendToMainThread(record(6));
  // On the main thread a send runs at once, ahead of what was posted before it.
  SendToMainThread([&] {
    // On the main thread, 8 is queued, but the send of 7 runs at once, so 7 comes first.
    PostToMainThread(record(8));
    SendToMainThread(record(7));
  });
  // This empty send queues behind the post of 8, so once it returns, 8 has run.
  SendToMainThread([] {});

  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(all_on_main);
  // The test body never runs on the main thread, even though it hands work there.
  EXPECT_FALSE(IsMainThread());
}

TEST_F(MainLoopTest, SendsFromManyThreadsEachRunOnceInTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kSends = 200;
  std::vector<std::pair<int, int>> runs;  // touched on the main thread only
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // Each sender blocks on every send, so its own sends can only arrive in order; sends from
      // different threads may interleave.
      for (int i = 0; i < kSends; ++i) SendToMainThread([&, t, i] { runs.emplace_back(t, i); });
    });
  }
  for (auto& sender : senders) sender.join();

  ASSERT_EQ(runs.size(), static_cast<size_t>(kThreads * kSends));
  std::vector<int> next(kThreads, 0);
  // next[t] counts up per sender, so a lost, repeated or reordered send of any sender fails here.
  for (const auto& [t, i] : runs) EXPECT_EQ(i, next[t]++) << "sender " << t;
}

struct Refusal {
  int code;
};

TEST_F(MainLoopTest, ExceptionsOfSentWorkReachTheSender) {
  try {
    SendToMainThread([] { throw std::runtime_error("disk full"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  try {
    // A thrown type that is not a std::exception must still reach the sender with its type and
    // value intact.
    SendToMainThread([] { throw Refusal{42}; });
    FAIL() << "no exception";
  } catch (const Refusal& r) {
    EXPECT_EQ(r.code, 42);
  }
  std::vector<UINT> received;
  RecordingTarget target(received);
  // Sent from this non-main thread, the WndProc's exception crosses to the sender.
  EXPECT_THROW(SendMessage(target.Handle(), RecordingTarget::kFailing, 0, 0), std::runtime_error);

  bool ran = false;
  // The loop still serves sends after the errors above.
  SendToMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(MainLoopTest, ErrorsOfPostedWorkGoToTheHandlerAndTheLoopGoesOn) {
  std::vector<std::string> errors;
  SetUnhandledErrorHandler([&](const std::string& message) { errors.push_back(message); });
  std::vector<UINT> received;
  RecordingTarget target(received);

  PostToMainThread([] { throw std::runtime_error("posted failed"); });
  EXPECT_TRUE(PostMessage(target.Handle(), RecordingTarget::kFailing, 0, 0));
  EXPECT_TRUE(PostMessage(target.Handle(), 0x400, 0, 0));
  // Queued behind the three posts, so its return means all of them have run.
  SendToMainThread([] {});

  EXPECT_EQ(errors, (std::vector<std::string>{"posted failed", "window failed"}));
  // The failing message reached the handler but was not recorded; the loop went on to 0x400.
  EXPECT_EQ(received, (std::vector<UINT>{0x400}));
}

TEST_F(MainLoopTest, MessagesReachLiveTargetsOnly) {
  std::vector<UINT> received;
  auto target = std::make_unique<RecordingTarget>(received);
  auto other = std::make_unique<RecordingTarget>(received);
  const HWND handle = target->Handle();
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, other->Handle());

  // A send from another thread waits for the answer: 21 doubles to 42.
  EXPECT_EQ(SendMessage(handle, 0x401, 21, 0), 42);
  EXPECT_TRUE(PostMessage(handle, 0x402, 0, 0));
  // Sent on the main thread, it calls the target at once: 5 gives 10.
  SendToMainThread([&] { EXPECT_EQ(SendMessage(handle, 0x403, 5, 0), 10); });
  EXPECT_EQ(received, (std::vector<UINT>{0x401, 0x402, 0x403}));

  // A message queued for a target that is destroyed before it is handled.
  SendToMainThread([&] {
    // Accepted because the target still lives; it is destroyed in the same item, before the queued
    // message can run.
    EXPECT_TRUE(PostMessage(other->Handle(), 0x404, 0, 0));
    other.reset();
  });
  SendToMainThread([&] { target.reset(); });
  // The handle now finds no target, so the send answers 0 and the post is refused.
  EXPECT_EQ(SendMessage(handle, 0x405, 1, 0), 0);
  EXPECT_FALSE(PostMessage(handle, 0x406, 0, 0));
  // Handle 0 is no window.
  EXPECT_EQ(SendMessage(0, 0x407, 1, 0), 0);
  EXPECT_FALSE(PostMessage(0xFFFFFFF0u, 0x408, 0, 0));
  // Runs after the dropped 0x404, so the check below would see it had it been delivered.
  SendToMainThread([] {});
  EXPECT_EQ(received, (std::vector<UINT>{0x401, 0x402, 0x403}));
}

// The main thread waits for a worker that is itself blocked sending to the
// main thread: the send is served, posted work waits until the wait is over.
TEST_F(MainLoopTest, WaitServingSendsServesAWorkerBlockedInASend) {
  std::vector<std::string> order;
  std::vector<UINT> received;
  RecordingTarget target(received);
  std::promise<void> finished;
  auto waited = finished.get_future();

  // All of this runs inside one posted item, so the main thread is busy here and the inner post
  // must wait until the item ends.
  PostToMainThread([&] {
    PostToMainThread([&] { order.push_back("posted"); });
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
      // The main thread is inside WaitServingSends now, so this send is served there instead of
      // deadlocking.
      const LRESULT result = SendMessage(target.Handle(), 0x410, 3, 0);
      SendToMainThread([&] { order.push_back("worker got " + std::to_string(result)); });
      worker_done = true;
      // The flag is set after the last item the wait served, so only this wake makes done be
      // tested again.
      WakeMainThread();
    });
    WaitServingSends([&] { return worker_done.load(); });
    worker.join();
    order.push_back("waited");
    // Posted, so it runs after "posted"; the promise is set only once the whole order is recorded.
    PostToMainThread([&] { finished.set_value(); });
  });

  Await(waited);
  // "posted" comes last: the posted work queued before the wait does not run until the wait is
  // over.
  EXPECT_EQ(order, (std::vector<std::string>{"worker got 6", "waited", "posted"}));
  EXPECT_EQ(received, (std::vector<UINT>{0x410}));
}

// Timers are created, used and destroyed on the main thread. A second timer
// serves as the clock: once it has fired a few more times after the first
// stopped, the first would have fired again if it were going to.
class TimerTest : public MainLoopTest {
 protected:
  // The clock ticks every 1 ms and counts only ticks after subject_stopped holds; five such ticks
  // mean the subject has had its chance to fire again.
  void RunClockAfter(const std::function<bool()>& subject_stopped) {
    std::promise<void> ticked;
    auto done = ticked.get_future();
    int ticks_after_stop = 0;
    std::unique_ptr<Timer> clock;
    SendToMainThread([&] {
      clock = std::make_unique<Timer>([&] {
        if (subject_stopped() && ++ticks_after_stop == 5) {
          // Disabled before the promise is set, so a further tick cannot set it a second time.
          clock->SetEnabled(false);
          ticked.set_value();
        }
      }, 1);
      clock->SetEnabled(true);
    });
    Await(done);
    // Destroyed on the main thread, which owns the timer.
    SendToMainThread([&] { clock.reset(); });
  }
};

TEST_F(TimerTest, FiresRepeatedlyUntilItsHandlerDisablesIt) {
  int fired = 0;
  std::unique_ptr<Timer> timer;
  SendToMainThread([&] {
    timer = std::make_unique<Timer>([&] {
      // The third firing disables it, so the count must stay at 3 however long the clock then
      // runs.
      if (++fired == 3) timer->SetEnabled(false);
    }, 1);
    EXPECT_FALSE(timer->Enabled());
    timer->SetEnabled(true);
  });
  RunClockAfter([&] { return fired >= 3; });
  SendToMainThread([&] {
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->Enabled());
    timer.reset();
  });
}

TEST_F(TimerTest, DestroyedInItsOwnHandlerItNeverFiresAgain) {
  int fired = 0;
  std::unique_ptr<Timer> timer;
  SendToMainThread([&] {
    timer = std::make_unique<Timer>([&] {
      // The timer is destroyed inside its own handler; nothing may fire it again after that.
      if (++fired == 2) timer.reset();
    }, 1);
    timer->SetEnabled(true);
  });
  RunClockAfter([&] { return fired >= 2; });
  SendToMainThread([&] { EXPECT_EQ(fired, 2); });
}

TEST_F(TimerTest, IntervalChangesTakeEffectAndZeroNeverFires) {
  // One hour, which never passes during a test, so only the change to 1 ms can make it fire.
  constexpr unsigned kHour = 3'600'000;
  int fired = 0;
  int zero_fired = 0;
  std::unique_ptr<Timer> timer;
  std::unique_ptr<Timer> zero;
  SendToMainThread([&] {
    timer = std::make_unique<Timer>([&] {
      ++fired;
      timer->SetInterval(kHour);
    }, kHour);
    timer->SetEnabled(true);
    // Enabled already, so this restarts the interval: it fires after 1 ms, then the handler sets
    // an hour again, so it fires exactly once.
    timer->SetInterval(1);
    // Enabled with interval 0, it must never fire.
    zero = std::make_unique<Timer>([&] { ++zero_fired; }, 0);
    zero->SetEnabled(true);
  });
  RunClockAfter([&] { return fired >= 1; });
  SendToMainThread([&] {
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->Interval(), kHour);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(zero_fired, 0);
    timer.reset();
    zero.reset();
  });
}

// Reports the thread that ran each of its steps.
class RecordingThread : public TThread {
 public:
  using Steps = std::vector<std::pair<std::string, bool>>;  // step, on the main thread
  // Created suspended, as TThread requires; Start comes later.
  RecordingThread(Steps& steps, std::promise<void>& destroyed) : TThread(true), steps_(steps), destroyed_(destroyed) {}
  ~RecordingThread() override {
    // A self-freeing thread deletes itself on its own thread, so this records false.
    steps_.emplace_back("destroyed", IsMainThread());
    destroyed_.set_value();
  }

 protected:
  void Execute() override {
    Synchronize([this] { steps_.emplace_back("synchronized", IsMainThread()); });
    // Escapes Execute, so FatalException holds "scan failed" by the time OnTerminate runs.
    throw std::runtime_error("scan failed");
  }

 private:
  Steps& steps_;
  std::promise<void>& destroyed_;
};

TEST_F(MainLoopTest, SelfFreeingThreadEndsThroughTheMainThread) {
  RecordingThread::Steps steps;
  std::promise<void> destroyed;
  auto gone = destroyed.get_future();
  auto* thread = new RecordingThread(steps, destroyed);
  thread->FreeOnTerminate = true;
  thread->OnTerminate = [&](TThread& t) { steps.emplace_back("terminated: " + t.FatalException, IsMainThread()); };
  thread->Start();

  // The thread deletes itself, so the promise set in its destructor is the only sign that it has
  // ended.
  Await(gone);
  EXPECT_EQ(steps, (RecordingThread::Steps{
                       {"synchronized", true}, {"terminated: scan failed", true}, {"destroyed", false}}));
}

// Keeps handing work to the main thread until it is told to stop, as a
// watcher's wait thread does.
class SendingThread : public TThread {
 public:
  SendingThread(HWND target, std::atomic<int>& handed) : TThread(true), target_(target), handed_(handed) {}

 protected:
  void Execute() override {
    // Each round hands work to the main thread twice, so it ends only while the main thread serves
    // sends.
    while (!Terminated()) {
      Synchronize([this] { ++handed_; });
      SendMessage(target_, 0x420, 0, 0);
    }
  }

 private:
  HWND target_;
  std::atomic<int>& handed_;
};

TEST_F(MainLoopTest, WaitForOnTheMainThreadServesTheThreadsSends) {
  std::vector<UINT> received;
  RecordingTarget target(received);
  std::atomic<int> handed{0};
  bool terminated_on_main = false;

  // Everything here runs on the main thread, which must wait for the worker while the worker keeps
  // sending to it.
  SendToMainThread([&] {
    SendingThread thread(target.Handle(), handed);
    thread.OnTerminate = [&](TThread&) { terminated_on_main = IsMainThread(); };
    thread.Start();
    // Blocking plainly would deadlock the worker's first Synchronize; serving sends lets the
    // counter rise.
    WaitServingSends([&] { return handed >= 3; });
    thread.Terminate();
    // Serves the send the worker may be blocked in, then returns once OnTerminate has run on this
    // thread.
    thread.WaitFor();
    EXPECT_TRUE(thread.FatalException.empty());
  });

  EXPECT_TRUE(terminated_on_main);
  EXPECT_GE(handed.load(), 3);
  EXPECT_FALSE(received.empty());
}

// Waits to be terminated. Execute must be under way before the object is
// deleted: the derived part is gone by the time ~TThread terminates it.
class IdleThread : public TThread {
 public:
  IdleThread() : TThread(true) {}
  std::atomic<bool> running{false};

 protected:
  void Execute() override {
    running = true;
    // Wakes the wait on running below.
    running.notify_all();
    while (!Terminated()) std::this_thread::sleep_for(1ms);
  }
};

// Runs without a loop: these threads neither synchronize nor set OnTerminate, so nothing waits on
// a main thread.
TEST(ThreadTest, MisuseIsALogicErrorAndTheDestructorEndsARunningThread) {
  struct Running : TThread {
    Running() : TThread(false) {}
    void Execute() override {}
  };
  // The base constructor throws before the derived object exists.
  EXPECT_THROW(Running{}, std::logic_error);

  IdleThread never_started;
  // WaitFor before Start is a logic_error.
  EXPECT_THROW(never_started.WaitFor(), std::logic_error);

  auto running = std::make_unique<IdleThread>();
  running->Start();
  EXPECT_THROW(running->Start(), std::logic_error);
  running->running.wait(false);
  running.reset();  // terminates and joins; a hang here is the failure
}

}  // namespace
}  // namespace qx::ml
