/*
 * Runs the accept loop of one server activation and the threads of the clients it accepts. Start
 * opens the sockets and runs Listen on its own thread, which polls every listening socket plus an
 * eventfd; input on a socket is accepted, and the eventfd fires either for a stop or because a
 * client thread has finished. Each client thread runs its session in Serve, then marks itself
 * finished and wakes the loop, which joins it. Stop sets stopping_, wakes and joins the loop, then
 * takes over every client, disconnects them and joins their threads; mutex_ guards stopping_,
 * next_id_ and clients_.
 */
#include "platform/telnet/listener.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/system/system_info.h"
#include "platform/telnet/listening_sockets.h"

namespace qx::telnet {
namespace {

// One second between a failed loop round and the next; a wake-up cuts it short.
constexpr int kErrorPauseMs = 1000;

// Reads errno here, so it must be called right after the failing system call.
[[noreturn]] void FailWith(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + sys::SystemErrorText(errno));
}

}  // namespace

std::shared_ptr<Listener> Listener::Start(const std::string& address, std::uint16_t port,
                                          std::shared_ptr<const ServerEvents> events, LoginSettings login) {
  auto listener =
      std::make_shared<Listener>(OpenListeningSockets(address, port), std::move(events), std::move(login));
  // The thread's own copy of the pointer keeps the listener alive while Listen runs, whoever else
  // lets go of it.
  listener->listening_thread_ = std::thread([listener] { listener->Listen(); });
  return listener;
}

Listener::Listener(std::vector<sys::UniqueFd> sockets, std::shared_ptr<const ServerEvents> events,
                   LoginSettings login)
    : events_(std::move(events)),
      login_(std::move(login)),
      sockets_(std::move(sockets)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without the wake-up event the loop could neither be stopped nor told of finished clients, so
  // construction fails.
  if (!wake_.valid()) FailWith("Could not create the listener's wake-up event");
}

void Listener::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before waking so the loop, once woken, sees it.
    stopping_ = true;
  }
  Wake();
  const auto caller = std::this_thread::get_id();
  // A stop from inside listen_exception runs on the listening thread, which cannot join itself; it
  // leaves the loop once stopping_ is seen.
  if (listening_thread_.get_id() == caller) {
    listening_thread_.detach();
  } else {
    listening_thread_.join();
  }
  // Taking the whole map under the lock means a finishing Serve finds its id gone and leaves the
  // entry alone.
  std::map<std::uint64_t, Client> clients;
  {
    std::lock_guard lock(mutex_);
    clients.swap(clients_);
  }
  // Every connection is disconnected before any join, so no join waits on a client still blocked
  // reading.
  for (auto& [id, client] : clients) client.connection->Disconnect();
  for (auto& [id, client] : clients) {
    // A connection's own event stopped the server: its thread finds its
    // socket shut down and ends by itself.
    if (client.thread.get_id() == caller) {
      client.thread.detach();
    } else {
      client.thread.join();
    }
  }
}

void Listener::Listen() {
  std::vector<pollfd> polled;
  for (const auto& socket : sockets_) polled.push_back({socket.get(), POLLIN, 0});
  // The eventfd goes last: ListenOnce looks for it at back() and accepts only on the entries
  // before it.
  polled.push_back({wake_.get(), POLLIN, 0});
  while (!Stopping()) {
    try {
      ListenOnce(polled);
    } catch (const std::exception& error) {
      ReportListenError(error);
      PauseAfterError();
    }
  }
  // Free the port now, not when the last connection thread lets go of us.
  sockets_.clear();
}

void Listener::ListenOnce(std::vector<pollfd>& polled) {
  // No timeout: only a connection, an error or a wake-up returns.
  if (::poll(polled.data(), polled.size(), -1) < 0) {
    if (errno == EINTR) return;
    FailWith("Could not wait for connections");
  }
  if (polled.back().revents != 0) {
    DrainWake();
    JoinFinishedClients();
  }
  for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
    // A stop seen between poll and here accepts nothing more.
    if (polled[i].revents != 0 && !Stopping()) Accept(polled[i].fd);
  }
}

void Listener::Accept(int listening_socket) {
  sys::UniqueFd socket = AcceptClient(listening_socket);
  if (socket.valid()) StartClient(std::move(socket));
}

void Listener::StartClient(sys::UniqueFd socket) {
  auto connection = std::make_shared<SocketConnection>(std::move(socket));
  std::lock_guard lock(mutex_);
  // Checked under the lock Stop uses to take the map, so a client is either in what Stop takes or
  // never started.
  if (stopping_) return;
  const std::uint64_t id = next_id_++;
  Client& client = clients_[id];
  client.connection = connection;
  try {
    // The thread holds the listener through shared_from_this, so a detached thread still finds it
    // alive.
    client.thread = std::thread([self = shared_from_this(), id, connection] { self->Serve(id, *connection); });
  } catch (const std::system_error&) {
    // A failed thread leaves no threadless entry behind; the error reaches Listen, which reports
    // it and pauses.
    clients_.erase(id);
    throw;
  }
}

void Listener::Serve(std::uint64_t id, SocketConnection& connection) {
  RunSession(connection, *events_, login_);
  std::lock_guard lock(mutex_);
  const auto client = clients_.find(id);
  if (client == clients_.end()) return;  // Stop has taken it over
  // Marked and woken under the lock, so the listening thread joins it on its next round.
  client->second.finished = true;
  Wake();
}

void Listener::JoinFinishedClients() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto client = clients_.begin(); client != clients_.end();) {
      if (client->second.finished) {
        finished.push_back(std::move(client->second.thread));
        client = clients_.erase(client);
      } else {
        ++client;
      }
    }
  }
  // Joined outside the lock, so other client threads finishing meanwhile are not held up on
  // mutex_.
  for (auto& thread : finished) thread.join();
}

void Listener::ReportListenError(const std::exception& error) {
  if (events_->listen_exception) events_->listen_exception(error);
}

void Listener::PauseAfterError() {
  pollfd wake{wake_.get(), POLLIN, 0};
  ::poll(&wake, 1, kErrorPauseMs);
}

void Listener::Wake() {
  const std::uint64_t one = 1;
  // Only a counter at its maximum refuses, and then a wake-up is pending anyway.
  if (::write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN) FailWith("Could not wake the listener");
}

// Reading resets the eventfd counter to zero; EAGAIN means it already was zero.
void Listener::DrainWake() {
  std::uint64_t count = 0;
  if (::read(wake_.get(), &count, sizeof count) < 0 && errno != EAGAIN) FailWith("Could not read the listener's wake-up event");
}

bool Listener::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace qx::telnet
