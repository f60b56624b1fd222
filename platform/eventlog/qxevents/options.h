// The command line of qxevents and the entries it selects.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace qx::qxevents {

struct Options {
  std::optional<std::string> source;
  std::optional<evt::EventType> type;
  std::optional<std::chrono::system_clock::time_point> since;
  bool follow = false;
  bool json = false;
  bool status = false;
  bool help = false;
};

// Options are "--name VALUE" or "--name=VALUE". Throws std::invalid_argument
// with the reason for an unknown, repeated or incomplete option, a bad value
// or an operand.
Options ParseOptions(const std::vector<std::string>& args);

// "yyyy-mm-dd hh:nn:ss" or "yyyy-mm-dd" (midnight) in local time; throws
// std::invalid_argument for any other text or a date or time that does not exist.
std::chrono::system_clock::time_point ParseLocalTime(std::string_view text);

// Whether the entry is one the options ask for; source names ignore case.
bool Selected(const Options& options, const evt::Entry& entry);

}  // namespace qx::qxevents
