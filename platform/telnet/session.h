// One client's time on the server: the login dialogue, then the console's
// execute event until the connection closes.
#pragma once

#include <chrono>
#include <string>

#include "platform/telnet/telnet_server.h"

namespace qx::telnet {

struct LoginSettings {
  std::string message;
  int attempts = 3;
  std::chrono::milliseconds failed_login_pause{1000};
};

// Returns once the client is done with; errors that no event caught go to
// the exception event. Leaves the connection disconnected.
void RunSession(Connection& connection, const ServerEvents& events, const LoginSettings& login);

}  // namespace qx::telnet
