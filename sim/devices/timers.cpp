#include "timers.h"

#include "../core/board.h"
#include "clock_power.h"

namespace sim {

namespace {

enum Offset : std::uint32_t {
    TCFG0 = 0x00,
    TCFG1 = 0x04,
    TCON = 0x08,
    TCNTB5 = 0x48,
    TCNTO5 = 0x4C,
};

// Timers 0-4 have three registers each from 0x0C (TCNTB, TCMPB, TCNTO); timer 5 has
// TCNTB5 and TCNTO5 only.
constexpr std::uint32_t kFirstChannel = 0x0C;
constexpr std::uint32_t kChannelStride = 12;

enum class Kind { None, CountBuffer, CompareBuffer, CountObservation };

struct ChannelRegister {
    Kind kind = Kind::None;
    unsigned timer = 0;
};

ChannelRegister decode(std::uint32_t offset) {
    if (offset == TCNTB5) return {Kind::CountBuffer, 5};
    if (offset == TCNTO5) return {Kind::CountObservation, 5};
    if (offset < kFirstChannel || offset >= TCNTB5) return {};
    const std::uint32_t rel = offset - kFirstChannel;
    const unsigned timer = rel / kChannelStride;
    switch (rel % kChannelStride) {
        case 0:
            return {Kind::CountBuffer, timer};
        case 4:
            return {Kind::CompareBuffer, timer};
        case 8:
            return {Kind::CountObservation, timer};
        default:
            return {};
    }
}

// TCFG0: a prescaler for each pair of timers, the dead zone's length.
constexpr Field kTcfg0Fields[] = {
    {"PRESCALER0", 0, 8}, {"PRESCALER1", 8, 8}, {"PRESCALER2", 16, 8}, {"DEAD_ZONE", 24, 8}};
// TCFG1: each timer's divider (MUXn, code k: 1/2^(k+1), 1/32 from 4 on), the DMA request.
constexpr Field kTcfg1Fields[] = {{"MUX0", 0, 4},  {"MUX1", 4, 4},  {"MUX2", 8, 4}, {"MUX3", 12, 4},
                                  {"MUX4", 16, 4}, {"MUX5", 20, 4}, {"DMA", 24, 4}};
// TCON: timer 0 with its dead zone (bits 4-0), timers 1-4 four bits each from bit 8, timer 5
// without an inverter from bit 24.
constexpr Field kTconFields[] = {
    {"T0_START", 0, 1},   {"T0_UPDATE", 1, 1}, {"T0_INVERT", 2, 1},  {"T0_RELOAD", 3, 1},
    {"DEAD_ZONE", 4, 1},  {"T1_START", 8, 1},  {"T1_UPDATE", 9, 1},  {"T1_INVERT", 10, 1},
    {"T1_RELOAD", 11, 1}, {"T2_START", 12, 1}, {"T2_UPDATE", 13, 1}, {"T2_INVERT", 14, 1},
    {"T2_RELOAD", 15, 1}, {"T3_START", 16, 1}, {"T3_UPDATE", 17, 1}, {"T3_INVERT", 18, 1},
    {"T3_RELOAD", 19, 1}, {"T4_START", 20, 1}, {"T4_UPDATE", 21, 1}, {"T4_INVERT", 22, 1},
    {"T4_RELOAD", 23, 1}, {"T5_START", 24, 1}, {"T5_UPDATE", 25, 1}, {"T5_RELOAD", 26, 1}};
constexpr const Field& kDeadZoneEnable = kTconFields[4];
constexpr Field kCountBufferFields[] = {{"COUNT", 0, 16}};
constexpr Field kCompareBufferFields[] = {{"COMPARE", 0, 16}};
constexpr Field kCountObservationFields[] = {{"COUNT", 0, 16}};

// A timer's bits in TCON: the whole group, and its start, manual update and auto-reload.
struct TimerControl {
    Field group;
    const Field &start, &update, &reload;
};
constexpr TimerControl kControl[] = {
    {{"T0", 0, 4}, kTconFields[0], kTconFields[1], kTconFields[3]},
    {{"T1", 8, 4}, kTconFields[5], kTconFields[6], kTconFields[8]},
    {{"T2", 12, 4}, kTconFields[9], kTconFields[10], kTconFields[12]},
    {{"T3", 16, 4}, kTconFields[13], kTconFields[14], kTconFields[16]},
    {{"T4", 20, 4}, kTconFields[17], kTconFields[18], kTconFields[20]},
    {{"T5", 24, 3}, kTconFields[21], kTconFields[22], kTconFields[23]},
};

constexpr const char* kCountBuffer = "count buffer, taken at a reload";
constexpr const char* kCompareBuffer = "compare buffer";
constexpr const char* kCountObservation = "the count, computed from the time";

constexpr Register kRegisters[] = {
    {"TCFG0", TCFG0, 4, Register::RW, 0x0, 0xFFFFFFFF, "prescalers, dead zone", kTcfg0Fields},
    {"TCFG1", TCFG1, 4, Register::RW, 0x0, 0x0FFFFFFF, "dividers, DMA select", kTcfg1Fields},
    {"TCON", TCON, 4, Register::RW, 0x0, 0x07FFFF1F,
     "start, manual update, auto-reload: the counts follow", kTconFields},
    {"TCNTB0", 0x0C, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCMPB0", 0x10, 4, Register::RW, 0x0, 0xFFFF, kCompareBuffer, kCompareBufferFields},
    {"TCNTO0", 0x14, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
    {"TCNTB1", 0x18, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCMPB1", 0x1C, 4, Register::RW, 0x0, 0xFFFF, kCompareBuffer, kCompareBufferFields},
    {"TCNTO1", 0x20, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
    {"TCNTB2", 0x24, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCMPB2", 0x28, 4, Register::RW, 0x0, 0xFFFF, kCompareBuffer, kCompareBufferFields},
    {"TCNTO2", 0x2C, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
    {"TCNTB3", 0x30, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCMPB3", 0x34, 4, Register::RW, 0x0, 0xFFFF, kCompareBuffer, kCompareBufferFields},
    {"TCNTO3", 0x38, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
    {"TCNTB4", 0x3C, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCMPB4", 0x40, 4, Register::RW, 0x0, 0xFFFF, kCompareBuffer, kCompareBufferFields},
    {"TCNTO4", 0x44, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
    {"TCNTB5", TCNTB5, 4, Register::RW, 0x0, 0xFFFF, kCountBuffer, kCountBufferFields},
    {"TCNTO5", TCNTO5, 4, Register::RO, 0x0, 0, kCountObservation, kCountObservationFields},
};

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

}  // namespace

Timers::Timers(Board& board, const InterruptLines& lines)
    : board_(board), underflow_(expect_lines(lines, 6, "timers")) {
    board_.part<ClockPower>().on_clock_change([this](std::uint64_t) { cpu_clock_changed(); });
    owner_ =
        board_.time().add_owner(name(), [this](std::uint32_t, std::uint64_t timer, Picos when) {
            Channel& c = ch_[timer % kCount];
            c.event = 0;
            c.event_time = kNever;
            underflow(static_cast<unsigned>(timer % kCount), when);
        });
}

RegisterTable Timers::registers() const {
    return kRegisters;
}

void Timers::reset() {
    for (Channel& ch : ch_) cancel_event(ch);
    ch_ = {};
    reset_registers(kRegisters, {{TCFG0, tcfg0_}, {TCFG1, tcfg1_}, {TCON, tcon_}});
}

std::uint32_t Timers::read(std::uint32_t at, unsigned size) {
    return lane_read(register_value(at & ~3u), at, size);
}

void Timers::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    write_register(offset, lane_write(register_value(offset), value, at, size));
}

std::uint32_t Timers::register_value(std::uint32_t offset) const {
    switch (offset) {
        case TCFG0:
            return tcfg0_;
        case TCFG1:
            return tcfg1_;
        case TCON:
            return tcon_;
        default:
            break;
    }
    const ChannelRegister r = decode(offset);
    const Channel& ch = ch_[r.timer];
    switch (r.kind) {
        case Kind::CountBuffer:
            return ch.cntb;
        case Kind::CompareBuffer:
            return ch.cmpb;
        case Kind::CountObservation:
            return count_at(ch, r.timer, board_.time().now());
        case Kind::None:
            break;
    }
    return 0;
}

void Timers::write_register(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case TCFG0:
            write_config(tcfg0_, value & row(TCFG0).writable);
            return;
        case TCFG1:
            write_config(tcfg1_, value & row(TCFG1).writable);
            return;
        case TCON:
            write_tcon(value & row(TCON).writable);
            return;
        default:
            break;
    }
    const ChannelRegister r = decode(offset);
    Channel& ch = ch_[r.timer];
    switch (r.kind) {
        case Kind::CountBuffer:
            // The next reload takes the new buffer: re-base the count first so that the
            // periods already run keep the old length.
            catch_up(r.timer);
            rebase(r.timer);
            ch.cntb = static_cast<std::uint16_t>(value);
            schedule_next(r.timer);
            return;
        case Kind::CompareBuffer:
            ch.cmpb = static_cast<std::uint16_t>(value);
            return;
        case Kind::CountObservation:  // read-only
        case Kind::None:
            return;
    }
}

Picos Timers::stable_until(std::uint32_t at) {
    const ChannelRegister r = decode(at & ~3u);
    if (r.kind != Kind::CountObservation) return kNever;
    const Channel& ch = ch_[r.timer];
    if (!ch.counting) return kNever;
    const Picos now = board_.time().now();
    if (count_at(ch, r.timer, now) == 0 && !auto_reload(r.timer)) return kNever;  // stopped at 0
    const Picos clocks = (now - ch.anchor) / ch.clock;
    return ch.anchor + (clocks + 1) * ch.clock;
}

std::uint16_t Timers::count(unsigned timer) const {
    return timer < kCount ? count_at(ch_[timer], timer, board_.time().now()) : 0;
}

Picos Timers::clock_period(unsigned timer) const {
    return timer < kCount && ch_[timer].counting ? ch_[timer].clock : 0;
}

std::uint64_t Timers::underflows(unsigned timer) const {
    return timer < kCount ? ch_[timer].underflows : 0;
}

bool Timers::auto_reload(unsigned timer) const {
    return kControl[timer].reload.of(tcon_) != 0;
}

// One timer clock: CPU cycles times (prescaler + 1) times the divider.
Picos Timers::configured_clock(unsigned timer) const {
    const std::uint32_t prescaler = kTcfg0Fields[timer / 2].of(tcfg0_);
    const std::uint32_t code = kTcfg1Fields[timer].of(tcfg1_);
    const std::uint32_t divider = code >= 4 ? 32 : 2u << code;
    return period_of(board_.time().cpu_hz()) * (prescaler + 1) * divider;
}

// The count at time t: down by one per clock from `count`; after 0 either held at 0 or
// reloaded with the buffer one clock later.
std::uint16_t Timers::count_at(const Channel& ch, unsigned timer, Picos t) const {
    if (!ch.counting || t < ch.anchor) return ch.count;
    const std::uint64_t clocks = (t - ch.anchor) / ch.clock;
    if (clocks <= ch.count) return static_cast<std::uint16_t>(ch.count - clocks);
    if (!auto_reload(timer)) return 0;
    const std::uint64_t period = std::uint64_t{ch.cntb} + 1;
    return static_cast<std::uint16_t>(ch.cntb - (clocks - ch.count - 1) % period);
}

// Delivers an underflow that is due but whose event has not run yet (a register write in
// the same instant), so that a re-base never loses it.
void Timers::catch_up(unsigned timer) {
    Channel& ch = ch_[timer];
    const Picos now = board_.time().now();
    while (ch.event != 0 && ch.event_time <= now) {
        const Picos when = ch.event_time;
        cancel_event(ch);
        underflow(timer, when);
    }
}

// Moves the anchor of a counting timer to its last clock edge, with the count it has now.
void Timers::rebase(unsigned timer) {
    Channel& ch = ch_[timer];
    if (!ch.counting) return;
    const Picos now = board_.time().now();
    const std::uint16_t c = count_at(ch, timer, now);
    ch.anchor += (now - ch.anchor) / ch.clock * ch.clock;
    ch.count = c;
}

// Schedules the next underflow: `count` clocks after the anchor; from a count of 0 (an
// underflow at the anchor itself, already delivered) a full reload period later.
void Timers::schedule_next(unsigned timer) {
    Channel& ch = ch_[timer];
    cancel_event(ch);
    if (!ch.counting) return;
    std::uint64_t clocks = ch.count;
    if (clocks == 0) {
        if (!auto_reload(timer)) return;
        clocks = std::uint64_t{ch.cntb} + 1;
    }
    const Picos when = ch.anchor + clocks * ch.clock;
    ch.event_time = when;
    ch.event = board_.time().schedule_at(when, owner_, 0, timer);
}

void Timers::underflow(unsigned timer, Picos when) {
    Channel& ch = ch_[timer];
    ch.underflows++;
    underflow_[timer].raise();
    ch.anchor = when;
    ch.count = 0;
    schedule_next(timer);
}

void Timers::cancel_event(Channel& ch) {
    if (ch.event != 0) board_.time().cancel(ch.event);
    ch.event = 0;
    ch.event_time = kNever;
}

// A prescaler, divider or CPU clock change applies from now on: counting timers keep their
// count and continue with the new clock from this instant.
void Timers::write_config(std::uint32_t& reg, std::uint32_t value) {
    settle_all();
    reg = value;
    apply_clocks();
}

void Timers::cpu_clock_changed() {
    settle_all();
    apply_clocks();
}

void Timers::settle_all() {
    for (unsigned i = 0; i < kCount; i++) {
        catch_up(i);
        rebase(i);
    }
}

void Timers::apply_clocks() {
    const Picos now = board_.time().now();
    for (unsigned i = 0; i < kCount; i++) {
        Channel& ch = ch_[i];
        if (!ch.counting || ch.clock == configured_clock(i)) continue;
        ch.clock = configured_clock(i);
        ch.anchor = now;
        schedule_next(i);
    }
}

void Timers::write_tcon(std::uint32_t value) {
    const Picos now = board_.time().now();
    for (unsigned i = 0; i < kCount; i++) {
        const TimerControl& control = kControl[i];
        const bool manual = control.update.of(value) != 0;
        if (control.group.of(tcon_) == control.group.of(value) && !manual) continue;

        Channel& ch = ch_[i];
        catch_up(i);
        rebase(i);  // with the old auto-reload setting, up to now
        tcon_ = control.group.with(tcon_, control.group.of(value));

        if (manual) {
            ch.count = ch.cntb;
            ch.cmp = ch.cmpb;
        }
        const bool start = control.start.of(value) != 0 && !manual;
        // A timer that keeps running keeps its clock phase; one that starts begins now.
        if (start && !ch.counting) {
            ch.anchor = now;
            ch.clock = configured_clock(i);
        }
        ch.counting = start;
        schedule_next(i);
    }
    tcon_ = kDeadZoneEnable.with(tcon_, kDeadZoneEnable.of(value));  // stored only
}

}  // namespace sim
