// For tests: a thread of the test's own that runs the message loop, standing
// in for the program's main thread while the object lives.
#pragma once

#include <functional>
#include <thread>

#include "platform/mainloop/mainloop.h"

namespace qx::ml {

class TestMainThread {
 public:
  TestMainThread() : thread_([] { RunMessageLoop(); }) {}
  ~TestMainThread() {
    QuitMessageLoop();
    thread_.join();
  }
  TestMainThread(const TestMainThread&) = delete;
  TestMainThread& operator=(const TestMainThread&) = delete;

  // Runs fn there and waits for it.
  void Run(const std::function<void()>& fn) { SendToMainThread(fn); }

 private:
  std::thread thread_;
};

}  // namespace qx::ml
