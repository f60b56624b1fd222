// SIGTERM and SIGINT as bytes on a pipe (the self-pipe), so that a thread
// waiting in poll learns of them and does the work there; the handler does
// nothing but write. Dispositions go back to what they were on destruction.
// One instance at a time.
#pragma once

#include <signal.h>

#include "platform/system/unique_fd.h"

namespace qx::svc {

class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Becomes readable when a signal has arrived; non-blocking, so that the
  // reader can empty it.
  int fd() const { return read_end_.get(); }

 private:
  sys::UniqueFd read_end_;
  sys::UniqueFd write_end_;
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

}  // namespace qx::svc
