/*
 * Exercises the .reg writer and reader together: key lists are formatted, parsed back and compared
 * through a printable description, then single written lines, line wrapping, the accepted
 * encodings and the line number in each parse error are checked. Describe flattens keys and values
 * so a mismatch shows as a readable text diff. Lines splits on bare newlines, and the expected
 * lines carry no trailing carriage return, so the writer under test ends its lines with "\n"
 * alone.
 */
#include "platform/registry/qxreg/reg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "platform/text/text.h"

namespace qx::qxreg {
namespace {

using Bytes = std::vector<uint8_t>;

// Prints a '-' for each removed key or value, then each value as [name] type: bytes in decimal.
// The brackets make an empty name visible, and comparing two such strings reports every difference
// at once.
std::string Describe(const std::vector<RegFileKey>& keys) {
  std::ostringstream out;
  for (const auto& key : keys) {
    out << (key.remove ? "-" : "") << FullKeyName(key.key) << '\n';
    for (const auto& entry : key.values) {
      out << "  " << (entry.remove ? "-" : "") << '[' << entry.value.name << "] " << entry.value.type << ':';
      // int{byte} prints the number; streaming the uint8_t itself would print it as a character.
      for (uint8_t byte : entry.value.data) out << ' ' << int{byte};
      out << '\n';
    }
  }
  return out.str();
}

// getline yields no final empty piece after a trailing newline, so "x\n\n" gives {"x", ""}; a last
// element of "" therefore means the text ended with a blank line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes the type as a plain number so tests can use types with no named constant, such as 0x12345;
// the value is never marked removed.
RegFileValue Val(std::string name, uint32_t type, Bytes data) {
  return {{std::move(name), static_cast<reg::ValueType>(type), std::move(data)}, false};
}

const KeyName kSettings{reg::Hive::LocalMachine, "SOFTWARE\\Vestrand\\Thumbwell"};

// Each value targets one writer rule: names that need escaping, the empty name written as @ beside
// a value literally named "@", string data that is not exactly one terminated UTF-16 string (odd
// length, no terminator, inner zero, lone surrogate) and so cannot use quoted text, numbers of the
// wrong size, and a type with no name.
TEST(RegFileTest, RoundTripsNamesTypesBytesAndOrderExactly) {
  Bytes long_binary(300);
  // Multiplying by 7 and truncating gives 300 varied bytes, enough to need many wrapped hex lines.
  for (size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<uint8_t>(i * 7);
  const std::vector<RegFileKey> keys = {
      {kSettings,
       false,
       {
           Val("TelnetPort", reg::kRegDword, {0x13, 0x09, 0, 0}),
           Val("q\"uo\\te", reg::kRegSz, reg::StringData("C:\\dir \"x\"")),
           Val("", reg::kRegSz, reg::StringData("def")),
           Val("@", reg::kRegSz, reg::StringData("at")),
           Val("empty", reg::kRegSz, {0, 0}),
           Val("odd", reg::kRegSz, {'a', 0, 'b'}),
           Val("unterminated", reg::kRegSz, {'a', 0}),
           Val("embedded zero", reg::kRegSz, {'a', 0, 0, 0, 'b', 0, 0, 0}),
           Val("crlf", reg::kRegSz, reg::StringData("one\r\ntwo")),
           Val("lone surrogate", reg::kRegSz, {0x3d, 0xd8, 0, 0}),
           Val("unicode \xc3\xa9", reg::kRegSz, reg::StringData("\xe2\x82\xac")),
           Val("short dword", reg::kRegDword, {1, 2, 3}),
           Val("qword", reg::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}),
           Val("multi", reg::kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
           Val("expand", reg::kRegExpandSz, reg::StringData("%TEMP%")),
           Val("binary", reg::kRegBinary, long_binary),
           Val("empty binary", reg::kRegBinary, {}),
           Val("none", reg::kRegNone, {}),
           Val("strange type", 0x12345, {9}),
       }},
      {SubKey(kSettings, "Monitored]Folders"), false, {}},
      {{reg::Hive::ClassesRoot, "CLSID"}, false, {Val("", reg::kRegSz, reg::StringData("x"))}},
  };
  const std::string file = FormatRegFile(keys);
  // Parsing must give back exactly the keys written, and formatting the parsed keys must give the
  // same text again, so the output is a fixed point.
  EXPECT_EQ(Describe(ParseRegFile(file)), Describe(keys)) << file;
  EXPECT_EQ(FormatRegFile(ParseRegFile(file)), file);

  const std::vector<std::string> lines = Lines(file);
  // Worked cases: bytes 13 09 00 00 read little-endian are 0x913, written as eight digits
  // dword:00000913; three bytes cannot be a dword, so "short dword" falls back to hex(4); quotes
  // and backslashes inside quoted text are each preceded by a backslash.
  for (const char* expected : {"Windows Registry Editor Version 5.00", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vestrand\\Thumbwell]",
                               "\"TelnetPort\"=dword:00000913", "\"q\\\"uo\\\\te\"=\"C:\\\\dir \\\"x\\\"\"",
                               "@=\"def\"", "\"@\"=\"at\"", "\"empty\"=\"\"", "\"odd\"=hex(1):61,00,62",
                               "\"short dword\"=hex(4):01,02,03", "\"qword\"=hex(b):01,02,03,04,05,06,07,08",
                               "\"empty binary\"=hex:", "\"none\"=hex(0):", "\"strange type\"=hex(12345):09",
                               "[HKEY_CLASSES_ROOT\\CLSID]"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << file;
  }
  // The header is followed by one blank line, and the file also ends with one.
  EXPECT_EQ(lines.at(1), "");
  EXPECT_EQ(lines.back(), "");
}

// 100 bytes at three characters each ("ab,") need about 300 columns, so the binary value must
// wrap; the 120-character name already passes eighty columns before any data is written.
TEST(RegFileTest, WrapsHexLinesAtEightyColumnsWithIndentedContinuations) {
  const std::string long_name(120, 'n');
  const std::vector<RegFileKey> keys = {
      {kSettings, false, {Val("b", reg::kRegBinary, Bytes(100, 0xab)), Val(long_name, reg::kRegMultiSz, Bytes(40, 0x41))}}};
  const std::string file = FormatRegFile(keys);
  const std::vector<std::string> lines = Lines(file);
  size_t continuations = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the line naming the long value may be wider: the name is not broken up.
    if (!lines[i].starts_with("\"" + long_name)) {
      EXPECT_LE(lines[i].size(), 80u) << lines[i];
    }
    // A continued line ends in a backslash placed after a comma, or right after the colon when
    // nothing fits beside the name, and the next line is indented by two spaces.
    if (lines[i].ends_with("\\")) {
      ASSERT_LT(i + 1, lines.size());
      EXPECT_TRUE(lines[i + 1].starts_with("  ")) << lines[i + 1];
      EXPECT_TRUE(lines[i].ends_with(",\\") || lines[i].ends_with(":\\")) << lines[i];
      ++continuations;
    }
  }
  // The binary value alone spans several lines and the long-named multi-string breaks too, so
  // fewer than five continuations means wrapping did not happen as required.
  EXPECT_GE(continuations, 5u) << file;
  EXPECT_EQ(Describe(ParseRegFile(file)), Describe(keys)) << file;
}

// Writes the FF FE byte order mark and then each UTF-16 unit low byte first, so the parser sees
// the UTF-16LE form of the same text.
std::string Utf16LeWithBom(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text::Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The input uses CRLF line ends, a comment line, spaces around a key line and around '=', the
// abbreviated lower-case hive "hklm", a key deletion, a value deletion, and hex digits with
// spaces, a single-digit byte and two continuations.
TEST(RegFileTest, ReadsUtf16AndUtf8FilesWithCommentsDeletionsAndContinuations) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; written elsewhere\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
      "\r\n"
      "  [hklm\\SOFTWARE\\Vestrand\\Thumbwell]  \r\n"
      "\"Gone\"=-\r\n"
      "\"Caf\xc3\xa9\" = \"\xe2\x82\xac\"\r\n"
      "@=dword:00000001\r\n"
      "\"Bin\"=hex:0A, FF,\\\r\n"
      "    1,\\\r\n"
      "  02\r\n"
      "\"Multi\"=hex(7):61,00,00,00,00,00\r\n";
  // "Gone"=- parses as a removed value of type REG_NONE with no data, hklm becomes LocalMachine,
  // and @ yields the empty name.
  const std::vector<RegFileKey> expected = {
      {{reg::Hive::LocalMachine, "SOFTWARE\\Old"}, true, {}},
      {kSettings,
       false,
       {{{"Gone", reg::kRegNone, {}}, true},
        Val("Caf\xc3\xa9", reg::kRegSz, reg::StringData("\xe2\x82\xac")),
        Val("", reg::kRegDword, {1, 0, 0, 0}),
        Val("Bin", reg::kRegBinary, {0x0a, 0xff, 0x01, 0x02}),
        Val("Multi", reg::kRegMultiSz, {'a', 0, 0, 0, 0, 0})}},
  };
  // The same text as UTF-16LE with BOM, UTF-8 with BOM and plain UTF-8 must all give the same
  // keys.
  EXPECT_EQ(Describe(ParseRegFile(Utf16LeWithBom(text))), Describe(expected));
  EXPECT_EQ(Describe(ParseRegFile("\xEF\xBB\xBF" + text)), Describe(expected));
  EXPECT_EQ(Describe(ParseRegFile(text)), Describe(expected));
}

TEST(RegFileTest, NamesTheLineOfTheFirstFault) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKLM\\A]\n";
  const struct {
    std::string file;
    const char* line;
  } cases[] = {
      {"", "line 1:"},
      {"REGEDIT4\n\n[HKLM\\A]\n", "line 1:"},
      {"Windows Registry Editor Version 5.00\n\n\"a\"=\"x\"\n", "line 3:"},
      {head + "\"a\"=\"x\\n\"\n", "line 4:"},
      {head + "\"a\"=\"x\n", "line 4:"},
      {head + "\"a\"=\"x\" y\n", "line 4:"},
      {head + "\"a\" \"x\"\n", "line 4:"},
      {head + "\"a\"=text\n", "line 4:"},
      {head + "\"a\"=dword:xyz\n", "line 4:"},
      {head + "\"a\"=dword:100000000\n", "line 4:"},
      {head + "\"a\"=hex(zz):00\n", "line 4:"},
      {head + "\"a\"=hex:123\n", "line 4:"},
      {head + "\"a\"=hex:01,,02\n", "line 4:"},
      {head + "\"a\"=hex:01,\\\n  02,\\\n  0g\n", "line 6:"},
      {head + "\"a\"=hex:01,\\\n", "line 4:"},
      {head + "\"ok\"=\"1\"\n[HKLM\\B\n", "line 5:"},
      {head + "[HKCU\\B]\n", "line 4:"},
      {head + "[HKLM\\B\\\\C]\n", "line 4:"},
      {head + "[-HKEY_LOCAL_MACHINE]\n", "line 4:"},
      {head + "[-HKLM\\B]\n\"a\"=\"x\"\n", "line 5:"},
      {head + "junk\n", "line 4:"},
      {head + "\"a\"=\"\xff\"\n", "line 4:"},
      {"\xFF\xFE" "W", "odd number of bytes"},
      {Utf16LeWithBom("Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\A]\r\n\"a\"=\"") + "\x00\xd8\"\x00", "line 4:"},
  };
  // Anything other than invalid_argument escapes and fails the test; an accepted file is reported
  // together with its text.
  for (const auto& c : cases) {
    try {
      ParseRegFile(c.file);
      ADD_FAILURE() << "accepted: " << c.file;
    } catch (const std::invalid_argument& fault) {
      EXPECT_NE(std::string(fault.what()).find(c.line), std::string::npos) << fault.what() << " for " << c.file;
    }
  }
}

// A line break inside a value name or a key name would split its line, so the writer must throw
// instead of writing the file.
TEST(RegFileTest, RefusesToWriteNamesThatWouldBreakTheLineStructure) {
  EXPECT_THROW(FormatRegFile({{kSettings, false, {Val("a\nb", reg::kRegSz, {0, 0})}}}), std::invalid_argument);
  EXPECT_THROW(FormatRegFile({{SubKey(kSettings, "a\rb"), false, {}}}), std::invalid_argument);
}

}  // namespace
}  // namespace qx::qxreg
