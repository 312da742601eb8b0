#include "cycle_model.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace sim {

namespace {

constexpr unsigned kAlways = 14;

std::uint8_t clamp8(unsigned v) {
    return static_cast<std::uint8_t>(std::min(v, 255u));
}
std::uint16_t clamp16(unsigned v) {
    return static_cast<std::uint16_t>(std::min(v, 65535u));
}

// The monitor's ROM path of every exception, as a board's ROM has it: the vector branches to
// a stub that makes room for the handler's address, loads it from the RAM slot and jumps.
constexpr std::uint32_t kDispatchVector = 0xEAFFFFFE;  // b stub
constexpr std::uint32_t kDispatchStub[] = {
    0xE24DD004,  // sub   sp, sp, #4
    0xE92D0001,  // stmfd sp!, {r0}
    0xE59F0000,  // ldr   r0, =slot      (a literal in ROM)
    0xE5900000,  // ldr   r0, [r0]
    0xE58D0004,  // str   r0, [sp, #4]
    0xE8BD8001,  // ldmfd sp!, {r0, pc}  (the refill at the handler is the CPU's)
};
constexpr std::uint32_t kDispatchRomOffset = 0x100;  // from the ROM's base

}  // namespace

CycleModel::CycleModel(const MemoryMap& map)
    : ram_base_(map.sdram.base),
      ram_size_(map.sdram.size),
      sram_region_(map.sram),
      registers_(map.registers),
      bank_size_(map.bank_size),
      dispatch_rom_(map.rom.base + kDispatchRomOffset),
      ram_table_bytes_(std::size_t(map.sdram.size) / 2 * sizeof(Entry)),
      sram_(map.sram.size / 2),
      decoded_chunks_((map.sdram.size / kChunkBytes + 63) / 64) {
    // Anonymous memory reads as zeros and costs only the pages that code ever runs from.
    void* p =
        mmap(nullptr, ram_table_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ram_ = static_cast<Entry*>(p);
    set_timing(BusTiming{});
}

CycleModel::~CycleModel() {
    munmap(ram_, ram_table_bytes_);
}

void CycleModel::set_timing(const BusTiming& timing) {
    timing_ = timing;
    // Every decoded cost is forgotten; the table stays at its address (its pages read as
    // zeros again).
    madvise(ram_, ram_table_bytes_, MADV_DONTNEED);
    std::fill(decoded_chunks_.begin(), decoded_chunks_.end(), 0);
    ++timing_changes_;
    std::fill(sram_.begin(), sram_.end(), Entry{});
    scratch_ = Entry{};
    compute_dispatch();
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned w = 0; w < 2; ++w) {
            const int charged = static_cast<int>(data_cycles(ram_base_, 1u << i, false, w != 0));
            register_delta_[i][w] = static_cast<int>(timing_.register_cycles) - charged;
        }
    }
}

// Only the chunks that ever held a decoded entry are cleared: the loader's writes (the image,
// the power-on pattern, the sound bank) cover megabytes of SDRAM whose table pages were never
// touched, and clearing them would make every one of those pages resident.
void CycleModel::forget(std::uint32_t addr, std::size_t n) {
    if (n == 0) return;
    ++forgets_;
    const std::uint64_t begin = addr & ~1u, end = std::uint64_t(addr) + n;
    const std::uint64_t ram_begin = std::max<std::uint64_t>(begin, ram_base_);
    const std::uint64_t ram_end =
        std::min<std::uint64_t>(end, std::uint64_t(ram_base_) + ram_size_);
    for (std::uint64_t a = ram_begin; a < ram_end;) {
        const auto ram = static_cast<std::uint32_t>(a - ram_base_);
        const std::uint64_t chunk_end =
            std::min<std::uint64_t>(ram_end, a - (ram & (kChunkBytes - 1)) + kChunkBytes);
        if (chunk_decoded(ram))
            std::fill(ram_ + (ram >> 1), ram_ + ((chunk_end - ram_base_ + 1) >> 1), Entry{});
        a = chunk_end;
    }
    const std::uint64_t sram_begin = std::max<std::uint64_t>(begin, sram_region_.base);
    const std::uint64_t sram_end = std::min<std::uint64_t>(end, sram_region_.end());
    for (std::uint64_t a = sram_begin; a < sram_end; a += 2)
        sram_[(a - sram_region_.base) >> 1] = Entry{};
}

