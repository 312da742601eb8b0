#include "memory_controller.h"

#include "../core/board.h"
#include "../core/cpu.h"

namespace sim {

namespace {

constexpr std::uint32_t kDw0Pins = 0x1u << 1;  // OM pins: a 16-bit boot ROM
constexpr std::uint32_t kDw0Mask = 0x3u << 1;

// 2-bit setup and hold codes: 0, 1, 2, 4 cycles.
constexpr unsigned kEdge[4] = {0, 1, 2, 4};
constexpr unsigned kTacc[8] = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr unsigned kTacp[4] = {2, 3, 4, 6};
constexpr unsigned kTrcd[4] = {2, 3, 4, 4};  // code 3 is reserved: read as the slowest

unsigned width_bytes(std::uint32_t bwscon, unsigned bank) {
    const unsigned dw = bank == 0 ? (bwscon >> 1) & 3 : (bwscon >> (4 * bank)) & 3;
    return dw == 0 ? 1 : dw == 1 ? 2 : 4;
}

unsigned cas_latency(std::uint32_t mrsr) {
    const unsigned cl = (mrsr >> 4) & 7;
    return cl == 0 ? 1 : cl;  // codes 1 (reserved) to 3 taken as their value
}

BankTiming static_bank(std::uint32_t bankcon, unsigned width) {
    BankTiming b;
    b.width_bytes = width;
    const unsigned n = kEdge[(bankcon >> 13) & 3] + kEdge[(bankcon >> 11) & 3] +
                       kTacc[(bankcon >> 8) & 7] + kEdge[(bankcon >> 6) & 3] +
                       kEdge[(bankcon >> 4) & 3];
    b.read_n = b.write_n = n == 0 ? 1 : n;
    const bool page_mode = (bankcon & 3) != 0;
    b.read_s = b.write_s = page_mode ? kTacp[(bankcon >> 2) & 3] : b.read_n;
    return b;
}

BankTiming sdram_bank(std::uint32_t bankcon, std::uint32_t mrsr, unsigned width) {
    BankTiming b;
    b.width_bytes = width;
    const unsigned trcd = kTrcd[(bankcon >> 2) & 3];
    const unsigned cl = cas_latency(mrsr);
    b.read_n = trcd + cl;
    b.read_s = cl;
    b.write_n = trcd + 1;
    b.write_s = 1;
    return b;
}

}  // namespace

// Power-on values of the chip's manual (MRSR's are undefined there: 0 here).
const MemoryController::Values MemoryController::kResetValues = {
    kDw0Pins, 0x0700,  0x0700,   0x0700, 0x0700, 0x0700, 0x0700,
    0x18008,  0x18008, 0xAC0000, 0x0,    0x0,    0x0};

MemoryController::MemoryController(Board& board) : board_(board) {
    reset();
}

void MemoryController::reset() {
    regs_ = kResetValues;
    apply();
}

std::uint32_t MemoryController::read(std::uint32_t at, unsigned size) {
    const std::uint32_t index = at / 4;
    return index < kRegisters ? lane_read(regs_[index], at, size) : 0;
}

void MemoryController::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t index = at / 4;
    if (index >= kRegisters) return;
    std::uint32_t v = lane_write(regs_[index], value, at, size);
    if (index == BWSCON) v = (v & ~kDw0Mask) | kDw0Pins;
    regs_[index] = v;
    apply();
}

void MemoryController::set_all(const Values& values) {
    regs_ = values;
    regs_[BWSCON] = (regs_[BWSCON] & ~kDw0Mask) | kDw0Pins;
    apply();
}

BusTiming MemoryController::timing(const Values& regs) {
    BusTiming t;
    for (unsigned bank = 0; bank < 8; ++bank) {
        const std::uint32_t bankcon = regs[BANKCON0 + bank];
        const unsigned width = width_bytes(regs[BWSCON], bank);
        const bool sdram = bank >= 6 && ((bankcon >> 15) & 3) == 3;
        t.bank[bank] = sdram ? sdram_bank(bankcon, regs[bank == 6 ? MRSRB6 : MRSRB7], width)
                             : static_bank(bankcon, width);
    }
    return t;
}

void MemoryController::apply() {
    board_.cpu().cycle_model().set_timing(timing(regs_));
}

}  // namespace sim
