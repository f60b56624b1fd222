// A component library for the tests: it creates ITestGreeter instances and
// writes and removes its own registration, as a real component does.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/channel.h"
#include "platform/com/test_component.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

using namespace qx;
using namespace qx::com::test;

constexpr long kOk = 0;
constexpr long kFail = static_cast<int>(0x80004005u);
constexpr long kClassNotAvailable = static_cast<int>(0x80040111u);

// The in-process class: it answers "in process" to any request, and Release deletes the object.
class Greeter final : public ITestGreeter {
 public:
  const char* Greeting() override { return kGreeting; }
  const char* Ask(const char*) override { return "in process"; }
  void Release() override { delete this; }
};

std::string ClassKey() { return std::string("CLSID\\") + kTestClassId; }
std::string TypeLibKey() { return std::string("TypeLib\\") + kTestTypeLibId; }

// Turns a registry status into a runtime_error, which Guarded catches at the C entries.
void Require(reg::Status status, const std::string& what) {
  if (status != reg::kSuccess) throw std::runtime_error(what + " failed with status " + std::to_string(status));
}

void SetText(const std::string& key_path, const std::string& name, const std::string& value) {
  reg::Key key;
  Require(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), "Creating HKCR\\" + key_path);
  const std::vector<uint8_t> data = reg::StringData(value);
  Require(reg::SetValue(key, name, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())),
          "Writing HKCR\\" + key_path);
}

// A missing tree is not an error, so unregistering twice, or after a partial registration, still
// succeeds.
void RemoveTree(const reg::Key& root, const std::string& path) {
  const reg::Status status = reg::DeleteTree(root, path);
  if (status != reg::kFileNotFound) Require(status, "Deleting HKCR\\" + path);
}

// Exceptions must not cross the C entries: report and return a status.
template <typename Action>
long Guarded(const char* entry, Action action) {
  // Only runtime_error, the type that Require throws, is turned into kFail; any other exception
  // passes through.
  try {
    action();
    return kOk;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", entry, error.what());
    return kFail;
  }
}

}  // namespace

// *out is cleared first, so the caller sees null when the class is not available; the class id is
// compared with SameText.
extern "C" long QxCreateInstance(const char* clsid, void** out) {
  *out = nullptr;
  if (!text::SameText(clsid, kTestClassId)) return kClassNotAvailable;
  *out = static_cast<ITestGreeter*>(new Greeter);
  return kOk;
}

// Writes the library path as the InprocServer32 default value, the Apartment threading model, and
// the type library path under version 1.0, locale 0, win32.
extern "C" long QxRegisterServer(const char* library_path) {
  return Guarded("QxRegisterServer", [library_path] {
    SetText(ClassKey() + "\\InprocServer32", "", library_path);
    SetText(ClassKey() + "\\InprocServer32", "ThreadingModel", "Apartment");
    SetText(TypeLibKey() + "\\1.0\\0\\win32", "", library_path);
  });
}

extern "C" long QxUnregisterServer() {
  return Guarded("QxUnregisterServer", [] {
    reg::Key root;
    Require(reg::OpenKey(reg::Hive::ClassesRoot, "", reg::Access::ReadWrite, root), "Opening HKCR");
    RemoveTree(root, ClassKey());
    RemoveTree(root, TypeLibKey());
  });
}

// Out of process: a proxy and stub for ITestGreeter, and a surrogate's side
// that misbehaves on request, so the stand-in's limits can be seen at work.
namespace {

// The caller's side of an out-of-process instance: each Ask is one channel call carrying the
// request bytes and no descriptor (-1).
class GreeterProxy final : public ITestGreeter {
 public:
  explicit GreeterProxy(qx::com::IChannel* channel) : channel_(channel) {}
  const char* Greeting() override { return Ask("greet"); }
  // answer_ owns the text, so the returned pointer stays valid until the next Ask or Release; a
  // failed call answers "failed: " followed by the channel's failure text.
  const char* Ask(const char* request) override {
    if (!channel_->Call(reinterpret_cast<const std::uint8_t*>(request), std::strlen(request), -1)) {
      answer_ = std::string("failed: ") + channel_->FailureText();
    } else {
      answer_.assign(reinterpret_cast<const char*>(channel_->Reply()), channel_->ReplySize());
    }
    return answer_.c_str();
  }
  // The channel is released before the proxy deletes itself, since the proxy holds the only
  // pointer to it here.
  void Release() override {
    channel_->Release();
    delete this;
  }

 private:
  qx::com::IChannel* channel_;
  std::string answer_;
};

// Each level keeps a 512-byte volatile frame, so the recursion cannot be optimized away; 50000
// levels take at least 50000 × 512 = 25,600,000 bytes of stack.
int Nest(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth == 0 ? frame[0] : Nest(depth - 1) + frame[0];
}

// Runs a request inside the surrogate. "crash" raises SIGSEGV, "spin" burns processor time until
// the limit ends it, "hang" waits in pause, and any unmatched text answers "unknown request".
std::string Act(const std::string& request) {
  if (request == "greet") return kGreeting;
  if (request == "pid") return std::to_string(::getpid());
  if (request == "crash") std::raise(SIGSEGV);
  if (request == "spin") {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  if (request == "hang") ::pause();
  if (request == "allocate") {
    // 4ull << 30 is 4,294,967,296 bytes, all filled with 1, far beyond the test's 256 MB limit.
    std::vector<char> lot(4ull << 30, 1);
    return std::to_string(lot.size());
  }
  if (request == "connect") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
      ::close(fd);
      return "socket made";
    }
    return std::strerror(errno);
  }
  // substr(5) skips "nest "; a depth that is not a number makes stoi throw.
  if (request.starts_with("nest ")) {
    Nest(std::stoi(request.substr(5)));
    return "nested";
  }
  return "unknown request";
}

}  // namespace

extern "C" long QxCreateProxy(const char* clsid, qx::com::IChannel* channel, void** out) {
  *out = nullptr;
  if (!text::SameText(clsid, kTestClassId)) return kClassNotAvailable;
  *out = static_cast<ITestGreeter*>(new GreeterProxy(channel));
  return kOk;
}

// The instance pointer and descriptor are ignored; the request is read as text, and SetReply
// receives the answer's bytes, with no terminating zero.
extern "C" void QxInvokeStub(void*, const std::uint8_t* request, std::size_t size, int, qx::com::IStubReply* reply) {
  const std::string answer = Act(std::string(reinterpret_cast<const char*>(request), size));
  reply->SetReply(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
}

// For the class created here, Release deletes the instance.
extern "C" void QxReleaseInstance(void* instance) { static_cast<ITestGreeter*>(instance)->Release(); }
