/*
 * Tests the qxevents option parser, the local-time parser and the entry filter. Tests that depend
 * on local time hold a CentralEuropeanTime for their whole body, so the expected epoch values do
 * not depend on the machine's zone. The refusal cases only check that the expected reason appears
 * somewhere in the exception text.
 */
#include "platform/eventlog/qxevents/options.h"

#include <gtest/gtest.h>

#include "platform/eventlog/qxevents/local_zone.h"

namespace qx::qxevents {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Builds a time point a given number of seconds after the system_clock epoch.
system_clock::time_point Epoch(long long s) { return system_clock::time_point(seconds(s)); }

TEST(QxeventsOptions, ReadsEveryOptionInBothForms) {
  CentralEuropeanTime zone;
  // The arguments mix the separate-value form with the "=" form.
  const Options o = ParseOptions({"--source", "Vestrand Thumbwell Server", "--type=Warning", "--since",
                                  "2024-01-01 00:00:00", "--follow", "--json"});
  EXPECT_EQ(o.source, "Vestrand Thumbwell Server");
  EXPECT_EQ(o.type, evt::kWarning);
  EXPECT_EQ(o.since, Epoch(1704063600));  // 2023-12-31 23:00:00 UTC
  EXPECT_TRUE(o.follow);
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.help);

  const Options none = ParseOptions({});
  EXPECT_FALSE(none.source || none.type || none.since || none.follow || none.json);
  // "--source=" sets an empty source, which is not the same as no source.
  EXPECT_EQ(ParseOptions({"--source="}).source, "");
  EXPECT_TRUE(ParseOptions({"-h"}).help);
}

TEST(QxeventsOptions, RefusesBadCommandLinesWithTheReason) {
  // Each command line is paired with a piece of text its error message must contain.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--sorce", "x"}, "unknown option --sorce"},
      {{"extra"}, "unexpected argument extra"},
      {{"--type", "critical"}, "unknown type \"critical\""},
      {{"--type"}, "--type needs a value"},
      {{"--json", "--json"}, "--json given twice"},
      {{"--follow=yes"}, "--follow takes no value"},
      {{"--since", "yesterday"}, "bad time \"yesterday\""},
  };
  for (const auto& [args, reason] : cases) {
    try {
      ParseOptions(args);
      // ADD_FAILURE records the failure but lets the loop go on to the remaining cases.
      ADD_FAILURE() << "accepted " << args[0];
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

TEST(QxeventsOptions, SinceIsALocalDateOrDateTimeThatExists) {
  CentralEuropeanTime zone;
  EXPECT_EQ(ParseLocalTime("2024-01-01"), Epoch(1704063600));
  EXPECT_EQ(ParseLocalTime("2024-07-01 12:30:15"), Epoch(1719829815));  // summer time, UTC+2
  // The bad inputs are a day that does not exist, month 13, hour 24, a time the zone skips in
  // spring, an unpadded month, a 'T' separator, missing seconds, a letter in a digit field and the
  // empty text.
  for (const char* bad : {"2024-02-30", "2024-13-01", "2024-01-01 24:00:00", "2024-03-31 02:30:00",
                          "2024-1-01", "2024-01-01T00:00:00", "2024-01-01 00:00", "2024-01-0a", ""}) {
    EXPECT_THROW(ParseLocalTime(bad), std::invalid_argument) << bad;
  }
}

TEST(QxeventsOptions, SelectsBySourceIgnoringCaseTypeAndTime) {
  evt::Entry entry;
  entry.source = "Vestrand Thumbwell Server";
  entry.type = evt::kError;
  entry.time = Epoch(1000);
  const auto with = [](auto set) {
    Options o;
    set(o);
    return o;
  };
  EXPECT_TRUE(Selected(Options{}, entry));
  EXPECT_TRUE(Selected(with([](Options& o) { o.source = "VESTRAND thumbwell server"; }), entry));
  // The whole source name is compared, so a prefix does not match.
  EXPECT_FALSE(Selected(with([](Options& o) { o.source = "Vestrand"; }), entry));
  EXPECT_TRUE(Selected(with([](Options& o) { o.type = evt::kError; }), entry));
  EXPECT_FALSE(Selected(with([](Options& o) { o.type = evt::kWarning; }), entry));
  // The since bound is inclusive: an entry at exactly that second passes, and one a second later
  // is excluded.
  EXPECT_TRUE(Selected(with([](Options& o) { o.since = Epoch(1000); }), entry));
  EXPECT_FALSE(Selected(with([](Options& o) { o.since = Epoch(1001); }), entry));
}

}  // namespace
}  // namespace qx::qxevents
