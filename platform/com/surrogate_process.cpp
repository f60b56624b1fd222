#include "platform/com/surrogate_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/com/com_error.h"
#include "platform/com/surrogate_host.h"

extern char** environ;

namespace qx::com {
namespace {

constexpr int kChildSocket = 3;

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

std::string SurrogateSpec::Key() const {
  return program + '\n' + library + '\n' + std::to_string(limits.memory_mb) + '\n' +
         std::to_string(limits.cpu_seconds);
}

std::unique_ptr<SurrogateProcess> SurrogateProcess::Start(const SurrogateSpec& spec) {
  if (::access(spec.program.c_str(), X_OK) != 0) {
    throw ComError(ComFailure::kSurrogateFailed, "Cannot start the surrogate " + spec.program + ": " + ErrorText(errno));
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    throw ComError(ComFailure::kSurrogateFailed, "Cannot make a socket for the surrogate: " + ErrorText(errno));
  }
  // Only the child's end reaches the child, as descriptor 3 (dup2 clears
  // close-on-exec); every other descriptor of ours stays behind.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kChildSocket);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A descriptor of ours left open in a long-lived surrogate (a lock, a
  // listening socket) would be held as long as it lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildSocket + 1);
  // A new session: the surrogate is no part of the caller's terminal or
  // process group, so a Ctrl-C reaches the service, which ends it in order.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  const std::vector<std::string> arguments = SurrogateArguments(spec.library, kChildSocket, spec.limits.memory_mb,
                                                                spec.limits.cpu_seconds);
  std::vector<char*> argv;
  std::string program = spec.program;
  argv.push_back(program.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    throw ComError(ComFailure::kSurrogateFailed, "Cannot start the surrogate " + spec.program + ": " + ErrorText(spawned));
  }
  return std::unique_ptr<SurrogateProcess>(new SurrogateProcess(spec, pid, ends[0]));
}

SurrogateProcess::SurrogateProcess(SurrogateSpec spec, pid_t pid, int socket)
    : spec_(std::move(spec)), pid_(pid), socket_(socket) {}

SurrogateProcess::~SurrogateProcess() { Stop(); }

void SurrogateProcess::Stop() {
  if (pid_ <= 0) return;
  // An idle surrogate holds nothing worth a clean end.
  ::kill(pid_, SIGKILL);
  ::close(socket_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

std::string SurrogateProcess::EndCause(int status) const {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == kSurrogateExitOutOfMemory) {
      return "used more than " + std::to_string(spec_.limits.memory_mb) + " MB";
    }
    if (WEXITSTATUS(status) == kSurrogateExitUnusable) return "could not host " + spec_.library;
    return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) {
      return "used more than " + std::to_string(spec_.limits.cpu_seconds) + " s of processor time";
    }
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "ended";
}

void SurrogateProcess::Fail(std::string cause) {
  failure_ = std::move(cause);
  ::close(socket_);
  pid_ = 0;
}

bool SurrogateProcess::Send(WireKind kind, const std::uint8_t* data, std::size_t size, int fd) {
  if (failed()) return false;
  if (SendWire(socket_, kind, data, size, fd)) return true;
  Ended();
  return false;
}

std::optional<WireMessage> SurrogateProcess::Receive() {
  if (failed()) return std::nullopt;
  // A process limited to N seconds of processor time that takes twice as
  // long in real time is stuck, not busy.
  // One that is still working when that time is up is on a busy machine:
  // the processor limit ends it if it never stops.
  const auto allowed = std::chrono::seconds(2 * std::uint64_t{spec_.limits.cpu_seconds} + 2);
  auto deadline = std::chrono::steady_clock::now() + allowed;
  std::uint64_t worked = ProcessorTicks();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{socket_, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && ProcessorTicks() > worked) {
      worked = ProcessorTicks();
      deadline = std::chrono::steady_clock::now() + allowed;
      continue;
    }
    if (ready == 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      Fail("did not answer within " + std::to_string(allowed.count()) + " s");
      return std::nullopt;
    }
    if (ready < 0) break;
    std::optional<WireMessage> answer = ReceiveWire(socket_);
    if (answer && answer->kind == WireKind::kAnswer) return answer;
    if (answer && answer->fd >= 0) ::close(answer->fd);
    break;
  }
  Ended();
  return std::nullopt;
}

std::optional<WireMessage> SurrogateProcess::Exchange(WireKind kind, const std::uint8_t* data, std::size_t size,
                                                      int fd) {
  if (!Send(kind, data, size, fd)) return std::nullopt;
  return Receive();
}

// The other end is gone: the process ended, or ends now.
void SurrogateProcess::Ended() {
  int status = 0;
  ::kill(pid_, SIGKILL);  // no effect on one that has ended; stops one that talks nonsense
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Fail(EndCause(status));
}

std::uint64_t SurrogateProcess::ProcessorTicks() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::uint64_t user = 0, system = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return user + system;
}

std::uint64_t SurrogateProcess::ResidentBytes() const {
  if (pid_ <= 0) return 0;
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  std::uint64_t total = 0, resident = 0;
  if (!(statm >> total >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace qx::com
