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

// Bits each BCD register holds (sec, min, hour, day of month, day of week, month, year).
constexpr std::uint32_t kFieldMask[] = {0x7F, 0x7F, 0x3F, 0x3F, 0x07, 0x1F, 0xFF};
// The alarm registers hold the same widths as the time fields they are compared with.
constexpr std::uint32_t kAlarmMask[] = {0x7F, 0x7F, 0x3F, 0x3F, 0x1F, 0xFF};

constexpr std::uint32_t kAccessEnable = 0x1;  // RTCCON
constexpr std::uint32_t kTickEnable = 0x80;   // TICNT
constexpr std::uint32_t kAlarmEnable = 0x40;  // RTCALM

constexpr Register kRegisters[] = {
    {"RTCCON", RTCCON, 1, Register::RW, 0x0, 0xF, "bit 0: the time registers may be written"},
    {"RTCALM", RTCALM, 1, Register::RW, 0x0, 0x7F, "alarm enables: global (6), fields"},
    {"ALMSEC", 0x14, 1, Register::RW, 0x0, kAlarmMask[0], "alarm field (BCD)"},
    {"ALMMIN", 0x18, 1, Register::RW, 0x0, kAlarmMask[1], "alarm field (BCD)"},
    {"ALMHOUR", 0x1C, 1, Register::RW, 0x0, kAlarmMask[2], "alarm field (BCD)"},
    {"ALMDAY", 0x20, 1, Register::RW, 0x0, kAlarmMask[3], "alarm field (BCD)"},
    {"ALMMON", 0x24, 1, Register::RW, 0x0, kAlarmMask[4], "alarm field (BCD)"},
    {"ALMYEAR", 0x28, 1, Register::RW, 0x0, kAlarmMask[5], "alarm field (BCD)"},
    {"RTCRST", RTCRST, 1, Register::RW, 0x0, 0xF, "round reset"},
    {"BCDSEC", 0x30, 1, Register::RW, 0x0, kFieldMask[0],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDMIN", 0x34, 1, Register::RW, 0x0, kFieldMask[1],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDHOUR", 0x38, 1, Register::RW, 0x0, kFieldMask[2],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDDATE", 0x3C, 1, Register::RW, 0x1, kFieldMask[3],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDDAY", 0x40, 1, Register::RW, 0x7, kFieldMask[4],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDMON", 0x44, 1, Register::RW, 0x1, kFieldMask[5],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"BCDYEAR", 0x48, 1, Register::RW, 0x0, kFieldMask[6],
     "the running time (BCD); written only with RTCCON bit 0"},
    {"TICNT", TICNT, 1, Register::RW, 0x0, 0xFF, "bit 7: the tick interrupt, bits 6-0: its period"},
};

constexpr std::uint64_t kSecondsPerDay = 86400;

constexpr unsigned decode(std::uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}
constexpr std::uint32_t encode(unsigned v) {
    return ((v / 10) << 4) | (v % 10);
}

static_assert(decode(0x59) == 59 && encode(59) == 0x59 && decode(encode(99)) == 99);

bool leap(unsigned year) {
    return year % 4 == 0;
}  // 2000-2099 (and the two-digit year)

unsigned month_length(unsigned month, unsigned year) {
    constexpr unsigned kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;  // not a month: carried as the longest
    return month == 2 && leap(year) ? 29 : kLength[month - 1];
}

}  // namespace

bool rtc_date_time_valid(const RtcDateTime& t) {
    return t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= month_length(t.month, t.year) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

unsigned rtc_day_of_week(unsigned year, unsigned month, unsigned day) {
    // Sakamoto's method: 0 = Sunday.
    constexpr unsigned kOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const unsigned y = month < 3 ? year - 1 : year;
    return (y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + day) % 7 + 1;
}

RegisterTable Rtc::registers() const {
    return kRegisters;
}

Rtc::Rtc(Board& board, const InterruptLines& lines)
    : board_(board), tick_line_(expect_lines(lines, 2, "rtc")[0]), alarm_line_(lines[1]) {
    load_power_on_state();
}

void Rtc::reset() {
    load_power_on_state();
}

void Rtc::load_power_on_state() {
    board_.time().cancel(tick_event_);
    board_.time().cancel(alarm_event_);
    tick_event_ = alarm_event_ = 0;
    rtccon_ = rtcalm_ = rtcrst_ = ticnt_ = 0;
    alarm_ = {};
    // Power-on contents: 00:00:00 on Saturday 1 January 2000.
    bcd_ = {0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x00};
    origin_ = board_.time().now();
    steps_applied_ = 0;
    ticks_ = 0;
    bcd_reads_ = 0;
}

std::uint32_t Rtc::read(std::uint32_t at, unsigned size) {
    const std::uint32_t offset = at & ~3u;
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
        if ((rtccon_ & kAccessEnable) == 0) return;  // the chip ignores it
        bring_up_to_date();
        const unsigned f = (offset - BCDSEC) / 4;
        bcd_[f] = value & kFieldMask[f];
        return;
    }
    if (offset >= ALMSEC && offset <= ALMYEAR) {
        const unsigned f = (offset - ALMSEC) / 4;
        alarm_[f] = value & kAlarmMask[f];
        return;
    }
    switch (offset) {
        case RTCCON:
            rtccon_ = value & 0xF;
            return;
        case RTCALM:
            rtcalm_ = value & 0x7F;
            schedule_alarm_check();
            return;
        case RTCRST:
            rtcrst_ = value & 0xF;
            return;
        case TICNT:
            ticnt_ = value & 0xFF;
            restart_tick();
            return;
        default:
            return;
    }
}

