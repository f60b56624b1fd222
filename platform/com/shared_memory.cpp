/*
 * Creates, maps and unmaps anonymous memory files whose descriptors carry buffers. The creator
 * sizes the file, and the receiver maps it only after checking that the file is at least as large
 * as announced.
 */
#include "platform/com/shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qx::com {

int CreateSharedMemory(std::size_t size) {
  // MFD_CLOEXEC keeps the descriptor from passing into programs started by exec.
  const int fd = ::memfd_create("qx-buffer", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create shared memory");
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(),
                            "Cannot size shared memory to " + std::to_string(size) + " bytes");
  }
  return fd;
}

std::uint8_t* MapSharedMemory(int fd, std::size_t size) {
  // mmap refuses a length of 0, so an empty buffer is nullptr, which UnmapSharedMemory skips.
  if (size == 0) return nullptr;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < 0 || static_cast<std::size_t>(status.st_size) < size) {
    throw std::runtime_error("Shared memory holds less than the " + std::to_string(size) + " bytes announced");
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "Cannot map shared memory");
  return static_cast<std::uint8_t*>(data);
}

void UnmapSharedMemory(std::uint8_t* data, std::size_t size) {
  if (data != nullptr && size > 0) ::munmap(data, size);
}

}  // namespace qx::com
