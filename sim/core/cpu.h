// The ARM7TDMI core of the board, emulated by Unicorn.
//
// Time is cycles of the core: one code hook counts every instruction and its cycles (the
// cycle model's cost, looked up by address, or a fixed number per instruction) and stops
// the run when the cycles reach the limit the board gave (next event, quantum end, run end)
// or the instructions reach theirs.  A stop asked for while an instruction executes (from
// an MMIO callback: Unicorn 2.0.1 replays the access if uc_emu_stop is called there) lowers
// the limit, so the hook stops before the next instruction.  An instruction that writes the
// CPSR's control bits (MSR, an exception return) also ends the run after it, so that an
// interrupt it lets in is taken at the next instruction boundary, as on the core.
//
// Exceptions are not left to Unicorn: the software interrupt, undefined instructions (every
// coprocessor instruction among them: the ARM7TDMI has none, not even CP15) and aborted
// accesses end the run and are reported in CpuExit; the board then enters them
// through enter(), as the ARM7TDMI does, at the handler address the firmware keeps in RAM.
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cycle_model.h"
#include "memory_map.h"
#include "native_loops.h"
#include "state_io.h"

namespace sim {

enum class CpuException { Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };

// Sees each instruction as it is about to execute (coverage, profile).  Called from the code
// hook for the instructions that are counted (not for one where the run stops), before the
// instruction's cycles are: the time line then stands at the instruction's start.
class InstructionSink {
  public:
    virtual ~InstructionSink() = default;
    // `size`: 4 for an ARM instruction, 2 for a Thumb one.
    virtual void on_instruction(std::uint32_t pc, std::uint32_t size) = 0;
};

// Why Cpu::run returned.
struct CpuExit {
    enum class Kind {
        Stopped,            // the instruction limit or a requested stop
        Swi,                // `pc` is the SWI instruction
        Undefined,          // `pc` is the undefined instruction
        DataAbort,          // `pc` is the instruction whose access aborted, at `fault_addr`
        PrefetchAbort,      // the fetch at `pc` aborted
        ReachedCallReturn,  // the CPU arrived at the remote-call return address
        Error,              // Unicorn failed otherwise (`error` says how)
    };
    Kind kind = Kind::Stopped;
    std::uint32_t pc = 0;
    std::uint32_t fault_addr = 0;
    bool fault_write = false;
    std::string error;
};

// Takes the CPU's stores into write-protected RAM pages (the memory guard's).
class WriteTrap {
  public:
    virtual ~WriteTrap() = default;
    // True when the trap took the store (and performed it); false: the store aborts.
    virtual bool protected_write(std::uint32_t addr, unsigned size, std::uint64_t value) = 0;
};

class Cpu {
  public:
    // The CPU on `map`'s memories (the cycle model's tables, the remote calls' return).
    explicit Cpu(const MemoryMap& map);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* engine() { return uc_; }

    // The cycle counter that the time line reads: the cycle model and the fixed CPI both
    // feed it, and so may anything that accounts for instructions it did not execute.
    const std::uint64_t* cycle_counter() const { return &cycles_; }
    std::uint64_t cycles() const { return cycles_; }
    void add_cycles(std::uint64_t n) { cycles_ += n; }
    std::uint64_t instructions() const { return count_; }

    // Cycles per instruction fixed at `cpi`; 0: the cycle model (the default).
    // (Between runs: it chooses the code hook.)
    void set_fixed_cpi(unsigned cpi);
    unsigned fixed_cpi() const { return fixed_cpi_; }
    CycleModel& cycle_model() { return model_; }
    // A data access of the instruction executing to a register or device page: the cycle
    // model charged it as an SDRAM access, this corrects it.
    void charge_device_access(std::uint32_t addr, unsigned size, bool write);
    // Called for each unaligned data transfer (before it executes) and each instruction whose
    // result on the core is one firmware should not rely on (a board report); `addr`: the
    // address it concerns, or 0.
    void on_report(std::function<void(std::uint32_t pc, std::uint32_t addr, const char* what)> fn) {
        on_report_ = std::move(fn);
    }
    // Inside a run: the instruction being executed (the one making an MMIO access); between
    // runs: the last one executed.
    std::uint32_t current_pc() const { return last_pc_; }
    bool running() const { return running_; }

    // Runs from the current pc until `max_cycles` have passed or `max_instructions` have
    // executed, or earlier when a stop is requested or an exception ends the run.
    CpuExit run(std::uint64_t max_cycles, std::uint64_t max_instructions = kNoStopCount);
    // Stops the current run before the next instruction (harmless between runs).
    void request_stop();

