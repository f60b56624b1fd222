/*
 * Writes and reads the text of .reg files: FormatRegFile turns keys and values into the header,
 * [KEY] lines and name=data lines, and ParseRegFile turns such text back into the same RegFileKey
 * list. Reading first decodes the file into UTF-8 lines, from UTF-16LE with a byte order mark or
 * from UTF-8 with or without one, then checks the header and hands each later line to ParseLine.
 * Hex data may run on over several lines, so the line index is passed by reference and the value
 * parser moves it past the lines it consumes. Faults are std::invalid_argument, given a 1-based
 * line number by ParseRegFile.
 */
#include "platform/registry/qxreg/reg_file.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "platform/registry/qxreg/value_text.h"
#include "platform/text/text.h"

namespace qx::qxreg {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kContinuationIndent = "  ";
// Hex data wraps so that no line, its trailing '\' included, is wider.
constexpr size_t kMaxLineWidth = 80;

std::invalid_argument Fault(const std::string& reason) { return std::invalid_argument(reason); }

// ---- writing ----

bool FitsOnOneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// Escapes only '\' and '"', the two escapes Unquoted accepts back; a\b becomes "a\\b".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Eight characters hold any 32-bit number in hex; the result is zero-padded to width, so
// LowerHex(42, 8) gives 0000002a and width 0 adds no padding.
std::string LowerHex(uint32_t number, int width) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, number, 16).ptr;
  const std::string text(digits, end);
  return std::string(std::max<int>(0, width - static_cast<int>(text.size())), '0') + text;
}

std::string HexTag(uint32_t type) {
  // REG_BINARY is written as plain hex:, every other type with its number in hex, so type 16
  // becomes hex(10):.
  return type == reg::kRegBinary ? "hex:" : "hex(" + LowerHex(type, 0) + "):";
}

// Each byte is two digits and a comma, the last without one; a line breaks when the next piece
// plus the '\' would pass 80, unless it holds nothing past the indent. A continuation line thus
// takes 25 bytes: two spaces and 25 pieces make 77 characters, and a 26th would reach 81.
void AppendHexLines(std::string& out, std::string line, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    const std::string piece = LowerHex(data[i], 2) + (i + 1 < data.size() ? "," : "");
    if (line.size() + piece.size() + 1 > kMaxLineWidth && line.size() > kContinuationIndent.size()) {
      out += line + "\\\n";
      line = kContinuationIndent;
    }
    line += piece;
  }
  out += line + '\n';
}

void AppendValue(std::string& out, const RegFileValue& entry) {
  const reg::Value& value = entry.value;
  // A line break inside a name would end the line mid-name, so such a value cannot be written at
  // all.
  if (!FitsOnOneLine(value.name)) {
    throw Fault("The value name \"" + value.name + "\" contains a line break and cannot be written.");
  }
  const std::string lead = (value.name.empty() ? "@" : Quoted(value.name)) + '=';
  if (entry.remove) {
    out += lead + "-\n";
    return;
  }
  if (value.type == reg::kRegSz) {
    // REG_SZ goes out as quoted text only when ExactText gives text without line breaks; otherwise
    // it falls through to hex, which writes the bytes as they are.
    if (const auto text = ExactText(value.data); text && FitsOnOneLine(*text)) {
      out += lead + Quoted(*text) + '\n';
      return;
    }
  }
  if (value.type == reg::kRegDword && value.data.size() == 4) {
    // Bytes are read little-endian, so 2a 00 00 00 gives 0000002a; the top byte is widened to
    // uint32_t before the 24-bit shift because the promoted int could overflow.
    const uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | uint32_t{value.data[3]} << 24;
    out += lead + "dword:" + LowerHex(number, 8) + '\n';
    return;
  }
  // Any other type, and a DWORD not exactly four bytes long, is written as hex.
  AppendHexLines(out, lead + HexTag(value.type), value.data);
}

// ---- reading ----

std::string_view LeftTrimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view RightTrimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(kBlanks);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view Trimmed(std::string_view text) { return RightTrimmed(LeftTrimmed(text)); }

template <typename Char>
std::basic_string_view<Char> WithoutCarriageReturn(std::basic_string_view<Char> line) {
  if (!line.empty() && line.back() == Char('\r')) line.remove_suffix(1);
  return line;
}

std::string LineFault(size_t number, std::string_view reason) {
  return "line " + std::to_string(number) + ": " + std::string(reason);
}

