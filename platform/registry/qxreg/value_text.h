// Typed value data as operators see and type it: the DATA column of
// "qxreg query" and the /t and /d arguments of "qxreg add".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace qx::qxreg {

std::string TypeName(uint32_t type);
// Only the types "qxreg add" can write. Throws std::invalid_argument.
reg::ValueType ParseTypeName(std::string_view name);

// Strings up to their first zero, numbers as 0x-hex, MULTI_SZ joined by
// "\0", everything else as hex pairs.
std::string DisplayData(uint32_t type, const std::vector<uint8_t>& data);

// Numbers in decimal or 0x-hex, binary data as hex digits, MULTI_SZ split on
// the separator. Throws std::invalid_argument naming what is wrong.
std::vector<uint8_t> ParseData(reg::ValueType type, std::string_view text, std::string_view separator);

// The UTF-16 units of REG_SZ-like data; an odd last byte is left out.
std::u16string Utf16Units(const std::vector<uint8_t>& data);

// The text when the data is exactly what storing that text gives (UTF-16,
// one terminating zero, nothing else), so text and bytes are interchangeable.
std::optional<std::string> ExactText(const std::vector<uint8_t>& data);

}  // namespace qx::qxreg
