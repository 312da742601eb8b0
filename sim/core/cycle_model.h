// The ARM7TDMI's cycle costs on this board's memory system.
//
// Each instruction costs the sequential (S), non-sequential (N) and internal (I) cycles the
// ARM7TDMI gives it, where an S or N cycle costs what the memory it reaches needs: the bus
// width of its bank (a 32-bit fetch over a 16-bit bus is two transfers) and the wait states
// of the memory controller's settings (BusTiming, filled from BWSCON ... MRSRB7).
//
//   data processing       1S (+1I with a register-specified shift)
//   MUL / MLA             1S + mI / (m+1)I      (m: 1-4, from the multiplier operand's bytes)
//   UMULL,SMULL / ..MLAL  1S + (m+1)I / (m+2)I
//   LDR                   1S + 1N + 1I          STR        2N
//   LDM (n registers)     nS + 1N + 1I          STM        (n-1)S + 2N
//   SWP                   1S + 2N + 1I          MRS, MSR   1S
//   B, BL, BX             1S + the refill       SWI        1S + the refill
//   undefined             1S + 1I + the refill  condition failed  1S
// The refill (1N + 1S at the new address) follows every write of the pc, whichever
// instruction made it: the CPU charges it when the next instruction is not the sequential
// one (a taken branch, a load of the pc, an exception entry), or when the instruction before
// wrote the pc with the next address (its `step` says it always writes the pc; a conditional
// one is flagged kWritesPc), so the costs above do not depend on run-time state.  Thumb
// instructions cost the same, with 16-bit fetches; a Thumb BL pair, which the CPU executes as
// one instruction, costs its two halves (2S) and refills as Thumb code.
//
// Where the costs depend on run-time values, the static decode marks the instruction and the
// CPU finishes the cost before the instruction executes: a condition other than "always" of
// an instruction whose failed cost differs (loads, stores, multiplies: the flags are read),
// and the multiplier's early termination (the operand is read).
//
// Data accesses: the decode charges every data transfer at the cost of the data bank
// (SDRAM, where the image, the stacks and the heap live); a register access corrects the
// difference when it happens (register_access_delta), since only then is its address known.
// Not modelled (documented approximations): the SDRAM's refresh cycles (about 0.4 % of the
// bus), precharge on a row change, a data access to ROM or on-chip SRAM (charged as SDRAM),
// and whether an SDRAM access really hits the open row: an S cycle counts as a page hit and
// an N cycle as a miss.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "memory_map.h"