std::vector<std::string> Utf16Lines(std::string_view bytes) {
  if (bytes.size() % 2 != 0) throw Fault("The UTF-16 file has an odd number of bytes.");
  const std::u16string units = Utf16Units(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  // The loop runs while start <= size, so text ending in a newline yields a final empty line and
  // an empty input yields one empty line.
  for (size_t start = 0; start <= units.size();) {
    const size_t end = std::min(units.find(u'\n', start), units.size());
    const auto line = WithoutCarriageReturn(std::u16string_view(units).substr(start, end - start));
    lines.push_back(text::Utf16ToUtf8(line));
    // A line must survive a trip back to UTF-16 unchanged; the fault names it by its count in
    // lines.
    if (text::Utf8ToUtf16(lines.back()) != line) throw Fault(LineFault(lines.size(), "malformed UTF-16 text."));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Utf8Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0; start <= bytes.size();) {
    const size_t end = std::min(bytes.find('\n', start), bytes.size());
    lines.emplace_back(WithoutCarriageReturn(bytes.substr(start, end - start)));
    // A line must come back unchanged from a trip through UTF-16; this is the UTF-8 validity test.
    if (text::Utf16ToUtf8(text::Utf8ToUtf16(lines.back())) != lines.back()) {
      throw Fault(LineFault(lines.size(), "the text is not valid UTF-8."));
    }
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> DecodedLines(std::string_view file) {
  // The UTF-16 little-endian mark is tested first; a UTF-8 mark is dropped, and text with no mark
  // is read as UTF-8.
  if (file.starts_with(kUtf16LeBom)) return Utf16Lines(file.substr(kUtf16LeBom.size()));
  if (file.starts_with(kUtf8Bom)) file.remove_prefix(kUtf8Bom.size());
  return Utf8Lines(file);
}

// Reads a quoted name or text at pos, leaving pos after the closing quote.
std::string Unquoted(std::string_view line, size_t& pos) {
  std::string text;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return text;
    }
    if (c == '\\') {
      if (++pos == line.size() || (line[pos] != '\\' && line[pos] != '"')) {
        throw Fault("only \\\\ and \\\" may follow a backslash inside quotes.");
      }
      c = line[pos];
    }
    text += c;
  }
  throw Fault("the closing quote is missing.");
}

uint32_t HexNumber(std::string_view digits, std::string_view what) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
  // At most 8 digits are allowed, which also refuses zero-padded forms such as 000000001; the end
  // test refuses trailing characters, so 1g fails.
  if (digits.empty() || digits.size() > 8 || error != std::errc() || end != digits.data() + digits.size()) {
    throw Fault("\"" + std::string(digits) + "\" is not a valid " + std::string(what) + ".");
  }
  return number;
}

std::vector<uint8_t> HexBytes(std::string_view list) {
  list = Trimmed(list);
  // One trailing comma is allowed, as FormatRegFile leaves one before each wrap; "01, ff ,0a,"
  // gives the bytes 01, ff and 0a.
  if (list.ends_with(',')) list.remove_suffix(1);  // left before a line continuation
  std::vector<uint8_t> bytes;
  if (Trimmed(list).empty()) return bytes;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string_view item = Trimmed(list.substr(start, end - start));
    // Empty items, as in 01,,02, fail in HexNumber; longer ones are refused here.
    if (item.size() > 2) throw Fault("\"" + std::string(item) + "\" is not a hex byte.");
    bytes.push_back(static_cast<uint8_t>(HexNumber(item, "hex byte")));
    start = end + 1;
  }
  return bytes;
}

// Hex data may go on over further lines, each but the last ending in '\'.
// Each line is read on its own so that a fault names the line it is on.
reg::Value HexValue(std::string_view data, const std::vector<std::string>& lines, size_t& index) {
  reg::Value value;
  const size_t colon = data.find(':');
  const std::string_view tag = data.substr(0, colon);
  if (colon == std::string_view::npos || (tag != "hex" && !(tag.starts_with("hex(") && tag.ends_with(')')))) {
    throw Fault("hex data must begin with hex: or hex(TYPE):.");
  }
  // hex(TYPE) holds the type in hex between the parentheses, so hex(10) gives type 16.
  value.type = tag == "hex" ? reg::kRegBinary
                            : static_cast<reg::ValueType>(HexNumber(tag.substr(4, tag.size() - 5), "value type"));
  // Each pass reads one physical line; lines[++index] moves the shared index, so ParseRegFile
  // resumes after the last line consumed and a fault carries that line's number.
  for (std::string_view part = data.substr(colon + 1);; part = lines[++index]) {
    part = RightTrimmed(part);
    const bool continues = part.ends_with('\\');
    if (continues) part.remove_suffix(1);
    const std::vector<uint8_t> bytes = HexBytes(part);
    value.data.insert(value.data.end(), bytes.begin(), bytes.end());
    if (!continues) return value;
    // A cut-off file must not pass for complete data.
    if (index + 1 == lines.size() || Trimmed(lines[index + 1]).empty()) {
      throw Fault("the hex data ends in '\\' but no continuation line follows.");
    }
  }
}

