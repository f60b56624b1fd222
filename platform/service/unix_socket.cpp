/*
 * Creates, connects and exchanges lines over Unix-domain stream sockets. ListenUnix and
 * ConnectUnix both build a UnixAddress before the close-on-exec socket, so a path that cannot be
 * addressed fails before any socket exists. The address object holds the folder descriptor that
 * its fallback path goes through, and it stays in scope until bind or connect returns. PeerUid,
 * SetReceiveTimeout, ReadLine and WriteLine work on any connected descriptor, such as one that
 * accept returns for the listening socket.
 */
#include "platform/service/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

// The address of path, and the folder descriptor it may go through, which
// must stay open until bind or connect is done.
class UnixAddress {
 public:
  explicit UnixAddress(const std::filesystem::path& path) {
    std::string text = path.string();
    // A path that fits with its terminating NUL is copied as given. Otherwise the folder is opened
    // and the socket is named through that descriptor: folder fd 5 gives /proc/self/fd/5/<name>.
    if (text.size() >= sizeof addr_.sun_path) {
      folder_ = sys::UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder_.valid()) throw std::system_error(errno, std::generic_category(), path.parent_path().string());
      text = "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + path.filename().string();
      if (text.size() >= sizeof addr_.sun_path) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
      }
    }
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, text.c_str(), text.size() + 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sys::UniqueFd folder_;
  sockaddr_un addr_{};
};

sys::UniqueFd NewSocket() {
  sys::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "socket");
  return fd;
}

}  // namespace

sys::UniqueFd ListenUnix(const std::filesystem::path& path) {
  try {
    // UnixAddress throws std::system_error, which is a std::runtime_error, so its failures also
    // get the path prefix below.
    UnixAddress address(path);
    sys::UniqueFd fd = NewSocket();
    ::unlink(path.c_str());
    if (::bind(fd.get(), address.get(), address.size()) != 0) throw std::runtime_error(sys::SystemErrorText(errno));
    // The folder is private already; the socket is too, whatever the umask.
    if (::chmod(path.c_str(), 0600) != 0) throw std::runtime_error(sys::SystemErrorText(errno));
    // Up to a backlog of 16 pending connections wait for accept.
    if (::listen(fd.get(), 16) != 0) throw std::runtime_error(sys::SystemErrorText(errno));
    return fd;
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot listen on " + path.string() + ": " + error.what());
  }
}

sys::UniqueFd ConnectUnix(const std::filesystem::path& path) {
  UnixAddress address(path);
  sys::UniqueFd fd = NewSocket();
  while (::connect(fd.get(), address.get(), address.size()) != 0) {
    // Only an interrupted call is retried; any other errno is thrown at once.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path.string());
  }
  return fd;
}

uid_t PeerUid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // SO_PEERCRED reports the credentials the peer had when the connection was made.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    throw std::runtime_error("Cannot identify the peer: " + sys::SystemErrorText(errno));
  }
  return cred.uid;
}

void SetReceiveTimeout(int fd, int seconds) {
  const timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::string ReadLine(int fd, std::size_t limit) {
  std::string line;
  for (;;) {
    char c = 0;
    // One byte per recv, so no byte after the newline is taken from the socket and the next
    // ReadLine starts exactly there.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // After SetReceiveTimeout, a read that waits too long also ends here, with EAGAIN or
    // EWOULDBLOCK.
    if (n < 0) throw std::runtime_error("Cannot read: " + sys::SystemErrorText(errno));
    if (n == 0) throw std::runtime_error("The connection closed before the end of the line");
    if (c == '\n') return line;
    // With limit 3, "abc\n" returns "abc", while a fourth character before the newline throws.
    if (line.size() == limit) throw std::runtime_error("The line is too long");
    line += c;
  }
}

void WriteLine(int fd, std::string_view line) {
  const std::string text = std::string(line) + '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A partial send
    // continues from done.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Cannot write: " + sys::SystemErrorText(errno));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qx::svc
