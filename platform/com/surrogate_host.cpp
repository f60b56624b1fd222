/*
 * Runs the surrogate process: RunSurrogate parses its command line, applies the self-imposed
 * limits, loads the component library and looks up its create, invoke and release entries. It then
 * hands a Host to a thread with a large stack and waits for it. Host::Serve reads one wire message
 * at a time and answers each with one kAnswer message. The Host keeps at most one instance:
 * kCreate replaces it with one of the named class, kInvoke calls into it under a fresh
 * processor-time allowance, and kRelease replaces it with a new instance of the same class. Any
 * exception ends serving with kSurrogateExitUnusable.
 */
#include "platform/com/surrogate_host.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/com/channel.h"
#include "platform/com/component_library.h"
#include "platform/com/entry_points.h"
#include "platform/com/surrogate_limits.h"
#include "platform/com/surrogate_wire.h"

namespace qx::com {
namespace {

// Parsers recurse per nesting level of the data they read; legal data nests
// a few levels, so this is room for far more than any real file, within a
// quarter of the address space allowed.
std::size_t CallStackBytes(std::uint32_t memory_mb) {
  // E.g. 512 MB gives min(256, 128) = 128 MB of stack, and 4096 MB reaches the 256 MB cap.
  return std::min<std::size_t>(256, memory_mb / 4) * 1024 * 1024;
}

struct HostOptions {
  int socket = -1;
  std::uint32_t memory_mb = 0;
  std::uint32_t cpu_seconds = 0;
  std::string library;
};

std::uint32_t Number(const char* text) {
  std::size_t used = 0;
  const unsigned long value = std::stoul(text, &used);
  // Rejects trailing text ("12x" stops at index 2), zero, and anything over 2^30; stoul reads "-1"
  // as a huge value, which the upper bound catches.
  if (text[used] != '\0' || value == 0 || value > 1u << 30) throw std::invalid_argument(std::string("Bad number ") + text);
  return static_cast<std::uint32_t>(value);
}

HostOptions ParseOptions(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // A valued option given as the last argument falls through to the unknown-argument error,
    // since it starts with "-".
    const bool has_value = i + 1 < argc;
    if (argument == "--socket" && has_value) {
      // Number rejects 0, so descriptor 0 cannot serve as the socket.
      options.socket = static_cast<int>(Number(argv[++i]));
    } else if (argument == "--memory-mb" && has_value) {
      options.memory_mb = Number(argv[++i]);
    } else if (argument == "--cpu-seconds" && has_value) {
      options.cpu_seconds = Number(argv[++i]);
    } else if (options.library.empty() && !argument.starts_with("-")) {
      options.library = argument;
    } else {
      throw std::invalid_argument("Unknown argument " + argument);
    }
  }
  // Every setting is required; -1 and 0 here mean the option never appeared.
  if (options.socket < 0 || options.memory_mb == 0 || options.cpu_seconds == 0 || options.library.empty()) {
    throw std::invalid_argument("Usage: qxsurrogate --socket FD --memory-mb N --cpu-seconds N LIBRARY");
  }
  return options;
}

// Owns the reply descriptor the stub hands over: a later SetReplyFd or destruction closes it,
// including after Send.
class Reply final : public IStubReply {
 public:
  ~Reply() {
    if (fd_ >= 0) ::close(fd_);
  }
  void SetReply(const std::uint8_t* data, std::size_t size) override { bytes_.assign(data, data + size); }
  void SetReplyFd(int fd) override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  bool Send(int socket) const { return SendWire(socket, WireKind::kAnswer, bytes_.data(), bytes_.size(), fd_); }

 private:
  std::vector<std::uint8_t> bytes_;
  int fd_ = -1;
};

// Function pointers into the loaded library, so the ComponentLibrary must stay loaded while a Host
// uses them.
struct Entries {
  CreateInstanceEntry create;
  InvokeStubEntry invoke;
  ReleaseInstanceEntry release;
};

class Host {
 public:
  Host(const HostOptions& options, const Entries& entries) : options_(options), entries_(entries) {}

  // Serves until the caller closes its end; the result is the exit code.
  int Serve() {
    while (std::optional<WireMessage> message = ReceiveWire(options_.socket)) {
      const bool answered = Handle(*message);
      // A descriptor that came with the request is closed once its answer is sent, so the stub may
      // use it only during the call.
      if (message->fd >= 0) ::close(message->fd);
      // A failed send ends the loop as if the caller had left; the exit code is still 0.
      if (!answered) break;
    }
    // The last instance is released before a normal end.
    Drop();
    return 0;
  }

