// The IChannel of an instance that lives in a pooled surrogate process.
#pragma once

#include <memory>
#include <string>

#include "platform/com/channel.h"
#include "platform/com/surrogate_process.h"

namespace qx::com {

// Creates the instance of clsid in a surrogate of spec. Throws ComError:
// kSurrogateFailed when no surrogate runs or it ends while creating,
// kEntryPointFailed when the library refuses the class.
IChannel* CreateSurrogateInstance(const SurrogateSpec& spec, const std::string& clsid);

}  // namespace qx::com
