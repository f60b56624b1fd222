#include "platform/system/shell_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qx::sys {

bool LaunchDetached(const std::string& script, const std::string& working_dir) {
  // Two forks so the script is nobody's child: no zombie is left behind and
  // the service's stop does not take it along. Between fork and exec only
  // async-signal-safe calls, since the caller has other threads.
  const char* sh = "/bin/sh";
  const char* script_c = script.c_str();
  const char* dir_c = working_dir.c_str();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::chdir(dir_c) != 0) ::_exit(127);
    ::execl(sh, sh, script_c, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SafeToLaunch(const std::string& script) {
  struct stat st {};
  if (::lstat(script.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace qx::sys
