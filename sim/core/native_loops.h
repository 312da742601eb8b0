// Native loops: a proven straight device loop executed by the board itself, not by Unicorn.
//
// Each CPU access of a device register leaves Unicorn's translated code for a callback, and a
// loop that feeds a FIFO sample by sample (the IIS one of the speech) spends most of its time
// in those exits.  A loop around a device access whose instructions are all of a small set is
// proven once (decoded and checked), and from then on, whenever the CPU arrives at its first
// instruction, the board executes it instruction by instruction itself, with the registers
// held in a local file: the same results, the same cycle model (each instruction's cost and
// refill come from the same table and the same code as Unicorn's code hook charges), the same
// stops (the cycle limit, the instruction limit, the watched pc), the device accesses through
// the bus's CPU path (its checks, the idle fast-forward, the cycle correction).  It hands the
// CPU back to Unicorn, registers written back, at the first instruction it does not execute:
// one outside the loop, a run's stop, or one it cannot finish exactly (an unaligned address, a
// memory access other than a load from RAM or a device access, a Thumb entry).  A run of
// unconditional data processing, which touches nothing but registers, is executed and
// accounted at once where the run's limits fall after it (Cpu::run_data_block).
//
// The set: data processing with an immediate or an immediate-shifted register operand (not the
// pc), loads and stores of words, bytes and halfwords (immediate offsets, or register offsets
// shifted by an immediate; the pc as the base only for a load), and branches (not BL), every
// instruction possibly conditional.  A loop is the run from a backward branch's target to the
// branch, containing the device access, every branch in it going back into it or just past it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cycle_model.h"

namespace sim {

class Cpu;

// What the board executing a loop needs of the bus: RAM as host memory, and the CPU's path of
// a device register access (the checks, the watcher, the cycle correction).
class NativeBus {
  public:
    virtual ~NativeBus() = default;
    // Host memory of [addr, addr + n) when it is all SDRAM or on-chip SRAM, else nullptr.
    virtual std::uint8_t* ram_at(std::uint32_t addr, std::size_t n) = 0;
    virtual std::uint32_t cpu_device_read(std::uint32_t addr, unsigned size) = 0;
    virtual void cpu_device_write(std::uint32_t addr, std::uint32_t value, unsigned size) = 0;
};

class NativeLoops {
  public:
    static constexpr std::uint32_t kMaxLength = 64;  // instructions of a loop

    // One decoded instruction of a loop.
    struct Op {
        enum Kind : std::uint8_t { Data, Load, Store, Branch } kind = Data;
        std::uint8_t cond = 14;
        std::uint8_t opcode = 0;  // data processing
        bool sets_flags = false;
        bool immediate = false;  // the operand (data) or the offset (transfer) is `imm`
        std::uint8_t rd = 0, rn = 0, rm = 0;
        std::uint8_t shift_type = 0, shift = 0;  // of rm
        std::uint32_t imm = 0;
        bool imm_carry = false, rotated = false;  // a rotated immediate sets C from bit 31
        // Transfers.
        std::uint8_t size = 4;
        bool sign = false, up = true, pre = true, writeback = false;
        std::uint32_t target = 0;  // branch
    };
    struct Loop {
        std::uint32_t head = 0, tail = 0;  // [head, tail]: tail is the closing branch
        std::vector<std::uint32_t> words;
        std::vector<Op> ops;
        // For each instruction, how many unconditional data-processing instructions follow
        // in a row from it (itself included): such a run is executed and accounted at once.
        std::vector<std::uint8_t> runs;
        // The cost of the run from each instruction, as the cycle model's entries gave it
        // when its count of changes was `stamp` (CycleModel::changes).
        struct RunCost {
            std::uint64_t stamp = ~std::uint64_t{0};
            std::uint32_t cycles = 0;       // of the whole run, without the refill
            std::uint32_t before_last = 0;  // of the instructions before the last one
            std::uint8_t refill = 0;        // of the first, when it is jumped to
            std::uint8_t step = 4;          // of the last
        };
        std::vector<RunCost> costs;
    };

    // Decodes the loop around the device access at `pc` (the largest one that qualifies), or
    // returns false.  `read` gives an instruction word of RAM.
    template <typename Read>
    static bool prove(std::uint32_t pc, Read read, Loop& out);
    static bool decode(std::uint32_t w, Op& op);
};

// Reads `n` bytes little-endian.
inline std::uint32_t load_le(const std::uint8_t* p, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

template <typename Read>
bool NativeLoops::prove(std::uint32_t pc, Read read, Loop& out) {
    // Candidates: the backward branches after pc (up to kMaxLength) that go back to pc or
    // before it; the largest one whose every instruction qualifies is the loop.
    bool found = false;
    for (std::uint32_t at = pc; at < pc + 4 * kMaxLength; at += 4) {
        std::uint32_t w = 0;
        if (!read(at, w)) break;
        if ((w & 0x0F000000u) != 0x0A000000u || (w >> 28) == 0xF) continue;
        const auto offset = static_cast<std::int32_t>(w << 8) >> 6;
        const std::uint32_t target = at + 8 + static_cast<std::uint32_t>(offset);
        if (target > pc || at - target >= 4 * kMaxLength) continue;
        Loop loop;
        loop.head = target;
        loop.tail = at;
        bool ok = true;
        for (std::uint32_t a = target; a <= at && ok; a += 4) {
            std::uint32_t x = 0;
            Op op;
            ok = read(a, x) && decode(x, op);
            if (ok && op.kind == Op::Branch) {
                op.target =
                    a + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(x << 8) >> 6);
                ok = op.target >= target && op.target <= at + 4 && op.target != a + 4;
            }
            loop.words.push_back(x);
            loop.ops.push_back(op);
        }
        if (ok) {
            loop.runs.assign(loop.ops.size() + 1, 0);
            loop.costs.assign(loop.ops.size(), {});
            for (std::size_t i = loop.ops.size(); i-- > 0;) {
                const Op& op = loop.ops[i];
                if (op.kind == Op::Data && op.cond == 14)
                    loop.runs[i] = static_cast<std::uint8_t>(loop.runs[i + 1] + 1);
            }
            out = std::move(loop);
            found = true;
        }
    }
    return found;
}

}  // namespace sim
