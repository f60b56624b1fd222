// A Telnet server for a line-based console: it listens on all local
// addresses (IPv4 and IPv6), runs one thread per connection, logs the user
// in through its authentication event and then calls its execute event
// again and again until the connection closes.
//
// Text is 7-bit both ways: a character outside ASCII is sent, and read, as
// "?". Option negotiation is refused (every DO is answered WONT, every WILL
// DONT) and Telnet command sequences never reach the text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::telnet {

// The client closed (or reset) the connection, or it was disconnected here:
// "Connection Closed Gracefully.".
class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed() : std::runtime_error("Connection Closed Gracefully.") {}
};

// One client's connection, used on its own thread only.
class Connection {
 public:
  virtual ~Connection() = default;

  // Writes text as it is (no line end).
  virtual void Write(std::string_view text) = 0;
  // Writes text and a line end (CR LF).
  virtual void WriteLn(std::string_view text = {}) = 0;
  // Reads a line as the operator types it: characters are echoed,
  // backspace removes the last one (echoed as BS SP BS), a tab becomes
  // blanks up to the next multiple of 8 columns, CR, ESC and NUL are
  // dropped, LF ends the line and is answered with a line end. A line keeps
  // at most kMaxLine characters; more are dropped. Throws ConnectionClosed.
  virtual std::string ReadLn() = 0;
  // The same, echoing "*" for every character kept.
  virtual std::string ReadPassword() = 0;
  // Closes the connection; the server stops calling execute for it.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;

  static constexpr std::size_t kMaxLine = 4096;
};

struct ServerEvents {
  // True to let the user in. Runs on the connection's thread and may write
  // to the connection (a welcome).
  std::function<bool(Connection&, const std::string& username, const std::string& password)> authentication;
  // One round of the console, called while the connection stays open after
  // a successful login.
  std::function<void(Connection&)> execute;
  // An error on a connection that no event caught; the connection is then
  // closed. A client that simply went away (ConnectionClosed) is not one.
  // Must not throw.
  std::function<void(Connection&, const std::exception&)> exception;
  // An error of the listening thread (it goes on listening). Must not throw.
  std::function<void(const std::exception&)> listen_exception;
};

class TelnetServer {
 public:
  static constexpr std::uint16_t kDefaultPort = 23;

  // authentication and execute are required (std::invalid_argument).
  explicit TelnetServer(ServerEvents events);
  // Deactivates.
  ~TelnetServer();
  TelnetServer(const TelnetServer&) = delete;
  TelnetServer& operator=(const TelnetServer&) = delete;

  // Written as a line, then an empty line, when a client connects.
  // Like LoginAttempts, taken over at activation.
  std::string LoginMessage;
  // Refused logins before "Allowed login attempts exceeded, good bye.".
  int LoginAttempts = 3;

  std::uint16_t Port() const;
  // Takes effect at the next activation.
  void SetPort(std::uint16_t port);

  bool Active() const;
  // Activating opens the port on every local address and starts listening;
  // it throws std::runtime_error with the system's reason when the port
  // cannot be opened (nothing is left listening then). Deactivating stops
  // listening, closes every open connection and waits for their threads,
  // apart from the calling thread when a connection's own thread asks.
  void SetActive(bool active);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::telnet
