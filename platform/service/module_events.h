// The service module's creation and destruction events, which run on the
// main thread in every mode of the program.
#pragma once

#include <memory>
#include <string_view>

#include "platform/service/service_app.h"

namespace qx::svc {

// Queues ServiceCreate as work of the main thread's message loop, so that it
// runs there as the loop's first item. An error it raises goes to the loop's
// unhandled-error handler, and the work queued after it still runs.
void PostServiceCreate(Service& module);

// ServiceDestroy, then the module's destruction, on the calling (main)
// thread once the loop has ended. An error from ServiceDestroy is written
// under program_source like any unhandled main-thread error.
void DestroyModule(std::unique_ptr<Service> module, std::string_view program_source);

}  // namespace qx::svc