Picos Rtc::stable_until(std::uint32_t at) {
    const std::uint32_t offset = at & ~3u;
    return offset >= BCDSEC && offset <= BCDYEAR ? next_second_step() : kNever;
}

Picos Rtc::next_second_step() const {
    const Picos now = board_.time().now();
    return origin_ + ((now - origin_) / kPicosPerSecond + 1) * kPicosPerSecond;
}

// Counts the second steps passed since the registers were last brought up to date.
void Rtc::bring_up_to_date() {
    const std::uint64_t steps = (board_.time().now() - origin_) / kPicosPerSecond;
    if (steps <= steps_applied_) return;
    advance(steps - steps_applied_);
    steps_applied_ = steps;
}

void Rtc::advance(std::uint64_t seconds) {
    const std::uint64_t of_day =
        decode(bcd_[Sec]) + 60ull * decode(bcd_[Min]) + 3600ull * decode(bcd_[Hour]) + seconds;
    const std::uint64_t rest = of_day % kSecondsPerDay;
    bcd_[Sec] = encode(static_cast<unsigned>(rest % 60));
    bcd_[Min] = encode(static_cast<unsigned>(rest / 60 % 60));
    bcd_[Hour] = encode(static_cast<unsigned>(rest / 3600));
    for (std::uint64_t d = of_day / kSecondsPerDay; d > 0; d--) advance_day();
}

void Rtc::advance_day() {
    unsigned day = decode(bcd_[Day]), mon = decode(bcd_[Mon]), year = decode(bcd_[Year]);
    const unsigned wday = decode(bcd_[Date]);
    if (++day > month_length(mon, year)) {
        day = 1;
        if (++mon > 12) {
            mon = 1;
            year = (year + 1) % 100;
        }
    }
    bcd_[Day] = encode(day) & kFieldMask[Day];
    bcd_[Mon] = encode(mon) & kFieldMask[Mon];
    bcd_[Year] = encode(year % 100) & kFieldMask[Year];
    bcd_[Date] = encode(wday >= 7 ? 1 : wday + 1) & kFieldMask[Date];
}

// The tick counter loads n at the write and counts the divider's 128 Hz steps: the first
// tick comes n + 1 steps later, then one every n + 1 steps.
void Rtc::restart_tick() {
    board_.time().cancel(tick_event_);
    tick_event_ = 0;
    if ((ticnt_ & kTickEnable) == 0) return;
    const Picos period = ((ticnt_ & 0x7F) + 1) * kTickStep;
    const Picos now = board_.time().now();
    const Picos first = origin_ + ((now - origin_) / kTickStep) * kTickStep + period;
    tick_event_ = board_.time().schedule_at(first, [this, first, period] { tick(first, period); });
}

void Rtc::tick(Picos when, Picos period) {
    ticks_++;
    tick_line_.raise();
    const Picos next = when + period;
    tick_event_ = board_.time().schedule_at(next, [this, next, period] { tick(next, period); });
}

void Rtc::schedule_alarm_check() {
    board_.time().cancel(alarm_event_);
    alarm_event_ = 0;
    if ((rtcalm_ & kAlarmEnable) == 0) return;
    alarm_event_ = board_.time().schedule_at(next_second_step(), [this] { alarm_check(); });
}

// At a second step: every enabled field must equal its alarm register.
void Rtc::alarm_check() {
    bring_up_to_date();
    constexpr Field kCompared[] = {Sec, Min, Hour, Day, Mon, Year};
    bool match = true;
    for (unsigned i = 0; i < 6; i++)
        if ((rtcalm_ >> i) & 1) match = match && bcd_[kCompared[i]] == alarm_[i];
    if (match) alarm_line_.raise();
    schedule_alarm_check();
}

void Rtc::set(const RtcDateTime& t) {
    if (!rtc_date_time_valid(t) || t.wday < 1 || t.wday > 7)
        throw std::invalid_argument("not a date and time of 2000-2099 with a day of the week 1-7");
    origin_ = board_.time().now();
    steps_applied_ = 0;
    bcd_ = {encode(t.second), encode(t.minute), encode(t.hour),      encode(t.day),
            encode(t.wday),   encode(t.month),  encode(t.year % 100)};
    restart_tick();
    schedule_alarm_check();
}

RtcDateTime Rtc::get() {
    bring_up_to_date();
    RtcDateTime t;
    t.year = 2000 + decode(bcd_[Year]);
    t.month = decode(bcd_[Mon]);
    t.day = decode(bcd_[Day]);
    t.hour = decode(bcd_[Hour]);
    t.minute = decode(bcd_[Min]);
    t.second = decode(bcd_[Sec]);
    t.wday = decode(bcd_[Date]);
    return t;
}

}  // namespace sim
