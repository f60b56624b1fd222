// Date-times as the system keeps them: days since 1899-12-30 with the time
// of day as fraction, in local time.
#pragma once

#include <chrono>
#include <string>

namespace qx {

using TDateTime = double;

TDateTime ToDateTime(std::chrono::system_clock::time_point when);
TDateTime Now();

// "yyyy-mm-dd hh:nn:ss", the date-time text of every message.
std::string DateTimeText(TDateTime when);

int HourOf(TDateTime when);
int MinuteOf(TDateTime when);

}  // namespace qx
