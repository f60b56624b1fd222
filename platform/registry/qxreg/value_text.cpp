/*
 * Converts value data between stored bytes and the text operators see or type: DisplayData renders
 * bytes by type, ParseData turns typed text into bytes, and TypeName and ParseTypeName map type
 * numbers to REG_ names. String data is UTF-16LE in bytes and UTF-8 in text; Utf16Units and
 * Utf16Bytes move between the two layouts, and ExactText tells whether string bytes can be
 * replaced by their text without loss. DWORD and QWORD numbers are stored little-endian in exactly
 * four or eight bytes.
 */
#include "platform/registry/qxreg/value_text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/registry/string_text.h"
#include "platform/text/text.h"

namespace qx::qxreg {
namespace {

// The seven types that have names; ParseTypeName accepts only these, and TypeName gives any other
// number the REG_UNKNOWN(0x...) form.
constexpr std::pair<uint32_t, std::string_view> kTypeNames[] = {
    {reg::kRegNone, "REG_NONE"},         {reg::kRegSz, "REG_SZ"},       {reg::kRegExpandSz, "REG_EXPAND_SZ"},
    {reg::kRegBinary, "REG_BINARY"},     {reg::kRegDword, "REG_DWORD"}, {reg::kRegMultiSz, "REG_MULTI_SZ"},
    {reg::kRegQword, "REG_QWORD"},
};

// to_chars in base 16 writes lowercase digits with no leading zeros, and 16 characters hold any
// uint64_t: 0x913 gives "913", 0 gives "0".
std::string LowerHex(uint64_t number) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number, 16).ptr;
  return std::string(digits, end);
}

// Two uppercase digits per byte with no separators: {0x01, 0xab} gives "01AB"; empty data gives
// "".
std::string HexPairs(const std::vector<uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Walks from the last byte to the first so byte 0 ends up lowest: {0x13, 0x09, 0, 0} gives 0x913.
// DisplayData passes only 4 or 8 bytes, so no bits shift out.
uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t number = 0;
  for (size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];
  return number;
}

// Writes the low byte first into exactly size bytes; ParseNumber has already bounded the number to
// what those bytes hold.
std::vector<uint8_t> LittleEndianBytes(uint64_t number, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(number);
    number >>= 8;
  }
  return bytes;
}

// The strings of MULTI_SZ data, up to the empty string that ends the list.
std::vector<std::u16string> MultiStrings(const std::vector<uint8_t>& data) {
  const std::u16string units = Utf16Units(data);
  std::vector<std::u16string> strings;
  // A final run with no terminator still counts as a string, but an empty string (a leading zero,
  // or two zeros in a row) ends the list and what follows is not shown: units a,0,b,c,0,0 give "a"
  // and "bc".
  for (size_t start = 0; start < units.size();) {
    const size_t end = std::min(units.find(u'\0', start), units.size());
    if (end == start) break;
    strings.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

// Joins with the two literal characters backslash and zero, the separator the callers in this
// document's tests pass to ParseData, so "a\0bc" reads back to the same bytes.
std::string JoinedStrings(const std::vector<uint8_t>& data) {
  std::string out;
  for (const auto& string : MultiStrings(data)) {
    if (!out.empty()) out += "\\0";
    out += text::Utf16ToUtf8(string);
  }
  return out;
}

// The inverse of Utf16Units: each unit low byte first, two bytes per unit.
std::vector<uint8_t> Utf16Bytes(std::u16string_view units) {
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// Only digits, with an optional 0x or 0X prefix: from_chars rejects signs and leading spaces, the
// end check rejects trailing text, a value beyond 64 bits reports an error, and number > max
// catches DWORD values above 32 bits. "0x" leaves no digits and fails; "0X913" is read in base 16
// as 2323.
uint64_t ParseNumber(std::string_view text, uint64_t max, std::string_view type) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::string_view digits = hex ? text.substr(2) : text;
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, hex ? 16 : 10);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || number > max) {
    throw std::invalid_argument("Invalid " + std::string(type) + " data \"" + std::string(text) +
                                "\": a decimal or 0x-hex number from 0 to " + std::to_string(max) + " is needed.");
  }
  return number;
}

// Each pair is parsed on its own, in either letter case, so "0x01" fails at its first pair "0x"
// and an odd length fails before any parsing. Empty text gives empty data, which is how an empty
// REG_NONE or REG_BINARY is typed.
std::vector<uint8_t> ParseHexDigits(std::string_view text) {
  const auto fail = [&] {
    throw std::invalid_argument("Invalid binary data \"" + std::string(text) +
                                "\": an even number of hex digits is needed.");
  };
  if (text.size() % 2) fail();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (error != std::errc() || end != text.data() + i + 2) fail();
    bytes.push_back(byte);
  }
  return bytes;
}

