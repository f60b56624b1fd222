// The control channel's one exchange: the client sends the control's name
// on one line ("stop", "pause", "continue", "shutdown"); the service answers
// "OK" or "ERROR " followed by the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/service/service_control.h"

namespace qx::svc {

inline constexpr std::size_t kControlLineLimit = 256;
inline constexpr char kReplyOk[] = "OK";
inline constexpr char kReplyErrorPrefix[] = "ERROR ";

std::string_view ControlName(Control control);
std::optional<Control> ParseControl(std::string_view name);

}  // namespace qx::svc
