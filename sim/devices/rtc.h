// Real-time clock of the S3C44B0X (RTCCON, RTCALM, ALMxxx, RTCRST, BCDxxx, TICNT).
//
// The clock runs on its own crystal: its 1 Hz and 128 Hz steps come from one divider whose
// origin is the board's power-on (or the last host set()).  The BCD registers advance once
// a second with the carries of a calendar clock: minutes, hours, the day of the month (month
// lengths, leap years: every year divisible by 4, as 2000-2099 are), the day of the week
// 1-7, months 1-12 and years 00-99.  Values that are not valid BCD are carried as the
// numbers they decode to.  Nothing runs per second: the registers are brought up to date
// from the current time when they are read or written.
//
// Writes to the BCD registers take effect only while RTCCON bit 0 (access enable) is set;
// reads work always.  The other registers are written freely.
//
// TICNT bit 7 enables the tick interrupt (source 20), one every (n + 1)/128 s with n in
// bits 6-0, counted from the 128 Hz step after the write.  RTCALM bit 6 enables the alarm
// (source 1): at each second step, every field enabled in bits 0-5 (second, minute, hour,
// day, month, year) is compared with its ALMxxx register and all must match.  RTCRST's
// rounding reset is stored only.
#pragma once

#include <array>
#include <cstdint>

#include "../core/device.h"
#include "../core/interrupt_line.h"
#include "../core/timeline.h"

namespace sim {

class Board;

// A date and time as a person writes it.  Day of the week 1 is Sunday, as in the firmware.
struct RtcDateTime {
    unsigned year = 2000;  // 2000-2099
    unsigned month = 1;    // 1-12
    unsigned day = 1;      // 1 to the month's length
    unsigned hour = 0, minute = 0, second = 0;
    unsigned wday = 7;  // 1-7 (1 January 2000 was a Saturday)
};

// Whether year/month/day/hour/minute/second name a real instant of 2000-2099 (wday not
// checked).
bool rtc_date_time_valid(const RtcDateTime& t);
// Day of the week of a valid date, 1 = Sunday ... 7 = Saturday.
unsigned rtc_day_of_week(unsigned year, unsigned month, unsigned day);

class Rtc : public Device {
  public:
    static constexpr Picos kTickStep = kPicosPerSecond / 128;

    // `lines`: the tick request, then the alarm request.
    Rtc(Board& board, const InterruptLines& lines);
    const char* name() const override { return "rtc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    Picos stable_until(std::uint32_t addr) override;
    void reset() override;
    RegisterTable registers() const override;

    // Host side (the script's `rtc` command): sets the clock registers as a battery-backed
    // clock set on another machine would be, whatever RTCCON says, and restarts the divider
    // so that the set second lasts a full second.  Throws std::invalid_argument for a date
    // that rtc_date_time_valid rejects or a wday outside 1-7.
    void set(const RtcDateTime& t);
    // The registers decoded, as they read now.
    RtcDateTime get();
    // Tick interrupts requested since reset, and bus reads of the BCD registers.
    std::uint64_t ticks() const { return ticks_; }
    std::uint64_t bcd_reads() const { return bcd_reads_; }

    void state(StateIo& io) override {
        io(rtccon_, rtcalm_, rtcrst_, ticnt_, alarm_, bcd_, origin_, steps_applied_, tick_event_,
           alarm_event_, ticks_, bcd_reads_);
    }

  private:
    // BCD registers, in the order of their addresses from BCDSEC: BCDDATE holds the day of
    // the month, BCDDAY the day of the week.
    enum BcdIndex : unsigned { Sec, Min, Hour, MonthDay, WeekDay, Mon, Year, kBcdRegisters };

    void load_power_on_state();
    std::uint32_t register_value(std::uint32_t offset);
    void write_register(std::uint32_t offset, std::uint32_t value);
    void bring_up_to_date();
    void advance(std::uint64_t seconds);
    void advance_day();
    Picos next_second_step() const;
    void restart_tick();
    void tick(Picos when, Picos period);
    void schedule_alarm_check();
    void alarm_check();

    Board& board_;
    InterruptLine tick_line_, alarm_line_;
    std::uint32_t rtccon_ = 0, rtcalm_ = 0, rtcrst_ = 0, ticnt_ = 0;
    std::array<std::uint32_t, 6> alarm_{};  // ALMSEC .. ALMYEAR
    std::array<std::uint32_t, kBcdRegisters> bcd_{};
    Picos origin_ = 0;                 // divider origin: second steps at origin_ + k s, k >= 1
    std::uint64_t steps_applied_ = 0;  // second steps already counted into bcd_
    // Events: the tick (its argument the period), the alarm's check at a second step.
    enum EventKind : std::uint32_t { kTick, kAlarmCheck };
    Timeline::Owner owner_ = 0;
    Timeline::EventId tick_event_ = 0;
    Timeline::EventId alarm_event_ = 0;
    std::uint64_t ticks_ = 0;
    std::uint64_t bcd_reads_ = 0;
};

}  // namespace sim
