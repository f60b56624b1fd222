// The client end of a running service's control socket.
#pragma once

#include <string_view>

#include "platform/service/service_control.h"

namespace qx::svc {

// Sends one control and waits for the answer. Throws ServiceError with the
// service's reason when it refuses, or with the manager's text when the
// socket cannot be reached.
void SendControl(std::string_view name, Control control);

}  // namespace qx::svc
