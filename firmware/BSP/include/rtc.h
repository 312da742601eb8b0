// Real-time clock of the S3C44B0X: date and time as plain numbers, and the periodic tick.
#pragma once

#include "common_types.h"

// Date and time.  Every field is a plain binary number; BCD exists only in the clock's
// registers.  Day of the week 1 is Sunday.
struct rtc_time_t {
    uint8 sec;   // 0-59
    uint8 min;   // 0-59
    uint8 hour;  // 0-23
    uint8 mday;  // 1-31
    uint8 wday;  // 1-7
    uint8 mon;   // 1-12
    uint8 year;  // 0-99, years after 2000
};
static_assert(sizeof(rtc_time_t) == 7, "seven bytes, copied whole");

// Powers the clock and sets it to 00:00:00 on Tuesday 1 January 2013, with alarm, rounding
// reset and tick off.
void rtc_init(void);
// Sets the clock to the record.  The tick interrupt is held off for the whole write.
void rtc_puttime(const rtc_time_t* rtc_time);
// Fills the record from the clock (reads twice at second 0, when a carry may have run
// between the first pass's reads).
void rtc_gettime(rtc_time_t* rtc_time);
// Installs isr for the tick interrupt and starts the tick, one every (tick_count + 1)/128 s.
void rtc_open(void (*isr)(void), uint8 tick_count);
// Stops the tick, masks it and puts the default handler back.
void rtc_close(void);
