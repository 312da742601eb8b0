/*
 * Keeps a calendar in BCD registers and raises the tick and alarm interrupts. No event advances
 * the calendar by itself: origin_ marks where the seconds are counted from, steps_applied_ how
 * many are already in bcd_, and bring_up_to_date adds the difference when the time is read,
 * written or compared. The tick and the alarm check are events on the board's time, each
 * scheduling its successor and keeping its handle so that a register write can cancel it. Both are
 * placed relative to origin_, so moving it means scheduling them again.
 */
#include "rtc.h"

#include <stdexcept>

#include "../core/board.h"

namespace sim {

namespace {

enum Offset : std::uint32_t {
    RTCCON = 0x00,
    RTCALM = 0x10,
    ALMSEC = 0x14,  // .. ALMYEAR 0x28, one word each
    ALMYEAR = 0x28,
    RTCRST = 0x2C,
    BCDSEC = 0x30,  // .. BCDYEAR 0x48, in the order of Rtc::Field
    BCDYEAR = 0x48,
    TICNT = 0x4C,
};

constexpr Field kRtcconFields[] = {
    {"RTCEN", 0, 1}, {"CLKSEL", 1, 1}, {"CNTSEL", 2, 1}, {"CLKRST", 3, 1}};
// Names the table entry itself, so the bit tested in write_register and the one described in the
// register table cannot drift apart.
constexpr const Field& kAccessEnable = kRtcconFields[0];
// RTCALM: which fields the alarm compares (bit n: ALMSEC + 4 n), and the alarm's enable.
constexpr Field kRtcalmFields[] = {{"SECEN", 0, 1}, {"MINEN", 1, 1}, {"HOUREN", 2, 1},
                                   {"DAYEN", 3, 1}, {"MONEN", 4, 1}, {"YEAREN", 5, 1},
                                   {"ALMEN", 6, 1}};
constexpr const Field& kAlarmEnable = kRtcalmFields[6];
constexpr Field kRtcrstFields[] = {{"SECCR", 0, 3}, {"SRSTEN", 3, 1}};
constexpr Field kTicntFields[] = {{"TICK_TIME_COUNT", 0, 7}, {"TICK_INT_EN", 7, 1}};
constexpr const Field &kTickCount = kTicntFields[0], &kTickEnable = kTicntFields[1];
// The BCD values of the time and the alarm; ALMDAY is compared with the day of the month.
constexpr Field kSecFields[] = {{"SECDATA", 0, 7}};
constexpr Field kMinFields[] = {{"MINDATA", 0, 7}};
constexpr Field kHourFields[] = {{"HOURDATA", 0, 6}};
constexpr Field kDateFields[] = {{"DATEDATA", 0, 6}};
constexpr Field kDayFields[] = {{"DAYDATA", 0, 3}};
constexpr Field kMonFields[] = {{"MONDATA", 0, 5}};
constexpr Field kYearFields[] = {{"YEARDATA", 0, 8}};

constexpr const char* kAlarmField = "alarm field (BCD)";
// A read of the time registers is counted (bcd_reads).
constexpr const char* kTimeField = "the running time (BCD); written only with RTCCON bit 0";

constexpr Register kRegisters[] = {
    {"RTCCON", RTCCON, 1, Register::RW, 0x0, 0xF, "bit 0: the time registers may be written",
     kRtcconFields},
    {"RTCALM", RTCALM, 1, Register::RW, 0x0, 0x7F, "alarm enables: global (6), fields",
     kRtcalmFields},
    {"ALMSEC", 0x14, 1, Register::RW, 0x0, 0x7F, kAlarmField, kSecFields},
    {"ALMMIN", 0x18, 1, Register::RW, 0x0, 0x7F, kAlarmField, kMinFields},
    {"ALMHOUR", 0x1C, 1, Register::RW, 0x0, 0x3F, kAlarmField, kHourFields},
    {"ALMDAY", 0x20, 1, Register::RW, 0x0, 0x3F, kAlarmField, kDateFields},
    {"ALMMON", 0x24, 1, Register::RW, 0x0, 0x1F, kAlarmField, kMonFields},
    {"ALMYEAR", 0x28, 1, Register::RW, 0x0, 0xFF, kAlarmField, kYearFields},
    {"RTCRST", RTCRST, 1, Register::RW, 0x0, 0xF, "round reset", kRtcrstFields},
    {"BCDSEC", 0x30, 1, Register::RW, 0x0, 0x7F, kTimeField, kSecFields, true},
    {"BCDMIN", 0x34, 1, Register::RW, 0x0, 0x7F, kTimeField, kMinFields, true},
    {"BCDHOUR", 0x38, 1, Register::RW, 0x0, 0x3F, kTimeField, kHourFields, true},
    {"BCDDATE", 0x3C, 1, Register::RW, 0x1, 0x3F, kTimeField, kDateFields, true},
    {"BCDDAY", 0x40, 1, Register::RW, 0x7, 0x07, kTimeField, kDayFields, true},
    {"BCDMON", 0x44, 1, Register::RW, 0x1, 0x1F, kTimeField, kMonFields, true},
    {"BCDYEAR", 0x48, 1, Register::RW, 0x0, 0xFF, kTimeField, kYearFields, true},
    {"TICNT", TICNT, 1, Register::RW, 0x0, 0xFF, "bit 7: the tick interrupt, bits 6-0: its period",
     kTicntFields},
};

// The search result is dereferenced unchecked, so the offset must be one that kRegisters lists.
const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}
// The BCD register `index` places from BCDSEC (the alarm's from ALMSEC).
const Register& bcd_row(unsigned index) {
    return row(BCDSEC + 4 * index);
}
const Register& alarm_row(unsigned index) {
    return row(ALMSEC + 4 * index);
}

constexpr std::uint64_t kSecondsPerDay = 86400;

// Digits are not checked: 0x1F gives 1 * 10 + 15 = 25. Firmware can store such values, so callers
// must cope with results outside the normal range.
constexpr unsigned decode(std::uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}
// Expects v below 100; 100 would already put 10 in the upper digit.
constexpr std::uint32_t encode(unsigned v) {
    return ((v / 10) << 4) | (v % 10);
}

static_assert(decode(0x59) == 59 && encode(59) == 0x59 && decode(encode(99)) == 99);

// The rule of four is enough because 2000 was a leap year and 2100 is out of range. As 2000 is a
// multiple of 4, 24 and 2024 give the same answer.
bool leap(unsigned year) {
    return year % 4 == 0;
}  // 2000-2099 (and the two-digit year)

unsigned month_length(unsigned month, unsigned year) {
    constexpr unsigned kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // BCDMON accepts any 5-bit value, so months 0 and 13-25 can arrive here. Without this test
    // they would index outside kLength.
    if (month < 1 || month > 12) return 31;  // not a month: carried as the longest
    return month == 2 && leap(year) ? 29 : kLength[month - 1];
}

}  // namespace

