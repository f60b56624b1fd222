/*
 * Renders an evt::LogStatus for --status, either as lines for a reader or as one JSON object. The
 * text form adds derived facts: the record range, the percentage of MaxSize in use, and the
 * retention rule in words. The JSON form gives the raw numbers, with the path escaped by
 * JsonString.
 */
#include "platform/eventlog/qxevents/status_text.h"

#include "platform/eventlog/log_limits.h"
#include "platform/eventlog/qxevents/json_text.h"

namespace qx::qxevents {
namespace {

std::string WhenFull(std::uint32_t retention) {
  // Any retention value other than the two named constants is read as a number of seconds.
  if (retention == evt::kOverwriteAsNeeded) return "the oldest entries are overwritten as needed";
  if (retention == evt::kNeverOverwrite) return "new entries are refused (Retention: never overwrite)";
  return "entries older than " + std::to_string(retention) +
         " seconds are overwritten; while none is, new entries are refused";
}

}  // namespace

std::string StatusText(const evt::LogStatus& status, const std::string& path) {
  // The record range is shown only when the log has entries.
  const std::string records = status.entries == 0 ? "" : " (records " + std::to_string(status.first_record) +
                                                             " to " + std::to_string(status.last_record) + ")";
  // Integer division rounds down, so 750 of 1000 bytes gives 75. A max_size of zero gives 0 rather
  // than dividing by zero.
  const std::int64_t percent = status.max_size > 0 ? status.used_bytes * 100 / status.max_size : 0;
  return "Event log: " + path + "\n" +                                                       //
         "Entries: " + std::to_string(status.entries) + records + "\n" +                     //
         "Used: " + std::to_string(status.used_bytes) + " of " + std::to_string(status.max_size) +
         " bytes (" + std::to_string(percent) + "%), " + std::to_string(status.file_bytes) + " bytes on disk\n" +
         "When full: " + WhenFull(status.retention) + "\n";
}

std::string StatusJson(const evt::LogStatus& status, const std::string& path) {
  // Unlike the text form, this always includes first_record and last_record and gives retention as
  // a raw number.
  return "{\"path\":" + JsonString(path) + ",\"entries\":" + std::to_string(status.entries) +
         ",\"first_record\":" + std::to_string(status.first_record) +
         ",\"last_record\":" + std::to_string(status.last_record) +
         ",\"used_bytes\":" + std::to_string(status.used_bytes) + ",\"max_size\":" + std::to_string(status.max_size) +
         ",\"retention\":" + std::to_string(status.retention) + ",\"file_bytes\":" + std::to_string(status.file_bytes) +
         "}\n";
}

}  // namespace qx::qxevents
