/*
 * Starts a program as a daemon: the environment and argument arrays are built before forking, the
 * child starts a new session and forks again, and the grandchild resets signals, puts stdio on
 * /dev/null, keeps only keep_fd, moves to "/" and execs. The parent waits for the child, then
 * reads a close-on-exec pipe: end of input means the exec happened, an int means the errno of its
 * failure.
 */
#include "platform/service/detached_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/system/unique_fd.h"
#include "platform/system/system_info.h"

extern char** environ;

namespace qx::svc {
namespace {

// Without '=', find gives npos and the whole text counts as the name.
std::string NameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

// Built before forking: between fork and exec only async-signal-safe calls
// are allowed, and the caller may have threads.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string assignment = *entry;
    bool replaced = false;
    // A variable in extra replaces the inherited one of the same name: with QX_TEST_VAR=old
    // inherited and "QX_TEST_VAR=new value" given, only the new one is kept, at the end.
    for (const std::string& added : extra) replaced = replaced || NameOf(added) == NameOf(assignment);
    if (!replaced) result.push_back(assignment);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The pointers point into the strings' buffers, so texts must outlive them and stay unchanged; the
// trailing null ends the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// In the grandchild: everything inherited that a daemon must not keep.
[[noreturn]] void ExecDaemon(char* const argv[], char* const envp[], int report_fd, int keep_fd) {
  sigset_t none;
  sigemptyset(&none);
  // An empty mask, since the caller's blocked signals would otherwise stay blocked in the daemon.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // sigaction fails for SIGKILL, SIGSTOP and unused numbers; those failures are ignored.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  // Marks descriptors from 3 upward close-on-exec instead of closing them, so the report pipe
  // stays open until execve and closes only if it succeeds.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // Clears close-on-exec on keep_fd alone, so it is the one inherited descriptor that survives the
  // exec.
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
  // execve returns only on failure; a failed chdir is reported through errno the same way.
  if (chdir("/") == 0) execve(argv[0], argv, envp);
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

// Reads the grandchild's report: end of input means exec succeeded (the pipe
// is close-on-exec), an errno value that it failed.
int ExecError(int read_fd) {
  int error = 0;
  ssize_t n;
  do n = read(read_fd, &error, sizeof error);
  while (n < 0 && errno == EINTR);
  // End of input, or a short read, gives 0, which means the exec succeeded.
  return n == sizeof error ? error : 0;
}

}  // namespace

void LaunchDetached(const std::string& program, const std::vector<std::string>& extra_environment, int keep_fd) {
  std::vector<std::string> env_texts = Environment(extra_environment);
  std::vector<std::string> arg_texts = {program};
  const std::vector<char*> envp = Pointers(env_texts);
  const std::vector<char*> argv = Pointers(arg_texts);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot start " + program + ": " + sys::SystemErrorText(errno));
  sys::UniqueFd read_end(fds[0]);
  sys::UniqueFd write_end(fds[1]);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("Cannot start " + program + ": " + sys::SystemErrorText(errno));
  if (child == 0) {
    // The child becomes a session leader; its child stays in that session but is not its leader.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) ExecDaemon(argv.data(), envp.data(), write_end.get(), keep_fd);
    // The child exits at once, so the grandchild is adopted by another process and is never the
    // caller's child; exit status 1 reports that the second fork failed.
    _exit(grandchild < 0 ? 1 : 0);
  }
  // The parent's write end must be closed, or the read in ExecError would never see end of input.
  write_end.Reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A nonzero status comes from a failed second fork.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("Cannot start " + program + ": fork failed");
  if (const int error = ExecError(read_end.get())) {
    throw std::runtime_error("Cannot start " + program + ": " + sys::SystemErrorText(error));
  }
}

}  // namespace qx::svc
