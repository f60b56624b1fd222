// The messages between the COM stand-in and a surrogate process: one
// datagram each on a SOCK_SEQPACKET socket pair, a kind byte, the payload
// and at most one descriptor (shared memory) beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::com {

enum class WireKind : std::uint8_t {
  kCreate = 'C',   // caller: make an instance of the class id in the payload
  kInvoke = 'I',   // caller: one call, the component's own bytes
  kRelease = 'R',  // caller: free the instance
  kAnswer = 'A',   // surrogate: the reply to any of them
};

// Large data travels as a descriptor, so a message stays small.
inline constexpr std::size_t kWireMessageLimit = 64 * 1024;

struct WireMessage {
  WireKind kind = WireKind::kAnswer;
  std::vector<std::uint8_t> payload;
  int fd = -1;  // owned by whoever holds the message; close it when done
};

// False when the peer is gone. Never raises SIGPIPE.
bool SendWire(int socket, WireKind kind, const std::uint8_t* data, std::size_t size, int fd);

// nullopt at the end of the stream (the peer closed or died). A malformed
// message is an error: the peer is not what it should be.
std::optional<WireMessage> ReceiveWire(int socket);

}  // namespace qx::com
