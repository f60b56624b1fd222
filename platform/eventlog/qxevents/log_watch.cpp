/*
 * Blocks until the event log's folder changes, a second passes, or SIGINT or SIGTERM arrives. The
 * constructor blocks both signals so they queue in a signalfd, and it opens a non-blocking inotify
 * descriptor. Wait polls both descriptors, empties any pending inotify events and retries the
 * folder watch. The watch only takes hold once the folder exists.
 */
#include "platform/eventlog/qxevents/log_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "platform/system/system_info.h"

namespace qx::qxevents {
namespace {

// The poll timeout bounds how long a folder that appears later can go unwatched.
constexpr int kRecheckMs = 1000;

[[noreturn]] void Fail(const char* what, int error) {
  throw std::runtime_error(std::string(what) + ": " + sys::SystemErrorText(error));
}

}  // namespace

LogWatch::LogWatch(std::filesystem::path folder) : folder_(std::move(folder)) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked, the signals wait in the signalfd instead of killing the process.
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) Fail("cannot take over SIGINT and SIGTERM", errno);
  stops_ = signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stops_ < 0) Fail("cannot take over SIGINT and SIGTERM", errno);
  changes_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes_ < 0) {
    // errno is saved first because close may overwrite it before Fail reads it.
    const int error = errno;
    ::close(stops_);
    Fail("cannot watch the event log", error);
  }
  TryWatch();
}

LogWatch::~LogWatch() {
  ::close(changes_);
  ::close(stops_);
}

// The folder is watched once it exists; until then Wait's time limit finds it.
void LogWatch::TryWatch() {
  if (watching_) return;
  const uint32_t events = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;
  // If the folder is missing the call fails and watching_ stays false, so the next Wait tries
  // again.
  watching_ = inotify_add_watch(changes_, folder_.c_str(), events) >= 0;
}

void LogWatch::DrainChanges() {
  alignas(inotify_event) std::array<char, 4096> buffer;
  while (true) {
    const ssize_t n = ::read(changes_, buffer.data(), buffer.size());
    // The descriptor is non-blocking, so once no events are left, read fails and the drain ends.
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // The folder went away: watch it again when it is back.
      if (event->mask & IN_IGNORED) watching_ = false;
      // Each record is a header followed by len bytes of name, so the step covers both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool LogWatch::Wait() {
  std::array<pollfd, 2> fds = {pollfd{stops_, POLLIN, 0}, pollfd{changes_, POLLIN, 0}};
  // EINTR counts as a timeout. The revents fields decide what happened next.
  if (::poll(fds.data(), fds.size(), kRecheckMs) < 0 && errno != EINTR) Fail("cannot watch the event log", errno);
  // A stop signal wins over any folder change polled at the same time.
  if (fds[0].revents & POLLIN) return false;
  DrainChanges();
  TryWatch();
  return true;
}

}  // namespace qx::qxevents