    // Loop fast-forward: a run stops before the watched pc comes up again (not at the run's
    // first instruction); watch_hit() then tells that this is why it stopped.  kNoWatch
    // (an odd address, never an instruction's) watches nothing.
    static constexpr std::uint32_t kNoWatch = 1;
    void watch_pc(std::uint32_t pc) { watch_pc_ = pc; }
    std::uint32_t watched_pc() const { return watch_pc_; }
    bool watch_hit() const { return watch_hit_; }
    // Counts `n` instructions of `cycles` cycles that were not emulated because they are
    // known to repeat a pass already executed (the time line moves with the cycles).
    void account_skipped(std::uint64_t n, std::uint64_t cycles) {
        count_ += n;
        cycles_ += cycles;
    }
    // Cycles the current run may still take.
    std::uint64_t run_left() const { return limit_ > cycles_ ? limit_ - cycles_ : 0; }
    // Instructions the current run may still execute.
    std::uint64_t run_left_instructions() const { return ilimit_ > count_ ? ilimit_ - count_ : 0; }
    // Instructions that may be counted without emulating them now: no further than a
    // debugger's stop count.  (Breakpoints and watchpoints are kept by debug_marks().)
    std::uint64_t skippable() const { return stop_count_ > count_ ? stop_count_ - count_ : 0; }
    // Ends the current run after at most `more` further cycles (never lengthens it): after a
    // time skip in the middle of a run, the cycles left before the next event are fewer than
    // when the run began.
    void limit_run(std::uint64_t more) { limit_ = std::min(limit_, cycles_ + more); }

    // Stores into write-protected pages go to `trap` first (nullptr: they abort).
    void set_write_trap(WriteTrap* trap) { write_trap_ = trap; }
    // Drops the translations of [addr, addr + n) once the current run has ended (at once
    // between runs): code written from inside a run must not run stale.
    void forget_code(std::uint32_t addr, std::size_t n);
    // One sink at most (nullptr: none); with one every instruction takes the code hook's
    // full path.
    void set_instruction_sink(InstructionSink* sink) {
        sink_ = sink;
        update_rare();
    }
    bool has_instruction_sink() const { return sink_ != nullptr; }

    // Native loops (native_loops.h): the bus the board executes them with (nullptr: none),
    // and whether it does.
    void set_native_bus(NativeBus* bus) { native_bus_ = bus; }
    void set_native_loops(bool on) { native_on_ = on; }
    // A device register access by the instruction at current_pc() (from Unicorn's callback).
    void native_consider();
    // Memory hooks added to the engine (+1) or removed (-1), a debugger's watchpoints: the
    // native loops' RAM loads would not reach them, so none runs while there are any.
    void memory_hooks_changed(int delta) { memory_hooks_ += delta; }
    // Instructions the native loops executed so far (counted in instructions() too).
    std::uint64_t native_instructions() const { return native_count_; }

    // Registers by Unicorn id (UC_ARM_REG_*): the current mode's bank.  While the board
    // executes a native loop, its own register file.
    std::uint32_t reg(int id) const;
    // `n` registers by id into `out` (one call to Unicorn).
    void read_registers(const int* ids, std::uint32_t* out, unsigned n) const;
    void set_reg(int id, std::uint32_t value);
    std::uint32_t pc() const { return reg(UC_ARM_REG_PC); }
    std::uint32_t cpsr() const { return reg(UC_ARM_REG_CPSR); }
    std::uint32_t spsr() const { return reg(UC_ARM_REG_SPSR); }
    // Writing the CPSR switches the register bank when the mode changes.
    void set_cpsr(std::uint32_t value) { set_reg(UC_ARM_REG_CPSR, value); }
    // Sets the pc keeping the current instruction set (the T bit of the CPSR).
    void set_pc(std::uint32_t value);

    // Enters exception `e` as the ARM7TDMI does: CPSR (new mode, IRQ masked, FIQ masked too
    // for an FIQ, ARM state), then the new mode's SPSR (the old CPSR), then its LR, then the
    // pc = `handler`.  `at` is the address the LR derives from: the SWI or undefined
    // instruction, the aborted instruction (prefetch and data abort), or the next instruction
    // to execute (IRQ, FIQ).  Under the cycle model the entry costs the monitor's ROM
    // dispatch; the refill at the handler follows as for any jump.
    void enter(CpuException e, std::uint32_t at, std::uint32_t handler);

    // The whole register state (every mode's banked registers, CPSR and SPSRs).
    class Context {
      public:
        explicit Context(uc_engine* uc);
        ~Context();
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        uc_context* get() { return ctx_; }

      private:
        uc_context* ctx_ = nullptr;
    };
    std::unique_ptr<Context> save_context();
    void restore_context(Context& ctx);

