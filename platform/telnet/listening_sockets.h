// The server's listening sockets: one for IPv4 and one for IPv6, on every
// local address of a port.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system/unique_fd.h"

namespace qx::telnet {

// Non-blocking sockets listening on 0.0.0.0 and [::] (IPv6 only, so the two
// never overlap). A family the machine lacks is left out; throws
// std::runtime_error with the system's reason when the port cannot be opened,
// leaving nothing open.
std::vector<sys::UniqueFd> OpenListeningSockets(std::uint16_t port);

// An accepted client's socket (blocking), or an empty one when the client
// was gone before it could be accepted or the accept is worth retrying;
// throws std::runtime_error for errors that persist (e.g. out of descriptors).
sys::UniqueFd AcceptClient(int listening_socket);

}  // namespace qx::telnet
