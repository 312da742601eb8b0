// The virtual S3CEV40 board: CPU, memory map, monitor, devices and the emulated time line.
// The run loop is here; the devices are built by the board's description (board/s3cev40.cpp),
// and found here by name or by type (part()).
//
// This is the one facade that the command line, the script interpreter, the tests and the
// GDB stub use.  A Board built without firmware is a "bare" board: the devices and the time
// line without a program, for device-model tests (time then advances with advance()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "bus.h"
#include "sim_time.h"
#include "state_io.h"
#include "timeline.h"

namespace sim {

class Cpu;
class Chip;
struct MemoryMap;
class Symbols;
class Part;

// Bad input (a missing or wrong ELF, an unreadable bank): the front end exits with 2.
class BoardError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct BoardConfig {
    std::string firmware;                 // ELF file; empty for a bare board
    std::string bank;                     // sound bank image (the map's sound bank); empty for none
    unsigned cpi = 0;                     // fixed cycles per instruction; 0: the cycle model
    unsigned speed_per_mille = 1000;      // every cycle's time x this / 1000 (a slower board: more)
    bool strict = false;                  // stop on any board report (the memory guard's too)
    std::string trace_mmio;               // file for the MMIO trace; empty for none
    std::vector<std::string> trace_only;  // devices the trace keeps (by name); empty: all
    Picos quantum_instructions = 5000;
    bool idle_fast_forward = true;  // jump over idle polling loops (off: execute them)
    bool loop_fast_forward = true;  // count loop passes that change nothing (off: execute them)
    // Device loops executed by the board itself (native_loops.h; off: all by Unicorn).
    bool native_loops = true;
    bool memory_guard = true;       // watch writes into code, constants, bank, stack gaps
    std::uint64_t memory_seed = 1;  // of the pattern RAM holds at power-on
};

enum class Fault { Undefined, Swi, PrefetchAbort, DataAbort };

enum class StopReason {
    Deadline,   // the requested time has passed
    Condition,  // run_until's condition became true
    Timeout,    // run_until's or call's time limit passed first
    Fatal,      // the firmware entered its fatal-error path (console shows "*** ERROR FATAL")
    Guard,      // --strict and a board report (the memory guard's or another check's)
    Reset,      // the watchdog reset the board (it runs on from main)
    Returned,   // a remote call returned
};

struct GuardReport {
    std::uint32_t pc;
    std::uint32_t addr;
    std::string
        what;  // "code", "constant data", "sound bank", "slot table", "below SVC stack", ...
    Picos when;
};

// A setting or access with which the real board would not work: a guarded write, a pin
// function or rate that disagrees with the device on the other side, an access of the wrong
// width.  The run goes on as the silicon would; with --strict it stops at the next
// instruction.  One mechanism for every check: Board::report().
struct BoardReport {
    Picos when;
    std::uint32_t pc;    // the instruction that made the access (the last one, between runs)
    std::string source;  // who noticed: "guard", "uart0", "iis", "bus", ...
    std::string what;    // what disagrees, as one line
};

struct StackMark {
    std::string mode;  // "SVC", "IRQ", "FIQ", "ABT", "UND", "SYS"
    std::uint32_t top, bottom;
    std::uint32_t high_water;  // most bytes ever used, from the painted pattern
    // Stores into the gap below the bottom (the memory guard's reports): a stack that ran
    // over its bottom may still show painted words where a frame skipped them.
    std::uint64_t writes_below = 0;
    bool overrun() const { return high_water >= top - bottom || writes_below != 0; }
};

// One argument of a remote call: an integer, or a string placed in the monitor's scratch RAM
// (MemoryMap::scratch) and passed as its address.
struct CallArg {
    bool is_string = false;
    std::uint32_t value = 0;
    std::string text;
    static CallArg integer(std::uint32_t v) { return CallArg{false, v, {}}; }
    static CallArg string(std::string s) { return CallArg{true, 0, std::move(s)}; }
};

struct CallResult {
    StopReason reason;  // Returned on success
    std::uint32_t r0 = 0;
};

class Board {
  public:
    explicit Board(const BoardConfig& config);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config() const { return config_; }
    Timeline& time();
    Bus& bus();
    Cpu& cpu();
    const Symbols& symbols() const;
    bool bare() const { return config_.firmware.empty(); }

