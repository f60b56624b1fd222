// A connection on an accepted TCP socket, used by its own thread. Disconnect
// may also come from another thread (the server shutting down): it only
// shuts the socket down, so blocked reads and writes return, and the
// descriptor stays valid until the connection is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/unique_fd.h"
#include "platform/telnet/telnet_commands.h"
#include "platform/telnet/telnet_server.h"

namespace qx::telnet {

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(sys::UniqueFd socket);

  void Write(std::string_view text) override;
  void WriteLn(std::string_view text = {}) override;
  std::string ReadLn() override;
  std::string ReadPassword() override;
  void Disconnect() override;
  bool Connected() const override { return open_; }
  std::string PeerAddress() const override { return peer_; }
  void Pause(std::chrono::milliseconds time) override;

 private:
  std::string ReadLine(bool masked);
  // Waits for more text; answers Telnet commands on the way.
  void Receive();
  void Send(std::string_view bytes);
  [[noreturn]] void Fail(int error, const char* doing);

  sys::UniqueFd socket_;
  const std::string peer_;
  std::atomic<bool> open_{true};
  std::mutex pause_mutex_;
  std::condition_variable closed_;  // ends a pause
  TelnetCommandFilter commands_;
  std::string pending_;  // received text not yet read
};

}  // namespace qx::telnet