CycleModel::Entry* CycleModel::slot(std::uint32_t address) {
    const std::uint32_t ram = address - ram_base_;
    if (ram < ram_size_) return &ram_[ram >> 1];
    const std::uint32_t sram = address - sram_region_.base;
    if (sram < sram_region_.size) return &sram_[sram >> 1];
    // Anywhere else (the ROM's erased flash, reached only by a fault): decoded every time.
    scratch_ = Entry{};
    return &scratch_;
}

const BankTiming* CycleModel::bank_of(std::uint32_t address) const {
    if (address >= sram_region_.base || address / bank_size_ >= timing_.bank.size()) return nullptr;
    return &timing_.bank[address / bank_size_];
}

unsigned CycleModel::transfers_cycles(const BankTiming& b, unsigned size, bool sequential,
                                      bool write) const {
    const unsigned width = std::max(1u, b.width_bytes);
    const unsigned n = std::max(1u, (size + width - 1) / width);
    const unsigned first =
        write ? (sequential ? b.write_s : b.write_n) : (sequential ? b.read_s : b.read_n);
    const unsigned rest = write ? b.write_s : b.read_s;
    return first + (n - 1) * rest;
}

unsigned CycleModel::fetch_cycles(std::uint32_t address, unsigned size, bool sequential) const {
    return data_cycles(address, size, sequential, false);
}

unsigned CycleModel::data_cycles(std::uint32_t address, unsigned size, bool sequential,
                                 bool write) const {
    if (in_registers(address)) return timing_.register_cycles;
    if (in_sram(address)) return timing_.sram_cycles;
    const BankTiming* b = bank_of(address);
    return b == nullptr ? 1 : transfers_cycles(*b, size, sequential, write);
}

int CycleModel::register_access_delta(std::uint32_t addr, unsigned size, bool write) const {
    if (in_registers(addr)) return register_delta_[size >= 4 ? 2 : size - 1][write ? 1 : 0];
    const int actual = static_cast<int>(data_cycles(addr, size, false, write));
    const int charged = static_cast<int>(data_cycles(ram_base_, size, false, write));
    return actual - charged;
}

void CycleModel::compute_dispatch() {
    auto cost = [this](std::uint32_t at, std::uint32_t word) {
        const Entry e = decode(at, 4, word);
        return static_cast<unsigned>(e.cycles);
    };
    unsigned total =
        fetch_cycles(dispatch_rom_, 4, false) + fetch_cycles(dispatch_rom_ + 4, 4, true);
    total += cost(dispatch_rom_, kDispatchVector);
    const std::uint32_t stub = dispatch_rom_ + 0x40;
    total += fetch_cycles(stub, 4, false) + fetch_cycles(stub + 4, 4, true);
    for (std::size_t i = 0; i < std::size(kDispatchStub); ++i) {
        total += cost(stub + 4 * static_cast<std::uint32_t>(i), kDispatchStub[i]);
    }
    // The decode charges data at the SDRAM's cost; the literal is a ROM read.
    total += data_cycles(stub, 4, false, false);
    total -= data_cycles(ram_base_, 4, false, false);
    dispatch_ = total;
}