    // The board's devices (built by the board's description, sim/board/).
    Chip& chip();
    // Where the board's memories, register window and monitor areas are (the same
    // description's).
    const MemoryMap& memory_map() const;
    // The part named `name` in the board's description ("uart0", "codec"), or nullptr.
    Part* find_part(std::string_view name);
    // The board's one part of type T (Uart0, TouchPanel, ...); throws std::logic_error when
    // the board has none.  Looked up once per type, then from a cache.
    template <class T>
    T& part() {
        return static_cast<T&>(
            part_of_type(typeid(T), [](Part* p) { return dynamic_cast<T*>(p) != nullptr; }));
    }

    // Asks the CPU to stop at the next instruction boundary (safe from MMIO callbacks and
    // events), so that the board re-checks interrupts: used after a write that may assert an IRQ.
    void request_stop();

    // Runs the firmware (or, on a bare board, only the time line) for `dt` of emulated time.
    // A run stops early with Fatal when the firmware becomes fatal during it.  On a board
    // that is already fatal, runs go on as usual (so that the blink can be watched) and end
    // with Fatal where they would end with Deadline or Timeout.
    StopReason run_for(Picos dt);
    // Runs until `done()` holds (checked after every quantum and event) or `timeout` passes.
    StopReason run_until(const std::function<bool()>& done, Picos timeout);
    // Calls a firmware function by name as a debugger would: arguments in r0-r3 and on the
    // stack, interrupts and devices running, the interrupted context restored afterwards.
    // Throws BoardError for an unknown function name.
    CallResult call(const std::string& function, const std::vector<CallArg>& args,
                    Picos timeout = seconds(60));
    // The same for code at `address` (bit 0 set: Thumb code), e.g. a program a test put in RAM.
    CallResult call_address(std::uint32_t address, const std::vector<CallArg>& args,
                            Picos timeout = seconds(60));
    // The next instruction takes this exception.
    void inject_fault(Fault f);

    // The reset button, then the monitor's start as at power-on (the debugger's "monitor
    // reset"): every device model of the chip back to its power-on state, SDRAM and SRAM
    // holding their power-on pattern, the image and the sound bank loaded again from their
    // files, the CPU at main.  (A watchdog reset keeps RAM and the image: see resets().)
    // The board's devices outside the chip (seven-segment latch, codec, touch panel,
    // buttons) keep their state.  Emulated time runs on, and what watches the board
    // (console, recorders, observers, breakpoints) stays attached; the fatal state and a
    // pending exception or injected fault are dropped.
    // Throws BoardError on a bare board, during a remote call, or when a file cannot be read.
    void reset();

    // Fatal-error state: the console has shown "*** ERROR FATAL"; the code is the digit the
    // seven-segment display blinks (-1 until the blink has shown one).
    bool fatal() const;
    int fatal_code() const;

    std::vector<StackMark> stack_marks() const;
    const std::vector<GuardReport>& guard_reports() const;
    // Writes out the MMIO trace (--trace-mmio); false, with the reason, when it could not be
    // written.
    bool flush_trace(std::string* error);

    // Board reports: records one (now, the current pc) and, with --strict, stops the run at
    // the next instruction (StopReason::Guard).  Safe from MMIO callbacks and events.  The
    // first kMaxReports are kept; report_count() counts them all.
    static constexpr std::size_t kMaxReports = 1000;
    void report(std::string source, std::string what);
    const std::vector<BoardReport>& reports() const;
    std::uint64_t report_count() const;

    // The chip's reset pin, pulled by the watchdog: at the next instruction boundary every
    // device model of the chip goes back to its power-on state, RAM keeps what it holds (as
    // on the board), the monitor starts again and enters main; the run stops with Reset.
    // Safe from events and MMIO callbacks.  A bare board has no program and ignores it.
    void request_reset();
    // Resets made through request_reset().
    std::uint64_t resets() const;