// The month is tested before month_length uses it. The day of the week is not looked at; Rtc::set
// checks its range separately.
bool rtc_date_time_valid(const RtcDateTime& t) {
    return t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= month_length(t.month, t.year) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

unsigned rtc_day_of_week(unsigned year, unsigned month, unsigned day) {
    // Sakamoto's method: 0 = Sunday.
    constexpr unsigned kOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day affects only the dates
    // after it. For 1 January 2000, y is 1999 and the sum 1999 + 499 - 19 + 4 + 0 + 1 = 2484
    // leaves 6, so the result is 7, Saturday. The month must be 1-12, as it indexes kOffset.
    const unsigned y = month < 3 ? year - 1 : year;
    return (y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + day) % 7 + 1;
}

RegisterTable Rtc::registers() const {
    return kRegisters;
}

Rtc::Rtc(Board& board, const InterruptLines& lines)
    : board_(board), tick_line_(expect_lines(lines, 2, "rtc")[0]), alarm_line_(lines[1]) {
    // The callback captures this, so the object must stay at its address for as long as the owner
    // can be called. Tick events carry their period along; alarm checks need none.
    owner_ = board_.time().add_owner(name(),
                                     [this](std::uint32_t kind, std::uint64_t period, Picos when) {
                                         if (kind == kTick) {
                                             tick(when, period);
                                         } else {
                                             alarm_check();
                                         }
                                     });
    load_power_on_state();
}

// The calendar goes back to the power-on date as well, so a time given through set has to be set
// again after a reset.
void Rtc::reset() {
    load_power_on_state();
}

void Rtc::load_power_on_state() {
    // Events still pending from before would otherwise fire into the fresh state, a tick even with
    // its old period.
    board_.time().cancel(tick_event_);
    board_.time().cancel(alarm_event_);
    tick_event_ = alarm_event_ = 0;
    reset_registers(kRegisters,
                    {{RTCCON, rtccon_}, {RTCALM, rtcalm_}, {RTCRST, rtcrst_}, {TICNT, ticnt_}});
    for (unsigned i = 0; i < alarm_.size(); ++i) alarm_[i] = alarm_row(i).reset;
    // Power-on contents: 00:00:00 on Saturday 1 January 2000.
    for (unsigned i = 0; i < bcd_.size(); ++i) bcd_[i] = bcd_row(i).reset;
    // Seconds and tick steps are both counted from here, so the first second ends exactly one
    // second after power-on or reset.
    origin_ = board_.time().now();
    steps_applied_ = 0;
    ticks_ = 0;
    bcd_reads_ = 0;
}

std::uint32_t Rtc::read(std::uint32_t at, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    // Counted here and not in register_value, so only bus reads count, one per access whatever its
    // size; get leaves the counter alone.
    if (offset >= BCDSEC && offset <= BCDYEAR) bcd_reads_++;
    return lane_read(register_value(offset), at, size);
}

// Every register keeps at most 8 bits, so a narrow write to the low byte is the whole value
// and writes to the upper bytes change nothing.
void Rtc::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    if ((at & 3) != 0 && size < 4) return;
    write_register(at & ~3u, value);
}

