// Anonymous shared memory (memfd) for buffers that travel between a caller
// and its surrogate as a descriptor instead of through the socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::com {

// A new memory file of size bytes; the caller owns the descriptor. Throws
// std::system_error.
int CreateSharedMemory(std::size_t size);

// Maps size bytes of the memory file fd for reading and writing. The file
// must hold at least size bytes (a shorter one would fault on access), or
// std::runtime_error is thrown. size 0 maps nothing and gives nullptr.
std::uint8_t* MapSharedMemory(int fd, std::size_t size);

void UnmapSharedMemory(std::uint8_t* data, std::size_t size);

}  // namespace qx::com