    // Statistics for the figures.
    std::uint64_t instructions() const;
    // Idle fast-forward: polls recognised as idle, jumps made and the emulated time they
    // skipped, and the instant of the last idle poll (kNever before the first).  The
    // instructions of the skipped passes count as executed.
    std::uint64_t idle_polls() const;
    std::uint64_t fast_forwards() const;
    Picos fast_forwarded() const;
    Picos last_idle_poll() const;
    // Loop fast-forward: passes counted without being emulated.  Instructions counted
    // without being emulated, by both fast-forwards (instructions() includes them).
    std::uint64_t passes_skipped() const;
    std::uint64_t instructions_skipped() const;
    // The loop pass proven last (instructions, emulated time; 0 before any), for the figures.
    std::uint64_t last_pass_instructions() const;
    Picos last_pass_time() const;

    // Called after every quantum/event boundary (recorders, the window); may be several.
    void add_observer(std::function<void()> fn);

    // ---- Snapshots (the format: core/snapshot.h) ----
    // The whole board between two runs: the CPU (every mode's registers, the counts), SDRAM
    // and SRAM, every device's state, the time line with its pending events, the board's
    // reports and fatal state, and the parts the front ends added (recorders, the automatic
    // calibration).  Throws BoardError on a bare board, during a remote call, or while an
    // event that a snapshot cannot name is pending.
    std::vector<std::uint8_t> save_state();
    // Puts the board where the snapshot was taken.  Everything is checked before anything
    // is loaded (the container, the image, the timing settings): a refused snapshot throws
    // BoardError and leaves the board as it was.
    void load_state(const std::vector<std::uint8_t>& snapshot);
    // Only the checks of load_state: throws BoardError for a snapshot it would refuse.
    void check_state(const std::vector<std::uint8_t>& snapshot);
    // For the debugger's history, which keeps memory page by page (core/history.h): the
    // snapshot without SDRAM, SRAM and the outputs' parts (StatePart::output), its load, and
    // RAM put back where it differs (with the translations of code there dropped).
    std::vector<std::uint8_t> save_state_except_memory();
    void load_state_except_memory(const std::vector<std::uint8_t>& snapshot);
    void restore_memory(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n);
    // The same with files; the messages name the file.
    void save_state_file(const std::string& path);
    void load_state_file(const std::string& path);
    // A front end's piece of every snapshot (its name unique).
    void add_state_part(StatePart part);
    void remove_state_part(const std::string& name);
    // The identity of the loaded image (snapshot.h's image_identity), 0 on a bare board.
    std::uint64_t image_identity() const;

    // The debugger's place in the run loop (the GDB stub; one at most, nullptr: none).  The
    // run loop calls it between two runs of the CPU: AfterRun as soon as the CPU has stopped
    // (at a breakpoint, after a watched access: before any exception the last instruction
    // raised is entered), BeforeRun just before the CPU runs again (due exceptions and
    // interrupts entered: where a step ends).  It may hold the board there as long as it
    // likes, read and change its state, and throw to end the run; it returns true when it
    // held the board, which then forgets the loops it had seen.
    // Entered and Left are a run's first and last points (run_for, run_until, a call): the
    // driver hands the board over and gets it back; what it did between two runs is input
    // the debugger's history records.
    enum class DebugPoint { AfterRun, BeforeRun, Entered, Left };
    void set_debug_hook(std::function<bool(DebugPoint)> hook);
    // The debugger re-executes the past (or runs again through instants already recorded):
    // what records the board's outputs (console, recorders) records nothing meanwhile, so
    // that every instant is recorded once.
    void set_replaying(bool on);
    bool replaying() const;
    // A --strict board report waits to stop the run (the debugger shows it first).
    bool report_stop_pending() const;

  private:
    Part& part_of_type(const std::type_info& type, bool (*is)(Part*));

    struct Impl;
    BoardConfig config_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
