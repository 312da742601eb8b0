// What a run executes of the firmware's code, instruction by instruction: how often each
// instruction ran, the cycles of the time model it took, and the calls made.  The coverage
// and the profile are written from these counts.
//
// It is the CPU's instruction sink, so the run pays for it only while one is attached.  The
// cycles of an instruction are the growth of the time line's cycle count until the next
// instruction: its own cost, and time skipped while it polled a register (the idle
// fast-forward counts that time as if the loop had kept running).
//
// A call is a jump to a function's first instruction that left in LR the address after the
// jumping instruction: BL, or MOV LR, PC before a BX or a load of the pc.  A B to a
// function's first instruction is a tail call: the function will return to the caller of
// the function that branched, so it counts as a call from that caller's call site (LR - 4),
// as a profiler that sees the return address would count it.  An exception entry is no
// call: its LR points one instruction further than a call's, and when it comes in after a B,
// the next instruction is not the B's target.  The software interrupt is the exception that
// counts as a call (of its handler), as its LR is the next instruction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board.h"
#include "core/cpu.h"

namespace sim::front {

class ExecutionCounts : public InstructionSink {
  public:
    // Counts the code sections of the board's firmware.  Attaches to the CPU until destroyed.
    explicit ExecutionCounts(Board& board);
    ~ExecutionCounts() override;
    ExecutionCounts(const ExecutionCounts&) = delete;
    ExecutionCounts& operator=(const ExecutionCounts&) = delete;

    void on_instruction(std::uint32_t pc, std::uint32_t size) override;
    // Charges the cycles since the last instruction to it: call at the end of the run.
    void settle();

    // The code counted: [low, high).
    std::uint32_t low() const { return low_; }
    std::uint32_t high() const { return high_; }
    // 0 for addresses outside [low, high) or inside an instruction.
    std::uint64_t count(std::uint32_t pc) const { return in_code(pc) ? slots_[slot(pc)].count : 0; }
    std::uint64_t cycles(std::uint32_t pc) const {
        return in_code(pc) ? slots_[slot(pc)].cycles : 0;
    }
    // Cycles of instructions outside the code (ROM, RAM).
    std::uint64_t cycles_outside() const { return outside_cycles_; }

    struct Arc {
        std::uint32_t from;  // the calling instruction
        std::uint32_t to;    // the function called
        std::uint64_t count;
    };
    // By calling instruction, then callee.
    std::vector<Arc> arcs() const;

  private:
    struct Slot {
        std::uint64_t count = 0;
        std::uint64_t cycles = 0;
        bool entry = false;  // a function starts here
    };
    // Slots are half-words, so that Thumb code is counted as well as ARM code.
    bool in_code(std::uint32_t pc) const { return pc >= low_ && pc < high_; }
    std::size_t slot(std::uint32_t pc) const { return (pc - low_) >> 1; }
    void note_call(std::uint32_t to);
    std::optional<std::uint32_t> branch_target(std::uint32_t pc, std::uint32_t size) const;

    Board& board_;
    std::uint32_t low_ = 0, high_ = 0;
    std::vector<Slot> slots_;
    std::uint64_t outside_cycles_ = 0;
    // The instruction before the current one.
    bool have_last_ = false;
    std::uint32_t last_pc_ = 0, last_size_ = 0;
    std::uint64_t last_cycles_ = 0;  // the time line's cycle count when it started
    std::unordered_map<std::uint64_t, std::uint64_t> arcs_;  // from << 32 | to
};

}  // namespace sim::front
