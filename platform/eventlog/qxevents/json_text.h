// JSON string literals for qxevents --json.
#pragma once

#include <string>
#include <string_view>

namespace qx::qxevents {

// The text as a quoted JSON string: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD, so every
// line parses whatever a program logged.
std::string JsonString(std::string_view text);

}  // namespace qx::qxevents
