/*
 * Checks case mapping with non-ASCII letters, a UTF-16 round trip that needs a surrogate pair, and
 * the replacement of malformed input on both conversions.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace qx::text {

TEST(Text, UpperCaseIsUnicodeAware) {
  EXPECT_EQ(UpperCase("d:/data/åäö/éñ"), "D:/DATA/ÅÄÖ/ÉÑ");
  EXPECT_EQ(UpperCase("straße"), "STRAßE");  // simple mapping: length kept
  EXPECT_EQ(UpperCase("ŧest ω"), "ŦEST Ω");
  EXPECT_EQ(LowerCase("EXIT ÅÄÖ Ω"), "exit åäö ω");
  EXPECT_TRUE(SameText("MonitoredFolders", "MONITOREDfolders"));
  EXPECT_FALSE(SameText("Folder1", "Folder2"));
}

TEST(Text, Utf16RoundTripIncludingSurrogates) {
  const std::string s = "a\xC3\xA5\xE2\x82\xAC\xF0\x9F\x98\x80";  // a å € 😀
  const std::u16string w = Utf8ToUtf16(s);
  EXPECT_EQ(w, (std::u16string{u'a', 0xE5, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(w), s);
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
  // The stray 0xFF and the truncated lead at the end each give one U+FFFD, and the "a" between
  // them survives.
  EXPECT_EQ(Utf8ToUtf16("\xFF" "a\xC3"), (std::u16string{0xFFFD, u'a', 0xFFFD}));
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong '/'
  // A lone low surrogate becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, u'x'}), "\xEF\xBF\xBDx");
}

}  // namespace qx::text
