/*
 * Checks the value text conversions against fixed byte and text pairs: display for each type,
 * parsing for each type up to the DWORD and QWORD limits, rejection of malformed input, type names
 * in both directions, and when ExactText accepts string bytes.
 */
#include "platform/registry/qxreg/value_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::qxreg {
namespace {

using Bytes = std::vector<uint8_t>;

// Display stops at the first zero unit ("ab" before the zero and "c"), drops an odd last byte,
// shows only the strings before an empty one, and shows wrongly sized numbers and unknown types as
// hex pairs.
TEST(ValueTextTest, ShowsDataAsRegExeDoes) {
  const struct {
    uint32_t type;
    Bytes data;
    const char* shown;
  } cases[] = {
      {reg::kRegDword, {0x13, 0x09, 0, 0}, "0x913"},
      {reg::kRegDword, {0, 0, 0, 0}, "0x0"},
      {reg::kRegDword, {1, 2, 3}, "010203"},  // not a DWORD's size: shown as bytes
      {reg::kRegQword, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "0xffffffffffffffff"},
      {reg::kRegSz, {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0}, "ab"},
      {reg::kRegSz, {'a', 0, 'b'}, "a"},
      {reg::kRegExpandSz, {'%', 0, 'X', 0, '%', 0}, "%X%"},
      {reg::kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}, "a\\0bc"},
      {reg::kRegMultiSz, {0, 0}, ""},
      {reg::kRegBinary, {0x01, 0xab, 0x00}, "01AB00"},
      {reg::kRegNone, {}, ""},
      {0x1234, {0xfe}, "FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayData(c.type, c.data), c.shown) << c.shown;
}

TEST(ValueTextTest, ParsesTypedData) {
  // 2323 decimal is 0x913, so both spellings give the same four bytes; 4294967295 is the largest
  // DWORD; é is U+00E9, stored as e9 00 plus the terminator; "," works as a separator just like
  // "\0".
  EXPECT_EQ(ParseData(reg::kRegDword, "2323", "\\0"), (Bytes{0x13, 0x09, 0, 0}));
  EXPECT_EQ(ParseData(reg::kRegDword, "0X913", "\\0"), (Bytes{0x13, 0x09, 0, 0}));
  EXPECT_EQ(ParseData(reg::kRegDword, "4294967295", "\\0"), (Bytes{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(ParseData(reg::kRegQword, "0x0102030405060708", "\\0"), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ParseData(reg::kRegBinary, "00aBff", "\\0"), (Bytes{0x00, 0xab, 0xff}));
  EXPECT_EQ(ParseData(reg::kRegSz, "\xc3\xa9", "\\0"), (Bytes{0xe9, 0, 0, 0}));
  EXPECT_EQ(ParseData(reg::kRegMultiSz, "a\\0bc", "\\0"), (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  EXPECT_EQ(ParseData(reg::kRegMultiSz, "a,b", ","), (Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(ParseData(reg::kRegMultiSz, "", "\\0"), (Bytes{0, 0}));
}

// 4294967296 and 0x100000000 are one above the DWORD limit and 18446744073709551616 is beyond 64
// bits; the three MULTI_SZ cases put an empty piece in the middle, at the end and at the start.
TEST(ValueTextTest, RejectsDataThatDoesNotFitItsType) {
  const struct {
    reg::ValueType type;
    const char* text;
  } cases[] = {
      {reg::kRegDword, ""},          {reg::kRegDword, "abc"},         {reg::kRegDword, "-1"},
      {reg::kRegDword, "+1"},        {reg::kRegDword, " 1"},          {reg::kRegDword, "0x"},
      {reg::kRegDword, "4294967296"}, {reg::kRegDword, "0x100000000"}, {reg::kRegQword, "18446744073709551616"},
      {reg::kRegBinary, "abc"},      {reg::kRegBinary, "0x01"},       {reg::kRegNone, "zz"},
      {reg::kRegMultiSz, "a\\0\\0b"}, {reg::kRegMultiSz, "a\\0"},      {reg::kRegMultiSz, "\\0a"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ParseData(c.type, c.text, "\\0"), std::invalid_argument) << TypeName(c.type) << " " << c.text;
  }
}

TEST(ValueTextTest, NamesTypes) {
  EXPECT_EQ(ParseTypeName("reg_expand_sz"), reg::kRegExpandSz);
  EXPECT_EQ(ParseTypeName("REG_QWORD"), reg::kRegQword);
  EXPECT_THROW(ParseTypeName("REG_DWORD_BIG_ENDIAN"), std::invalid_argument);
  EXPECT_EQ(TypeName(reg::kRegMultiSz), "REG_MULTI_SZ");
  EXPECT_EQ(TypeName(0x20), "REG_UNKNOWN(0x20)");
}

// D83D DE00 is a surrogate pair and becomes one four-byte UTF-8 character; D83D alone cannot be
// written as UTF-8 and is rejected.
TEST(ValueTextTest, ExactTextOnlyWhenTheBytesAreTextAndOneTerminator) {
  EXPECT_EQ(ExactText({'h', 0, 'i', 0, 0, 0}), "hi");
  EXPECT_EQ(ExactText({0x3d, 0xd8, 0x00, 0xde, 0, 0}), "\xf0\x9f\x98\x80");  // a surrogate pair
  EXPECT_EQ(ExactText({0, 0}), "");
  for (const Bytes& data : {Bytes{}, Bytes{'h', 0, 'i', 0}, Bytes{'h', 0, 'i', 0, 0}, Bytes{'h', 0, 0, 0, 'i', 0, 0, 0},
                            Bytes{'h', 0, 0, 0, 0, 0}, Bytes{0x3d, 0xd8, 0, 0}}) {
    EXPECT_FALSE(ExactText(data).has_value()) << data.size();
  }
}

}  // namespace
}  // namespace qx::qxreg
