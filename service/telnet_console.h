// The operator console: the Telnet server, its login, screens and commands.
// Every event runs on its connection's own thread; what touches the watchers
// goes to the main thread, in the watchers' turn.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "platform/telnet/telnet_server.h"

namespace qx {

class TVestrandThumbwell;

inline constexpr const char* kTelnetLoginMessage = "Vestrand Thumbwell Telnet Server";

class TelnetConsole {
 public:
  explicit TelnetConsole(TVestrandThumbwell& module);

  // Listens on the configured port (and address); a failure is logged and
  // the service runs without a console.
  void Start();
  // Stops listening and ends every connection.
  void Deactivate();

  // The server's events.
  bool Authentication(telnet::Connection& AContext, const std::string& AUsername, const std::string& APassword);
  void Execute(telnet::Connection& AContext);
  void LoginFailed(telnet::Connection& AContext, const std::string& AUsername);
  void ConnectionException(telnet::Connection& AContext, const std::exception& AException);
  void ListenException(const std::exception& AException);

 private:
  // Screen "1" is the start screen with the settings, "2" the monitored folders.
  void ShowScreen(telnet::Connection& AContext, const std::string& code);
  telnet::ServerEvents Events();
  void Reread(telnet::Connection& AContext);
  void Toggle(telnet::Connection& AContext);
  void Refresh(telnet::Connection& AContext);

  TVestrandThumbwell& module_;
  // The name of the last login, as typed; set by any connection's thread.
  std::mutex last_username_lock_;
  std::string last_username_;
  // Last, so that it goes first: no connection outlives the console.
  telnet::TelnetServer server_;
};

}  // namespace qx