CycleModel::Entry CycleModel::decode(std::uint32_t address, unsigned size, std::uint32_t word,
                                     bool thumb) const {
    const bool pair = size == 4 && thumb;
    Entry e = pair        ? decode_thumb_pair(address)
              : size == 2 ? decode_thumb(address, word & 0xFFFF)
                          : decode_arm(address, word);
    e.word = word;
    if (size == 2) {
        // The alignment check reads ARM encodings: a Thumb transfer gets its ARM twin's.
        const std::uint32_t h = word & 0xFFFF;
        if (const std::uint32_t arm = thumb_transfer_as_arm(h); arm != 0) {
            e.flags |= kAlignCheck;
            e.word = arm;
        } else if (const std::uint32_t stack = thumb_stack_transfer_as_arm(h); stack != 0) {
            e.stack = 1;
            e.word = stack;
        }
        if ((h & 0xFD00) == 0x4400 && (h & 0x87) == 0x85) {  // ADD, MOV sp, Rm
            e.flags |= kMore;
            e.more |= kSpWrite;
        }
    }
    e.size = static_cast<std::uint8_t>(size);
    const unsigned fetch = pair ? 2 : size;  // a BL pair refills as Thumb code
    e.refill =
        clamp8(fetch_cycles(address, fetch, false) + fetch_cycles(address + fetch, fetch, true));
    if (e.cond != kAlways && (e.cycles != e.fail || (e.flags & (kMultiply | kCoprocessor))))
        e.flags |= kConditional;
    if (e.cycles == 0) e.cycles = 1;
    return e;
}

// A word load or store: checked at run time unless its address is known aligned now: a
// literal at a fixed distance from the pc, or a transfer through sp at an offset of a
// multiple of 4 (sp is kept aligned, and the CPU checks every transfer through it while
// it is not: Entry::stack).
bool CycleModel::needs_align_check(std::uint32_t address, std::uint32_t w) {
    const unsigned rn = (w >> 16) & 15;
    const bool immediate = (w & (1u << 25)) == 0;
    if (rn == 13) return !immediate || ((w & (1u << 24)) && (w & 3) != 0);
    if (rn == 15 && immediate) {
        const std::uint32_t off = w & 0xFFF;
        const std::uint32_t at = (w & (1u << 23)) ? address + 8 + off : address + 8 - off;
        return (at & 3) != 0;
    }
    return true;
}

// The ARM instruction that does what the Thumb transfer `h` does, for the alignment check:
// word and halfword loads and stores with a register base, LDMIA and STMIA.  0 for every
// other instruction: the pc-relative load is aligned by construction, and sp-relative ones
// and PUSH/POP use the stack pointer (see thumb_stack_transfer_as_arm).
std::uint32_t CycleModel::thumb_transfer_as_arm(std::uint32_t h) {
    const std::uint32_t rd = h & 7, rb = (h >> 3) & 7, ro = (h >> 6) & 7, off5 = (h >> 6) & 31;
    const std::uint32_t load = (h >> 11) & 1;
    const std::uint32_t regs = rb << 16 | rd << 12;
    if ((h & 0xF600) == 0x5000)  // LDR, STR Rd, [Rb, Ro]
        return 0xE7800000 | load << 20 | regs | ro;
    if ((h & 0xF200) == 0x5200) {  // STRH, LDRSB, LDRH, LDRSH Rd, [Rb, Ro]
        static constexpr std::uint32_t kHalf[4] = {0xE18000B0, 0, 0xE19000B0, 0xE19000F0};
        const std::uint32_t arm = kHalf[(h >> 10) & 3];
        return arm == 0 ? 0 : arm | regs | ro;
    }
    if ((h & 0xF000) == 0x6000)  // LDR, STR Rd, [Rb, #off5 * 4]
        return 0xE5800000 | load << 20 | regs | off5 * 4;
    if ((h & 0xF000) == 0x8000) {  // LDRH, STRH Rd, [Rb, #off5 * 2]
        const std::uint32_t off = off5 * 2;
        return 0xE1C000B0 | load << 20 | regs | (off & 0xF0) << 4 | (off & 0xF);
    }
    if ((h & 0xF000) == 0xC000)  // LDMIA, STMIA Rb!, {list}
        return 0xE8A00000 | load << 20 | ((h >> 8) & 7) << 16 | (h & 0xFF);
    return 0;
}