    // ---- Debugger support (the GDB stub) ----
    // A breakpoint stops a run before the instruction at its address executes; that
    // instruction is not counted.  The one code hook finds it flagged in the cycle model's
    // entry for its address (a second hook would slow every instruction down), so only that
    // instruction leaves the hook's fast path, and the board's native loops stop short of it;
    // the address is then looked up in a set: a thousand breakpoints cost what one does.
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    // The first instruction executed from now on does not stop at a breakpoint at the current
    // pc: resuming from a breakpoint executes the instruction under it.
    void pass_breakpoint();
    // Runs stop once the instruction counter reaches `count` (single-stepping);
    // kNoStopCount: never.
    static constexpr std::uint64_t kNoStopCount = std::numeric_limits<std::uint64_t>::max();
    void set_stop_count(std::uint64_t count) { stop_count_ = count; }
    // Counts what a skipped pass must not have seen: a breakpoint inserted, an instruction
    // executed at a breakpoint's address (resuming from it), a watchpoint hit.  A pass the
    // fast-forwards repeat ran with this unchanged, so its repetitions cross no breakpoint
    // and no watched access either.
    std::uint64_t debug_marks() const { return debug_marks_; }
    void note_watch_hit() { ++debug_marks_; }
    enum class DebugStop { None, Breakpoint, StopCount };
    // What stopped the last run for the debugger; kept until clear_debug_stop().
    DebugStop debug_stop() const { return debug_stop_; }
    void clear_debug_stop() { debug_stop_ = DebugStop::None; }

    // The CPU's state between two runs for a snapshot: the registers of every mode (each
    // bank, CPSR, every SPSR), the instruction and cycle counters and where the last
    // instruction left the pipeline.  Breakpoints and the debugger's stop count are the
    // debugger's, not the CPU's, and stay as they are.
    void state(StateIo& io);

  private:
    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_code_fixed(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    void on_code_full(uc_engine* uc, std::uint32_t pc, std::uint32_t size);
    bool account(uc_engine* uc, std::uint32_t pc, std::uint32_t size, const CycleModel::Entry& e);
    bool run_native(uc_engine* uc, std::uint32_t pc);
    bool account_native(std::uint32_t pc, const CycleModel::Entry& e, bool pass);
    bool run_data_block(NativeLoops::Loop& loop, unsigned first);
    bool cost_data_block(const NativeLoops::Loop& loop, unsigned first,
                         NativeLoops::Loop::RunCost& cost);
    bool native_reg(int id, std::uint32_t& value) const;
    void update_rare();
    static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* self);
    static bool on_invalid_insn(uc_engine* uc, void* self);
    static bool on_invalid_memory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                  std::int64_t value, void* self);
    bool at_breakpoint(std::uint32_t address);
    bool is_breakpoint(std::uint32_t address) const;
    CycleModel::Entry* breakpoint_entry(std::uint32_t address);
    void flag_breakpoint(std::uint32_t address, bool on);
    void end_run(CpuExit::Kind kind, std::uint32_t pc);

    uc_engine* uc_ = nullptr;
    uc_hook code_hook_ = 0;
    unsigned slow_cost(const CycleModel::Entry& e);
    unsigned flagged_cost(uc_engine* uc, const CycleModel::Entry& e, std::uint32_t pc);
    bool coprocessor_traps(const CycleModel::Entry& e);
    void check_alignment(const CycleModel::Entry& e, std::uint32_t pc);
    void odd_halfword(std::uint32_t w, std::uint32_t addr);
    void fix_up(bool aborted);
    std::uint32_t reg_n(unsigned n) const;
    static std::uint32_t shifted_offset(std::uint32_t w, std::uint32_t rm, std::uint32_t cpsr);
    void report(std::uint32_t pc, std::uint32_t addr, const char* what) {
        if (on_report_) on_report_(pc, addr, what);
    }
    // cpu_fidelity.cpp: results Unicorn gives otherwise than the core.
    void check_fidelity(const CycleModel::Entry& e, std::uint32_t pc);
    void pc_operand_with_register_shift(std::uint32_t w, std::uint32_t pc, std::uint32_t cpsr);
    void store_of_pc(std::uint32_t w, std::uint32_t pc);
    bool execute_rejected(std::uint32_t pc);
    bool empty_list(std::uint32_t w, std::uint32_t pc, bool thumb);
    void check_stack_pointer();

