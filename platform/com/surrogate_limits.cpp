#include "platform/com/surrogate_limits.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <system_error>

#include "platform/com/surrogate_host.h"

#if defined(__x86_64__)
#define QX_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define QX_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "No seccomp architecture known for this target"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif

namespace qx::com {
namespace {

void Check(int result, const char* what) {
  if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

void SetLimit(int resource, rlim_t soft, rlim_t hard, const char* what) {
  const rlimit limit{soft, hard};
  Check(::setrlimit(resource, &limit), what);
}

[[noreturn]] void OutOfMemory() { ::_exit(kSurrogateExitOutOfMemory); }

// A decoder has no business on the network: socket() for anything but a
// local socket fails with EACCES. The filter works for root and for an
// unprivileged user alike (no new privileges is all it needs).
void ForbidNetwork() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, QX_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),  // another ABI: nothing of ours uses one
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 3, 0),  // the x32 numbering: refused
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  Check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no new privileges");
  Check(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), "seccomp filter");
}

}  // namespace

void LimitSurrogate(std::uint32_t memory_mb) {
  SetLimit(RLIMIT_CORE, 0, 0, "core file limit");
#ifndef QX_ADDRESS_SANITIZER
  const rlim_t bytes = static_cast<rlim_t>(memory_mb) * 1024 * 1024;
  SetLimit(RLIMIT_AS, bytes, bytes, "address-space limit");
#else
  (void)memory_mb;
#endif
  std::set_new_handler(OutOfMemory);
  ForbidNetwork();
}

void AllowProcessorTime(std::uint32_t cpu_seconds) {
  rusage usage{};
  Check(::getrusage(RUSAGE_SELF, &usage), "processor time");
  const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
  rlimit limit{};
  Check(::getrlimit(RLIMIT_CPU, &limit), "processor time limit");
  // Only the soft limit moves: an unprivileged process could never raise a
  // hard limit it once lowered.
  limit.rlim_cur = used + cpu_seconds;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  Check(::setrlimit(RLIMIT_CPU, &limit), "processor time limit");
}

}  // namespace qx::com
