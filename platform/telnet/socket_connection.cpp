#include "platform/telnet/socket_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/system/system_info.h"
#include "platform/telnet/line_editor.h"
#include "platform/telnet/seven_bit.h"

namespace qx::telnet {
namespace {

constexpr std::size_t kReceiveSize = 16384;

}  // namespace

void SocketConnection::Write(std::string_view text) { Send(SevenBitText(text)); }

void SocketConnection::WriteLn(std::string_view text) { Send(SevenBitText(text) + "\r\n"); }

std::string SocketConnection::ReadLn() { return ReadLine(false); }

std::string SocketConnection::ReadPassword() { return ReadLine(true); }

void SocketConnection::Disconnect() {
  if (open_.exchange(false)) ::shutdown(socket_.get(), SHUT_RDWR);
}

std::string SocketConnection::ReadLine(bool masked) {
  if (!open_) throw ConnectionClosed();
  LineEditor editor(masked);
  std::string echo;
  for (;;) {
    std::size_t used = 0;
    bool ended = false;
    while (used < pending_.size() && !ended) {
      ended = editor.Take(static_cast<unsigned char>(pending_[used++]), echo);
    }
    pending_.erase(0, used);
    // One echo per received chunk, not per byte, so a flood costs few writes.
    Send(echo);
    echo.clear();
    if (ended) return editor.line();
    Receive();
  }
}

void SocketConnection::Receive() {
  char buffer[kReceiveSize];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      std::string replies;
      commands_.Filter(std::string_view(buffer, static_cast<std::size_t>(n)), pending_, replies);
      Send(replies);
      return;
    }
    if (n == 0) {
      open_ = false;
      throw ConnectionClosed();
    }
    if (errno != EINTR) Fail(errno, "read from");
  }
}

void SocketConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE.
    const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      Fail(errno, "write to");
    }
  }
}

void SocketConnection::Fail(int error, const char* doing) {
  open_ = false;
  // A reset is how many clients hang up; to the console it is a close like any other.
  if (error == EPIPE || error == ECONNRESET) throw ConnectionClosed();
  throw std::runtime_error(std::string("Could not ") + doing + " the connection: " +
                           sys::SystemErrorText(error));
}

}  // namespace qx::telnet