    // The result of an unaligned access as the ARM7TDMI gives it, put in place before the
    // next instruction.
    // Register: `reg` = `value`.  Store: the word `value` at `addr` (the aligned address),
    // with the two words the unaligned store wrote across (`saved`) put back first.
    // Multiple and Swap ran with the base register `reg` aligned by `low` bytes (the core
    // ignores the low bits): the base gets them back; a base that a multiple store wrote
    // (at `addr`, when `stored_base`) gets them too; a swap's loaded register `rd` is
    // rotated as a word load's is, and a swap whose stored register is the base stores
    // `value` (the base as it was) at `addr`.
    // Register also sets the CPSR's flags to `flags` when `set_flags` (`reg` kNoRegister:
    // only them); Store writes `size` bytes, after putting `saved` back when `restore`; a
    // Multiple that stored the pc (`store_pc`) gets `pc_value` at `pc_slot`.
    static constexpr unsigned kNoRegister = 16;
    struct Fixup {
        enum class Kind { None, Register, Store, Multiple, Swap };
        Kind kind = Kind::None;
        unsigned reg = 0;
        std::uint32_t value = 0;
        std::uint32_t addr = 0;
        std::uint8_t saved[8] = {};
        unsigned low = 0;
        unsigned rd = 0;
        bool restore_base = false;
        bool stored_base = false;
        bool set_flags = false;
        std::uint32_t flags = 0;
        unsigned size = 4;
        bool restore = false;
        bool store_pc = false;
        std::uint32_t pc_slot = 0, pc_value = 0;
    };
    void align_multiple(std::uint32_t w, std::uint32_t base, std::uint32_t cpsr);
    void align_swap(std::uint32_t w, std::uint32_t base);
    void decode_at(CycleModel::Entry& e, std::uint32_t pc, unsigned size);

    // Hot path: the code hook touches only these and the cycle model's table.
    std::uint64_t cycles_ = 0;
    CycleModel::Entry* ram_table_ = nullptr;     // the cycle model's SDRAM table
    std::uint32_t ram_base_ = 0, ram_size_ = 0;  // the SDRAM that it covers
    std::uint64_t limit_ = 0;                    // in cycles
    std::uint64_t count_ = 0;
    std::uint64_t ilimit_ = 0;  // in instructions
    std::uint32_t last_pc_ = 0;
    std::uint32_t next_pc_ = 0;  // the sequential successor of the last instruction
    std::uint32_t watch_pc_ = kNoWatch;
    // Anything that needs on_code_full for every instruction: a pending fix-up, a sink, a
    // stack pointer to check or an unaligned one.  (A breakpoint is flagged in its entry.)
    bool rare_ = false;
    // The stack pointer stays aligned unless an instruction flagged kSpWrite, a CPSR write or
    // a register write from outside misaligns it: those ask for a look at it (sp_check_)
    // before the next instruction.  While it is unaligned (rare), every transfer through it
    // is checked.
    bool sp_check_ = true;
    bool sp_unaligned_ = false;
    unsigned fixed_cpi_ = 0;
    std::uint64_t run_start_ = 0;
    bool watch_hit_ = false;
    InstructionSink* sink_ = nullptr;
    Fixup fix_;
    CycleModel model_;
    const std::uint32_t call_return_;  // the end address of every run (MemoryMap::call_return)
    const Region registers_;           // the chip's register window (the native loops' devices)
    std::function<void(std::uint32_t, std::uint32_t, const char*)> on_report_;

    bool running_ = false;
    CpuExit exit_;
    WriteTrap* write_trap_ = nullptr;
    std::uint32_t stale_begin_ = 0, stale_end_ = 0;  // translations to drop after the run

    // Native loops.
    NativeBus* native_bus_ = nullptr;
    bool native_on_ = true;
    int memory_hooks_ = 0;
    std::uint64_t native_count_ = 0;
    bool native_active_ = false;  // reg() reads native_regs_
    bool native_resume_ = false;  // a native loop stopped the run: the pc goes to native_pc_
    std::array<std::uint32_t, 16> native_regs_{};  // r0-r14, CPSR
    std::uint32_t native_pc_ = 0;
    std::unordered_map<std::uint32_t, NativeLoops::Loop> native_loops_;  // by first address
    struct Considered {
        std::uint32_t pc = 1;  // never an instruction's address
        std::uint32_t head = 0;
        std::uint64_t timing = 0;
    };
    std::array<Considered, 64> considered_{};

    // Debugger support.
    std::unordered_set<std::uint32_t> breakpoints_;
    // One bit per halfword address modulo kFilterBits, set for each breakpoint: most
    // instructions are ruled out by one bit test, before the set is looked at.
    static constexpr std::uint32_t kFilterBits = 1u << 16;
    std::array<std::uint64_t, kFilterBits / 64> breakpoint_filter_{};
    std::uint32_t pass_pc_ = 0;
    std::uint64_t pass_count_ = 0;  // the counter value of the instruction that may pass
    std::uint64_t stop_count_ = kNoStopCount;
    DebugStop debug_stop_ = DebugStop::None;
    std::uint64_t debug_marks_ = 0;
};

}  // namespace sim
