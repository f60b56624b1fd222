/*
 * Formats an event-log entry for qxevents as a text line or as a JSON line. Both use LocalTimeText
 * for the local time to the second, and TypeName for the type. The JSON line adds the record
 * number, the category, a UTC time with microseconds and the lower-case type, and passes every
 * string field through JsonString.
 */
#include "platform/eventlog/qxevents/entry_line.h"

#include <cstdio>
#include <ctime>

#include "platform/eventlog/qxevents/json_text.h"

namespace qx::qxevents {
namespace {

using namespace std::chrono;

std::string TypeName(evt::EventType type) {
  switch (type) {
    case evt::kError:
      return "Error";
    case evt::kWarning:
      return "Warning";
    case evt::kInformation:
      return "Information";
  }
  // A type outside the three known ones still prints, as "Type <n>".
  return "Type " + std::to_string(static_cast<int>(type));
}

std::string LowerTypeName(evt::EventType type) {
  std::string name = TypeName(type);
  // Lowers only the first letter by its ASCII offset. This holds because every name TypeName
  // returns starts with an upper-case letter; for example, "Type 9" becomes "type 9".
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

std::string UtcTimeText(system_clock::time_point time) {
  // Flooring to whole seconds keeps the fraction (time - whole) non-negative. For example,
  // 15.123456 s gives 15 seconds and a fraction of 123456, printed with %06d.
  const auto whole = floor<seconds>(time);
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(duration_cast<microseconds>(time - whole).count()));
  return text;
}

}  // namespace

std::string LocalTimeText(system_clock::time_point time) {
  // Flooring first cuts the fraction off, so the time is never rounded up to the next second.
  const std::time_t t = system_clock::to_time_t(floor<seconds>(time));
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string TextLine(const evt::Entry& entry, std::string_view message) {
  char event_id[16];
  // The buffer holds "0x", eight hex digits and the NUL. %08X pads, so 7 becomes 0x00000007.
  std::snprintf(event_id, sizeof event_id, "0x%08X", entry.event_id);
  return LocalTimeText(entry.time) + "  " + TypeName(entry.type) + "  " + entry.source + "  " + event_id + "  " +
         std::string(message) + "\n";
}

std::string JsonLine(const evt::Entry& entry, std::string_view message) {
  // event_id is written in decimal here and in hex in the text line.
  return "{\"record\":" + std::to_string(entry.record) + ",\"time\":" + JsonString(LocalTimeText(entry.time)) +
         ",\"time_utc\":" + JsonString(UtcTimeText(entry.time)) + ",\"type\":" + JsonString(LowerTypeName(entry.type)) +
         ",\"source\":" + JsonString(entry.source) + ",\"event_id\":" + std::to_string(entry.event_id) +
         ",\"category\":" + std::to_string(entry.category) + ",\"message\":" + JsonString(message) + "}\n";
}

}  // namespace qx::qxevents
