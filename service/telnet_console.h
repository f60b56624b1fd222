// The service's Telnet console: the server's events bound to the module.
#pragma once

#include "platform/telnet/telnet_server.h"

namespace qx {

class TVestrandThumbwell;

inline constexpr const char* kTelnetLoginMessage = "Vestrand Thumbwell Telnet Server";

telnet::ServerEvents ConsoleEvents(TVestrandThumbwell& module);

}  // namespace qx
