#include "platform/service/control_client.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/service/control_protocol.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_messages.h"
#include "platform/service/unix_socket.h"

namespace qx::svc {
namespace {

// A service busy in a handler answers late, but never this late.
constexpr int kReplySeconds = 30;

sys::UniqueFd Connect(std::string_view name) {
  try {
    return ConnectUnix(SocketPath(name));
  } catch (const std::system_error& error) {
    const int code = error.code().value();
    if (code == EACCES || code == EPERM) throw ServiceError(msg::kAccessDenied);
    // The service is between taking its lock and listening, or just ended.
    if (code == ENOENT || code == ECONNREFUSED) throw ServiceError(msg::kCannotAcceptControl);
    throw ServiceError(std::string("Cannot reach the service: ") + error.what() + ".");
  }
}

}  // namespace

void SendControl(std::string_view name, Control control) {
  const sys::UniqueFd fd = Connect(name);
  std::string reply;
  try {
    SetReceiveTimeout(fd.get(), kReplySeconds);
    try {
      WriteLine(fd.get(), ControlName(control));
    } catch (const std::runtime_error&) {
      // A service that refuses the caller answers without reading the
      // request and closes; its answer is still there to read.
    }
    reply = ReadLine(fd.get(), kControlLineLimit);
  } catch (const std::runtime_error& error) {
    throw ServiceError(std::string("The service did not answer: ") + error.what() + ".");
  }
  if (reply == kReplyOk) return;
  if (reply.starts_with(kReplyErrorPrefix)) throw ServiceError(reply.substr(sizeof kReplyErrorPrefix - 1));
  throw ServiceError("The service gave an unexpected answer: " + reply);
}

}  // namespace qx::svc
