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
#include "core/elf.h"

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

    // Keeps the call stack too, from now on, and the cycles spent under each stack.  The
    // stack follows the calls (BL into the middle of a function too) and tail calls above
    // (a tail call replaces its caller's frame), exception entries (a frame on top of the
    // interrupted code, that returns to the interrupted instruction), remote calls (a stack
    // of their own) and returns.  A jump out of the current function that is none of these
    // goes back to the frame whose function holds the pc, or starts a new stack there: after
    // a remote call, the interrupted code goes on where it was.
    void track_stacks();
    struct StackCycles {
        std::vector<std::uint32_t> functions;  // entry addresses, outermost first
        std::uint64_t cycles;                  // spent in the innermost one
    };
    // The stacks that spent cycles, in order of their functions.
    std::vector<StackCycles> stacks() const;
    // The ELF name of the function that starts at `entry` ("" if none does).
    std::string function_name(std::uint32_t entry) const;

  private:
    struct Slot {
        std::uint64_t count = 0;
        std::uint64_t cycles = 0;
        bool entry = false;  // a function starts here
    };
    // Slots are half-words, so that Thumb code is counted as well as ARM code.
    bool in_code(std::uint32_t pc) const { return pc >= low_ && pc < high_; }
    std::size_t slot(std::uint32_t pc) const { return (pc - low_) >> 1; }
    struct Function {
        std::uint32_t low, high;
        std::string name;
    };
    void read_functions(const ElfImage& image);
    const Function* function_at(std::uint32_t pc) const;

    enum class Entry { None, Call, TailCall, Other };
    // A jump to a function's first instruction: counts the arc of a call, and says which.
    Entry note_call(std::uint32_t to);
    void follow_stack(std::uint32_t pc, Entry entry);
    std::uint32_t child(std::uint32_t parent, std::uint32_t function);
    std::uint32_t exception_return() const;
    std::optional<std::uint32_t> branch_target(std::uint32_t pc, std::uint32_t size) const;

    Board& board_;
    std::uint32_t low_ = 0, high_ = 0;
    std::vector<Slot> slots_;
    std::vector<Function> functions_;  // by address
    std::uint64_t outside_cycles_ = 0;
    // The instruction before the current one.
    bool have_last_ = false;
    std::uint32_t last_pc_ = 0, last_size_ = 0;
    std::uint64_t last_cycles_ = 0;  // the time line's cycle count when it started
    std::unordered_map<std::uint64_t, std::uint64_t> arcs_;  // from << 32 | to

    // Call stacks as a tree of nodes, one per (caller's node, function).
    static constexpr std::uint32_t kNoNode = UINT32_MAX;
    static constexpr std::size_t kMaxFrames = 1024;
    struct Node {
        std::uint32_t function;   // its entry
        std::uint32_t low, high;  // its code, from its symbol
        std::uint32_t parent;
        std::uint64_t cycles;
    };
    struct Frame {
        std::uint32_t ret;     // where the function returns
        std::uint32_t caller;  // the node it returns to
    };
    bool track_stacks_ = false;
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, std::uint32_t> children_;  // parent << 32 | function
    std::vector<Frame> frames_;
    std::uint32_t current_ = 0;
};

}  // namespace sim::front
