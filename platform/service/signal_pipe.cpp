/*
 * Installs handlers for SIGTERM and SIGINT that write one byte to a non-blocking pipe, and puts
 * the previous handlers back on destruction.
 */
#include "platform/service/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

// The handler gets no context, so it takes the write end from this global; after destruction it is
// -1 and a late write just fails.
volatile sig_atomic_t write_fd = -1;

void OnSignal(int) {
  // errno is saved and restored because the interrupted code may be about to read it.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(write_fd, &byte, 1);  // a full pipe already says "signalled"
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("Cannot create the signal pipe: " + sys::SystemErrorText(errno));
  }
  read_end_ = sys::UniqueFd(fds[0]);
  write_end_ = sys::UniqueFd(fds[1]);
  write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &old_term_);
  ::sigaction(SIGINT, &action, &old_int_);
}

SignalPipe::~SignalPipe() {
  ::sigaction(SIGTERM, &old_term_, nullptr);
  ::sigaction(SIGINT, &old_int_, nullptr);
  write_fd = -1;
}

}  // namespace qx::svc
