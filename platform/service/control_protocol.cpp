/*
 * Maps each control to its name on the wire and back through one table of four pairs, so both
 * directions always agree; both lookups scan it in order.
 */
#include "platform/service/control_protocol.h"

#include <array>
#include <utility>

namespace qx::svc {
namespace {

constexpr std::array<std::pair<Control, std::string_view>, 4> kNames = {{
    {Control::Stop, "stop"},
    {Control::Pause, "pause"},
    {Control::Continue, "continue"},
    {Control::Shutdown, "shutdown"},
}};

}  // namespace

std::string_view ControlName(Control control) {
  for (const auto& [value, name] : kNames) {
    if (value == control) return name;
  }
  // A value missing from the table gives an empty name; ParseControl needs an exact,
  // case-sensitive match.
  return {};
}

std::optional<Control> ParseControl(std::string_view name) {
  for (const auto& [value, known] : kNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace qx::svc
