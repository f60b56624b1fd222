/*
 * Checks the text and JSON lines of one fixed warning entry byte for byte, the names of the other
 * types, and how JsonString escapes quotes, backslashes, control bytes and invalid UTF-8.
 */
#include "platform/eventlog/qxevents/entry_line.h"

#include <gtest/gtest.h>

#include "platform/eventlog/qxevents/json_text.h"
#include "platform/eventlog/qxevents/local_zone.h"

namespace qx::qxevents {
namespace {

using namespace std::chrono;

evt::Entry AnEntry() {
  evt::Entry entry;
  entry.record = 42;
  entry.time = system_clock::time_point(seconds(1719829815) + microseconds(123456));  // 12:30:15 in summer
  entry.source = "Vestrand Thumbwell Server";
  entry.type = evt::kWarning;
  entry.event_id = 0x80020003;
  entry.category = 3;
  return entry;
}

TEST(QxeventsEntryLine, TextLineHasLocalTimeTypeSourceHexIdAndMessage) {
  // The zone object is held for the whole test. The expected local time is two hours ahead of
  // time_utc.
  CentralEuropeanTime zone;
  evt::Entry entry = AnEntry();
  EXPECT_EQ(TextLine(entry, "Disk full"),
            "2024-07-01 12:30:15  Warning  Vestrand Thumbwell Server  0x80020003  Disk full\n");
  entry.type = evt::kInformation;
  entry.event_id = 7;
  // An empty message still leaves the two spaces before it and the closing newline.
  EXPECT_EQ(TextLine(entry, ""), "2024-07-01 12:30:15  Information  Vestrand Thumbwell Server  0x00000007  \n");
  entry.type = evt::kError;
  EXPECT_NE(TextLine(entry, "").find("  Error  "), std::string::npos);
}

TEST(QxeventsEntryLine, JsonLineHasEveryField) {
  CentralEuropeanTime zone;
  evt::Entry entry = AnEntry();
  // 0x80020003 appears in decimal as 2147614723, which is 2147483648 + 131075.
  EXPECT_EQ(JsonLine(entry, "say \"hi\""),
            "{\"record\":42,\"time\":\"2024-07-01 12:30:15\",\"time_utc\":\"2024-07-01T10:30:15.123456Z\","
            "\"type\":\"warning\",\"source\":\"Vestrand Thumbwell Server\",\"event_id\":2147614723,"
            "\"category\":3,\"message\":\"say \\\"hi\\\"\"}\n");
  entry.type = evt::kError;
  EXPECT_NE(JsonLine(entry, "").find("\"type\":\"error\""), std::string::npos);
  entry.type = evt::kInformation;
  EXPECT_NE(JsonLine(entry, "").find("\"type\":\"information\""), std::string::npos);
}

TEST(QxeventsJson, EscapesWhatJsonNeedsAndReplacesBytesThatAreNotUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0\x01\x1f", 6), "\"nul\\u0000\\u0001\\u001f\""},
      {"åäö 😀", "\"åäö 😀\""},
      {"bad \xff\xc3 end", "\"bad \xef\xbf\xbd\xef\xbf\xbd end\""},
      {"", "\"\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

}  // namespace
}  // namespace qx::qxevents
