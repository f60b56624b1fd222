/*
 * Keeps the server's settings under a mutex and owns the Listener of its current activation.
 * SetActive(true) starts a listener with the address, port and login settings of that moment;
 * SetActive(false) takes the listener out under the lock and stops it after releasing it. The
 * destructor deactivates.
 */
#include "platform/telnet/telnet_server.h"

#include <mutex>
#include <utility>

#include "platform/telnet/listener.h"

namespace qx::telnet {

struct TelnetServer::Impl {
  std::shared_ptr<const ServerEvents> events;
  mutable std::mutex mutex;
  std::uint16_t port = kDefaultPort;
  std::string address;
  // Null while inactive; Active tests only this.
  std::shared_ptr<Listener> listener;  // set while active
};

TelnetServer::TelnetServer(ServerEvents events) : impl_(std::make_unique<Impl>()) {
  // Both are checked here so the sessions can call them without testing.
  if (!events.authentication || !events.execute) {
    throw std::invalid_argument("A Telnet server needs its authentication and execute events");
  }
  // Shared, so a listener and its threads keep the events alive after deactivation.
  impl_->events = std::make_shared<const ServerEvents>(std::move(events));
}

TelnetServer::~TelnetServer() { SetActive(false); }

std::uint16_t TelnetServer::Port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

void TelnetServer::SetPort(std::uint16_t port) {
  std::lock_guard lock(impl_->mutex);
  impl_->port = port;
}

std::string TelnetServer::Address() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->address;
}

void TelnetServer::SetAddress(std::string address) {
  std::lock_guard lock(impl_->mutex);
  impl_->address = std::move(address);
}

bool TelnetServer::Active() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->listener != nullptr;
}

void TelnetServer::SetActive(bool active) {
  std::shared_ptr<Listener> stopping;
  {
    std::lock_guard lock(impl_->mutex);
    // Activating an active server or deactivating an inactive one does nothing.
    if (active == (impl_->listener != nullptr)) return;
    if (active) {
      // When Start throws, listener stays null and the server inactive.
      impl_->listener = Listener::Start(impl_->address, impl_->port, impl_->events,
                                        {LoginMessage, LoginAttempts, FailedLoginPause});
      return;
    }
    stopping = std::move(impl_->listener);
  }
  // Outside the lock: a connection thread being joined may itself be
  // asking whether the server is active.
  stopping->Stop();
}

}  // namespace qx::telnet
