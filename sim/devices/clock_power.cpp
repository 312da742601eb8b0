/*
 * Models the clock and power registers and works out the CPU frequency from them. A bus write
 * merges its bytes into the addressed register, stores the bits its table row allows and
 * recomputes the frequency. Only a result that differs from the one last applied reaches the time
 * line and the registered listeners. The idle bit shares CLKCON with the peripheral clock gates: a
 * write sets it, and wake() or a reset clears it.
 */
#include "clock_power.h"

#include "../core/board.h"
#include "intc.h"

namespace sim {

namespace {

enum Offset : std::uint32_t { PLLCON = 0x0, CLKCON = 0x4, CLKSLOW = 0x8, LOCKTIME = 0xC };

// PLLCON: mclk = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV).
constexpr Field kPllconFields[] = {{"SDIV", 0, 2}, {"PDIV", 4, 6}, {"MDIV", 12, 8}};
constexpr const Field &kSdiv = kPllconFields[0], &kPdiv = kPllconFields[1],
                      &kMdiv = kPllconFields[2];
// CLKCON: the power modes, then one clock gate a block, field n at bit n.
constexpr Field kClkconFields[] = {
    {"STOP", 0, 1},  {"SL_IDLE", 1, 1}, {"IDLE", 2, 1}, {"TIMER", 3, 1}, {"ZDMA", 4, 1},
    {"SIO", 5, 1},   {"LCD", 6, 1},     {"BDMA", 7, 1}, {"UART0", 8, 1}, {"UART1", 9, 1},
    {"GPIO", 10, 1}, {"RTC", 11, 1},    {"ADC", 12, 1}, {"IIC", 13, 1},  {"IIS", 14, 1}};
// enabled() indexes the field table by bit number, so a row inserted or moved out of order would
// make it test another block's gate.
constexpr bool field_n_at_bit_n(FieldList fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].lsb != i) return false;
    return true;
}
static_assert(field_n_at_bit_n(kClkconFields), "enabled(bit) takes field n for bit n");
constexpr const Field& kIdle = kClkconFields[ClockPower::kIdleBit];
constexpr Field kClkslowFields[] = {{"SLOW_VAL", 0, 4}, {"SLOW_BIT", 4, 1}, {"PLL_OFF", 5, 1}};
constexpr const Field &kSlowVal = kClkslowFields[0], &kSlowBit = kClkslowFields[1];
constexpr Field kLocktimeFields[] = {{"LTIME_CNT", 0, 12}};

constexpr Register kRegisters[] = {
    {"PLLCON", PLLCON, 4, Register::RW, 0x38080, 0xFFFFF, "write: the CPU clock follows it",
     kPllconFields},
    {"CLKCON", CLKCON, 4, Register::RW, 0x7FF8, 0x7FFF,
     "peripheral clock gates; bit 2: idle until an interrupt", kClkconFields},
    {"CLKSLOW", CLKSLOW, 4, Register::RW, 0x9, 0x3F, "bit 4: slow clock", kClkslowFields},
    {"LOCKTIME", LOCKTIME, 4, Register::RW, 0xFFF, 0xFFF, "", kLocktimeFields},
};

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

}  // namespace

ClockPower::ClockPower(Board& board) : board_(board) {
    load_reset_values();
}

// Clearing pll_in_use_ puts the clock back on the 8 MHz crystal even though PLLCON again holds a
// PLL setting. The constructor can therefore skip apply_clock(): applied_hz_ already starts at the
// crystal's rate.
void ClockPower::load_reset_values() {
    reset_registers(
        kRegisters,
        {{PLLCON, pllcon_}, {CLKCON, clkcon_}, {CLKSLOW, clkslow_}, {LOCKTIME, locktime_}});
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

// A byte or half-word write is merged with the register's current value, so the untouched lanes
// keep their bits and write_register() always gets a whole word.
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
            pllcon_ = value & row(PLLCON).writable;
            // Any write counts, even one that stores the value already there: rewriting the reset
            // value 0x38080 moves the CPU from 8 MHz to 51.2 MHz.
            pll_in_use_ = true;
            break;
        case CLKCON:
            clkcon_ = value & row(CLKCON).writable;
            // An interrupt already asserted ends the idle mode at once, as a new one would.
            if (idle() && (board_.part<InterruptController>().irq_asserted() ||
                           board_.part<InterruptController>().fiq_asserted()))
                wake();
            break;
        case CLKSLOW:
            clkslow_ = value & row(CLKSLOW).writable;
            break;
        case LOCKTIME:
            locktime_ = value & row(LOCKTIME).writable;
            break;
        default:
            return;
    }
    apply_clock();
}

std::uint64_t ClockPower::compute_hz() const {
    if (kSlowBit.of(clkslow_) != 0) {
        const std::uint64_t slow_val = kSlowVal.of(clkslow_);
        // SLOW_VAL 0 would divide by zero; the reset value 9 gives 8 MHz / 18, or 444444 Hz after
        // truncation.
        return slow_val == 0 ? kCrystalHz : kCrystalHz / (2 * slow_val);
    }
    if (!pll_in_use_) return kCrystalHz;
    const std::uint64_t mdiv = kMdiv.of(pllcon_);
    const std::uint64_t pdiv = kPdiv.of(pllcon_);
    const std::uint64_t sdiv = kSdiv.of(pllcon_);
    // For 0x38080, MDIV is 56, PDIV 8 and SDIV 0: 64 x 8 MHz / 10 = 51.2 MHz. The divisor is at
    // least 2.
    return (mdiv + 8) * kCrystalHz / ((pdiv + 2) << sdiv);
}

std::uint64_t ClockPower::cpu_hz() const {
    return compute_hz();
}

void ClockPower::apply_clock() {
    const std::uint64_t hz = compute_hz();
    if (hz == applied_hz_) return;
    applied_hz_ = hz;
    // The time line changes first because listeners such as the IIS read the new rate back from
    // it.
    board_.time().set_cpu_hz(hz);
    for (auto& fn : listeners_) fn(hz);
}

bool ClockPower::enabled(unsigned bit) const {
    // Bits 0-2 are power modes, not gates, and a bit above 14 would index past the table.
    if (bit < 3 || bit > 14) return true;
    return kClkconFields[bit].of(clkcon_) != 0;
}

std::uint32_t ClockPower::clkcon() const {
    return clkcon_;
}
bool ClockPower::idle() const {
    return kIdle.of(clkcon_) != 0;
}
void ClockPower::wake() {
    clkcon_ = kIdle.with(clkcon_, 0);
}

void ClockPower::on_clock_change(std::function<void(std::uint64_t)> fn) {
    listeners_.push_back(std::move(fn));
}

}  // namespace sim
