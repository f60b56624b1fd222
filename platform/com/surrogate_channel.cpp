#include "platform/com/surrogate_channel.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/com/com_error.h"
#include "platform/com/entry_points.h"
#include "platform/com/surrogate_pool.h"

namespace qx::com {
namespace {

class SurrogateChannel final : public IChannel {
 public:
  explicit SurrogateChannel(std::unique_ptr<SurrogateProcess> process) : process_(std::move(process)) {}

  bool Call(const std::uint8_t* request, std::size_t size, int request_fd) override {
    DropReplyFd();
    std::optional<WireMessage> answer = process_->Exchange(WireKind::kInvoke, request, size, request_fd);
    if (!answer) return false;
    reply_ = std::move(answer->payload);
    reply_fd_ = answer->fd;
    return true;
  }
  const std::uint8_t* Reply() override { return reply_.data(); }
  std::size_t ReplySize() override { return reply_.size(); }
  int TakeReplyFd() override { return std::exchange(reply_fd_, -1); }
  const char* FailureText() override { return process_->FailureText().c_str(); }

  // The answer is not waited for: the process goes back to the pool, and
  // whoever takes it next collects the answer.
  void Release() override {
    DropReplyFd();
    if (process_->Send(WireKind::kRelease, nullptr, 0, -1)) {
      process_->release_pending = true;
      SurrogatePool::Shared().Return(std::move(process_));
    }
    delete this;
  }

 private:
  ~SurrogateChannel() = default;
  void DropReplyFd() {
    if (reply_fd_ >= 0) ::close(reply_fd_);
    reply_fd_ = -1;
  }

  std::unique_ptr<SurrogateProcess> process_;
  std::vector<std::uint8_t> reply_;
  int reply_fd_ = -1;
};

std::string StatusText(std::int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// The answer to a release or a creation: a status, and whether the
// surrogate has an instance of the class now.
std::optional<std::int32_t> CreationStatus(const std::optional<WireMessage>& answer) {
  if (!answer) return std::nullopt;
  if (answer->fd >= 0) ::close(answer->fd);
  if (answer->payload.size() != 4) return std::nullopt;
  std::int32_t status = 0;
  std::memcpy(&status, answer->payload.data(), sizeof status);
  return status;
}

// A pooled process whose last release has been answered, or a new one.
std::unique_ptr<SurrogateProcess> TakeProcess(const SurrogateSpec& spec) {
  for (;;) {
    std::unique_ptr<SurrogateProcess> process = SurrogatePool::Shared().Acquire(spec);
    if (!process->release_pending) return process;
    process->release_pending = false;
    const std::optional<std::int32_t> spare = CreationStatus(process->Receive());
    if (!spare || *spare < 0) process->spare_clsid.clear();
    if (!process->failed()) return process;
  }
}

}  // namespace

IChannel* CreateSurrogateInstance(const SurrogateSpec& spec, const std::string& clsid) {
  std::unique_ptr<SurrogateProcess> process = TakeProcess(spec);
  // The surrogate keeps an instance ready after each release: no round trip
  // for the common case of one class, file after file.
  std::optional<std::int32_t> status = 0;
  if (process->spare_clsid != clsid) {
    status = CreationStatus(
        process->Exchange(WireKind::kCreate, reinterpret_cast<const std::uint8_t*>(clsid.data()), clsid.size(), -1));
  }
  process->spare_clsid.clear();  // taken, or none
  if (!status) {
    const std::string cause = process->failed() ? process->FailureText() : "answered nonsense";
    throw ComError(ComFailure::kSurrogateFailed, "The surrogate " + spec.program + " for " + spec.library + " " + cause);
  }
  if (*status < 0) {
    SurrogatePool::Shared().Return(std::move(process));
    throw ComError(ComFailure::kEntryPointFailed,
                   std::string(kCreateInstanceName) + " in " + spec.library + " failed with status " + StatusText(*status));
  }
  process->spare_clsid = clsid;  // what the next release leaves ready
  return new SurrogateChannel(std::move(process));
}

}  // namespace qx::com
