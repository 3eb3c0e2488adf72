/*
 * Lays out a local time by a pattern and counts whole days between two clock readings. For the
 * count, each reading becomes microseconds since 1970 by its own fields, and the difference is
 * divided rounding down.
 */
#include "utils/time_text.h"

namespace quernly {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 thus becomes year 1969,
  // day 306: era 4, year 369 of it, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first: -1 falls in era -1,
  // keeping `yoe` within 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The wall-clock fields as microseconds on one line; the difference of two
// such values is the difference of the clock readings, whatever the zone.
long long wall_clock_micros(const LocalTime& t) {
  const long long days = days_from_civil(t.year, t.month, t.day);
  const long long seconds = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  return seconds * 1000000 + t.microsecond;
}

long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

QString format_local_time(const LocalTime& t, std::string_view pattern) {
  QString out;
  const auto two = [&](int v) { out += QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A final "%" is copied here, so the read of the next character below stays inside the
    // pattern.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += QLatin1Char(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        out += QStringLiteral("%1").arg(t.year, 4, 10, QLatin1Char('0'));
        break;
      case 'm':
        two(t.month);
        break;
      case 'd':
        two(t.day);
        break;
      case 'H':
        two(t.hour);
        break;
      case 'M':
        two(t.minute);
        break;
      case '%':
        out += QLatin1Char('%');
        break;
      default:
        out += QLatin1Char('%');
        out += QLatin1Char(pattern[i]);
    }
  }
  return out;
}

long long days_between(const LocalTime& earlier, const LocalTime& later) {
  constexpr long long kDay = 24LL * 60 * 60 * 1000000;
  // 23:00 to 01:00 the next day is 0 days; one hour backwards is -1.
  return floor_div(wall_clock_micros(later) - wall_clock_micros(earlier), kDay);
}

}  // namespace quernly