namespace sim {

// What one transfer on the bus costs in CPU cycles, per region of the memory map
// (MemoryMap: its external banks, the register window, the on-chip SRAM).
struct BankTiming {
    unsigned width_bytes = 2;  // bus width of the bank
    unsigned read_n = 1;       // a non-sequential read transfer
    unsigned read_s = 1;       // a sequential read transfer (the next halfword or word)
    unsigned write_n = 1;
    unsigned write_s = 1;
};

struct BusTiming {
    std::array<BankTiming, 8> bank{};  // the external banks 0-7 (one of them the SDRAM's)
    unsigned register_cycles = 2;      // one on-chip register access (the peripheral bus)
    unsigned sram_cycles = 1;          // the on-chip SRAM
};

class CycleModel {
  public:
    // A decoded instruction.  `cycles` includes everything known statically; `fail` is the
    // cost when the condition fails.  `flags` 0 means the static cost is the cost.
    // 16 bytes: the index is a shift.
    struct Entry {
        std::uint16_t cycles;  // at least 1 once decoded
        std::uint8_t size;     // 2 (Thumb) or 4 (ARM); 0: not decoded yet
        std::uint8_t flags;    // right after `size`: plain() tests both at once
        std::uint8_t fail;
        std::uint8_t cond;    // condition field (14: always)
        std::uint8_t rs;      // multiplier operand register
        std::uint8_t refill;  // 1N + 1S at this address: what a jump here costs
        std::uint32_t word;   // the instruction (for the alignment check)
        // What the pc of the next instruction is when it follows sequentially: the size, or
        // size + 1 (odd: never an instruction's address) for an instruction that always
        // writes the pc, whose successor refills even at the next address.
        std::uint8_t step;
        std::uint8_t more;   // kFidelityCheck, kSpWrite, kNative, kBreakpoint (with kMore)
        std::uint8_t stack;  // 1: a transfer through sp, checked while sp is unaligned
        std::uint8_t pad;
    };
    static constexpr std::uint8_t kConditional = 1;  // evaluate the condition at run time
    static constexpr std::uint8_t kMultiply = 2;     // add m from the operand's bytes
    static constexpr std::uint8_t kMulSigned = 4;    // early termination on all ones too
    static constexpr std::uint8_t kStopAfter = 8;    // writes the CPSR's control bits
    // A coprocessor instruction: the ARM7TDMI has no coprocessor (no CP15 either), so it is
    // an undefined instruction when its condition passes.
    static constexpr std::uint8_t kCoprocessor = 16;
    // A data transfer whose address is known only at run time, not on the stack: its
    // alignment is checked before it executes (`word` is then an ARM encoding, also for a
    // Thumb transfer).
    static constexpr std::uint8_t kAlignCheck = 32;
    // Writes the pc when its condition passes (`cond` is then evaluated at run time): the
    // next instruction refills even when it is the sequential one.
    static constexpr std::uint8_t kWritesPc = 64;
    // Look at `more`.
    static constexpr std::uint8_t kMore = 128;
    static_assert(sizeof(Entry) == 16);
    // `more`: a result Unicorn gives otherwise than the core (a store of the pc, an operand
    // read from the pc with a register-specified shift); writes sp other than by a multiple of
    // 4 (its alignment is looked at after it).
    static constexpr std::uint8_t kFidelityCheck = 1;
    static constexpr std::uint8_t kSpWrite = 2;
    // `more`: the first instruction of a loop the board executes itself (native_loops.h).
    static constexpr std::uint8_t kNative = 4;
    // `more`: a debugger's breakpoint is set at this address (set and cleared by the CPU, kept
    // across a new decode): only this instruction leaves the code hook's fast path.
    static constexpr std::uint8_t kBreakpoint = 8;
    // Sets or clears one of the `more` bits, with kMore in `flags` while any is set.
    static void set_more(Entry& e, std::uint8_t bit, bool on) {
        e.more = static_cast<std::uint8_t>(on ? e.more | bit : e.more & ~bit);
        e.flags = static_cast<std::uint8_t>(e.more != 0 ? e.flags | kMore : e.flags & ~kMore);
    }
    static constexpr std::uint8_t kLookAtFixedCpi = kStopAfter | kCoprocessor | kAlignCheck | kMore;
    // The internal cycle of the undefined-instruction entry (2S + 1N + 1I: 1S is the
    // instruction's, 1N + 1S the refill at the vector's handler).
    static constexpr unsigned kUndefinedEntryCycles = 1;

    explicit CycleModel(const MemoryMap& map);
    ~CycleModel();
    CycleModel(const CycleModel&) = delete;
    CycleModel& operator=(const CycleModel&) = delete;

    // The bus timing the costs come from; forgets every decoded instruction.
    void set_timing(const BusTiming& timing);
    const BusTiming& timing() const { return timing_; }
    // Counts set_timing calls: a cost measured before a change of the count may be stale.
    std::uint64_t timing_changes() const { return timing_changes_; }
    // Counts every change of decoded entries (set_timing, forget): an entry read before a
    // change of the count may be stale.
    std::uint64_t changes() const { return timing_changes_ + forgets_; }

    // The table entry of the instruction at `address`: decoded when its `size` (2 for Thumb,
    // 4 for ARM) is the one it runs with; else fill() it.
    Entry* lookup(std::uint32_t address) { return lookup(ram_, address); }
    // The same with the SDRAM's table given (the CPU keeps it beside its counters: the table
    // stays where it is for the model's life).
    Entry* lookup(Entry* ram_table, std::uint32_t address) {
        // The hot path: code runs from SDRAM, whose table is indexed directly.
        const std::uint32_t ram = address - ram_base_;
        return ram < ram_size_ ? &ram_table[ram >> 1] : slot(address);
    }
    // The SDRAM's table: one entry per halfword of the map's SDRAM, from its base.
    Entry* ram_table() { return ram_; }
    std::uint32_t ram_table_base() const { return ram_base_; }
    std::uint32_t ram_table_size() const { return ram_size_; }
    static bool decoded(const Entry& e, unsigned size) { return e.size == size; }
    // Decoded for `size` with no flags: its static cost is its cost.  One 16-bit compare.
    static bool plain(const Entry& e, unsigned size) {
        static_assert(offsetof(Entry, flags) == offsetof(Entry, size) + 1 &&
                      std::endian::native == std::endian::little);
        std::uint16_t size_and_flags;
        std::memcpy(&size_and_flags, &e.size, 2);
        return size_and_flags == size;
    }
    // Decoded for `size` with no flag that matters at a fixed CPI (where the cost is fixed,
    // only the run-time looks are left).
    static bool plain_at_fixed_cpi(const Entry& e, unsigned size) {
        return e.size == size && (e.flags & kLookAtFixedCpi) == 0;
    }
    // Decodes the instruction `word` (its bytes, read once on the first visit) into `e`.
    // `thumb` with `size` 4: a Thumb BL pair, which the CPU executes as one instruction.
    void fill(Entry& e, std::uint32_t address, unsigned size, std::uint32_t word,
              bool thumb = false) {
        e = decode(address, size, word, thumb);
        const std::uint32_t ram = address - ram_base_;
        if (ram < ram_size_)
            decoded_chunks_[ram / kChunkBytes / 64] |= 1ull << (ram / kChunkBytes % 64);
    }
    // Forgets decoded instructions in [addr, addr + n) (code written from outside).
    void forget(std::uint32_t addr, std::size_t n);

