// A Telnet server for a line-based console: it listens on the loopback
// addresses (IPv4 and IPv6) or on an address it is given, runs one thread
// per connection, logs the user in through its authentication event and
// then calls its execute event again and again until the connection closes.
// A refused login is reported and answered only after a pause, so that
// guessing is slow.
//
// Text is 7-bit both ways: a character outside ASCII is sent, and read, as
// "?". Option negotiation is refused (every DO is answered WONT, every WILL
// DONT) and Telnet command sequences never reach the text.
#pragma once

#include <chrono>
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
  // The client's address, as text ("192.0.2.7", "2001:db8::7").
  virtual std::string PeerAddress() const = 0;
  // Waits for the time given, or less when the connection is closed meanwhile.
  virtual void Pause(std::chrono::milliseconds time) = 0;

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
  // A login the authentication event refused, with the user name tried
  // (optional). Runs on the connection's thread, before the pause.
  std::function<void(Connection&, const std::string& username)> login_failed;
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
  // The pause after each refused login, before "Invalid Login.".
  std::chrono::milliseconds FailedLoginPause{1000};

  std::uint16_t Port() const;
  // Takes effect at the next activation.
  void SetPort(std::uint16_t port);
  // The numeric address to listen on ("0.0.0.0": every IPv4 address, "::":
  // every address); empty, the default, is the loopback addresses 127.0.0.1
  // and ::1. Takes effect at the next activation.
  std::string Address() const;
  void SetAddress(std::string address);

  bool Active() const;
  // Activating opens the port on the address and starts listening; it
  // throws std::runtime_error with the system's reason when the port cannot
  // be opened or the address is not one (nothing is left listening then). Deactivating stops
  // listening, closes every open connection and waits for their threads,
  // apart from the calling thread when a connection's own thread asks.
  void SetActive(bool active);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::telnet