reg::Value DwordValue(std::string_view digits) {
  // Stored as four little-endian bytes, the order AppendValue reads a DWORD back in.
  const uint32_t number = HexNumber(Trimmed(digits), "dword");
  return {"", reg::kRegDword,
          {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
           static_cast<uint8_t>(number >> 24)}};
}

reg::Value StringValue(std::string_view data) {
  size_t pos = 0;
  const std::string text = Unquoted(data, pos);
  if (!Trimmed(data.substr(pos)).empty()) throw Fault("unexpected text after the closing quote.");
  return {"", reg::kRegSz, reg::StringData(text)};
}

RegFileValue ParsedValue(const std::vector<std::string>& lines, size_t& index) {
  const std::string_view line = LeftTrimmed(lines[index]);
  size_t pos = 0;
  std::string name;
  if (line.starts_with('@')) {
    pos = 1;
  } else {
    name = Unquoted(line, pos);
  }
  pos = line.find_first_not_of(kBlanks, pos);
  if (pos == std::string_view::npos || line[pos] != '=') throw Fault("'=' must follow the value name.");
  const std::string_view data = LeftTrimmed(line.substr(pos + 1));

  RegFileValue entry;
  // A lone - deletes the value; otherwise the leading characters pick quoted text, dword: or hex,
  // and hex covers both hex: and hex(TYPE):.
  if (RightTrimmed(data) == "-") {
    entry.remove = true;
  } else if (data.starts_with('"')) {
    entry.value = StringValue(data);
  } else if (data.starts_with("dword:")) {
    entry.value = DwordValue(data.substr(6));
  } else if (data.starts_with("hex")) {
    entry.value = HexValue(data, lines, index);
  } else {
    throw Fault("the data must be \"text\", dword:, hex:, hex(TYPE): or -.");
  }
  // Set last because the data parsers build their values with an empty name.
  entry.value.name = name;
  return entry;
}

RegFileKey ParsedKey(std::string_view line) {
  line = RightTrimmed(line);
  if (!line.ends_with(']')) throw Fault("a key line must end with ']'.");
  // ParseLine passes only lines starting with '[', so dropping the first and last characters
  // leaves the name; [-HKLM\A] marks HKLM\A for deletion, and ParseKeyName faults get a line
  // number like any other.
  std::string_view name = line.substr(1, line.size() - 2);
  RegFileKey key;
  key.remove = name.starts_with('-');
  if (key.remove) name.remove_prefix(1);
  key.key = ParseKeyName(name);
  if (key.remove && key.key.path.empty()) throw Fault("a root key cannot be deleted.");
  return key;
}

void ParseLine(const std::vector<std::string>& lines, size_t& index, std::vector<RegFileKey>& keys) {
  const std::string_view line = LeftTrimmed(lines[index]);
  // Blank lines and lines starting with ';' are skipped; values attach to the most recent key
  // line.
  if (line.empty() || line.starts_with(';')) return;
  if (line.starts_with('[')) {
    keys.push_back(ParsedKey(line));
  } else if (line.starts_with('"') || line.starts_with('@')) {
    if (keys.empty()) throw Fault("a value must come after a [KEY] line.");
    // A [-KEY] entry takes no values because Apply only deletes its tree.
    if (keys.back().remove) throw Fault("a value cannot come after a key deletion [-KEY].");
    keys.back().values.push_back(ParsedValue(lines, index));
  } else {
    throw Fault("expected a [KEY] line, a value line or a ; comment.");
  }
}

}  // namespace

std::string FormatRegFile(const std::vector<RegFileKey>& keys) {
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& key : keys) {
    const std::string name = FullKeyName(key.key);
    if (!FitsOnOneLine(name)) throw Fault("The key name \"" + name + "\" contains a line break and cannot be written.");
    out += (key.remove ? "[-" : "[") + name + "]\n";
    for (const auto& entry : key.values) AppendValue(out, entry);
    out += '\n';
  }
  return out;
}

std::vector<RegFileKey> ParseRegFile(std::string_view file) {
  const std::vector<std::string> lines = DecodedLines(file);
  // The decoded list is never empty, so front() is present even for an empty file, which then
  // fails this check.
  if (RightTrimmed(lines.front()) != kHeader) {
    throw Fault(LineFault(1, "the file must begin with \"" + std::string(kHeader) + "\"."));
  }
  std::vector<RegFileKey> keys;
  for (size_t index = 1; index < lines.size(); ++index) {
    try {
      ParseLine(lines, index, keys);
    } catch (const std::invalid_argument& fault) {
      throw Fault(LineFault(index + 1, fault.what()));
    }
  }
  return keys;
}

}  // namespace qx::qxreg
