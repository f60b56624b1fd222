#include "platform/telnet/telnet_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::telnet {
namespace {

struct Answer {
  std::string text;
  std::string replies;
};

Answer FilterInPieces(const std::string& received, std::size_t piece) {
  TelnetCommandFilter filter;
  Answer answer;
  for (std::size_t i = 0; i < received.size(); i += piece) {
    filter.Filter(std::string_view(received).substr(i, piece), answer.text, answer.replies);
  }
  return answer;
}

// Clients send commands in any pieces; one byte at a time must read the same.
TEST(TelnetCommandFilter, CommandsSplitAcrossReadsAreCompleted) {
  const std::string received =
      "a\xff\xfd\x01"               // DO ECHO
      "b\xff\xfb\x03"               // WILL SUPPRESS-GO-AHEAD
      "\xff\xfa\x18\x01\xff\xff\xff\xf0"  // SB TERMINAL-TYPE SEND (with an escaped 255) SE
      "c\xff\xf1\xff\xfe\x05\xff\xfc\x05"  // NOP, DONT, WONT
      "\xff\xff"                    // an escaped data byte 255
      "d";
  for (const std::size_t piece : {received.size(), std::size_t{1}, std::size_t{2}}) {
    const Answer answer = FilterInPieces(received, piece);
    EXPECT_EQ(answer.text, "abc\xff" "d") << "pieces of " << piece;
    EXPECT_EQ(answer.replies, "\xff\xfc\x01\xff\xfe\x03") << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace qx::telnet
