#include "platform/dirchanges/live_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/dirchanges/open_for_writing.h"

namespace qx::dc {
namespace {

enum class Kind { kNothing, kFile, kFolder };

// Network and FUSE file systems keep attributes for a while (a second on
// FUSE, up to a minute on NFS): a file still being copied would look
// settled. A fresh look asks the server each time.
Kind StatAt(int dir_fd, const char* path, TreeScanner::Signature& signature, bool fresh = true) {
  struct statx st {};
  const int sync = fresh ? AT_STATX_FORCE_SYNC : AT_STATX_SYNC_AS_STAT;
  if (::statx(dir_fd, path, AT_SYMLINK_NOFOLLOW | sync, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0) {
    return Kind::kNothing;
  }
  signature = {st.stx_size, st.stx_mtime.tv_sec * 1000000000LL + st.stx_mtime.tv_nsec};
  if (S_ISDIR(st.stx_mode)) return Kind::kFolder;
  return S_ISREG(st.stx_mode) ? Kind::kFile : Kind::kNothing;
}

}  // namespace

LiveTree::LiveTree(const std::string& root) : root_(root) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string LiveTree::FullPath(const std::string& path) const {
  if (path.empty()) return root_;
  return root_ == "/" ? root_ + path : root_ + '/' + path;
}

std::optional<TreeScanner::Status> LiveTree::Stat(const std::string& path) {
  TreeScanner::Status status;
  const Kind kind = StatAt(AT_FDCWD, FullPath(path).c_str(), status.signature);
  if (kind == Kind::kNothing) return std::nullopt;
  status.is_folder = kind == Kind::kFolder;
  return status;
}

std::optional<std::vector<TreeScanner::Entry>> LiveTree::List(const std::string& folder, bool fresh) {
  const int fd = ::open(FullPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<TreeScanner::Entry> entries;
  // A listing cut short by an error must not make its missing files look
  // removed: it counts as no listing.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr && errno != 0) return std::nullopt;
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      entries.push_back({std::string(name), true, std::nullopt});
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    TreeScanner::Signature signature;
    const Kind kind = StatAt(fd, entry->d_name, signature, fresh);
    if (kind == Kind::kFolder) {
      entries.push_back({std::string(name), true, std::nullopt});
    } else if (kind == Kind::kFile) {
      entries.push_back({std::string(name), false, signature});
    } else if (entry->d_type == DT_REG) {
      entries.push_back({std::string(name), false, std::nullopt});  // gone since the listing
    }
  }
  return entries;
}

bool LiveTree::BeingWritten(const std::string& file) { return OpenForWriting(FullPath(file)); }

}  // namespace qx::dc
