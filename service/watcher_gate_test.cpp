#include "service/watcher_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/mainloop/test_main_thread.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

TEST(WatcherGate, OneTurnAtATimeAndNoneAfterClosing) {
  ml::TestMainThread main;
  WatcherGate gate;
  ASSERT_TRUE(gate.Enter());
  EXPECT_FALSE(gate.TryEnter());  // the main thread does not wait

  std::atomic<bool> second_in{false};
  std::thread second([&] {
    const WatcherGate::Turn turn(gate);  // a second operator waits
    second_in = static_cast<bool>(turn);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_in);
  gate.Leave();
  second.join();
  EXPECT_TRUE(second_in);

  // Closing waits for the turn in use, serving the main thread meanwhile.
  ASSERT_TRUE(gate.Enter());
  std::atomic<bool> closed{false};
  std::thread holder([&] {
    ml::SendToMainThread([] {});  // the holder needs the main thread once
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(closed);
    gate.Leave();
  });
  main.Run([&] {
    gate.Close();
    closed = true;
  });
  holder.join();
  EXPECT_FALSE(gate.Enter());
  EXPECT_FALSE(gate.TryEnter());
}

TEST(WatcherGate, ATurnTakenIfFreeIsGivenBackWhenAnErrorPasses) {
  WatcherGate gate;
  EXPECT_THROW(
      {
        const WatcherGate::Turn turn(gate, std::try_to_lock);
        ASSERT_TRUE(turn);
        const WatcherGate::Turn busy(gate, std::try_to_lock);
        EXPECT_FALSE(busy);  // and giving up a turn not taken leaves the gate alone
        throw std::runtime_error("a reread that failed");
      },
      std::runtime_error);
  EXPECT_TRUE(gate.TryEnter());
  gate.Leave();
}

}  // namespace
}  // namespace qx
