// How qxevents shows one entry: a text line for people, a JSON object per
// line for programs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/eventlog/eventlog.h"

namespace qx::qxevents {

// "yyyy-mm-dd hh:nn:ss" in local time.
std::string LocalTimeText(std::chrono::system_clock::time_point time);

// "<time>  <Type>  <source>  0x<EVENTID>  <message>\n"
std::string TextLine(const evt::Entry& entry, std::string_view message);

// {"record", "time" (as in the text line), "time_utc" (ISO 8601 with
// microseconds), "type" (error, warning, information), "source", "event_id",
// "category", "message"} and a newline.
std::string JsonLine(const evt::Entry& entry, std::string_view message);

}  // namespace qx::qxevents
