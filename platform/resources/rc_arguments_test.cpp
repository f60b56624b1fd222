/*
 * Checks ParseRcArguments and Unescape: one full command line shows how tables are assembled,
 * lists of bad command lines and escapes must each throw std::invalid_argument, and one error
 * message must quote its argument.
 */
#include "platform/resources/rc_arguments.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::rc {
namespace {

using namespace std::string_literals;

TEST(RcArguments, BuildsTablesInArgumentOrder) {
  // The second "--message-table 1 1033" reselects the first table, so event 3221356546
  // (0xC0020002) joins it. "-o" at the end shows its position does not matter, and "04e4" shows
  // lowercase hex is accepted.
  const RcJob job = ParseRcArguments({
      "--translation", "0C0A", "04e4", "--string", "FileVersion=2.0",
      "--message-table", "1", "1033", "--message", "0x40020001=%1\\r\\n",
      "--translation", "0409", "04E4", "--string", "FileVersion=1.0=a", "--string", "Comments=",
      "--message-table", "0x2", "0x407", "--message", "7=x",
      "--message-table", "1", "1033", "--message", "3221356546=%1",
      "-o", "out.bin",
  });
  EXPECT_EQ(job.output, "out.bin");
  res::Resources expected;
  // Translations keep argument order, and both string-table keys come out in uppercase whatever
  // case was typed.
  expected.version = res::VersionResource{
      {{0x0C0A, 0x04E4}, {0x0409, 0x04E4}},
      {{"0C0A04E4", {{"FileVersion", "2.0"}}},
       {"040904E4", {{"FileVersion", "1.0=a"}, {"Comments", ""}}}}};
  // Tables appear in order of first selection: table 1 precedes table 2 although its second
  // message was given after table 2.
  expected.messageTables = {{1, 1033, {{0x40020001, "%1\r\n"}, {0xC0020002, "%1"}}},
                            {2, 0x407, {{7, "x"}}}};
  EXPECT_EQ(job.resources, expected);
}

TEST(RcArguments, MessagesAloneMakeNoVersionResource) {
  const RcJob job = ParseRcArguments({"-o", "m", "--message-table", "1", "1", "--message", "1=a"});
  EXPECT_FALSE(job.resources.version);
  EXPECT_EQ(job.resources.FindMessage(1, 1, 1), "a");
}

TEST(RcArguments, RejectsMistakes) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--translation", "0409", "04E4"},
      {"-o"},
      {"-o", "x", "--bogus"},
      {"-o", "x", "--translation", "0409"},
      {"-o", "x", "--translation", "409", "04E4"},
      {"-o", "x", "--translation", "0409", "04G4"},
      {"-o", "x", "--translation", "0409", "04E4", "--translation", "0409", "04e4"},
      {"-o", "x", "--string", "FileVersion=1"},
      {"-o", "x", "--translation", "0409", "04E4", "--string", "FileVersion"},
      {"-o", "x", "--translation", "0409", "04E4", "--string", "=1"},
      {"-o", "x", "--translation", "0409", "04E4", "--string", "A=1", "--string", "A=2"},
      {"-o", "x", "--message", "1=a"},
      {"-o", "x", "--message-table", "1", "65536"},
      {"-o", "x", "--message-table", "4294967296", "1"},
      {"-o", "x", "--message-table", "-1", "1"},
      {"-o", "x", "--message-table", "1", "1", "--message", "0x=a"},
      {"-o", "x", "--message-table", "1", "1", "--message", "0x100000000=a"},
      {"-o", "x", "--message-table", "1", "1", "--message", "7=a", "--message", "7=b"},
      {"-o", "x", "--message-table", "1", "1", "--message", "1=bad\\q"},
  };
  for (const auto& args : cases) {
    std::string line;
    // Joins the arguments so that a failing case names its own command line.
    for (const auto& a : args) line += a + " ";
    EXPECT_THROW(ParseRcArguments(args), std::invalid_argument) << line;
  }
}

TEST(RcArguments, ErrorsNameTheArgument) {
  try {
    ParseRcArguments({"-o", "x", "--message-table", "1", "1", "--message", "0xZZ=a"});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    // "0xZZ" fails inside Number, and Bad quotes that event id in the message.
    EXPECT_NE(std::string(e.what()).find("0xZZ"), std::string::npos) << e.what();
  }
}

TEST(RcArguments, UnescapesTexts) {
  EXPECT_EQ(Unescape("%1\\r\\n"), "%1\r\n");
  EXPECT_EQ(Unescape("C:\\\\Temp\\tx"), "C:\\Temp\tx");
  // "\x00" yields an embedded NUL, which is why the expected value is a std::string literal rather
  // than a C string.
  EXPECT_EQ(Unescape("\\x41\\x00\\xff!"), "A\0\xff!"s);
  EXPECT_EQ(Unescape("plain % \" $"), "plain % \" $");
  // "\x+1" fails because from_chars accepts no sign, even though HexEscape receives two
  // characters.
  for (const char* bad : {"\\", "a\\q", "\\x", "\\x4", "\\xG0", "\\x+1"})
    EXPECT_THROW(Unescape(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace qx::rc