 private:
  bool Handle(const WireMessage& message) {
    Reply reply;
    switch (message.kind) {
      case WireKind::kCreate:
        clsid_.assign(message.payload.begin(), message.payload.end());
        AnswerCreation(reply);
        break;
      case WireKind::kInvoke:
        // Thrown when no creation has succeeded yet, e.g. after a negative create status cleared
        // instance_; the exception ends serving.
        if (instance_ == nullptr) throw std::runtime_error("A call without an instance");
        // The allowance is renewed for each call, so the limit bounds each call rather than the
        // process's total time.
        AllowProcessorTime(options_.cpu_seconds);
        entries_.invoke(instance_, message.payload.data(), message.payload.size(), message.fd, &reply);
        break;
      case WireKind::kRelease:
        // The next caller most likely wants the same class: its instance is
        // made now, while the caller goes on.
        AnswerCreation(reply);
        break;
      default:
        throw std::runtime_error("Unknown message on the surrogate channel");
    }
    return reply.Send(options_.socket);
  }

  // Replaces the instance with a new one of clsid_; the answer is the status.
  void AnswerCreation(Reply& reply) {
    // Dropping first keeps at most one live instance.
    Drop();
    const std::int32_t status = static_cast<std::int32_t>(entries_.create(clsid_.c_str(), &instance_));
    // A failed create leaves no instance, so every kInvoke is refused until a create succeeds.
    if (status < 0) instance_ = nullptr;
    std::uint8_t bytes[4];
    // The status goes out as four bytes in this machine's byte order.
    std::memcpy(bytes, &status, sizeof bytes);
    reply.SetReply(bytes, sizeof bytes);
  }

  void Drop() {
    if (instance_ != nullptr) entries_.release(instance_);
    instance_ = nullptr;
  }

  // References: options and entries must outlive the Host; RunSurrogate's locals do, because it
  // joins the thread before returning.
  const HostOptions& options_;
  const Entries& entries_;
  void* instance_ = nullptr;
  std::string clsid_;
};

struct ServeArguments {
  Host* host;
  int exit_code;
};

// An exception must not leave a pthread start routine, so it is reported here and turned into the
// exit code.
void* ServeOnLargeStack(void* raw) {
  auto* arguments = static_cast<ServeArguments*>(raw);
  try {
    arguments->exit_code = arguments->host->Serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qxsurrogate: %s\n", error.what());
    arguments->exit_code = kSurrogateExitUnusable;
  }
  return nullptr;
}

}  // namespace

// The order is the one kUsage shows; ParseOptions also takes the options in other orders, as long
// as each value follows its option.
std::vector<std::string> SurrogateArguments(const std::string& library, int socket, std::uint32_t memory_mb,
                                            std::uint32_t cpu_seconds) {
  return {"--socket", std::to_string(socket), "--memory-mb", std::to_string(memory_mb), "--cpu-seconds",
          std::to_string(cpu_seconds), library};
}

int RunSurrogate(int argc, char** argv) {
  try {
    const HostOptions options = ParseOptions(argc, argv);
    // Limits come before loading, so the library's own loading already runs under them.
    LimitSurrogate(options.memory_mb);
    const ComponentLibrary library = ComponentLibrary::Load(options.library);
    // All three entries are looked up before serving, so a library missing one fails at start-up
    // rather than on the first message.
    const Entries entries{library.Find<CreateInstanceEntry>(kCreateInstanceName),
                          library.Find<InvokeStubEntry>(kInvokeStubName),
                          library.Find<ReleaseInstanceEntry>(kReleaseInstanceName)};
    Host host(options, entries);
    ServeArguments arguments{&host, kSurrogateExitUnusable};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The serving thread's stack size follows the memory limit; see CallStackBytes.
    pthread_attr_setstacksize(&attributes, CallStackBytes(options.memory_mb));
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, ServeOnLargeStack, &arguments);
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error(std::string("Cannot start the serving thread: ") + std::strerror(started));
    // exit_code is read only after the join, once the thread has written it.
    pthread_join(thread, nullptr);
    return arguments.exit_code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qxsurrogate: %s\n", error.what());
    return kSurrogateExitUnusable;
  }
}

}  // namespace qx::com
