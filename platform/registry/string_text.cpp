/*
 * Pairs the bytes low-then-high into UTF-16 units, stops at a zero unit or the last whole pair,
 * and converts the units to UTF-8.
 */
#include "platform/registry/string_text.h"

#include "platform/text/text.h"

namespace qx::reg {

std::string StringText(const std::uint8_t* data, std::size_t size) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    wide += unit;
  }
  return text::Utf16ToUtf8(wide);
}

}  // namespace qx::reg
