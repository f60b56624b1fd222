/*
 * Serves a service's control socket on one dispatcher thread that polls an eventfd for shutdown,
 * the listening socket and the stop-signal descriptor. Clients are served one at a time:
 * credentials are checked, one request line is read, the control handler decides, and one reply
 * line goes back. The constructor starts the thread only once the listener and the eventfd exist;
 * the destructor writes the eventfd, joins the thread and then removes the socket.
 */
#include "platform/service/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/service/control_protocol.h"
#include "platform/service/service_messages.h"
#include "platform/service/unix_socket.h"
#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

// A client that connects and says nothing must not hold the dispatcher.
constexpr int kRequestSeconds = 5;

}  // namespace

ControlServer::ControlServer(const std::filesystem::path& socket, uid_t owner, int signal_fd, Handlers handlers)
    : socket_(socket), owner_(owner), signal_fd_(signal_fd), handlers_(std::move(handlers)),
      listener_(ListenUnix(socket)), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (!wake_.valid()) throw std::runtime_error("Cannot create the dispatcher's wake-up: " + sys::SystemErrorText(errno));
  // Started last, so that Run sees every member already initialised.
  thread_ = std::thread([this] { Run(); });
}

ControlServer::~ControlServer() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  ::unlink(socket_.c_str());
}

void ControlServer::Run() {
  pollfd fds[] = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
  for (;;) {
    // A timeout of -1 waits without limit; a signal that interrupts poll only restarts the wait.
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "The service's dispatcher cannot wait");
    }
    // Checked first, so shutdown wins even when a client or a signal is also pending.
    if (fds[0].revents) return;
    if (fds[2].revents & POLLIN) {
      char buffer[64];
      // Reads until read returns 0 or fails, so bytes from several signals that arrive together
      // lead to one stop_signal call.
      while (::read(signal_fd_, buffer, sizeof buffer) > 0) {
      }
      handlers_.stop_signal();
    }
    if (fds[1].revents & POLLIN) {
      // A failed accept is skipped and the loop goes on waiting.
      const sys::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.valid()) Serve(client.get());
    }
  }
}

void ControlServer::Serve(int client) {
  try {
    WriteLine(client, Answer(client));
  } catch (const std::runtime_error&) {
    // The client went away or sent nonsense too slowly; it gets no answer.
  }
}

std::string ControlServer::Answer(int client) {
  const std::string refused = kReplyErrorPrefix;
  // Root too: it manages a service that runs as its own user (the package's).
  const uid_t peer = PeerUid(client);
  // Checked before anything is read, so a refused client gets its answer without its request being
  // read.
  if (peer != owner_ && peer != 0) return refused + msg::kAccessDenied;
  // Bounds how long a silent client can hold the dispatcher while its line is read.
  SetReceiveTimeout(client, kRequestSeconds);
  const std::string request = ReadLine(client, kControlLineLimit);
  const std::optional<Control> control = ParseControl(request);
  if (!control) return refused + "Unknown control \"" + request + "\".";
  const std::optional<std::string> reason = handlers_.control(*control);
  // For example, Continue refused with "Not paused." is answered "ERROR Not paused.".
  return reason ? refused + *reason : std::string(kReplyOk);
}

}  // namespace qx::svc
