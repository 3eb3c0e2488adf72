#pragma once
// Local times as the library cards show them: a date and time laid out by a
// small pattern, and how many whole days lie between two readings of the
// wall clock.

#include <QString>

#include <string_view>

#include "utils/clock.h"

namespace quernly {

// Formats the fields of `t` with a pattern in which %Y (four digits), %m, %d,
// %H and %M (two digits each, zero-padded) stand for the fields and %% for
// one "%"; every other character is copied, and so is a "%" that none of
// these follows.
QString format_local_time(const LocalTime& t, std::string_view pattern);

// The whole days from `earlier` to `later` as their wall clocks read (no zone
// is applied): the difference, rounded down to whole 24-hour days. Less than
// 24 hours is 0; a later `earlier` gives a negative count.
long long days_between(const LocalTime& earlier, const LocalTime& later);

}  // namespace quernly