std::uint32_t Rtc::register_value(std::uint32_t offset) {
    if (offset >= BCDSEC && offset <= BCDYEAR) {
        // A read may therefore change bcd_, which is why this method is not const.
        bring_up_to_date();
        return bcd_[(offset - BCDSEC) / 4];
    }
    if (offset >= ALMSEC && offset <= ALMYEAR) return alarm_[(offset - ALMSEC) / 4];
    switch (offset) {
        case RTCCON:
            return rtccon_;
        case RTCALM:
            return rtcalm_;
        case RTCRST:
            return rtcrst_;
        case TICNT:
            return ticnt_;
        default:
            return 0;
    }
}

void Rtc::write_register(std::uint32_t offset, std::uint32_t value) {
    if (offset >= BCDSEC && offset <= BCDYEAR) {
        if (kAccessEnable.of(rtccon_) == 0) return;  // the chip ignores it
        // Seconds that have passed but are not yet applied must go in first. If 5 were outstanding
        // when firmware wrote 0 to BCDSEC, the next read would show 05.
        bring_up_to_date();
        bcd_[(offset - BCDSEC) / 4] = value & row(offset).writable;
        return;
    }
    if (offset >= ALMSEC && offset <= ALMYEAR) {
        // Needs no new schedule: while the alarm is enabled, the check compares against these
        // registers at each second step.
        alarm_[(offset - ALMSEC) / 4] = value & row(offset).writable;
        return;
    }
    switch (offset) {
        case RTCCON:
            rtccon_ = value & row(RTCCON).writable;
            return;
        case RTCALM:
            rtcalm_ = value & row(RTCALM).writable;
            schedule_alarm_check();
            return;
        case RTCRST:
            rtcrst_ = value & row(RTCRST).writable;
            return;
        case TICNT:
            ticnt_ = value & row(TICNT).writable;
            // Any write restarts the count, even one that stores the same value.
            restart_tick();
            return;
        default:
            return;
    }
}

// The earliest time at which the register can change without being written: the next second step
// for the time registers, kNever for the others.
Picos Rtc::stable_until(std::uint32_t at) {
    const std::uint32_t offset = at & ~3u;
    return offset >= BCDSEC && offset <= BCDYEAR ? next_second_step() : kNever;
}

Picos Rtc::next_second_step() const {
    const Picos now = board_.time().now();
    // Strictly later than now, even exactly on a step: 2.0 s and 2.4 s after origin_ both give 3
    // s. alarm_check runs on a step and reschedules through this, so returning now would make it
    // fire again at the same moment.
    return origin_ + ((now - origin_) / kPicosPerSecond + 1) * kPicosPerSecond;
}

// Counts the second steps passed since the registers were last brought up to date.
void Rtc::bring_up_to_date() {
    // Whole seconds only: 3.7 s after origin_ gives 3, and with 2 already applied, advance adds 1.
    // The fraction is not lost, because origin_ stays where it is.
    const std::uint64_t steps = (board_.time().now() - origin_) / kPicosPerSecond;
    if (steps <= steps_applied_) return;
    advance(steps - steps_applied_);
    steps_applied_ = steps;
}

void Rtc::advance(std::uint64_t seconds) {
    // 23:59:58 plus 5 seconds is 86403, which gives 00:00:03 and one day to carry. Out-of-range
    // values written by firmware are carried the same way: hour 25 becomes 01 on the next day.
    const std::uint64_t of_day =
        decode(bcd_[Sec]) + 60ull * decode(bcd_[Min]) + 3600ull * decode(bcd_[Hour]) + seconds;
    const std::uint64_t rest = of_day % kSecondsPerDay;
    bcd_[Sec] = encode(static_cast<unsigned>(rest % 60));
    bcd_[Min] = encode(static_cast<unsigned>(rest / 60 % 60));
    bcd_[Hour] = encode(static_cast<unsigned>(rest / 3600));
    for (std::uint64_t d = of_day / kSecondsPerDay; d > 0; d--) advance_day();
}

