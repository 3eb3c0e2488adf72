#pragma once
// The program reads the time of day only through this seam, so tests can fix
// the clock and check dates and times exactly.

#include <chrono>
#include <functional>
#include <string>

namespace quernly {

using TimePoint = std::chrono::system_clock::time_point;

// The current time: the installed clock, or the system clock when none is.
TimePoint now();

// Installs `clock` as the source of `now()`; an empty function restores the
// system clock. Safe to call while other threads read the clock.
void set_clock(std::function<TimePoint()> clock);

// A moment in local time, broken down.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

LocalTime to_local(TimePoint t);

// Formats local time: "%Y年%m月%d日" and "%H:%M:%S".
std::string format_date_cn(const LocalTime& t);
std::string format_time(const LocalTime& t);

}  // namespace quernly
