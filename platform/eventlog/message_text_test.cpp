/*
 * Checks ExpandMessage against a table of texts, insertion strings and expected results. The cases
 * cover the trailing CR LF, one- and two-digit numbers, missing strings, the escapes, %0, and
 * unknown or lone percent signs.
 */
#include "platform/eventlog/message_text.h"

#include <gtest/gtest.h>

namespace qx::evt {
namespace {

TEST(ExpandMessage, ExpandsLikeTheWindowsMessageFormatter) {
  const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  struct Case {
    std::string text;
    std::vector<std::string> strings;
    std::string expanded;
  };
  // "twice\r\n\r\n" shows that only one trailing CR LF is removed. The "%1 %2" case shows that a
  // string containing %2 is copied, not expanded.
  const std::vector<Case> cases = {
      {"%1\r\n", {"hello"}, "hello"},
      {"%1\r\n", {"keeps its own\r\n"}, "keeps its own\r\n"},
      {"twice\r\n\r\n", {}, "twice\r\n"},
      {"%1 %2 %3 %4 %5 %6 %7 %8 %9 %10", ten, "a b c d e f g h i j"},
      {"%10|%100|%1x", ten, "j|j0|ax"},
      {"%10 %2 %1", {"only"}, "%10 %2 only"},
      {"%99 %1", ten, "%99 a"},
      {"%1", {}, "%1"},
      {"%1 %2", {"%2", "b"}, "%2 b"},
      {"100%% sure", {}, "100% sure"},
      {"a%nb%rc%td", {}, "a\nb\rc\td"},
      {"%.%!% ", {}, ".! "},
      {"kept%0 cut", {}, "kept"},
      {"odd %q and a lone %", {}, "odd %q and a lone %"},
      {"", {"unused"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandMessage(c.text, c.strings), c.expanded) << c.text;
  }
}

}  // namespace
}  // namespace qx::evt