// Each piece becomes UTF-16 followed by its own zero, and one more zero ends the list: "a,b" with
// "," gives a 0 0 0 b 0 0 0 0 0. Empty text skips the loop and gives only the list end {0, 0}. A
// leading, doubled or trailing separator would make an empty piece, which reads back as the end of
// the list, so it is refused.
std::vector<uint8_t> ParseMultiString(std::string_view text, std::string_view separator) {
  if (separator.empty()) throw std::invalid_argument("The separator of REG_MULTI_SZ data must not be empty.");
  std::u16string units;
  for (size_t start = 0; !text.empty();) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end == start) {
      throw std::invalid_argument("Invalid REG_MULTI_SZ data \"" + std::string(text) +
                                  "\": an empty string would end the list early.");
    }
    units += text::Utf8ToUtf16(text.substr(start, end - start));
    units += u'\0';
    if (end == text.size()) break;
    start = end + separator.size();
  }
  units += u'\0';
  return Utf16Bytes(units);
}

}  // namespace

std::string TypeName(uint32_t type) {
  for (const auto& [number, name] : kTypeNames) {
    if (number == type) return std::string(name);
  }
  return "REG_UNKNOWN(0x" + LowerHex(type) + ")";
}

// SameText makes the match ignore letter case, so "reg_expand_sz" is accepted.
reg::ValueType ParseTypeName(std::string_view name) {
  for (const auto& [number, known] : kTypeNames) {
    if (text::SameText(name, known)) return static_cast<reg::ValueType>(number);
  }
  throw std::invalid_argument("Unknown type \"" + std::string(name) +
                              "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or "
                              "REG_NONE.");
}

// Strings go through StringText; MULTI_SZ is joined by JoinedStrings. DWORD and QWORD show as
// 0x-hex only when the size matches, otherwise they break out to hex pairs like any other type: a
// three-byte DWORD {1,2,3} shows as "010203".
std::string DisplayData(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case reg::kRegSz:
    case reg::kRegExpandSz:
      return reg::StringText(data);
    case reg::kRegMultiSz:
      return JoinedStrings(data);
    case reg::kRegDword:
      if (data.size() == 4) return "0x" + LowerHex(LittleEndian(data));
      break;
    case reg::kRegQword:
      if (data.size() == 8) return "0x" + LowerHex(LittleEndian(data));
      break;
  }
  return HexPairs(data);
}

// DWORD text is bounded to 32 bits and then written as four bytes; REG_BINARY and REG_NONE are
// both read as hex digits. Any other type reaches the throw after the switch.
std::vector<uint8_t> ParseData(reg::ValueType type, std::string_view text, std::string_view separator) {
  switch (type) {
    case reg::kRegSz:
    case reg::kRegExpandSz:
      return reg::StringData(text);
    case reg::kRegMultiSz:
      return ParseMultiString(text, separator);
    case reg::kRegDword:
      return LittleEndianBytes(ParseNumber(text, std::numeric_limits<uint32_t>::max(), "REG_DWORD"), 4);
    case reg::kRegQword:
      return LittleEndianBytes(ParseNumber(text, std::numeric_limits<uint64_t>::max(), "REG_QWORD"), 8);
    case reg::kRegBinary:
    case reg::kRegNone:
      return ParseHexDigits(text);
  }
  throw std::invalid_argument("Values of type " + TypeName(type) + " cannot be written here.");
}

// The division rounds down, which drops an odd last byte; each unit is built low byte first.
std::u16string Utf16Units(const std::vector<uint8_t>& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return units;
}

// Needs at least one whole unit, a zero last unit and no other zero, and text whose UTF-16 form
// gives back the same units: {'h',0,'i',0,0,0} gives "hi", while a second zero or a missing
// terminator gives nullopt.
std::optional<std::string> ExactText(const std::vector<uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string units = Utf16Units(data);
  if (units.back() != u'\0') return std::nullopt;
  units.pop_back();
  if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
  std::string text = text::Utf16ToUtf8(units);
  // Lone surrogates do not survive the trip through UTF-8.
  if (text::Utf8ToUtf16(text) != units) return std::nullopt;
  return text;
}

}  // namespace qx::qxreg
