/*
 * Runs the service module's create and destroy hooks. Creation is queued onto the main loop;
 * destruction runs directly, and a ServiceDestroy exception is reported before the module is
 * freed.
 */
#include "platform/service/module_events.h"

#include <exception>

#include "platform/mainloop/mainloop.h"
#include "platform/service/framework_log.h"

namespace qx::svc {

void PostServiceCreate(Service& module) {
  ml::PostToMainThread([&module] { module.ServiceCreate(); });
}

void DestroyModule(std::unique_ptr<Service> module, std::string_view program_source) {
  try {
    module->ServiceDestroy();
  } catch (const std::exception& error) {
    ReportError(program_source, error.what());
  }
  module.reset();
}

}  // namespace qx::svc
