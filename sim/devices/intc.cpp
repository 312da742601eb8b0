/*
 * Models the interrupt controller as two sets of request bits, latched edges and held levels,
 * whose union is filtered by INTMSK and INTMOD into IRQ and FIQ candidates each time it is asked
 * for. Devices add requests through request and set_level, and software changes registers through
 * write, which widens a narrow access to a whole word first. Changes that can alter the outcome
 * end in changed, which wakes the clock manager if a line is asserted, stops the CPU and tells the
 * listeners. acknowledge works out the source afresh, so it has to run while the IRQ being taken
 * is still the one asserted.
 */
#include "intc.h"

#include <array>
#include <bit>
#include <cstdio>
#include <iterator>

#include "../core/board.h"
#include "clock_power.h"

namespace sim {

namespace {

// Word offsets within the device; the gap between I_ISPC and F_ISPR reads 0 and ignores writes.
enum Offset : std::uint32_t {
    INTCON = 0x00,
    INTPND = 0x04,
    INTMOD = 0x08,
    INTMSK = 0x0C,
    I_PSLV = 0x10,
    I_PMST = 0x14,
    I_CSLV = 0x18,
    I_CMST = 0x1C,
    I_ISPR = 0x20,
    I_ISPC = 0x24,
    F_ISPR = 0x38,
    F_ISPC = 0x3C,
};

// INTCON: a set bit disables (F: the FIQ line, I: the IRQ line, V: vectored mode).
constexpr Field kIntconFields[] = {{"F", 0, 1}, {"I", 1, 1}, {"V", 2, 1}};
// These refer to entries by position, so reordering the table above would swap the meaning of the
// control bits.
constexpr const Field &kFiqOff = kIntconFields[0], &kIrqOff = kIntconFields[1],
                      &kNonVectored = kIntconFields[2];
// INTPND, INTMOD, INTMSK, I_ISPR, I_ISPC, F_ISPR, F_ISPC: one bit a source, named as the
// sources are; INTMSK adds the global mask.
constexpr Field kSourceFields[] = {
    {"ADC", 0, 1},     {"RTC", 1, 1},       {"UTXD1", 2, 1},   {"UTXD0", 3, 1},   {"SIO", 4, 1},
    {"IIC", 5, 1},     {"URXD1", 6, 1},     {"URXD0", 7, 1},   {"TIMER5", 8, 1},  {"TIMER4", 9, 1},
    {"TIMER3", 10, 1}, {"TIMER2", 11, 1},   {"TIMER1", 12, 1}, {"TIMER0", 13, 1}, {"UERR01", 14, 1},
    {"WDT", 15, 1},    {"BDMA1", 16, 1},    {"BDMA0", 17, 1},  {"ZDMA1", 18, 1},  {"ZDMA0", 19, 1},
    {"TICK", 20, 1},   {"EINT4567", 21, 1}, {"EINT3", 22, 1},  {"EINT2", 23, 1},  {"EINT1", 24, 1},
    {"EINT0", 25, 1}};
constexpr std::array<Field, InterruptController::kSources + 1> kMaskFields = [] {
    std::array<Field, InterruptController::kSources + 1> f{};
    for (unsigned i = 0; i < InterruptController::kSources; ++i) f[i] = kSourceFields[i];
    f[InterruptController::kSources] = {"GLOBAL", 26, 1};
    return f;
}();
// The table's size comes from its initialisers, so this catches a source left out or added; an
// entry's position must also equal its bit number.
static_assert(std::size(kSourceFields) == InterruptController::kSources);
static_assert(kMaskFields[InterruptController::kSources].mask() == InterruptController::kGlobalBit);
// The priority registers: each slave group's order, the masters' order and the fixed-order
// bits; the model keeps them as stored.
constexpr Field kSlaveFields[] = {
    {"SLAVES0", 0, 8}, {"SLAVES1", 8, 8}, {"SLAVES2", 16, 8}, {"SLAVES3", 24, 8}};
// The reset value 0x1F1B of I_PMST splits into MASTERS 0x1B and FIXED 0x1F.
constexpr Field kMasterFields[] = {{"MASTERS", 0, 8}, {"FIXED", 8, 5}};

// The reset and writable columns drive the code: load_reset_values copies the first,
// write_register masks with the second. After reset INTCON is 0x7 and INTMSK 0x07FFFFFF, so both
// lines are off and all sources masked until software opens them.
constexpr Register kRegisters[] = {
    {"INTCON", INTCON, 4, Register::RW, 0x7, 0x7, "vectored mode, IRQ and FIQ lines on",
     kIntconFields},
    {"INTPND", INTPND, 4, Register::RO, 0x0, 0, "pending requests", kSourceFields},
    {"INTMOD", INTMOD, 4, Register::RW, 0x0, InterruptController::kSourceMask, "1: FIQ",
     kSourceFields},
    {"INTMSK", INTMSK, 4, Register::RW,
     InterruptController::kSourceMask | InterruptController::kGlobalBit,
     InterruptController::kSourceMask | InterruptController::kGlobalBit, "bit 26: every source",
     kMaskFields},
    {"I_PSLV", I_PSLV, 4, Register::RW, 0x1B1B1B1B, 0xFFFFFFFF,
     "stored; a value but this one is a board report (the order is fixed)", kSlaveFields},
    {"I_PMST", I_PMST, 4, Register::RW, 0x1F1B, 0xFFFF,
     "stored; a value but this one is a board report (the order is fixed)", kMasterFields},
    {"I_CSLV", I_CSLV, 4, Register::RO, 0x1B1B1B1B, 0, "", kSlaveFields},
    {"I_CMST", I_CMST, 4, Register::RO, 0x1B, 0, "", kMasterFields},
    {"I_ISPR", I_ISPR, 4, Register::RO, 0x0, 0, "the IRQ source in service", kSourceFields},
    {"I_ISPC", I_ISPC, 4, Register::WO, 0x0, InterruptController::kSourceMask,
     "write 1: clears the IRQ source's pending and in-service bits", kSourceFields},
    {"F_ISPR", F_ISPR, 4, Register::RO, 0x0, 0, "pending FIQ requests", kSourceFields},
    {"F_ISPC", F_ISPC, 4, Register::WO, 0x0, InterruptController::kSourceMask,
     "write 1: clears the FIQ source's pending bit", kSourceFields},
};

// The result of the lookup is dereferenced unchecked, so pass only offsets that have a row in
// kRegisters.
const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

// Registers whose writes clear bits: other byte lanes of a narrow write clear nothing.
bool write_one_to_clear(std::uint32_t offset) {
    return offset == I_ISPC || offset == F_ISPC;
}

}  // namespace

InterruptController::InterruptController(Board& board) : board_(board) {
    // The members' initial zeros would mean lines enabled and nothing masked, so the power-on
    // values are needed from the start.
    load_reset_values();
}

void InterruptController::reset() {
    load_reset_values();
}

RegisterTable InterruptController::registers() const {
    return kRegisters;
}

void InterruptController::acknowledge() {
    const int source = irq_source();
    // The pending bit is left alone: the source stays a candidate until I_ISPC clears it or it is
    // masked. A new acknowledge replaces the previous source in service; the test for -1 avoids a
    // negative shift.
    in_service_ = source >= 0 ? 1u << source : 0;
}

void InterruptController::load_reset_values() {
    // Held levels are dropped too, so a device whose line is still active has to call set_level
    // again. Listeners are not called.
    latched_ = held_ = in_service_ = 0;
    reset_registers(kRegisters, {{INTCON, intcon_},
                                 {INTMOD, intmod_},
                                 {INTMSK, intmsk_},
                                 {I_PSLV, i_pslv_},
                                 {I_PMST, i_pmst_},
                                 {I_CSLV, i_cslv_},
                                 {I_CMST, i_cmst_}});
}

std::uint32_t InterruptController::read(std::uint32_t at, unsigned size) {
    return lane_read(register_value(at & ~3u), at, size);
}

void InterruptController::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    // A narrow write is merged into the old word, so the untouched bytes of INTMSK, for instance,
    // keep their value. For the clear registers the old word must count as 0, or merged ones would
    // clear sources nobody named.
    const std::uint32_t old = write_one_to_clear(offset) ? 0 : register_value(offset);
    write_register(offset, lane_write(old, value, at, size));
}