void Rtc::advance_day() {
    unsigned day = decode(bcd_[MonthDay]), mon = decode(bcd_[Mon]), year = decode(bcd_[Year]);
    const unsigned wday = decode(bcd_[WeekDay]);
    // Comparing with > also brings back a day that is already too large: 31 February becomes 32,
    // which exceeds the month, and rolls over to 1 March.
    if (++day > month_length(mon, year)) {
        day = 1;
        if (++mon > 12) {
            mon = 1;
            year = (year + 1) % 100;
        }
    }
    bcd_[MonthDay] = encode(day) & bcd_row(MonthDay).writable;
    // The mask keeps the value within the register's bits when the month was not valid BCD: 0x1F
    // decodes to 25, encodes to 0x25 and is stored as 0x05.
    bcd_[Mon] = encode(mon) & bcd_row(Mon).writable;
    bcd_[Year] = encode(year % 100) & bcd_row(Year).writable;
    // Counts 1-7 on its own and is not derived from the date, so a weekday that firmware set
    // wrongly stays off by the same amount.
    bcd_[WeekDay] = encode(wday >= 7 ? 1 : wday + 1) & bcd_row(WeekDay).writable;
}

// The tick counter loads n at the write and counts the divider's 128 Hz steps: the first
// tick comes n + 1 steps later, then one every n + 1 steps.
void Rtc::restart_tick() {
    board_.time().cancel(tick_event_);
    tick_event_ = 0;
    if (kTickEnable.of(ticnt_) == 0) return;
    const Picos period = (kTickCount.of(ticnt_) + 1) * kTickStep;
    const Picos now = board_.time().now();
    // Rounds now down to the divider's last step and adds the period. With n = 3 and a write 10.5
    // steps after origin_, the first tick falls on step 14 and the next on 18.
    const Picos first = origin_ + ((now - origin_) / kTickStep) * kTickStep + period;
    tick_event_ = board_.time().schedule_at(first, owner_, kTick, period);
}

void Rtc::tick(Picos when, Picos period) {
    ticks_++;
    tick_line_.raise();
    // Counted from the time the tick was due, so the ticks stay on the divider's grid and do not
    // drift.
    const Picos next = when + period;
    tick_event_ = board_.time().schedule_at(next, owner_, kTick, period);
}

void Rtc::schedule_alarm_check() {
    board_.time().cancel(alarm_event_);
    alarm_event_ = 0;
    // With the alarm disabled no event is left, so the once-a-second check costs nothing.
    if (kAlarmEnable.of(rtcalm_) == 0) return;
    alarm_event_ = board_.time().schedule_at(next_second_step(), owner_, kAlarmCheck);
}

// At a second step: every enabled field must equal its alarm register.
void Rtc::alarm_check() {
    // Brings the registers to the second that has just begun, so the alarm is raised at the start
    // of the matching second.
    bring_up_to_date();
    // Leaves out WeekDay, which has no alarm register, so that index i means the same field here,
    // in alarm_ and in the enable bits.
    constexpr BcdIndex kCompared[] = {Sec, Min, Hour, MonthDay, Mon, Year};
    bool match = true;
    for (unsigned i = 0; i < 6; i++)
        if (kRtcalmFields[i].of(rtcalm_) != 0) match = match && bcd_[kCompared[i]] == alarm_[i];
    // With no field enabled, match stays true and the alarm comes every second. With only SECEN
    // set and ALMSEC at 0x30, it comes once a minute.
    if (match) alarm_line_.raise();
    schedule_alarm_check();
}

void Rtc::set(const RtcDateTime& t) {
    // Tested before anything is changed, so a rejected call leaves the clock as it was. Whether
    // the weekday fits the date is not checked.
    if (!rtc_date_time_valid(t) || t.wday < 1 || t.wday > 7)
        throw std::invalid_argument("not a date and time of 2000-2099 with a day of the week 1-7");
    // The new second starts now. The pending tick and alarm events were placed from the old
    // origin_, so they are rescheduled below, after this assignment.
    origin_ = board_.time().now();
    steps_applied_ = 0;
    bcd_ = {encode(t.second), encode(t.minute), encode(t.hour),      encode(t.day),
            encode(t.wday),   encode(t.month),  encode(t.year % 100)};
    restart_tick();
    schedule_alarm_check();
}

// Firmware can write any digits into the registers, so the result need not pass
// rtc_date_time_valid.
RtcDateTime Rtc::get() {
    bring_up_to_date();
    RtcDateTime t;
    t.year = 2000 + decode(bcd_[Year]);
    t.month = decode(bcd_[Mon]);
    t.day = decode(bcd_[MonthDay]);
    t.hour = decode(bcd_[Hour]);
    t.minute = decode(bcd_[Min]);
    t.second = decode(bcd_[Sec]);
    t.wday = decode(bcd_[WeekDay]);
    return t;
}

}  // namespace sim
