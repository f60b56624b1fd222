// Unix-domain stream sockets for the control channel, with the line-based
// exchange it uses. Socket paths of any length work: a path too long for
// sockaddr_un is reached through its folder's /proc/self/fd entry.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system/unique_fd.h"

namespace qx::svc {

// Binds a fresh socket at path (replacing a file left there), mode 0600,
// and listens. Throws std::runtime_error naming the path.
sys::UniqueFd ListenUnix(const std::filesystem::path& path);
// Throws std::system_error (with the errno) naming the path.
sys::UniqueFd ConnectUnix(const std::filesystem::path& path);

// The user id of the process at the other end of a connected socket.
uid_t PeerUid(int fd);
// Gives up a read that waits longer than seconds.
void SetReceiveTimeout(int fd, int seconds);

// One line without its '\n'; throws std::runtime_error on a read error, a
// time-out, end of input before '\n', or a line longer than limit.
std::string ReadLine(int fd, std::size_t limit);
// Throws std::runtime_error when the peer is gone.
void WriteLine(int fd, std::string_view line);

}  // namespace qx::svc
