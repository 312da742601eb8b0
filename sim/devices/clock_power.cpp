#include "clock_power.h"

#include "../core/board.h"
#include "intc.h"

namespace sim {

namespace {

enum Offset : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };

constexpr std::uint32_t kPllconReset = 0x38080;
constexpr std::uint32_t kClkconReset = 0x7FF8;
constexpr std::uint32_t kClkslowReset = 0x9;
constexpr std::uint32_t kLocktimeReset = 0xFFF;
constexpr std::uint32_t kSlowBit = 1u << 4;

constexpr Register kRegisters[] = {
    {"PLLCON", PLLCON, 4, Register::RW, kPllconReset, 0xFFFFF, "write: the CPU clock follows it"},
    {"CLKCON", CLKCON, 4, Register::RW, kClkconReset, 0x7FFF,
     "peripheral clock gates; bit 2: idle until an interrupt"},
    {"CLKSLOW", CLKSLOW, 4, Register::RW, kClkslowReset, 0x3F, "bit 4: slow clock"},
    {"LOCKTIME", LOCKTIME, 4, Register::RW, kLocktimeReset, 0xFFF, ""},
};

}  // namespace

ClockPower::ClockPower(Board& board) : board_(board) {
    load_reset_values();
}

void ClockPower::load_reset_values() {
    pllcon_ = kPllconReset;
    clkcon_ = kClkconReset;
    clkslow_ = kClkslowReset;
    locktime_ = kLocktimeReset;
    pll_in_use_ = false;
}

RegisterTable ClockPower::registers() const {
    return kRegisters;
}

void ClockPower::reset() {
    load_reset_values();
    apply_clock();
}

std::uint32_t ClockPower::read(std::uint32_t at, unsigned size) {
    return lane_read(register_value(at & ~3u), at, size);
}

void ClockPower::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    write_register(offset, lane_write(register_value(offset), value, at, size));
}

std::uint32_t ClockPower::register_value(std::uint32_t offset) const {
    switch (offset) {
        case PLLCON:
            return pllcon_;
        case CLKCON:
            return clkcon_;
        case CLKSLOW:
            return clkslow_;
        case LOCKTIME:
            return locktime_;
        default:
            return 0;
    }
}

void ClockPower::write_register(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case PLLCON:
            pllcon_ = value & 0xFFFFF;
            pll_in_use_ = true;
            break;
        case CLKCON:
            clkcon_ = value & 0x7FFF;
            // An interrupt already asserted ends the idle mode at once, as a new one would.
            if (idle() && (board_.part<InterruptController>().irq_asserted() ||
                           board_.part<InterruptController>().fiq_asserted()))
                wake();
            break;
        case CLKSLOW:
            clkslow_ = value & 0x3F;
            break;
        case LOCKTIME:
            locktime_ = value & 0xFFF;
            break;
        default:
            return;
    }
    apply_clock();
}

std::uint64_t ClockPower::compute_hz() const {
    if (clkslow_ & kSlowBit) {
        const std::uint64_t slow_val = clkslow_ & 0xF;
        return slow_val == 0 ? kCrystalHz : kCrystalHz / (2 * slow_val);
    }
    if (!pll_in_use_) return kCrystalHz;
    const std::uint64_t mdiv = (pllcon_ >> 12) & 0xFF;
    const std::uint64_t pdiv = (pllcon_ >> 4) & 0x3F;
    const std::uint64_t sdiv = pllcon_ & 0x3;
    return (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
}

std::uint64_t ClockPower::cpu_hz() const {
    return compute_hz();
}

void ClockPower::apply_clock() {
    const std::uint64_t hz = compute_hz();
    if (hz == applied_hz_) return;
    applied_hz_ = hz;
    board_.time().set_cpu_hz(hz);
    for (auto& fn : listeners_) fn(hz);
}

bool ClockPower::enabled(unsigned bit) const {
    if (bit < 3 || bit > 14) return true;
    return (clkcon_ >> bit) & 1;
}

std::uint32_t ClockPower::clkcon() const {
    return clkcon_;
}
bool ClockPower::idle() const {
    return (clkcon_ >> kIdleBit) & 1;
}
void ClockPower::wake() {
    clkcon_ &= ~(1u << kIdleBit);
}

void ClockPower::on_clock_change(std::function<void(std::uint64_t)> fn) {
    listeners_.push_back(std::move(fn));
}

}  // namespace sim
