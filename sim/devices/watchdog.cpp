/*
 * Models a down-counter without ticking it: an anchor (a count and its time) and the tick length
 * give the count at any instant, and one event on the time line stands for the expiry. Whatever
 * changes the enable bit, the tick or the count settles a new anchor first and then moves the
 * event. That order matters, because count() works from the settings still in force.
 */
#include "watchdog.h"

#include "../core/board.h"
#include "clock_power.h"

namespace sim {

namespace {

enum Offset : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };

constexpr Field kWtconFields[] = {{"RESET_EN", 0, 1},
                                  {"INT_EN", 2, 1},
                                  {"CLK_SEL", 3, 2},  // divide by 16 << n
                                  {"WDT_EN", 5, 1},
                                  {"PRESCALER", 8, 8}};
constexpr const Field &kResetEnable = kWtconFields[0], &kInterruptEnable = kWtconFields[1],
                      &kClockSelect = kWtconFields[2], &kEnable = kWtconFields[3],
                      &kPrescaler = kWtconFields[4];
constexpr Field kWtdatFields[] = {{"RELOAD", 0, 16}};
constexpr Field kWtcntFields[] = {{"COUNT", 0, 16}};
constexpr const Field& kCount = kWtcntFields[0];

// 0x8021 is WTCON's reset value and 0xFF3D the mask that write() applies, so writes to bits 1, 6
// and 7 are dropped.
constexpr Register kRegisters[] = {
    {"WTCON", WTCON, 4, Register::RW, 0x8021, 0xFF3D,
     "prescaler, enable, division, interrupt, reset: the count follows", kWtconFields},
    {"WTDAT", WTDAT, 4, Register::RW, 0x8000, 0xFFFF, "reload value", kWtdatFields},
    {"WTCNT", WTCNT, 4, Register::RW, 0x8000, 0xFFFF, "the count, computed from the time",
     kWtcntFields},
};

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

// A count of 0 runs a full 16-bit turn before it expires.
std::uint32_t effective_count(std::uint32_t count) {
    return count == 0 ? 0x10000 : count;
}

}  // namespace

Watchdog::Watchdog(Board& board, const InterruptLines& lines)
    : board_(board), timeout_(expect_lines(lines, 1, "watchdog")[0]) {
    owner_ = board_.time().add_owner(
        name(), [this](std::uint32_t, std::uint64_t, Picos when) { expire(when); });
    board_.part<ClockPower>().on_clock_change([this](std::uint64_t) { retime(); });
    load_reset_values();
    reschedule();
}

RegisterTable Watchdog::registers() const {
    return kRegisters;
}

void Watchdog::reset() {
    load_reset_values();
    reschedule();
}

void Watchdog::load_reset_values() {
    reset_registers(kRegisters, {{WTCON, wtcon_}, {WTDAT, wtdat_}, {WTCNT, anchor_count_}});
    anchor_time_ = board_.time().now();
    // Needs the wtcon_ just loaded. 0x8021 means prescaler 128 and division 16, so one count lasts
    // 129 * 16 = 2064 CPU cycles and the initial 0x8000 runs out after 67,633,152 cycles.
    tick_ = tick();
}

std::uint32_t Watchdog::read(std::uint32_t at, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    std::uint32_t value = 0;
    if (offset == WTCON) value = wtcon_;
    if (offset == WTDAT) value = wtdat_;
    if (offset == WTCNT) value = count();
    return lane_read(value, at, size);
}

void Watchdog::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    switch (offset) {
        case WTCON:
            // The count so far ran under the old enable bit and tick, so it is fixed before wtcon_
            // changes.
            freeze();
            wtcon_ = lane_write(wtcon_, value, at, size) & row(WTCON).writable;
            tick_ = tick();
            reschedule();
            break;
        case WTDAT:
            // Used at the next expiry; the count under way goes on undisturbed.
            wtdat_ = lane_write(wtdat_, value, at, size) & row(WTDAT).writable;
            break;
        case WTCNT:
            // Merging with the live count, not the old anchor, lets a byte write keep the other
            // byte as the firmware would read it now.
            anchor_count_ = lane_write(count(), value, at, size) & row(WTCNT).writable;
            anchor_time_ = board_.time().now();
            reschedule();
            break;
        default:
            break;
    }
}

bool Watchdog::running() const {
    return kEnable.of(wtcon_) != 0;
}

Picos Watchdog::tick() const {
    const std::uint64_t prescaler = kPrescaler.of(wtcon_);
    const std::uint64_t division = 16u << kClockSelect.of(wtcon_);
    return kPicosPerSecond * (prescaler + 1) * division / board_.part<ClockPower>().cpu_hz();
}

std::uint32_t Watchdog::count() const {
    if (!running()) return kCount.of(anchor_count_);
    const Picos elapsed = (board_.time().now() - anchor_time_) / tick_;
    // An anchor of 0 starts from 0x10000, which the 16-bit field shows as 0; one tick later it
    // reads 0xFFFF.
    const std::uint32_t start = effective_count(anchor_count_);
    // The expiry event reloads the count exactly when it reaches 0.
    return elapsed >= start ? 0 : kCount.of(static_cast<std::uint32_t>(start - elapsed));
}

Picos Watchdog::stable_until(std::uint32_t at) {
    if ((at) != WTCNT || !running()) return kNever;
    const Picos elapsed = (board_.time().now() - anchor_time_) / tick_;
    // The next tick boundary counted from the anchor: 2.5 ticks after it, the value holds until
    // tick 3.
    return anchor_time_ + (elapsed + 1) * tick_;
}

void Watchdog::freeze() {
    anchor_count_ = count();
    anchor_time_ = board_.time().now();
}

void Watchdog::retime() {
    freeze();  // counts so far were at the old clock
    tick_ = tick();
    reschedule();
}

void Watchdog::reschedule() {
    board_.time().cancel(expiry_);
    expiry_ = 0;
    if (!running()) return;
    const Picos when = anchor_time_ + effective_count(anchor_count_) * tick_;
    expiry_ = board_.time().schedule_at(when, owner_, 0);
}

void Watchdog::expire(Picos when) {
    // This event has already fired, so its id is dropped before reschedule() could cancel it.
    expiry_ = 0;
    anchor_count_ = wtdat_;
    // Anchoring at the due time rather than at now() keeps successive periods free of drift.
    anchor_time_ = when;
    // The next period is set up first, so the listeners and request_reset() find the count already
    // reloaded.
    reschedule();
    if (kInterruptEnable.of(wtcon_) != 0) timeout_.raise();
    if (kResetEnable.of(wtcon_) != 0) {
        resets_.push_back(when);
        for (auto& fn : reset_listeners_) fn();
        board_.request_reset();
    }
}

void Watchdog::state(StateIo& io) {
    io(wtcon_, wtdat_, anchor_count_, anchor_time_, tick_, expiry_, resets_);
}

void Watchdog::on_reset(std::function<void()> fn) {
    reset_listeners_.push_back(std::move(fn));
}

}  // namespace sim
