/*
 * Parses the qxevents command line into Options and decides which entries pass. ParseOptions looks
 * each argument's name up in a table that says whether the option takes a value and how to store
 * it. Values for --type and --since go through ParseType and ParseLocalTime, and their
 * std::invalid_argument reaches the caller unchanged. ParseLocalTime checks the fixed shape, reads
 * the digit fields, and lets mktime confirm that the local time exists. Selected applies each
 * filter only when it is set.
 */
#include "platform/eventlog/qxevents/options.h"

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/text/text.h"

namespace qx::qxevents {
namespace {

// Names are matched case-insensitively by the loop in ParseType, so "--type=Warning" selects
// kWarning.
const std::map<std::string, evt::EventType, std::less<>> kTypes = {
    {"error", evt::kError}, {"warning", evt::kWarning}, {"information", evt::kInformation}};

evt::EventType ParseType(std::string_view text) {
  for (const auto& [name, type] : kTypes) {
    if (text::SameText(name, text)) return type;
  }
  throw std::invalid_argument("unknown type \"" + std::string(text) + "\" (error, warning or information)");
}

// The digits of text[from, from + count) as a number; -1 when not all are digits.
int Number(std::string_view text, size_t from, size_t count) {
  int value = 0;
  // The caller must keep from + count within text; ParseLocalTime calls this only after HasShape
  // has checked the length.
  for (size_t i = from; i < from + count; ++i) {
    // For example "0a" gives -1. With at most four digits, the value cannot overflow.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Only the length and separators are checked here; Number checks the digits. "2024-1-01" is nine
// characters long and fails here.
bool HasShape(std::string_view text) {
  if (text.size() != 10 && text.size() != 19) return false;
  if (text[4] != '-' || text[7] != '-') return false;
  // For a ten-character date the size test short-circuits, so text[10] is never read.
  return text.size() == 10 || (text[10] == ' ' && text[13] == ':' && text[16] == ':');
}

// Applies one option to options; value is empty for a switch.
using Setter = std::function<void(Options&, const std::string&)>;

struct OptionSpec {
  bool takes_value;
  Setter set;
};

// A switch's setter ignores its value, which ParseOptions leaves empty.
const std::map<std::string, OptionSpec, std::less<>> kOptions = {
    {"--source", {true, [](Options& o, const std::string& v) { o.source = v; }}},
    {"--type", {true, [](Options& o, const std::string& v) { o.type = ParseType(v); }}},
    {"--since", {true, [](Options& o, const std::string& v) { o.since = ParseLocalTime(v); }}},
    {"--follow", {false, [](Options& o, const std::string&) { o.follow = true; }}},
    {"--json", {false, [](Options& o, const std::string&) { o.json = true; }}},
    {"--status", {false, [](Options& o, const std::string&) { o.status = true; }}},
    {"--help", {false, [](Options& o, const std::string&) { o.help = true; }}},
};

}  // namespace

std::chrono::system_clock::time_point ParseLocalTime(std::string_view text) {
  const auto invalid = [&](const char* why) {
    return std::invalid_argument("bad time \"" + std::string(text) + "\": " + why);
  };
  if (!HasShape(text)) throw invalid("expected yyyy-mm-dd or yyyy-mm-dd hh:nn:ss");
  // A date alone gets zero hours, minutes and seconds, so it means local midnight.
  const bool with_time = text.size() == 19;
  const int fields[] = {Number(text, 0, 4),  Number(text, 5, 2),
                        Number(text, 8, 2),  with_time ? Number(text, 11, 2) : 0,
                        with_time ? Number(text, 14, 2) : 0, with_time ? Number(text, 17, 2) : 0};
  for (int field : fields) {
    if (field < 0) throw invalid("expected yyyy-mm-dd or yyyy-mm-dd hh:nn:ss");
  }
  std::tm local{};
  local.tm_year = fields[0] - 1900;
  local.tm_mon = fields[1] - 1;
  local.tm_mday = fields[2];
  local.tm_hour = fields[3];
  local.tm_min = fields[4];
  local.tm_sec = fields[5];
  // -1 lets mktime choose between standard and summer time for that date.
  local.tm_isdst = -1;
  // mktime normalises its argument in place, so it works on a copy; comparing the copy with local
  // shows whether any field was out of range.
  std::tm normalised = local;
  const std::time_t t = std::mktime(&normalised);
  // mktime rolls 02-30 over into March; a date it had to change does not exist.
  if (t == -1 || normalised.tm_year != local.tm_year || normalised.tm_mon != local.tm_mon ||
      normalised.tm_mday != local.tm_mday || normalised.tm_hour != local.tm_hour ||
      normalised.tm_min != local.tm_min || normalised.tm_sec != local.tm_sec) {
    // For example "24:00:00" rolls into the next day, and a local time skipped when the clocks go
    // forward comes back with a different hour; both are refused.
    throw invalid("no such date or time");
  }
  return std::chrono::system_clock::from_time_t(t);
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The split is at the first '=', so "--source=a=b" gives the value "a=b".
    const size_t equals = arg.find('=');
    // "-h" is the only short alias, so "-h=x" is reported as "--help takes no value".
    const std::string name = arg == "-h" ? "--help" : arg.substr(0, equals);
    const auto spec = kOptions.find(name);
    if (spec == kOptions.end()) {
      // An argument without a leading '-' is an operand, and none are accepted.
      throw std::invalid_argument(arg.starts_with("-") ? "unknown option " + name : "unexpected argument " + arg);
    }
    // Repeats are found by canonical name, so "-h --help" counts as --help given twice.
    if (!seen.insert(name).second) throw std::invalid_argument(name + " given twice");
    std::string value;
    if (equals != std::string::npos) {
      if (!spec->second.takes_value) throw std::invalid_argument(name + " takes no value");
      value = arg.substr(equals + 1);
    } else if (spec->second.takes_value) {
      // The next argument is taken as the value even if it starts with "--": "--source --json"
      // sets the source to "--json".
      if (i + 1 == args.size()) throw std::invalid_argument(name + " needs a value");
      value = args[++i];
    }
    // The setters for --type and --since can throw std::invalid_argument for a bad value.
    spec->second.set(options, value);
  }
  return options;
}

bool Selected(const Options& options, const evt::Entry& entry) {
  // The since bound is inclusive: an entry logged exactly at that time is selected.
  return (!options.source || text::SameText(*options.source, entry.source)) &&
         (!options.type || *options.type == entry.type) && (!options.since || entry.time >= *options.since);
}

}  // namespace qx::qxevents
