#include "platform/telnet/seven_bit.h"

#include "platform/text/text.h"

namespace qx::telnet {
namespace {

bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string SevenBitText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // A character beyond the BMP is a surrogate pair: its low half adds nothing.
  for (const char16_t unit : text::Utf8ToUtf16(utf8)) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (!IsLowSurrogate(unit)) {
      out += '?';
    }
  }
  return out;
}

}  // namespace qx::telnet
