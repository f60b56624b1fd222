/*
 * Expands a message-table text in one pass, copying plain bytes and replacing each percent
 * sequence with an insertion string, an escaped character, or the sequence itself.
 */
#include "platform/eventlog/message_text.h"

namespace qx::evt {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The character an escape stands for; 0 when the escape is not one.
char EscapedCharacter(char code) {
  switch (code) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '%':
    case '.':
    case '!':
    case ' ':
      return code;
    default:
      return 0;
  }
}

}  // namespace

std::string ExpandMessage(std::string_view text, const std::vector<std::string>& strings) {
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // A % at the very end of the text is copied as it is.
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i++];
      continue;
    }
    const char code = text[i + 1];
    // %0 drops the rest of the text, trailing characters included.
    if (code == '0') return out;
    if (IsDigit(code)) {
      // Two digits at most: "%100" is the tenth string and a "0".
      const size_t digits = i + 2 < text.size() && IsDigit(text[i + 2]) ? 2 : 1;
      const size_t number = digits == 2 ? (code - '0') * 10 + (text[i + 2] - '0') : code - '0';
      // number is at least 1, because a leading 0 returned above, so strings[number - 1] is in
      // range whenever number <= size. With one string, %2 is copied verbatim.
      out += number <= strings.size() ? std::string_view(strings[number - 1]) : text.substr(i, 1 + digits);
      i += 1 + digits;
    } else if (const char c = EscapedCharacter(code)) {
      out += c;
      i += 2;
    } else {
      // An unknown escape such as %q keeps both characters.
      out += text.substr(i, 2);
      i += 2;
    }
  }
  return out;
}

}  // namespace qx::evt
