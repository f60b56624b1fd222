/*
 * Checks StringText both by round trips through StringData and against hand-built byte arrays with
 * early zeros, no terminator, an odd length and two-byte units.
 */
#include "platform/registry/string_text.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace qx::reg {
namespace {

// Builds bytes from int literals so cases can mix characters and numbers without casts.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

TEST(StringText, ReadsBackWhatStringDataWrites) {
  // The cases include an empty text and a character outside the BMP, which StringData writes as
  // two units and StringText must join back into one.
  for (const char* text : {"", "C:\\QX\\qxdicom.dll", "Ärende ø 漢字", "\xF0\x9F\x98\x80 outside the BMP"}) {
    EXPECT_EQ(StringText(StringData(text)), text);
  }
}

// Expected texts follow StringText's loop: {0x34, 0x12} forms unit 0x1234 because the first byte
// is the low one, and a single trailing byte never forms a unit.
TEST(StringText, StopsAtTheFirstZeroOrTheLastWholeUnit) {
  const struct {
    std::vector<std::uint8_t> data;
    std::string text;
  } cases[] = {
      {Bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), "a"},  // text after a zero is not part of it
      {Bytes({'a', 0, 'b', 0}), "ab"},              // no terminator
      {Bytes({'a', 0, 'b'}), "a"},                  // odd byte count
      {Bytes({0, 0, 'a', 0}), ""},
      {Bytes({0x34, 0x12, 0, 0}), "\xE1\x88\xB4"},  // U+1234, little-endian
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StringText(c.data), c.text);
}

}  // namespace
}  // namespace qx::reg