std::uint32_t InterruptController::register_value(std::uint32_t offset) const {
    switch (offset) {
        case INTCON:
            return intcon_;
        case INTPND:
            return pending();
        case INTMOD:
            return intmod_;
        case INTMSK:
            return intmsk_;
        case I_PSLV:
            return i_pslv_;
        case I_PMST:
            return i_pmst_;
        case I_CSLV:
            return i_cslv_;
        case I_CMST:
            return i_cmst_;
        case I_ISPR:
            return in_service_;
        case F_ISPR:
            // Computed live from mask and mode, and unaffected by INTCON's F bit; I_ISPR, by
            // contrast, changes only on acknowledge, a clear or a reset.
            return fiq_candidates();
        default:
            return 0;  // I_ISPC, F_ISPC and the gaps read 0
    }
}

void InterruptController::write_register(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case INTCON:
            intcon_ = value & row(INTCON).writable;
            break;
        case INTMOD:
            intmod_ = value & row(INTMOD).writable;
            break;
        case INTMSK:
            intmsk_ = value & row(INTMSK).writable;
            break;
        case I_PSLV:
            i_pslv_ = value & row(I_PSLV).writable;
            // Returns without calling changed, since the stored priorities have no effect on which
            // request is asserted.
            check_priorities();
            return;
        case I_PMST:
            i_pmst_ = value & row(I_PMST).writable;
            check_priorities();
            return;
        // Each clear register acts on the sources of its own kind only.
        case I_ISPC:
            // With INTMOD bit 13 set, writing 0x2000 here leaves TIMER0 latched, because that
            // source is in FIQ mode. Only latched_ is touched, so a held level stays pending.
            latched_ &= ~(value & ~intmod_ & kSourceMask);
            // Not filtered by mode, so a source switched to FIQ while in service can still be
            // cleared.
            in_service_ &= ~value;
            break;
        case F_ISPC:
            latched_ &= ~(value & intmod_ & kSourceMask);
            break;
        default:
            return;  // INTPND, I_CSLV, I_CMST, I_ISPR, F_ISPR are read-only
    }
    changed();
}

