#include "platform/service/service_monitor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/service/framework_log.h"
#include "platform/service/instance_lock.h"
#include "platform/service/launch_environment.h"
#include "platform/service/recovery.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_control.h"
#include "platform/service/status_file.h"
#include "platform/system/system_info.h"
#include "platform/system/unique_fd.h"

extern char** environ;

namespace qx::svc {
namespace {

constexpr int kChildLockFd = 3;

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// An orderly stop ends with 0, a start the service refused with 1; anything
// else is a crash.
std::optional<std::string> CrashCause(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) > 1) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  return std::nullopt;
}

// The child gets the lock as descriptor 3 and the manager's variables.
pid_t StartChild(const std::string& program, const std::string& name, int lock_fd) {
  std::vector<std::string> texts;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view assignment = *entry;
    if (!assignment.starts_with(std::string(kLockFdVariable) + "=") &&
        !assignment.starts_with(std::string(kSupervisedVariable) + "=")) {
      texts.emplace_back(assignment);
    }
  }
  texts.push_back(std::string(kLockFdVariable) + "=" + std::to_string(kChildLockFd));
  texts.push_back(std::string(kSupervisedVariable) + "=" + name);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program_copy = program;
  char* argv[] = {program_copy.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child holds the lock as descriptor 3 and nothing else of ours: a
  // second copy would outlive it in whatever it starts (its restart batch)
  // and keep the service "running" after its end.
  posix_spawn_file_actions_adddup2(&actions, lock_fd, kChildLockFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildLockFd + 1);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("Cannot start " + program + ": " + sys::SystemErrorText(error));
  return pid;
}

// The lock's descriptor moved above 3 and closed on exec, so that the
// child's copy onto 3 is a real copy and the only one it gets.
sys::UniqueFd AboveChildLock(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildLockFd + 1);
  ::close(fd);
  return sys::UniqueFd(moved);
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace

int SuperviseService(const std::string& program, const std::string& name, int handed_lock_fd) {
  sys::UniqueFd lock = AboveChildLock(handed_lock_fd);
  if (!lock.valid()) {
    ReportServiceFailure(name, "start", "The lock handed down is not a descriptor: " + sys::SystemErrorText(errno));
    return 1;
  }
  const FailureActions configured = ReadFailureActions(name);
  std::deque<std::chrono::steady_clock::time_point> failures;
  RecoveryRecord record;
  for (;;) {
    pid_t child = 0;
    try {
      child = StartChild(program, name, lock.get());
    } catch (const std::runtime_error& error) {
      ReportServiceFailure(name, "restart", error.what());
      return 1;
    }
    lock.Reset();  // only the child holds the lock now: its end releases it, however it ends
    const std::optional<std::string> cause = CrashCause(WaitForChild(child));
    if (!cause) return 0;

    const auto now = std::chrono::steady_clock::now();
    while (!failures.empty() && now - failures.front() > configured.reset_period) failures.pop_front();
    failures.push_back(now);
    const int count = static_cast<int>(failures.size());
    const FailureAction action = configured.For(count);
    std::string text = "The " + name + " service terminated unexpectedly (" + *cause + "). It has done this " +
                       std::to_string(count) + " time(s).";
    text += action.restart ? " It is restarted in " + std::to_string(action.delay.count()) + " milliseconds."
                           : " No corrective action is taken.";
    ReportError(kServiceControlManagerSource, text);
    if (!action.restart) return 0;

    std::this_thread::sleep_for(action.delay);
    // Someone may have started it by hand meanwhile: then it is theirs.
    std::optional<InstanceLock> taken = InstanceLock::TryAcquire(LockFilePath(name));
    if (!taken) return 0;
    lock = AboveChildLock(::dup(taken->fd()));
    WriteStatusFile(StatusFilePath(name), ServiceStatus{kStartPending, 0, 30000, 0, 0});
    ++record.restarts;
    record.last_time = Now();
    record.last_cause = *cause;
    WriteRecoveryRecord(name, record);
  }
}

}  // namespace qx::svc
