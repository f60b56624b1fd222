/*
 * Table-driven checks of the helpers shared across the program: icon placement limits,
 * extension-list matching, path and file-name helpers, temporary save names, integer parsing with
 * a fallback, and date-time values. Each loop streams its input into the failure message, so a
 * failing case names itself.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/date_time.h"
#include "common/extension_list.h"
#include "common/int_text.h"
#include "common/paths.h"
#include "common/placement.h"

namespace qx {
namespace {

TEST(SharedTypes, PlacementIsLimited) {
  // LimitIconPlacement clamps to the range -1..1: 7 becomes 1, -5 becomes -1, and values inside
  // the range pass through unchanged.
  const std::pair<int, int> cases[] = {{7, 1}, {1, 1}, {0, 0}, {-1, -1}, {-5, -1}};
  for (auto [in, out] : cases) EXPECT_EQ(LimitIconPlacement(in), out) << in;
}

// Matching is case-insensitive, also beyond ASCII ("ÄB" matches "äb"), and covers whole entries
// only, so "dc" does not match "dcm". An empty extension matches only when the list holds an empty
// entry, as ";;" does.
TEST(SharedTypes, ExtensionListMatch) {
  const struct {
    const char* ext;
    const char* list;
    bool match;
  } cases[] = {
      {"dcm", ";;dcm;dic;", true},   {"DCM", ";;dcm;dic;", true}, {"", ";;dcm;dic;", true},
      {"", ";dcm;dic;", false},      {"dc", ";;dcm;dic;", false}, {"tmb", ";;dcm;dic;", false},
      {"ÄB", ";äb;", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionInList(c.ext, c.list), c.match) << c.ext << " in " << c.list;
}

TEST(SharedTypes, ThumbnailNameReplacesOnlyTheFileNamesExtension) {
  // Only a dot in the file's own name starts an extension, so "v1.2" in a directory name stays. A
  // trailing dot and a whole ".hidden" name are treated as extensions and replaced.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/a/IM0001.dcm", "/data/a/IM0001.tmb"},
      {"/data/a/IM0001", "/data/a/IM0001.tmb"},
      {"/data/v1.2/IM0001", "/data/v1.2/IM0001.tmb"},
      {"/data/a/x.y.dcm", "/data/a/x.y.tmb"},
      {"/data/a/name.", "/data/a/name.tmb"},
      {"/data/a/.hidden", "/data/a/.tmb"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ThumbnailName(in), out) << in;
  // A "/" is added only when missing, and an empty path becomes "/". ExtractFileDir keeps the root
  // "/" rather than returning "".
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data/"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  // With no extension to change, the new one is appended.
  EXPECT_EQ(ChangeFileExt("/data/DICOMDIR", ".bak"), "/data/DICOMDIR.bak");
  EXPECT_EQ(ExtractFileDir("/data/a/IM1.dcm"), "/data/a");
  EXPECT_EQ(ExtractFileDir("/IM1.dcm"), "/");
}

TEST(SharedTypes, TemporarySaveNamesAreDistinctAndRecognised) {
  // Two names made from the same path differ. Each starts with that path, and a name built from a
  // temporary name is still recognised.
  const std::string first = TemporarySaveName("/data/a/IM1.dcm");
  const std::string second = TemporarySaveName("/data/a/IM1.dcm");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("/data/a/IM1.dcm", 0), 0u);
  EXPECT_TRUE(IsTemporarySaveName(first));
  EXPECT_TRUE(IsTemporarySaveName(TemporarySaveName(first)));
  EXPECT_FALSE(IsTemporarySaveName("/data/a/IM1.dcm"));
  EXPECT_FALSE(IsTemporarySaveName("/data/x.qxsave-1/IM1.dcm"));  // only the file's own name counts
}

TEST(SharedTypes, IntegerConversionWithFallback) {
  // Leading spaces are accepted, trailing ones are not. "$" and "0x" mark hexadecimal, with 32-bit
  // wrap: "$FFFFFFFF" gives -1. Decimal text beyond the int32 range, such as 2147483648, and hex
  // wider than 32 bits both give the fallback.
  const std::pair<const char*, int> cases[] = {
      {"23", 23},        {"-5", -5},          {"+7", 7},          {"  42", 42},
      {"$1F", 31},       {"0x913", 2323},     {"$FFFFFFFF", -1},  {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},             {"2147483648", 99}, {"", 99},
      {"12a", 99},       {"1 ", 99},          {"1.0", 99},        {"ओ", 99},
      {"--1", 99},       {"$", 99},           {"0x1FFFFFFFF", 99},
  };
  for (auto [text, value] : cases) EXPECT_EQ(StrToIntDef(text, 99), value) << text;
}

TEST(SharedTypes, DateTimeTextAndParts) {
  // 2026-12-13 10:20:30 is day 46369 after 1899-12-30.
  const TDateTime when = 46369.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0;
  EXPECT_EQ(DateTimeText(when), "2026-12-13 10:20:30");
  EXPECT_EQ(HourOf(when), 10);
  EXPECT_EQ(MinuteOf(when), 20);
  EXPECT_EQ(DateTimeText(0), "1899-12-30 00:00:00");
  const TDateTime now = Now();
  EXPECT_GT(now, 46000.0);
  // Now() and the converted system clock must agree to within one second, which is 1/86400 of a
  // day.
  EXPECT_LT(now - ToDateTime(std::chrono::system_clock::now()), 1.0 / 86400);
}

}  // namespace
}  // namespace qx
