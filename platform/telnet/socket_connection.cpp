/*
 * Implements a connection on an accepted socket. Writes are reduced to 7-bit text and go through
 * Send, which loops until every byte is out; reads go through ReadLine, which feeds pending_ to a
 * LineEditor and calls Receive for more. Receive passes the raw bytes through the Telnet command
 * filter into pending_ and sends the filter's replies at once. open_ is atomic because Disconnect
 * may come from another thread, and Pause waits on closed_ so a disconnect ends it early.
 */
#include "platform/telnet/socket_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "platform/system/system_info.h"
#include "platform/telnet/line_editor.h"
#include "platform/telnet/seven_bit.h"

namespace qx::telnet {
namespace {

constexpr std::size_t kReceiveSize = 16384;

std::string PeerOf(int socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "(unknown)";
  // An IPv4 client of a socket that takes both families reads as IPv4.
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (address.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    return text;
  }
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return "(unknown)";
  }
  return text;
}

}  // namespace

// socket_ is declared before peer_, so it is already set when the address is read, once for the
// connection's lifetime.
SocketConnection::SocketConnection(sys::UniqueFd socket) : socket_(std::move(socket)), peer_(PeerOf(socket_.get())) {}

void SocketConnection::Write(std::string_view text) { Send(SevenBitText(text)); }

void SocketConnection::WriteLn(std::string_view text) { Send(SevenBitText(text) + "\r\n"); }

std::string SocketConnection::ReadLn() { return ReadLine(false); }

std::string SocketConnection::ReadPassword() { return ReadLine(true); }

void SocketConnection::Disconnect() {
  // The exchange lets only the first Disconnect shut the socket down.
  if (open_.exchange(false)) ::shutdown(socket_.get(), SHUT_RDWR);
  // Notifying under the lock keeps a Pause that has just checked open_ from missing it.
  const std::lock_guard lock(pause_mutex_);
  closed_.notify_all();
}

void SocketConnection::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(pause_mutex_);
  closed_.wait_for(lock, time, [this] { return !open_; });
}

std::string SocketConnection::ReadLine(bool masked) {
  // Reading after a disconnect is refused at once.
  if (!open_) throw ConnectionClosed();
  LineEditor editor(masked);
  std::string echo;
  for (;;) {
    std::size_t used = 0;
    bool ended = false;
    // Stops at the line end; bytes after it stay for the next read, as "ab\ncd" leaves "cd".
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
    // Blocks until data comes; a shutdown from Disconnect makes it return 0.
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      std::string replies;
      commands_.Filter(std::string_view(buffer, static_cast<std::size_t>(n)), pending_, replies);
      // Replies go out at once, even while no line is read; an empty one sends nothing.
      Send(replies);
      return;
    }
    if (n == 0) {
      // Cleared so Connected reports false and the execute loop ends.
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
      // A partial send advances and loops for the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      Fail(errno, "write to");
    }
  }
}

void SocketConnection::Fail(int error, const char* doing) {
  // Any write or read failure marks the connection closed.
  open_ = false;
  // A reset is how many clients hang up; to the console it is a close like any other.
  if (error == EPIPE || error == ECONNRESET) throw ConnectionClosed();
  throw std::runtime_error(std::string("Could not ") + doing + " the connection: " +
                           sys::SystemErrorText(error));
}

}  // namespace qx::telnet
