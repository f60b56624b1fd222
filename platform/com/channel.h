// The seam between the COM stand-in and a component's own marshalling code,
// for classes that run in a surrogate process. As with a proxy/stub merged
// into its server's library, the component exports two more entries: one
// makes a proxy that sends calls through an IChannel, the other runs a call
// that arrived in the surrogate against the real instance. The stand-in
// carries the bytes, the shared-memory descriptors and the failures.
//
// Like the component interfaces, these classes cross library boundaries:
// only pure virtual functions and plain types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::com {

// The caller's side of one instance in a surrogate.
class IChannel {
 public:
  // Sends a request and waits for its reply. request_fd (-1 for none) goes
  // along as a descriptor. False when the surrogate ended, overran a limit
  // or did not answer: FailureText says which, and every later call fails
  // the same way.
  virtual bool Call(const std::uint8_t* request, std::size_t size, int request_fd) = 0;
  // The last reply's bytes, valid until the next call.
  virtual const std::uint8_t* Reply() = 0;
  virtual std::size_t ReplySize() = 0;
  // The last reply's descriptor, now the caller's to close; -1 for none.
  virtual int TakeReplyFd() = 0;
  // Why the channel failed: "killed by signal 11", "used more than 2048 MB", ...
  virtual const char* FailureText() = 0;
  // Ends the instance in the surrogate; the channel is gone afterwards.
  virtual void Release() = 0;

 protected:
  ~IChannel() = default;
};

// The surrogate's side of one call: what the stub answers.
class IStubReply {
 public:
  virtual void SetReply(const std::uint8_t* data, std::size_t size) = 0;
  // Hands a descriptor over with the reply; the reply owns it from now on.
  virtual void SetReplyFd(int fd) = 0;

 protected:
  ~IStubReply() = default;
};

extern "C" {
// Makes the proxy of an instance of clsid living behind channel. The proxy
// releases the channel when it is released itself.
using CreateProxyEntry = long (*)(const char* clsid, IChannel* channel, void** out);
// Runs one request against instance (what QxCreateInstance made) and
// answers through reply. request_fd, -1 for none, stays the caller's.
using InvokeStubEntry = void (*)(void* instance, const std::uint8_t* request, std::size_t size, int request_fd,
                                 IStubReply* reply);
// Frees an instance QxCreateInstance made.
using ReleaseInstanceEntry = void (*)(void* instance);
}

inline constexpr char kCreateProxyName[] = "QxCreateProxy";
inline constexpr char kInvokeStubName[] = "QxInvokeStub";
inline constexpr char kReleaseInstanceName[] = "QxReleaseInstance";

}  // namespace qx::com
