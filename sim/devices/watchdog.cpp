#include "watchdog.h"

#include "../core/board.h"
#include "clock_power.h"

namespace sim {

namespace {

enum Offset : std::uint32_t { WTCON = 0x0, WTDAT = 0x4, WTCNT = 0x8 };

constexpr std::uint32_t kWtconReset = 0x8021;
constexpr std::uint32_t kCountReset = 0x8000;
constexpr std::uint32_t kEnableBit = 1u << 5;
constexpr std::uint32_t kInterruptBit = 1u << 2;
constexpr std::uint32_t kResetBit = 1u << 0;

constexpr Register kRegisters[] = {
    {"WTCON", WTCON, 4, Register::RW, kWtconReset, 0xFF3D,
     "prescaler, enable, division, interrupt, reset: the count follows"},
    {"WTDAT", WTDAT, 4, Register::RW, kCountReset, 0xFFFF, "reload value"},
    {"WTCNT", WTCNT, 4, Register::RW, kCountReset, 0xFFFF, "the count, computed from the time"},
};

// A count of 0 runs a full 16-bit turn before it expires.
std::uint32_t effective_count(std::uint32_t count) {
    return count == 0 ? 0x10000 : count;
}

}  // namespace

Watchdog::Watchdog(Board& board, const InterruptLines& lines)
    : board_(board), timeout_(expect_lines(lines, 1, "watchdog")[0]) {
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
    wtcon_ = kWtconReset;
    wtdat_ = kCountReset;
    anchor_count_ = kCountReset;
    anchor_time_ = board_.time().now();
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
            freeze();
            wtcon_ = lane_write(wtcon_, value, at, size) & 0xFF3D;
            tick_ = tick();
            reschedule();
            break;
        case WTDAT:
            wtdat_ = lane_write(wtdat_, value, at, size) & 0xFFFF;
            break;
        case WTCNT:
            anchor_count_ = lane_write(count(), value, at, size) & 0xFFFF;
            anchor_time_ = board_.time().now();
            reschedule();
            break;
        default:
            break;
    }
}

bool Watchdog::running() const {
    return (wtcon_ & kEnableBit) != 0;
}

Picos Watchdog::tick() const {
    const std::uint64_t prescaler = (wtcon_ >> 8) & 0xFF;
    const std::uint64_t division = 16u << ((wtcon_ >> 3) & 0x3);
    return kPicosPerSecond * (prescaler + 1) * division / board_.part<ClockPower>().cpu_hz();
}

std::uint32_t Watchdog::count() const {
    if (!running()) return anchor_count_ & 0xFFFF;
    const Picos elapsed = (board_.time().now() - anchor_time_) / tick_;
    const std::uint32_t start = effective_count(anchor_count_);
    // The expiry event reloads the count exactly when it reaches 0.
    return elapsed >= start ? 0 : static_cast<std::uint32_t>(start - elapsed) & 0xFFFF;
}

Picos Watchdog::stable_until(std::uint32_t at) {
    if ((at) != WTCNT || !running()) return kNever;
    const Picos elapsed = (board_.time().now() - anchor_time_) / tick_;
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
    expiry_ = board_.time().schedule_at(when, [this, when] { expire(when); });
}

void Watchdog::expire(Picos when) {
    expiry_ = 0;
    anchor_count_ = wtdat_;
    anchor_time_ = when;
    reschedule();
    if (wtcon_ & kInterruptBit) timeout_.raise();
    if (wtcon_ & kResetBit) {
        resets_.push_back(when);
        for (auto& fn : reset_listeners_) fn();
        board_.request_reset();
    }
}

void Watchdog::on_reset(std::function<void()> fn) {
    reset_listeners_.push_back(std::move(fn));
}

}  // namespace sim
