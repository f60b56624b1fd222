#include "platform/telnet/listening_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/system/system_info.h"

namespace qx::telnet {
namespace {

constexpr int kBacklog = 64;

[[noreturn]] void Fail(const std::string& what, std::uint16_t port, int error) {
  throw std::runtime_error(what + " on port " + std::to_string(port) + ": " +
                           sys::SystemErrorText(error));
}

void SetOption(int fd, int level, int option, std::uint16_t port) {
  const int on = 1;
  if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
    Fail("Could not set up the socket", port, errno);
  }
}

sockaddr_storage AnyAddress(int family, std::uint16_t port) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
  }
  return storage;
}

bool FamilyMissing(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

// An empty descriptor when the machine has no such family.
sys::UniqueFd Listen(int family, std::uint16_t port) {
  sys::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (FamilyMissing(errno)) return {};
    Fail("Could not open a socket", port, errno);
  }
  SetOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, port);
  if (family == AF_INET6) SetOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, port);
  const sockaddr_storage address = AnyAddress(family, port);
  const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    if (FamilyMissing(errno)) return {};
    Fail("Could not bind socket", port, errno);
  }
  if (::listen(fd.get(), kBacklog) != 0) Fail("Could not listen", port, errno);
  return fd;
}

// Errors the man page names as already-pending network errors of the new
// connection, and interruptions: the next accept may well succeed.
bool Transient(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:  // a firewall rule refused this one client
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<sys::UniqueFd> OpenListeningSockets(std::uint16_t port) {
  std::vector<sys::UniqueFd> sockets;
  for (const int family : {AF_INET, AF_INET6}) {
    sys::UniqueFd fd = Listen(family, port);
    if (fd.valid()) sockets.push_back(std::move(fd));
  }
  if (sockets.empty()) Fail("Could not bind socket", port, EAFNOSUPPORT);
  return sockets;
}

sys::UniqueFd AcceptClient(int listening_socket) {
  sys::UniqueFd client(::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.valid()) {
    // An echo is a few bytes: waiting to gather more only makes typing lag.
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
  }
  if (Transient(errno)) return {};
  throw std::runtime_error("Could not accept a connection: " + sys::SystemErrorText(errno));
}

}  // namespace qx::telnet
