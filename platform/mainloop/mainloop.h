// The main thread's message loop and what the system's code builds on it:
// timers that fire on the main thread, message targets ("windows") with
// synchronous and posted messages, and threads that hand work to the main
// thread.
//
// The thread that calls RunMessageLoop is the main thread, and stays so after
// the loop has returned (until another thread runs a loop), so that work at
// program end still serves hand-overs. Everything that runs there (posted
// work, sent work, timer handlers, messages) runs one at a time, posted and
// sent work in the order it arrived.
//
// Work sent before any loop runs waits in the queue for the loop: the
// program starts its threads only once the loop runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx::ml {

// Runs posted work, sent messages and timers on the calling thread until
// QuitMessageLoop. Sleeps while there is nothing to do (no polling). A second
// loop while one runs is a logic_error.
void RunMessageLoop();
// Ends RunMessageLoop after the item it is running; callable from any thread.
// Work still queued stays for the next loop. Called while no loop runs, it
// ends the next loop at once.
void QuitMessageLoop();
bool IsMainThread();

// An error (std::exception) that escapes work run by the loop (a timer
// handler, posted work or message, a thread's OnTerminate) goes here with its
// message; the loop goes on. Default, and with an empty handler: written to
// stderr.
void SetUnhandledErrorHandler(std::function<void(const std::string& message)> handler);

// Runs fn on the main thread later; callable from any thread.
void PostToMainThread(std::function<void()> fn);
// Runs fn on the main thread and waits until it has run; on the main thread
// it runs at once. An exception thrown by fn is rethrown to the caller.
void SendToMainThread(const std::function<void()>& fn);
// On the main thread: waits until done() holds, serving sent work and
// messages meanwhile (not posted work or timers), so that a thread the main
// thread waits for can still hand work over. done is tested after each item
// and whenever WakeMainThread is called. On another thread it only waits.
void WaitServingSends(const std::function<bool()>& done);
void WakeMainThread();

// A timer owned by the main thread; OnTimer runs there every Interval ms
// while Enabled. A new timer is disabled; an interval of 0 never fires. Its
// calls are serialised with the loop, so another thread may switch it too.
// Once the destructor has returned, OnTimer is not started again.
class Timer {
 public:
  explicit Timer(std::function<void()> on_timer, unsigned interval_ms = 1000);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetEnabled(bool enabled);  // enabling (re)starts the interval
  bool Enabled() const;
  void SetInterval(unsigned interval_ms);  // restarts the interval when enabled
  unsigned Interval() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using HWND = std::uint32_t;  // 0 is no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window: a message target owned by the main thread. Its WndProc runs on
// the main thread only, wherever the target was created. Messages for a
// destroyed target return 0; one already queued for it is dropped. Destroy a
// target on the main thread, or where none of its messages can be under way.
class MessageTarget {
 public:
  MessageTarget();
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;
  HWND Handle() const { return handle_; }

 protected:
  friend LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM);
  friend bool PostMessage(HWND, UINT, WPARAM, LPARAM);
  virtual LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) = 0;

 private:
  HWND handle_ = 0;
};

// Synchronous: from another thread it waits until the main thread has
// handled the message (an exception of WndProc is rethrown to the sender);
// on the main thread it calls the target at once. Posting returns false for
// an unknown window.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
bool PostMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// A worker thread in the manner the system's code expects: created
// suspended, started, Execute on its own thread, OnTerminate on the main
// thread after Execute returns, and with FreeOnTerminate it deletes itself
// (on its own thread) after that. An exception escaping Execute is kept in
// FatalException.
//
// It must be created suspended (create_suspended false is a logic_error: a
// thread running from the base constructor could call Execute before the
// derived object exists). For the same reason the destructor's Terminate and
// wait come too late for an Execute that uses the derived object: its owner
// ends it (Terminate, WaitFor) before deleting it. OnTerminate is handed to
// the main thread like Synchronize, so a thread ends only while the main
// thread serves sends.
class TThread {
 public:
  explicit TThread(bool create_suspended);
  // Terminates and waits for a started thread (not one that frees itself).
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();  // starts a suspended thread; once, or a logic_error
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits until Execute has returned and OnTerminate has run. On the main
  // thread it serves sends meanwhile (WaitServingSends). Not for a thread
  // that frees itself; a logic_error before Start or on the thread itself.
  void WaitFor();

  bool FreeOnTerminate = false;
  std::function<void(TThread&)> OnTerminate;
  std::string FatalException;  // message of an escaped exception, or empty

 protected:
  virtual void Execute() = 0;
  // Runs fn on the main thread and waits for it (SendToMainThread).
  void Synchronize(const std::function<void()>& fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> terminated_{false};
};

}  // namespace qx::ml