namespace {

// Whether the ARM instruction `w` writes the pc when its condition passes.
bool arm_writes_pc(std::uint32_t w) {
    const std::uint32_t op = (w >> 25) & 7;
    const unsigned rd = (w >> 12) & 15;
    const bool load = (w & (1u << 20)) != 0;
    switch (op) {
        case 0:
        case 1: {
            if ((w & 0x0FFFFFF0) == 0x012FFF10) return true;  // BX
            if (op == 0 && (w & 0x90) == 0x90) return load && rd == 15 && (w & 0x60) != 0;
            if ((w & 0x0DB0F000) == 0x0120F000) return false;  // MSR (its Rd field is 15)
            const unsigned opcode = (w >> 21) & 15;
            if (opcode >= 8 && opcode <= 11) return false;  // TST, TEQ, CMP, CMN, MRS
            return rd == 15;
        }
        case 2:
        case 3:
            return !(op == 3 && (w & 0x10)) && load && rd == 15;
        case 4:  // LDM with the pc in its list (an empty list transfers the pc)
            return load && ((w & 0x8000) || (w & 0xFFFF) == 0);
        case 5:  // B, BL
            return true;
        default:
            return false;
    }
}

// Whether the ARM instruction `w` may leave an aligned sp unaligned: it writes r13 other
// than by adding or subtracting a multiple of 4 (a mode change is a CPSR write: kStopAfter).
bool arm_may_misalign_sp(std::uint32_t w) {
    const std::uint32_t op = (w >> 25) & 7;
    const unsigned rn = (w >> 16) & 15, rd = (w >> 12) & 15;
    const bool load = (w & (1u << 20)) != 0;
    const bool writeback = (w & (1u << 24)) == 0 || (w & (1u << 21)) != 0;
    switch (op) {
        case 0:
        case 1: {
            if (op == 0 && (w & 0x90) == 0x90) {
                if ((w & 0x60) == 0) {                                    // multiplies, swaps
                    if ((w & 0x0FB00FF0) == 0x01000090) return rd == 13;  // SWP
                    return rn == 13 || ((w & 0x0F8000F0) == 0x00800090 && rd == 13);
                }
                if (load && rd == 13) return true;  // halfword transfers
                if (rn != 13 || !writeback) return false;
                return (w & (1u << 22)) == 0 || ((((w >> 4) & 0xF0) | (w & 0xF)) & 3) != 0;
            }
            if ((w & 0x0DB0F000) == 0x0120F000) return false;  // MSR
            const unsigned opcode = (w >> 21) & 15;
            if (opcode >= 8 && opcode <= 11) return (w & 0x0FBF0FFF) == 0x010F0000 && rd == 13;
            if (rd != 13) return false;
            if (op == 1) {
                const std::uint32_t imm =
                    std::rotr(w & 0xFFu, static_cast<int>(2 * ((w >> 8) & 15)));
                const bool from_sp = (opcode == 2 || opcode == 4) && rn == 13;
                if ((from_sp || opcode == 13) && (imm & 3) == 0) return false;
            }
            return true;
        }
        case 2:
        case 3:
            if (op == 3 && (w & 0x10)) return false;
            if (load && rd == 13) return true;
            return rn == 13 && writeback && (op == 3 || (w & 3) != 0);
        case 4:
            return load && (w & (1u << 13));
        default:
            return false;
    }
}

// Whether the ARM instruction `w` has a result Unicorn gives otherwise than the core (see
// Cpu::check_fidelity): a store of the pc, a data-processing operand read from the pc with a
// register-specified shift.
bool arm_needs_fidelity_check(std::uint32_t w) {
    const std::uint32_t op = (w >> 25) & 7;
    const bool load = (w & (1u << 20)) != 0;
    if (op == 0 && (w & 0x90) == 0x10) {  // a register-specified shift
        const unsigned opcode = (w >> 21) & 15;
        if (opcode >= 8 && opcode <= 11 && !load) return false;  // MRS, MSR, BX
        return ((w >> 16) & 15) == 15 || (w & 15) == 15;
    }
    if ((op == 2 || (op == 3 && (w & 0x10) == 0)) && !load) return ((w >> 12) & 15) == 15;
    return op == 4 && !load && (w & 0x8000);
}

// Whether the Thumb instruction `h` always writes the pc.
bool thumb_writes_pc(std::uint32_t h) {
    return (h & 0xF800) == 0xE000                             // B
           || (h & 0xF800) == 0xF800                          // BL's second half
           || (h & 0xFF80) == 0x4700                          // BX
           || ((h & 0xFD00) == 0x4400 && (h & 0x87) == 0x87)  // ADD, MOV pc, Rm
           || (h & 0xFF00) == 0xBD00                          // POP {.., pc}
           || (h & 0xF8FF) == 0xC800;  // LDMIA with an empty list: loads the pc
}

}  // namespace

