/*
 * Parses a 32-bit integer from text, returning the fallback for anything that is not a whole
 * number. Leading spaces and one sign are taken first, then an optional "$" or "0x" prefix chooses
 * base 16; std::from_chars must then consume every remaining character.
 */
#include "common/int_text.h"

#include <charconv>
#include <cstdint>

namespace qx {

int StrToIntDef(std::string_view text, int fallback) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // No digits, or a second sign such as "--5" or "$-1", gives the fallback.
  if (text.empty() || text.front() == '+' || text.front() == '-') return fallback;

  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;

  if (base == 16) {
    // Hexadecimal spells the 32 bits: $FFFFFFFF is -1.
    if (magnitude > UINT32_MAX) return fallback;
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    // A sign flips the 32-bit value: "-$FFFFFFFF" reads bits as -1 and returns 1.
    return negative ? static_cast<int>(-static_cast<int64_t>(bits)) : bits;
  }
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // The limits are asymmetric: "-2147483648" gives INT32_MIN while "2147483648" gives the
  // fallback.
  if (magnitude > static_cast<uint64_t>(INT32_MAX) + 1 || value > INT32_MAX || value < INT32_MIN) return fallback;
  return static_cast<int>(value);
}

}  // namespace qx
