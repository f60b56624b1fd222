#include "platform/system/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system/system_info.h"
#include "platform/system/unique_fd.h"

namespace qx::sys {
namespace {
namespace fs = std::filesystem;

// statfs magics of file systems whose data lives on another machine.
constexpr std::array<std::uint32_t, 10> kNetworkMagics = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x73757245,  // CODA
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x564C,      // NCP
    0x01021997,  // 9P
    0x00C36400,  // Ceph
};

constexpr std::uint32_t kFuseMagic = 0x65735546;

// FUSE mounts all share one magic; the mount's type ("fuse.<server>") tells
// which program serves it. These servers reach other machines; any other
// FUSE server (archives, encrypted folders, NTFS) counts as local.
constexpr std::array<std::string_view, 10> kNetworkFuseTypes = {
    "fuse.sshfs",   "fuse.rclone", "fuse.s3fs",      "fuse.glusterfs", "fuse.ceph-fuse",
    "fuse.gcsfuse", "fuse.goofys", "fuse.curlftpfs", "fuse.smbnetfs",  "fuse.juicefs",
};

// Errors of link() that mean no hard link can be made here, so a copy will do.
bool LinksImpossible(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

std::runtime_error Failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + SystemErrorText(error));
}

std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The mount's type from /proc/self/mountinfo, found by device number (the
// third field), which avoids decoding escaped mount points.
std::string MountTypeOf(dev_t device) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

bool IsNetworkFuse(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string type = MountTypeOf(st.st_dev);
  return std::ranges::find(kNetworkFuseTypes, type) != kNetworkFuseTypes.end();
}

// Flushes a folder so that names created or renamed in it survive a crash.
void FlushFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) throw Failure("Cannot flush folder " + folder, errno);
  // Some file systems cannot sync a folder at all (EINVAL); their names are
  // as durable as they allow, so that is no failure of ours.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    throw Failure("Cannot flush folder " + folder, errno);
  }
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("write", errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Copies in the kernel (server-side on NFS, reflinks where offered). Returns
// false when the kernel cannot copy between these files; both offsets then
// stand where the copy reached.
bool CopyInKernel(int in, int out) {
  constexpr size_t kChunk = 1 << 30;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return false;
    }
    throw Failure("copy", errno);
  }
}

void CopyByReadWrite(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("read", errno);
    WriteAll(out, buffer.data(), static_cast<size_t>(n));
  }
}

// A temporary file that is removed unless it has been given its final name.
class TempFile {
 public:
  explicit TempFile(const std::string& folder) {
    std::string name = folder + "/.qxcopy-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw Failure("Cannot create a temporary file in " + folder, errno);
    path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  void FlushAndClose() {
    if (::fsync(fd_) != 0) throw Failure("fsync " + path_, errno);
    // Network file systems may report a failed write only at close.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw Failure("close " + path_, errno);
  }

  // Gives the finished file its final name, never replacing a file there.
  // Where the folder takes no links, a no-replace rename does the same.
  void NameAs(const std::string& to) {
    if (::link(path_.c_str(), to.c_str()) == 0) return;
    if (!LinksImpossible(errno)) throw Failure(to, errno);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      throw Failure(to, errno);
    }
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

void CopyFile(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw Failure(from, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw Failure(from, errno);
  TempFile temp(FolderOf(to));
  // mkostemp creates with 0600; the copy must carry the source's mode.
  if (::fchmod(temp.fd(), st.st_mode & 07777) != 0) throw Failure(temp.path(), errno);
  if (!CopyInKernel(in.get(), temp.fd())) CopyByReadWrite(in.get(), temp.fd());
  temp.FlushAndClose();
  temp.NameAs(to);
}

// statfs of path, or of its nearest existing parent; the path examined.
std::optional<std::pair<struct statfs, fs::path>> StatfsNearest(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path candidate = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  struct statfs info {};
  while (::statfs(candidate.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (candidate == candidate.parent_path()) return std::nullopt;
    candidate = candidate.parent_path();
  }
  return std::pair{info, candidate};
}

}  // namespace

bool IsNetworkPath(const std::string& path) {
  const auto found = StatfsNearest(path);
  if (!found) return false;
  const auto magic = static_cast<std::uint32_t>(found->first.f_type);
  if (magic == kFuseMagic) return IsNetworkFuse(found->second.string());
  return std::ranges::find(kNetworkMagics, magic) != kNetworkMagics.end();
}

std::string SharedFileSystemType(const std::string& path) {
  const auto found = StatfsNearest(path);
  if (!found) return {};
  const auto magic = static_cast<std::uint32_t>(found->first.f_type);
  if (magic != kFuseMagic && std::ranges::find(kNetworkMagics, magic) == kNetworkMagics.end()) return {};
  struct stat st {};
  std::string type = ::stat(found->second.c_str(), &st) == 0 ? MountTypeOf(st.st_dev) : std::string();
  return type.empty() ? (magic == kFuseMagic ? "fuse" : "network") : type;
}

void FlushFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) throw Failure("Cannot flush " + path, errno);
}

void CopyOwnerAndMode(const std::string& from, const std::string& to) {
  const std::string what = "Cannot give " + to + " the owner and mode of " + from;
  struct stat source {};
  struct stat target {};
  if (::stat(from.c_str(), &source) != 0) throw Failure(what, errno);
  if (::stat(to.c_str(), &target) != 0) throw Failure(what, errno);
  // Owner first: a change of owner clears the setuid and setgid bits, which
  // the mode that follows restores.
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      ::chown(to.c_str(), source.st_uid, source.st_gid) != 0) {
    throw Failure(what, errno);
  }
  if (::chmod(to.c_str(), source.st_mode & 07777) != 0) throw Failure(what, errno);
}

void LinkOrCopyFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    if (!LinksImpossible(error)) throw Failure("Cannot link " + from + " to " + to, error);
    try {
      CopyFile(from, to);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("Cannot copy " + from + " to " + to + ": " + e.what());
    }
  }
  FlushFolder(FolderOf(to));
}

void ReplaceFile(const std::string& from, const std::string& to) {
  // Exchanged, not renamed over: a `to` renamed away meanwhile (a delivery
  // tool's temporary name) must not come back as a stray file.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(from.c_str());  // now the old file; a backup of it is a link of its own
  } else if (errno != EINVAL && errno != ENOSYS) {
    throw Failure("Cannot replace " + to, errno);
  } else if (::access(to.c_str(), F_OK) != 0 || ::rename(from.c_str(), to.c_str()) != 0) {
    // A file system without exchange (NFS refuses renameat2's flags).
    throw Failure("Cannot replace " + to, errno);
  }
  try {
    FlushFolder(FolderOf(to));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot replace " + to + ": " + e.what());
  }
}

}  // namespace qx::sys

namespace qx::sys {

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // The NFS client and FUSE refuse rename flags; a link never replaces either.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace qx::sys
