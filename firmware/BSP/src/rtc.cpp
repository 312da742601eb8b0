// Real-time clock: start-up date, BCD conversion of the date-and-time record, the tick.

#include "rtc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

namespace {

// Start-up date and time, as BCD: 00:00:00 on 1 January 2013, a Tuesday (day 3).
constexpr uint32 INITYEAR = 0x13;
constexpr uint32 INITMON = 0x01;
constexpr uint32 INITDAY = 0x01;
constexpr uint32 INITDATE = 0x03;
constexpr uint32 INITHOUR = 0x00;
constexpr uint32 INITMIN = 0x00;
constexpr uint32 INITSEC = 0x00;

constexpr uint32 RTCCON_ACCESS = 0x1;
constexpr uint32 TICNT_ENABLE = 0x80;

constexpr uint32 to_bcd(uint8 v) {
    return static_cast<uint32>((v / 10) * 16 + v % 10);
}

constexpr uint8 from_bcd(uint32 r) {
    return static_cast<uint8>(static_cast<uint8>(r >> 4) * 10 + (r & 0xF));
}

static_assert(to_bcd(59) == 0x59 && from_bcd(0x59) == 59 && to_bcd(0) == 0);
static_assert(from_bcd(to_bcd(99)) == 99, "two digits round-trip");

// One pass over the seven registers, seconds last.
void read_registers(rtc_time_t* t) {
    t->year = from_bcd(BCDYEAR);
    t->mon = from_bcd(BCDMON);
    t->mday = from_bcd(BCDDAY);
    t->wday = from_bcd(BCDDATE);
    t->hour = from_bcd(BCDHOUR);
    t->min = from_bcd(BCDMIN);
    t->sec = from_bcd(BCDSEC);
}

}  // namespace

void rtc_init(void) {
    power_on(RTC);

    TICNT = 0;
    RTCALM = 0;
    RTCRST = 0;

    RTCCON = RTCCON_ACCESS;
    BCDYEAR = INITYEAR;
    BCDMON = INITMON;
    BCDDAY = INITDAY;
    BCDDATE = INITDATE;
    BCDHOUR = INITHOUR;
    BCDMIN = INITMIN;
    BCDSEC = INITSEC;

    ALMYEAR = 0;
    ALMMON = 0;
    ALMDAY = 0;
    ALMHOUR = 0;
    ALMMIN = 0;
    ALMSEC = 0;
    RTCCON &= ~RTCCON_ACCESS;
}

// The tick handler reads the clock with rtc_gettime, which also sets and clears the access
// bit: a tick taken half-way would close the access and lose the fields not yet written.
// So the tick source is masked for the whole write and the previous mask restored after.
// Restoring the saved word is safe because INTMSK changes only in the main program, never in
// a handler, so nothing can have changed it meanwhile; a tick that falls inside the window
// stays pending and is taken as soon as the mask is restored.
void rtc_puttime(const rtc_time_t* rtc_time) {
    const uint32 saved_mask = INTMSK;
    INTMSK = saved_mask | BIT_TICK;

    RTCCON |= RTCCON_ACCESS;
    BCDYEAR = to_bcd(rtc_time->year);
    BCDMON = to_bcd(rtc_time->mon);
    BCDDAY = to_bcd(rtc_time->mday);
    BCDDATE = to_bcd(rtc_time->wday);
    BCDHOUR = to_bcd(rtc_time->hour);
    BCDMIN = to_bcd(rtc_time->min);
    BCDSEC = to_bcd(rtc_time->sec);
    RTCCON &= ~RTCCON_ACCESS;

    INTMSK = saved_mask;
}

void rtc_gettime(rtc_time_t* rtc_time) {
    RTCCON |= RTCCON_ACCESS;
    read_registers(rtc_time);
    // At second 0 a carry may have run into the minute (and on) between the reads above;
    // a second pass then reads a consistent set.
    if (rtc_time->sec == 0) read_registers(rtc_time);
    RTCCON &= ~RTCCON_ACCESS;
}

void rtc_open(void (*isr)(void), uint8 tick_count) {
    pISR_TICK = isr;
    I_ISPC = BIT_TICK;
    INTMSK &= ~(BIT_GLOBAL | BIT_TICK);
    TICNT = tick_count | TICNT_ENABLE;
}

void rtc_close(void) {
    TICNT = 0;
    INTMSK |= BIT_TICK;
    pISR_TICK = isr_TICK_dummy;
}