// The Thumb transfers through sp as ARM instructions: LDR, STR Rd, [sp, #imm8 * 4], PUSH and
// POP; 0 for every other.
std::uint32_t CycleModel::thumb_stack_transfer_as_arm(std::uint32_t h) {
    if ((h & 0xF000) == 0x9000)
        return 0xE58D0000 | ((h >> 11) & 1) << 20 | ((h >> 8) & 7) << 12 | (h & 0xFF) * 4;
    if ((h & 0xFE00) == 0xB400) return 0xE92D0000 | (h & 0xFF) | ((h >> 8) & 1) << 14;
    if ((h & 0xFE00) == 0xBC00) return 0xE8BD0000 | (h & 0xFF) | ((h >> 8) & 1) << 15;
    return 0;
}

CycleModel::Entry CycleModel::decode_arm(std::uint32_t address, std::uint32_t w) const {
    const unsigned S = fetch_cycles(address, 4, true);
    const unsigned Nf = fetch_cycles(address, 4, false);
    const std::uint32_t data = ram_base_;  // where the decode assumes data lives
    auto rd = [&](unsigned sz, bool seq) { return data_cycles(data, sz, seq, false); };
    auto wr = [&](unsigned sz, bool seq) { return data_cycles(data, sz, seq, true); };

    Entry e{};
    e.cond = static_cast<std::uint8_t>(w >> 28);
    e.fail = clamp8(S);
    e.step = 4;
    unsigned c = S;  // data processing, branches, MRS/MSR, SWI, coprocessor (undefined)
    const std::uint32_t op = (w >> 25) & 7;
    if (e.cond == 15) {  // condition "never": it always fails
        e.cond = kAlways;
        e.cycles = clamp16(S);
        return e;
    }
    if (arm_may_misalign_sp(w)) {
        e.flags |= kMore;
        e.more |= kSpWrite;
    }
    if (arm_needs_fidelity_check(w)) {
        e.flags |= kMore;
        e.more |= kFidelityCheck;
    }
    if (arm_writes_pc(w)) {
        // A conditional branch to an address other than the next one is seen by its
        // target's address; any other conditional write of the pc is evaluated.
        if (e.cond == kAlways) {
            e.step = 5;
        } else if (op != 5 || (w & 0xFFFFFF) == 0xFFFFFF) {
            e.flags |= kWritesPc | kConditional;
        }
    }
    switch (op) {
        case 0: {
            if ((w & 0x0FFFFFF0) == 0x012FFF10) break;  // BX
            if ((w & 0x0FC000F0) == 0x00000090) {       // MUL, MLA
                e.flags |= kMultiply | kMulSigned;
                e.rs = static_cast<std::uint8_t>((w >> 8) & 15);
                c = S + ((w >> 21) & 1);
                break;
            }
            if ((w & 0x0F8000F0) == 0x00800090) {  // UMULL, UMLAL, SMULL, SMLAL
                e.flags |= kMultiply;
                if (w & (1u << 22)) e.flags |= kMulSigned;
                e.rs = static_cast<std::uint8_t>((w >> 8) & 15);
                c = S + 1 + ((w >> 21) & 1);
                break;
            }
            if ((w & 0x0FB00FF0) == 0x01000090) {  // SWP, SWPB
                const unsigned sz = (w & (1u << 22)) ? 1 : 4;
                if (sz == 4) e.flags |= kAlignCheck;
                c = S + rd(sz, false) + wr(sz, false) + 1;
                break;
            }
            if ((w & 0x0E000090) == 0x00000090 && (w & 0x60) != 0) {  // LDRH, STRH, LDRSB, LDRSH
                const unsigned sz = ((w >> 5) & 3) == 2 ? 1 : 2;
                if (sz == 2) {
                    // Through sp: known aligned at an even immediate offset.
                    const bool imm = (w & (1u << 22)) != 0, pre = (w & (1u << 24)) != 0;
                    const bool even = imm && (!pre || (w & 1) == 0);
                    if (((w >> 16) & 15) != 13 || !even) {
                        e.flags |= kAlignCheck;
                    } else {
                        e.stack = 1;
                    }
                }
                c = (w & (1u << 20)) ? S + rd(sz, false) + 1 : Nf + wr(sz, false);
                break;
            }
            if ((w & 0x0FBF0FFF) == 0x010F0000) break;  // MRS
            if ((w & 0x0FB0FFF0) == 0x0120F000) {       // MSR from a register
                if ((w & (1u << 22)) == 0 && (w & (1u << 16))) e.flags |= kStopAfter;
                break;
            }
            if ((w & 0x10) != 0) c = S + 1;  // register-specified shift
            // Writing the pc with S set restores the CPSR from the SPSR (exception return).
            if (((w >> 12) & 15) == 15 && (w & (1u << 20))) e.flags |= kStopAfter;
            break;
        }
        case 1:
            if ((w & 0x0FB0F000) == 0x0320F000) {  // MSR immediate
                if ((w & (1u << 22)) == 0 && (w & (1u << 16))) e.flags |= kStopAfter;
                break;
            }
            if (((w >> 12) & 15) == 15 && (w & (1u << 20))) e.flags |= kStopAfter;
            break;
        case 2:
        case 3: {
            if (op == 3 && (w & 0x10)) break;  // undefined
            const unsigned sz = (w & (1u << 22)) ? 1 : 4;
            if (sz == 4 && needs_align_check(address, w)) {
                e.flags |= kAlignCheck;
            } else if (sz == 4 && ((w >> 16) & 15) == 13) {
                e.stack = 1;
            }
            c = (w & (1u << 20)) ? S + rd(sz, false) + 1 : Nf + wr(sz, false);
            break;
        }
        case 4: {  // LDM, STM
            const unsigned n = std::max(1, std::popcount(w & 0xFFFF));
            if (((w >> 16) & 15) != 13) {
                e.flags |= kAlignCheck;
            } else {
                e.stack = 1;
            }
            if (w & (1u << 20)) {
                c = S + rd(4, false) + (n - 1) * rd(4, true) + 1;
                if ((w & (1u << 22)) && (w & (1u << 15))) e.flags |= kStopAfter;
            } else {
                c = Nf + wr(4, false) + (n - 1) * wr(4, true);
            }
            break;
        }
        case 6:
            e.flags |= kCoprocessor;
            break;  // LDC, STC
        case 7:
            if ((w & (1u << 24)) == 0) e.flags |= kCoprocessor;  // CDP, MRC, MCR; else SWI
            break;
        default:
            break;  // B, BL
    }
    e.cycles = clamp16(c);
    return e;
}

