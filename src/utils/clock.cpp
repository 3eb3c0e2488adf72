/*
 * Serves the current time from a replaceable source and turns a moment into local date and time
 * texts. The installed clock is shared between threads behind one mutex, while conversion and
 * formatting hold no shared state of their own.
 */
#include "utils/clock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace quernly {

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<const std::function<TimePoint()>> g_clock;
}  // namespace

TimePoint now() {
  std::shared_ptr<const std::function<TimePoint()>> clock;
  {
    std::lock_guard lock(g_clock_mutex);
    // Only the handle is copied under the lock; the clock runs after release, so it may itself
    // call set_clock without deadlock.
    clock = g_clock;
  }
  return clock ? (*clock)() : std::chrono::system_clock::now();
}

void set_clock(std::function<TimePoint()> clock) {
  auto installed = clock ? std::make_shared<const std::function<TimePoint()>>(std::move(clock)) : nullptr;
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(installed);
}

LocalTime to_local(TimePoint t) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  // Casting truncates toward zero, so moments before 1970 leave a negative rest: -0.25 s gives 0 s
  // and -250000, corrected to -1 s and 750000.
  if (micros < 0) {
    micros += 1000000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.microsecond = static_cast<int>(micros);
  return out;
}

std::string format_date_cn(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日", t.year, t.month, t.day);
  return buf;
}

std::string format_time(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

}  // namespace quernly
