/*
 * Turns any byte string into a quoted JSON string literal. The text is first converted to UTF-16
 * and back, so only what those converters keep reaches the output. AppendEscaped then writes each
 * byte, escaped where JSON needs it, between two quotes.
 */
#include "platform/eventlog/qxevents/json_text.h"

#include <cstdio>

#include "platform/text/text.h"

namespace qx::qxevents {
namespace {

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // The cast to unsigned char keeps bytes 0x80 and above, the parts of multibyte UTF-8 characters,
  // out of this branch; as a signed char they would be negative and pass the test.
  if (static_cast<unsigned char>(c) < 0x20) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
    out += code;
  } else {
    out += c;
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  // The round trip through UTF-16 comes before escaping, so escaping works on the converted bytes.
  const std::string valid = text::Utf16ToUtf8(text::Utf8ToUtf16(text));
  std::string out = "\"";
  for (char c : valid) AppendEscaped(out, c);
  out += '"';
  return out;
}

}  // namespace qx::qxevents