CycleModel::Entry CycleModel::decode_thumb(std::uint32_t address, std::uint32_t h) const {
    const unsigned S = fetch_cycles(address, 2, true);
    const unsigned Nf = fetch_cycles(address, 2, false);
    const std::uint32_t data = ram_base_;
    auto load = [&](unsigned sz) { return S + data_cycles(data, sz, false, false) + 1; };
    auto store = [&](unsigned sz) { return Nf + data_cycles(data, sz, false, true); };

    Entry e{};
    e.cond = kAlways;
    e.fail = clamp8(S);
    e.step = thumb_writes_pc(h) ? 3 : 2;
    // A conditional branch to the next instruction: whether it wrote the pc is evaluated.
    if ((h & 0xF0FF) == 0xD0FF && ((h >> 8) & 15) < 14) {
        e.cond = static_cast<std::uint8_t>((h >> 8) & 15);
        e.flags |= kWritesPc | kConditional;
    }
    unsigned c = S;
    if ((h & 0xFC00) == 0x4000) {  // ALU operations
        const unsigned alu = (h >> 6) & 15;
        if (alu == 2 || alu == 3 || alu == 4 || alu == 7) c = S + 1;  // shift by a register
        if (alu == 13) {                                              // MUL: m from Rd
            e.flags |= kMultiply | kMulSigned;
            e.rs = static_cast<std::uint8_t>(h & 7);
        }
    } else if ((h & 0xF800) == 0x4800) {  // LDR pc-relative
        c = load(4);
    } else if ((h & 0xF000) == 0x5000) {  // register offset
        if ((h & 0x0200) == 0) {
            const unsigned sz = (h & 0x0400) ? 1 : 4;
            c = (h & 0x0800) ? load(sz) : store(sz);
        } else {
            const unsigned hs = (h >> 10) & 3;  // 0 STRH, 1 LDRSB, 2 LDRH, 3 LDRSH
            c = hs == 0 ? store(2) : load(hs == 1 ? 1 : 2);
        }
    } else if ((h & 0xE000) == 0x6000) {  // immediate offset, word or byte
        const unsigned sz = (h & 0x1000) ? 1 : 4;
        c = (h & 0x0800) ? load(sz) : store(sz);
    } else if ((h & 0xF000) == 0x8000) {  // halfword immediate offset
        c = (h & 0x0800) ? load(2) : store(2);
    } else if ((h & 0xF000) == 0x9000) {  // SP-relative
        c = (h & 0x0800) ? load(4) : store(4);
    } else if ((h & 0xF600) == 0xB400) {  // PUSH, POP
        const unsigned n = std::max(1u, static_cast<unsigned>(std::popcount(h & 0x1FFu)));
        c = (h & 0x0800) ? S + data_cycles(data, 4, false, false) +
                               (n - 1) * data_cycles(data, 4, true, false) + 1
                         : Nf + data_cycles(data, 4, false, true) +
                               (n - 1) * data_cycles(data, 4, true, true);
    } else if ((h & 0xF000) == 0xC000) {  // LDMIA, STMIA
        const unsigned n = std::max(1u, static_cast<unsigned>(std::popcount(h & 0xFFu)));
        c = (h & 0x0800) ? S + data_cycles(data, 4, false, false) +
                               (n - 1) * data_cycles(data, 4, true, false) + 1
                         : Nf + data_cycles(data, 4, false, true) +
                               (n - 1) * data_cycles(data, 4, true, true);
    }
    // Everything else is 1S: moves, adds, compares, hi-register operations and BX, branches
    // (the refill is the CPU's), BL's halves, SWI and undefined codes.
    e.cycles = clamp16(c);
    return e;
}

