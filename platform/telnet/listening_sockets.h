// The server's listening sockets: on the loopback addresses, one for IPv4
// and one for IPv6, or on one address the operator chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/unique_fd.h"

namespace qx::telnet {

// Non-blocking sockets listening on port: with an empty address on
// 127.0.0.1 and ::1, a family the machine lacks left out; otherwise on the
// numeric address given, where "::" also takes IPv4 clients. Throws
// std::runtime_error with the system's reason when the address is not one
// or the port cannot be opened, leaving nothing open.
std::vector<sys::UniqueFd> OpenListeningSockets(const std::string& address, std::uint16_t port);

// An accepted client's socket (blocking), or an empty one when the client
// was gone before it could be accepted or the accept is worth retrying;
// throws std::runtime_error for errors that persist (e.g. out of descriptors).
sys::UniqueFd AcceptClient(int listening_socket);

}  // namespace qx::telnet
