/*
 * Frames the messages on the surrogate channel. SendWire puts the kind byte before the payload and
 * sends both in one sendmsg, with at most one descriptor as SCM_RIGHTS. ReceiveWire reads one
 * datagram into a per-thread buffer, takes out the descriptor and splits off the kind byte.
 */
#include "platform/com/surrogate_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx::com {

bool SendWire(int socket, WireKind kind, const std::uint8_t* data, std::size_t size, int fd) {
  // The kind byte counts, so a 65535-byte payload makes 65536 bytes and passes, and one byte more
  // throws; false is kept for a vanished peer.
  if (size + 1 > kWireMessageLimit) throw std::length_error("Message too large for the surrogate channel");
  std::vector<std::uint8_t> bytes(size + 1);
  bytes[0] = static_cast<std::uint8_t>(kind);
  if (size > 0) std::memcpy(bytes.data() + 1, data, size);
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // The control buffer is attached only when there is a descriptor, so a plain message carries no
  // empty control header.
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  for (;;) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of SIGPIPE; every error except EINTR is
    // treated as the peer being gone.
    if (::sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<WireMessage> ReceiveWire(int socket) {
  // Kept per thread: a fresh 64 KB buffer for every message costs more than
  // the message.
  thread_local std::vector<std::uint8_t> bytes(kWireMessageLimit);
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    // MSG_CMSG_CLOEXEC keeps a received descriptor out of surrogates spawned later.
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return std::nullopt;
  WireMessage result;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&result.fd, CMSG_DATA(header), sizeof result.fd);
    }
  }
  // The received descriptor is closed before throwing, so a truncated message leaks nothing.
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (result.fd >= 0) ::close(result.fd);
    throw std::runtime_error("Truncated message on the surrogate channel");
  }
  // Here at least one byte arrived, so bytes[0] exists; the kind is not checked against the enum,
  // and the caller decides what it accepts.
  result.kind = static_cast<WireKind>(bytes[0]);
  result.payload.assign(bytes.begin() + 1, bytes.begin() + received);
  return result;
}

}  // namespace qx::com
