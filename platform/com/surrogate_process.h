// One surrogate process seen from the caller: started with posix_spawn (the
// caller is multi-threaded), talked to over a socket pair, watched for its
// end. A process that failed once is never used again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/surrogate_wire.h"

namespace qx::com {

struct SurrogateLimits {
  std::uint32_t memory_mb = 2048;   // address space; not applied under AddressSanitizer
  std::uint32_t cpu_seconds = 60;   // processor time per call
};

struct SurrogateSpec {
  std::string program;  // the surrogate host
  std::string library;  // the component library it hosts
  SurrogateLimits limits;

  std::string Key() const;
};

class SurrogateProcess {
 public:
  // Throws ComError (kSurrogateFailed) when the program cannot be started.
  static std::unique_ptr<SurrogateProcess> Start(const SurrogateSpec& spec);
  ~SurrogateProcess();
  SurrogateProcess(const SurrogateProcess&) = delete;
  SurrogateProcess& operator=(const SurrogateProcess&) = delete;

  // Sends one message and waits for the answer, at most the call's time
  // limit. nullopt when the process ended or did not answer; it is then
  // stopped and FailureText() says why.
  std::optional<WireMessage> Exchange(WireKind kind, const std::uint8_t* data, std::size_t size, int fd);
  // The two halves of Exchange, for an answer collected later.
  bool Send(WireKind kind, const std::uint8_t* data, std::size_t size, int fd);
  std::optional<WireMessage> Receive();

  bool failed() const { return !failure_.empty(); }
  const std::string& FailureText() const { return failure_; }
  // Resident memory now, from /proc; 0 when it cannot be read.
  std::uint64_t ResidentBytes() const;
  // Processor time used so far, in clock ticks; 0 when it cannot be read.
  std::uint64_t ProcessorTicks() const;
  int instances_served = 0;
  // A released instance's answer not yet read: the surrogate made a spare
  // instance of the same class meanwhile, and says whether it could.
  bool release_pending = false;
  std::string spare_clsid;  // the class of the instance ready in the surrogate; "" for none
  const SurrogateSpec& spec() const { return spec_; }

 private:
  SurrogateProcess(SurrogateSpec spec, pid_t pid, int socket);
  void Fail(std::string cause);
  void Ended();
  std::string EndCause(int status) const;
  void Stop();

  SurrogateSpec spec_;
  pid_t pid_;
  int socket_;
  std::string failure_;
};

}  // namespace qx::com
