// One activation of the server: the listening thread and the threads of the
// connections it accepted.
//
// The threads share the listener through shared_ptr, so a thread that stops
// the server from inside an event (and is therefore left running) never
// touches freed state: the last of them to finish frees it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/unique_fd.h"
#include "platform/telnet/session.h"
#include "platform/telnet/socket_connection.h"
#include "platform/telnet/telnet_server.h"

namespace qx::telnet {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Opens the port and starts listening; throws std::runtime_error when the
  // port cannot be opened.
  static std::shared_ptr<Listener> Start(const std::string& address, std::uint16_t port,
                                         std::shared_ptr<const ServerEvents> events, LoginSettings login);

  Listener(std::vector<sys::UniqueFd> sockets, std::shared_ptr<const ServerEvents> events, LoginSettings login);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops listening, closes every connection and joins every thread but the
  // calling one, which is left to end on its own.
  void Stop();

 private:
  struct Client {
    std::shared_ptr<SocketConnection> connection;
    std::thread thread;
    bool finished = false;
  };

  void Listen();
  void ListenOnce(std::vector<pollfd>& polled);
  void Accept(int listening_socket);
  void StartClient(sys::UniqueFd socket);
  void Serve(std::uint64_t id, SocketConnection& connection);
  void JoinFinishedClients();
  void ReportListenError(const std::exception& error);
  // Keeps a persistent accept error from turning the loop into a busy one.
  void PauseAfterError();
  void Wake();
  void DrainWake();
  bool Stopping();

  const std::shared_ptr<const ServerEvents> events_;
  const LoginSettings login_;
  std::vector<sys::UniqueFd> sockets_;  // the listening thread's alone
  sys::UniqueFd wake_;                  // eventfd: stop, or a client finished
  std::thread listening_thread_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Client> clients_;
};

}  // namespace qx::telnet
