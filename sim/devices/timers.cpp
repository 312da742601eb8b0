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

// Bits the registers keep: TCFG1 has six dividers and the DMA select (27-0); TCON has timer
// 0 with its dead zone (4-0) and timers 1-5 (26-8).
constexpr std::uint32_t kTcfg1Mask = 0x0FFFFFFF;
constexpr std::uint32_t kTconMask = 0x07FFFF1F;

// Bits of a timer's TCON field.
constexpr std::uint32_t kStart = 0x1;
constexpr std::uint32_t kManualUpdate = 0x2;
constexpr std::uint32_t kAutoReload = 0x8;        // timers 0-4
constexpr std::uint32_t kAutoReloadTimer5 = 0x4;  // timer 5 has no inverter bit

constexpr Register kRegisters[] = {
    {"TCFG0", TCFG0, 4, Register::RW, 0x0, 0xFFFFFFFF, "prescalers, dead zone"},
    {"TCFG1", TCFG1, 4, Register::RW, 0x0, kTcfg1Mask, "dividers, DMA select"},
    {"TCON", TCON, 4, Register::RW, 0x0, kTconMask,
     "start, manual update, auto-reload: the counts follow"},
    {"TCNTB0", 0x0C, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCMPB0", 0x10, 4, Register::RW, 0x0, 0xFFFF, "compare buffer"},
    {"TCNTO0", 0x14, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
    {"TCNTB1", 0x18, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCMPB1", 0x1C, 4, Register::RW, 0x0, 0xFFFF, "compare buffer"},
    {"TCNTO1", 0x20, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
    {"TCNTB2", 0x24, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCMPB2", 0x28, 4, Register::RW, 0x0, 0xFFFF, "compare buffer"},
    {"TCNTO2", 0x2C, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
    {"TCNTB3", 0x30, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCMPB3", 0x34, 4, Register::RW, 0x0, 0xFFFF, "compare buffer"},
    {"TCNTO3", 0x38, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
    {"TCNTB4", 0x3C, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCMPB4", 0x40, 4, Register::RW, 0x0, 0xFFFF, "compare buffer"},
    {"TCNTO4", 0x44, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
    {"TCNTB5", TCNTB5, 4, Register::RW, 0x0, 0xFFFF, "count buffer, taken at a reload"},
    {"TCNTO5", TCNTO5, 4, Register::RO, 0x0, 0, "the count, computed from the time"},
};

}  // namespace

Timers::Timers(Board& board, const InterruptLines& lines)
    : board_(board), underflow_(expect_lines(lines, 6, "timers")) {
    board_.part<ClockPower>().on_clock_change([this](std::uint64_t) { cpu_clock_changed(); });
}

RegisterTable Timers::registers() const {
    return kRegisters;
}

void Timers::reset() {
    for (Channel& ch : ch_) cancel_event(ch);
    ch_ = {};
    tcfg0_ = tcfg1_ = tcon_ = 0;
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
            write_config(tcfg0_, value);
            return;
        case TCFG1:
            write_config(tcfg1_, value & kTcfg1Mask);
            return;
        case TCON:
            write_tcon(value & kTconMask);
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

unsigned Timers::tcon_shift(unsigned timer) const {
    return timer == 0 ? 0 : 4 + 4 * timer;
}

bool Timers::auto_reload(unsigned timer) const {
    const std::uint32_t field = tcon_ >> tcon_shift(timer);
    return (field & (timer == 5 ? kAutoReloadTimer5 : kAutoReload)) != 0;
}

// One timer clock: CPU cycles times (prescaler + 1) times the divider.
Picos Timers::configured_clock(unsigned timer) const {
    const std::uint32_t prescaler = (tcfg0_ >> (8 * (timer / 2))) & 0xFF;
    const std::uint32_t code = (tcfg1_ >> (4 * timer)) & 0xF;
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
    ch.event = board_.time().schedule_at(when, [this, timer, when] {
        Channel& c = ch_[timer];
        c.event = 0;
        c.event_time = kNever;
        underflow(timer, when);
    });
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
        const unsigned shift = tcon_shift(i);
        const std::uint32_t old_field = (tcon_ >> shift) & 0xF;
        const std::uint32_t new_field = (value >> shift) & 0xF;
        const bool manual = (new_field & kManualUpdate) != 0;
        if (old_field == new_field && !manual) continue;

        Channel& ch = ch_[i];
        catch_up(i);
        rebase(i);  // with the old auto-reload setting, up to now
        const std::uint32_t field_mask = (i == 5 ? 0x7u : 0xFu) << shift;
        tcon_ = (tcon_ & ~field_mask) | (value & field_mask);

        if (manual) {
            ch.count = ch.cntb;
            ch.cmp = ch.cmpb;
        }
        const bool start = (new_field & kStart) != 0 && !manual;
        // A timer that keeps running keeps its clock phase; one that starts begins now.
        if (start && !ch.counting) {
            ch.anchor = now;
            ch.clock = configured_clock(i);
        }
        ch.counting = start;
        schedule_next(i);
    }
    tcon_ = (tcon_ & ~0x10u) | (value & 0x10u);  // timer 0's dead zone bit, stored only
}

}  // namespace sim