// The two halves of a BL, executed as one instruction: 1S each (the refill at the target
// is the CPU's).
CycleModel::Entry CycleModel::decode_thumb_pair(std::uint32_t address) const {
    Entry e{};
    e.cond = kAlways;
    e.fail = clamp8(fetch_cycles(address, 2, true));
    e.cycles = clamp16(fetch_cycles(address, 2, true) + fetch_cycles(address + 2, 2, true));
    e.step = 5;
    return e;
}

bool CycleModel::condition_passes(unsigned cond, std::uint32_t cpsr) {
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (cond) {
        case 0:
            return z;
        case 1:
            return !z;
        case 2:
            return c;
        case 3:
            return !c;
        case 4:
            return n;
        case 5:
            return !n;
        case 6:
            return v;
        case 7:
            return !v;
        case 8:
            return c && !z;
        case 9:
            return !c || z;
        case 10:
            return n == v;
        case 11:
            return n != v;
        case 12:
            return !z && n == v;
        case 13:
            return z || n != v;
        case 14:
            return true;
        default:
            return false;
    }
}

unsigned CycleModel::dynamic_cost(const Entry& e, std::uint32_t cpsr, std::uint32_t rs_value) {
    if ((e.flags & kConditional) && !condition_passes(e.cond, cpsr)) return e.fail;
    unsigned c = e.cycles;
    if (e.flags & kMultiply) {
        // Early termination: the multiplier stops when the operand's remaining bytes are all
        // zeros (or all ones, for the signed forms).
        unsigned m = 4;
        const bool ones = (e.flags & kMulSigned) != 0;
        for (unsigned bytes = 1; bytes <= 3; ++bytes) {
            const std::uint32_t top = rs_value >> (8 * bytes);
            const std::uint32_t all = 0xFFFFFFFFu >> (8 * bytes);
            if (top == 0 || (ones && top == all)) {
                m = bytes;
                break;
            }
        }
        c += m;
    }
    return c;
}

}  // namespace sim
