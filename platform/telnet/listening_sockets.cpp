/*
 * Opens the server's listening sockets and accepts clients on them. With no address it tries the
 * IPv4 loopback, then the IPv6 one, each IPv6 socket set to IPv6 only so both share the port and a
 * family the machine lacks is left out; with a numeric address it opens one socket there. Listen
 * runs socket, options, bind and listen in that order, throwing std::runtime_error with the port
 * and the system's reason. AcceptClient turns errors that concern only one client into an empty
 * descriptor and throws on the rest.
 */
#include "platform/telnet/listening_sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/system/system_info.h"

namespace qx::telnet {
namespace {

// How many connections the kernel may hold before they are accepted.
constexpr int kBacklog = 64;

// The error comes as a value, so a reason can also be supplied, as when no family could be opened.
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

// Room for either family; size is how much of it is filled.
struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family() const { return storage.ss_family; }
};

// Any family but AF_INET gets the IPv6 loopback.
Address Loopback(int family, std::uint16_t port) {
  Address a;
  if (family == AF_INET) {
    auto& address = reinterpret_cast<sockaddr_in&>(a.storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.size = sizeof(sockaddr_in);
  } else {
    auto& address = reinterpret_cast<sockaddr_in6&>(a.storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    a.size = sizeof(sockaddr_in6);
  }
  return a;
}

// Numbers only: a host name would make the listening address depend on the
// resolver at start.
Address Parse(const std::string& text, std::uint16_t port) {
  addrinfo hints{};
  // AI_NUMERICHOST makes a host name fail here instead of being looked up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A malformed number and a name both end here; only the first result is used.
  if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("\"" + text + "\" is no IPv4 or IPv6 address");
  }
  Address a;
  std::memcpy(&a.storage, found->ai_addr, found->ai_addrlen);
  a.size = found->ai_addrlen;
  ::freeaddrinfo(found);
  return a;
}

// EAFNOSUPPORT comes from socket when the family is absent, EADDRNOTAVAIL from bind when the
// loopback address is not configured.
bool FamilyMissing(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

// An empty descriptor when the machine has no such family and missing is
// allowed.
sys::UniqueFd Listen(const Address& address, std::uint16_t port, bool v6_only, bool may_be_missing) {
  // Non-blocking, so an accept after poll cannot hang when the client has already gone.
  sys::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (may_be_missing && FamilyMissing(errno)) return {};
    Fail("Could not open a socket", port, errno);
  }
  // Lets a restarted server bind the port again while old connections on it linger.
  SetOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, port);
  // Set either way: IPv6 only on the loopback keeps ::1 from clashing with the IPv4 socket on the
  // same port, while off lets "::" take IPv4 clients too.
  if (address.family() == AF_INET6) {
    const int only = v6_only ? 1 : 0;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
      Fail("Could not set up the socket", port, errno);
    }
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
    if (may_be_missing && FamilyMissing(errno)) return {};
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

std::vector<sys::UniqueFd> OpenListeningSockets(const std::string& address, std::uint16_t port) {
  std::vector<sys::UniqueFd> sockets;
  if (!address.empty()) {
    sockets.push_back(Listen(Parse(address, port), port, false, false));
    return sockets;
  }
  // IPv4 first; either family may be missing, but not both.
  for (const int family : {AF_INET, AF_INET6}) {
    sys::UniqueFd fd = Listen(Loopback(family, port), port, true, true);
    if (fd.valid()) sockets.push_back(std::move(fd));
  }
  // Neither family opened: reported as the family being unsupported.
  if (sockets.empty()) Fail("Could not bind socket", port, EAFNOSUPPORT);
  return sockets;
}

sys::UniqueFd AcceptClient(int listening_socket) {
  // Only SOCK_CLOEXEC is asked for, so the accepted socket is blocking whatever the listening
  // socket is.
  sys::UniqueFd client(::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.valid()) {
    // An echo is a few bytes: waiting to gather more only makes typing lag.
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
  }
  // EAGAIN here is a client poll reported that went away before it could be accepted.
  if (Transient(errno)) return {};
  throw std::runtime_error("Could not accept a connection: " + sys::SystemErrorText(errno));
}

}  // namespace qx::telnet
