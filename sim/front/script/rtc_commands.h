// The script command that sets the board's real-time clock.
#pragma once

#include <string_view>

#include "devices/rtc.h"
#include "front/script/script.h"

namespace sim::front {

// "YYYY-MM-DD" and "HH:MM:SS" (two digits each, a four-digit year 2000-2099) as a date and
// time whose day of the week is the calendar's.  Throws ArgError naming what is wrong.
RtcDateTime parse_rtc_date_time(std::string_view date, std::string_view time);

// rtc YYYY-MM-DD HH:MM:SS [WDAY]: sets the clock registers (WDAY 1-7, 1 = Sunday; by default
// the date's own day of the week).
void register_rtc_commands(CommandTable& table);

}  // namespace sim::front
