/*
 * Keeps the wait-state registers of the eight memory banks and translates them into cycle costs
 * for the CPU's cycle model. Writes, reset(), set_all() and a loaded state all end in apply(),
 * which recomputes the banks through timing() and hands the result over. timing() picks
 * static_bank() or sdram_bank() for each bank and depends only on the values passed to it. store()
 * is where reserved bits and the pin-set DW0 are held at their reset value.
 */
#include "memory_controller.h"

#include <iterator>

#include "../core/board.h"
#include "../core/cpu.h"

namespace sim {

namespace {

// BWSCON: ENDIAN, then bank 0's width (the OM pins') and for banks 1-7 their width, WAIT
// enable and UB/LB mode, four bits a bank from bit 4.
constexpr Field kBwsconFields[] = {{"ENDIAN", 0, 1}, {"DW0", 1, 2},  {"DW1", 4, 2},  {"WS1", 6, 1},
                                   {"ST1", 7, 1},    {"DW2", 8, 2},  {"WS2", 10, 1}, {"ST2", 11, 1},
                                   {"DW3", 12, 2},   {"WS3", 14, 1}, {"ST3", 15, 1}, {"DW4", 16, 2},
                                   {"WS4", 18, 1},   {"ST4", 19, 1}, {"DW5", 20, 2}, {"WS5", 22, 1},
                                   {"ST5", 23, 1},   {"DW6", 24, 2}, {"WS6", 26, 1}, {"ST6", 27, 1},
                                   {"DW7", 28, 2},   {"WS7", 30, 1}, {"ST7", 31, 1}};
constexpr const Field& kDw0 = kBwsconFields[1];
// Bank n's width, DWn: the field after ENDIAN, then every third (DWn, WSn, STn).
constexpr const Field& bank_width_field(unsigned bank) {
    return kBwsconFields[bank == 0 ? 1 : 3 * bank - 1];
}
// Catches a field added or dropped between DW1 and DW7, which would make banks read the wrong
// bits.
static_assert(bank_width_field(7).lsb == 28 && bank_width_field(1).lsb == 4);
constexpr std::uint32_t kDw0Pins = 1;  // OM pins: a 16-bit boot ROM

// BANKCON0-5, and 6/7 with MT = 00 (ROM or SRAM): the access cycle's parts and the page mode.
constexpr Field kBankconFields[] = {{"PMC", 0, 2},  {"TPAC", 2, 2},  {"TCAH", 4, 2}, {"TOCH", 6, 2},
                                    {"TACC", 8, 3}, {"TCOS", 11, 2}, {"TACS", 13, 2}};
// BANKCON6/7 add the memory type; with MT = 11 (SDRAM) bits 3:2 are Trcd and 1:0 the column
// address width, over PMC and TPAC.
constexpr Field kSdramBankconFields[] = {{"PMC", 0, 2},   {"TPAC", 2, 2}, {"TCAH", 4, 2},
                                         {"TOCH", 6, 2},  {"TACC", 8, 3}, {"TCOS", 11, 2},
                                         {"TACS", 13, 2}, {"MT", 15, 2}};
constexpr const Field &kPmc = kBankconFields[0], &kTpac = kBankconFields[1],
                      &kTcah = kBankconFields[2], &kToch = kBankconFields[3],
                      &kTacc = kBankconFields[4], &kTcos = kBankconFields[5],
                      &kTacs = kBankconFields[6], &kMemoryType = kSdramBankconFields[7];
constexpr Field kTrcd = {"TRCD", 2, 2};
constexpr std::uint32_t kMemoryTypeSdram = 3;
constexpr Field kRefreshFields[] = {
    {"REFCNT", 0, 11}, {"TRC", 18, 2}, {"TRP", 20, 2}, {"TREFMD", 22, 1}, {"REFEN", 23, 1}};
constexpr Field kBanksizeFields[] = {{"BK76MAP", 0, 3}, {"SCLKEN", 4, 1}};
constexpr Field kMrsrFields[] = {
    {"BL", 0, 3}, {"BT", 3, 1}, {"CL", 4, 3}, {"TM", 7, 2}, {"WBL", 9, 1}};
constexpr const Field& kCasLatency = kMrsrFields[2];

// Serves as the writable mask, so a bit that no field names is read-only: REFRESH gives
// 0x00FC07FF, leaving bits 11-17 and 24-31 fixed.
constexpr std::uint32_t bits_of(FieldList fields) {
    std::uint32_t bits = 0;
    for (const Field& f : fields) bits |= f.mask();
    return bits;
}

constexpr const char* kTimes = "write: the bank's timing follows";
// Power-on values of the chip's manual (MRSR's are undefined there: 0 here); DW0 reads the
// OM pins and ignores writes.
constexpr Register kRegisters[] = {
    {"BWSCON", 0x00, 4, Register::RW, kDw0.with(0, kDw0Pins), bits_of(kBwsconFields) & ~kDw0.mask(),
     "write: the banks' widths follow (DW0 is the OM pins')", kBwsconFields},
    {"BANKCON0", 0x04, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON1", 0x08, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON2", 0x0C, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON3", 0x10, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON4", 0x14, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON5", 0x18, 4, Register::RW, 0x0700, bits_of(kBankconFields), kTimes, kBankconFields},
    {"BANKCON6", 0x1C, 4, Register::RW, 0x18008, bits_of(kSdramBankconFields), kTimes,
     kSdramBankconFields},
    {"BANKCON7", 0x20, 4, Register::RW, 0x18008, bits_of(kSdramBankconFields), kTimes,
     kSdramBankconFields},
    {"REFRESH", 0x24, 4, Register::RW, 0xAC0000, bits_of(kRefreshFields),
     "refresh settings (stored only)", kRefreshFields},
    {"BANKSIZE", 0x28, 4, Register::RW, 0x0, bits_of(kBanksizeFields),
     "bank 6/7 map, SCLK (stored only)", kBanksizeFields},
    {"MRSRB6", 0x2C, 4, Register::RW, 0x0, bits_of(kMrsrFields),
     "write: bank 6's CAS latency follows", kMrsrFields},
    {"MRSRB7", 0x30, 4, Register::RW, 0x0, bits_of(kMrsrFields),
     "write: bank 7's CAS latency follows", kMrsrFields},
};
// Registers are found by offset / 4 and by Index, so the rows must stay complete and in offset
// order; only their number is checked here.
static_assert(std::size(kRegisters) == MemoryController::kRegisterCount);

const Register& row(std::size_t index) {
    return kRegisters[index];
}

// 2-bit setup and hold codes: 0, 1, 2, 4 cycles.
constexpr unsigned kEdge[4] = {0, 1, 2, 4};
constexpr unsigned kTaccCycles[8] = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr unsigned kTpacCycles[4] = {2, 3, 4, 6};
constexpr unsigned kTrcdCycles[4] = {2, 3, 4, 4};  // code 3 is reserved: read as the slowest

// Codes 2 and 3 both count as 32 bits; DW0's fixed code 1 gives 2 bytes.
unsigned width_bytes(std::uint32_t bwscon, unsigned bank) {
    const unsigned dw = bank_width_field(bank).of(bwscon);
    return dw == 0 ? 1 : dw == 1 ? 2 : 4;
}

unsigned cas_latency(std::uint32_t mrsr) {
    const unsigned cl = kCasLatency.of(mrsr);
    // Code 0 is the reset value; raising it to 1 keeps a sequential SDRAM read from costing no
    // cycles.
    return cl == 0 ? 1 : cl;  // codes 1 (reserved) to 3 taken as their value
}

// The reset value 0x0700 has Tacc code 7 and all else 0: N is 14 cycles, and with PMC 0 S is 14
// too.
BankTiming static_bank(std::uint32_t bankcon, unsigned width) {
    BankTiming b;
    b.width_bytes = width;
    const unsigned n = kEdge[kTacs.of(bankcon)] + kEdge[kTcos.of(bankcon)] +
                       kTaccCycles[kTacc.of(bankcon)] + kEdge[kToch.of(bankcon)] +
                       kEdge[kTcah.of(bankcon)];
    b.read_n = b.write_n = n == 0 ? 1 : n;
    const bool page_mode = kPmc.of(bankcon) != 0;
    b.read_s = b.write_s = page_mode ? kTpacCycles[kTpac.of(bankcon)] : b.read_n;
    return b;
}

// The reset value 0x18008 has Trcd code 2, which is 4 cycles, and a zero MRSRB6 or MRSRB7 gives CL
// 1: reads and writes then both cost N = 5 and S = 1.
BankTiming sdram_bank(std::uint32_t bankcon, std::uint32_t mrsr, unsigned width) {
    BankTiming b;
    b.width_bytes = width;
    const unsigned trcd = kTrcdCycles[kTrcd.of(bankcon)];
    const unsigned cl = cas_latency(mrsr);
    b.read_n = trcd + cl;
    b.read_s = cl;
    b.write_n = trcd + 1;
    b.write_s = 1;
    return b;
}

}  // namespace

// reset() goes through board_.cpu(), so the board's CPU must exist before this device is built.
MemoryController::MemoryController(Board& board) : board_(board) {
    reset();
}

RegisterTable MemoryController::registers() const {
    return kRegisters;
}

void MemoryController::reset() {
    reset_registers(kRegisters, regs_);
    apply();
}

// Offsets past the last register read 0 here and are dropped in write().
std::uint32_t MemoryController::read(std::uint32_t at, unsigned size) {
    const std::uint32_t index = at / 4;
    return index < kRegisterCount ? lane_read(regs_[index], at, size) : 0;
}

void MemoryController::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t index = at / 4;
    if (index >= kRegisterCount) return;
    // The old word is merged in first, so a byte write keeps the register's other bytes.
    store(index, lane_write(regs_[index], value, at, size));
    apply();
}

// Writing 0 to BWSCON stores 2: DW0, in bits 1-2, comes from the reset value.
void MemoryController::store(std::size_t index, std::uint32_t value) {
    const Register& r = row(index);
    regs_[index] = (value & r.writable) | (r.reset & ~r.writable);
}

// The timing is handed over once, after the last register is stored, so the cycle model does not
// see a mix of old and new settings.
void MemoryController::set_all(const Values& values) {
    for (std::size_t i = 0; i < kRegisterCount; ++i) store(i, values[i]);
    apply();
}

BusTiming MemoryController::timing(const Values& regs) {
    BusTiming t;
    for (unsigned bank = 0; bank < 8; ++bank) {
        // Works because BANKCON0 to BANKCON7 have consecutive indices.
        const std::uint32_t bankcon = regs[BANKCON0 + bank];
        const unsigned width = width_bytes(regs[BWSCON], bank);
        // The bank test is needed because regs comes from the caller and could carry bits 15-16 in
        // BANKCON0-5, where no field is defined.
        const bool sdram = bank >= 6 && kMemoryType.of(bankcon) == kMemoryTypeSdram;
        t.bank[bank] = sdram ? sdram_bank(bankcon, regs[bank == 6 ? MRSRB6 : MRSRB7], width)
                             : static_bank(bankcon, width);
    }
    return t;
}

void MemoryController::apply() {
    board_.cpu().cycle_model().set_timing(timing(regs_));
}

}  // namespace sim