    // The decode of one instruction (also used by the tests).
    Entry decode(std::uint32_t address, unsigned size, std::uint32_t word,
                 bool thumb = false) const;
    // Cycles of an entry with run-time parts: `cpsr` and `rs_value` as they are before the
    // instruction executes.
    static unsigned dynamic_cost(const Entry& e, std::uint32_t cpsr, std::uint32_t rs_value);
    static bool condition_passes(unsigned cond, std::uint32_t cpsr);

    // The difference between a data access to the register or device page at `addr` and the
    // SDRAM access the decode charged for it (may be negative).
    int register_access_delta(std::uint32_t addr, unsigned size, bool write) const;
    // The resident monitor's ROM dispatch of an exception: the vector and the stub that
    // loads the handler's address from the RAM slot (a few ROM instructions and data words).
    unsigned exception_dispatch_cycles() const { return dispatch_; }

    // Costs of one region's accesses (by address).
    unsigned fetch_cycles(std::uint32_t address, unsigned size, bool sequential) const;
    unsigned data_cycles(std::uint32_t address, unsigned size, bool sequential, bool write) const;

  private:
    Entry* slot(std::uint32_t address);
    Entry decode_arm(std::uint32_t address, std::uint32_t word) const;
    static bool needs_align_check(std::uint32_t address, std::uint32_t w);
    static std::uint32_t thumb_transfer_as_arm(std::uint32_t h);
    static std::uint32_t thumb_stack_transfer_as_arm(std::uint32_t h);
    Entry decode_thumb(std::uint32_t address, std::uint32_t half) const;
    Entry decode_thumb_pair(std::uint32_t address) const;
    const BankTiming* bank_of(std::uint32_t address) const;
    unsigned transfers_cycles(const BankTiming& b, unsigned size, bool sequential,
                              bool write) const;
    void compute_dispatch();

    bool in_registers(std::uint32_t a) const { return registers_.contains(a); }
    bool in_sram(std::uint32_t a) const { return sram_region_.contains(a); }

    const std::uint32_t ram_base_, ram_size_;  // the SDRAM, which ram_ covers
    const Region sram_region_, registers_;
    const std::uint32_t bank_size_;
    const std::uint32_t dispatch_rom_;  // where the monitor's exception dispatch runs
    const std::size_t ram_table_bytes_;
    BusTiming timing_;
    unsigned dispatch_ = 0;
    int register_delta_[3][2] = {};  // by access size (1, 2, 4 bytes) and direction
    Entry* ram_ =
        nullptr;  // one entry per halfword of SDRAM: a mapping of zero pages, filled lazily
    std::vector<Entry> sram_;  // one entry per halfword of the on-chip SRAM
    Entry scratch_{};
    std::uint64_t timing_changes_ = 0;
    std::uint64_t forgets_ = 0;
    // Which 512-byte chunks of SDRAM have had an entry decoded since the table was last
    // cleared: a chunk's entries fill one 4 KiB page of the table.
    static constexpr std::uint32_t kChunkBytes = 512;
    bool chunk_decoded(std::uint32_t ram) const {
        return (decoded_chunks_[ram / kChunkBytes / 64] >> (ram / kChunkBytes % 64) & 1) != 0;
    }
    std::vector<std::uint64_t> decoded_chunks_;  // a bit per chunk
};

}  // namespace sim