void InterruptController::request(unsigned source) {
    if (source >= kSources) return;
    // Requests repeated before the clear merge into one; there is no count.
    latched_ |= 1u << source;
    changed();
}

void InterruptController::set_level(unsigned source, bool active) {
    if (source >= kSources) return;
    const std::uint32_t bit = 1u << source;
    const std::uint32_t before = held_;
    held_ = active ? held_ | bit : held_ & ~bit;
    // Repeating the same level changes nothing, so the CPU is not stopped for it.
    if (held_ != before) changed();
}

std::uint32_t InterruptController::pending() const {
    return latched_ | held_;
}
std::uint32_t InterruptController::mask() const {
    return intmsk_;
}
bool InterruptController::vectored() const {
    return kNonVectored.of(intcon_) == 0;
}

std::uint32_t InterruptController::irq_candidates() const {
    if (intmsk_ & kGlobalBit) return 0;
    // The four terms are pending, unmasked, IRQ mode and a real source. fiq_candidates differs
    // only in the INTMOD term, so a source can never be in both sets.
    return pending() & ~intmsk_ & ~intmod_ & kSourceMask;
}

std::uint32_t InterruptController::fiq_candidates() const {
    if (intmsk_ & kGlobalBit) return 0;
    return pending() & ~intmsk_ & intmod_ & kSourceMask;
}

bool InterruptController::irq_asserted() const {
    return kIrqOff.of(intcon_) == 0 && irq_candidates() != 0;
}

bool InterruptController::fiq_asserted() const {
    return kFiqOff.of(intcon_) == 0 && fiq_candidates() != 0;
}

int InterruptController::irq_source() const {
    if (!irq_asserted()) return -1;
    // Highest source number first (EINT0 = 25 down to ADC = 0).
    return 31 - std::countl_zero(irq_candidates());
}

// The model serves the sources in the power-on order only; other priorities would make it
// serve them in an order the chip would not, so it says so instead of pretending.
void InterruptController::check_priorities() {
    const Register& pslv = row(I_PSLV);
    const Register& pmst = row(I_PMST);
    // Both registers are compared on a write to either, so restoring one while the other still
    // differs reports again.
    if (i_pslv_ == pslv.reset && i_pmst_ == pmst.reset) return;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "I_PSLV 0x%08x, I_PMST 0x%04x: only the power-on priorities (0x%08x, 0x%04x) "
                  "are modelled; sources are served in that order",
                  i_pslv_, i_pmst_, pslv.reset, pmst.reset);
    board_.report(name(), buf);
}

void InterruptController::changed() {
    // A masked request does not end idle mode, because only an asserted line counts here.
    if (irq_asserted() || fiq_asserted()) board_.part<ClockPower>().wake();
    board_.request_stop();
    // Listeners run last and see the new state; they are also called when the asserted lines turn
    // out to be the same as before.
    for (auto& fn : change_listeners_) fn();
}

}  // namespace sim
