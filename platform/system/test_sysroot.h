// For tests: a private system root that is QX_SYSROOT while the object lives.
// The folder is not created, so tests see what the programs create.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qx::sys {

class TestSysroot {
 public:
  TestSysroot() {
    static std::atomic<int> count{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qx_root_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
    std::filesystem::remove_all(path_);
    ::setenv("QX_SYSROOT", path_.c_str(), 1);
  }
  ~TestSysroot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ::unsetenv("QX_SYSROOT");
  }
  TestSysroot(const TestSysroot&) = delete;
  TestSysroot& operator=(const TestSysroot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Permission bits of a file, for checks of who may read it.
inline mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace qx::sys
