// Run mode: the service runs in this process until it is stopped, whether
// the manager started it (detached) or an operator did from a terminal.
#pragma once

#include <memory>
#include <string>

#include "platform/service/service_app.h"

namespace qx::svc {

// Takes the service's lock (a second instance is refused with ServiceError),
// publishes START_PENDING, listens for controls and stop signals, runs
// ServiceCreate and the message loop on this thread and ServiceStart on the
// service thread. Once stopped, ServiceDestroy runs here, STOPPED is
// published and the lock released. Returns 0, or 1 when the start failed.
// Throws std::runtime_error when the service cannot be set up.
int RunService(std::unique_ptr<Service> module, const std::string& program_source);

}  // namespace qx::svc
