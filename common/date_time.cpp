/*
 * Converts system clock time points to TDateTime values and back into calendar text and clock
 * fields. ToDateTime splits the instant into local calendar fields, counts whole days from the
 * 1899-12-30 epoch and adds the millisecond of the day as a fraction. DateTimeText, HourOf and
 * MinuteOf first round the value to whole milliseconds and then work in integers, so the
 * fraction's binary rounding never shows in the result.
 */
#include "common/date_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace qx {
namespace {

using namespace std::chrono;

constexpr double kMsPerDay = 86400000.0;
constexpr sys_days kEpoch = sys_days(year(1899) / December / 30);

// Whole milliseconds since the epoch, rounded so that a time built from
// whole seconds never reads back a millisecond early.
int64_t Milliseconds(TDateTime when) { return std::llround(when * kMsPerDay); }

}  // namespace

TDateTime ToDateTime(system_clock::time_point when) {
  const time_t t = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The day is rebuilt from the local calendar fields, so the day count follows the local date and
  // not the UTC one.
  const sys_days day = sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
  // The % keeps the sign of an instant before 1970, so a negative remainder is moved into 0..999
  // below.
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  const double ms_of_day = ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 +
                           static_cast<double>(ms < 0 ? ms + 1000 : ms);
  return static_cast<double>((day - kEpoch).count()) + ms_of_day / kMsPerDay;
}

TDateTime Now() { return ToDateTime(system_clock::now()); }

std::string DateTimeText(TDateTime when) {
  const int64_t ms = Milliseconds(when);
  // Floor division, so a time before the epoch still gets a ms_of_day in 0..86399999: ms = -1
  // gives days = -((1 + 86399999) / 86400000) = -1 and ms_of_day = 86399999, the last millisecond
  // of 1899-12-29.
  const int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  const int64_t ms_of_day = ms - days * 86400000;
  const year_month_day date{kEpoch + std::chrono::days(days)};
  const int64_t secs = ms_of_day / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return text;
}

// For example 0.75 of a day is 64800000 ms, and 64800000 / 3600000 gives hour 18.
int HourOf(TDateTime when) { return static_cast<int>(Milliseconds(when) % 86400000 / 3600000); }

int MinuteOf(TDateTime when) { return static_cast<int>(Milliseconds(when) % 3600000 / 60000); }

}  // namespace qx
