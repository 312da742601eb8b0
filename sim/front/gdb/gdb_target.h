// The virtual board as a debugger sees it: registers by number, memory, breakpoints,
// watchpoints, and runs that end in a stop.
//
// Registers, in the numbering the target description gives the debugger:
//   0-15   r0-r15 of the current mode, 16 cpsr,
//   17-    the banked registers of every mode (r8_usr ... r14_usr, r8_fiq ... r14_fiq,
//          spsr_fiq, then sp, lr and spsr of the IRQ, SVC, ABT and UND modes).
// Unicorn only shows the current mode's bank, so a banked register is read and written by
// switching the CPSR's mode field there and back.
//
// Memory goes through the board's bus: RAM and ROM directly, registers through the device
// models (a read has the side effects a read by the CPU has).  The ROM is not writable.
//
// Breakpoints stop before the instruction executes (the CPU's breakpoint hooks; guest
// memory is never patched).  Watchpoints on RAM are Unicorn memory hooks limited to the
// watched range; on device registers they are checked by the bus where the CPU's access
// happens (Bus::set_device_watches: no hook on RAM, none per instruction).  Both see the
// CPU's own accesses, not DMA.  Unicorn cannot stop an instruction half-way, so a
// watchpoint stops the run after the accessing instruction has completed (GDB steps once
// more before it shows the stop, as with QEMU).
//
// The target does not run the board: whoever runs it (a script, the window, the plain run)
// does, and the debugger (debugger.h) holds it at the run loop's debug points.  Breakpoints
// and watchpoints live in the board's CPU, so they survive Board::reset().
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/sim_time.h"

namespace sim::front::gdb {

enum class WatchKind { Write, Read, Access };

struct StopEvent {
    enum class Kind {
        Breakpoint,    // at a breakpoint, or a step has ended (SIGTRAP)
        Watchpoint,    // a watched location was accessed (SIGTRAP)
        Interrupted,   // the debugger asked for a stop (SIGINT)
        Fatal,         // the firmware entered its fatal-error report
        Guard,         // --strict: a board report (the memory guard's or another)
        Attached,      // a debugger has just attached to the running board
        HistoryBegin,  // running backwards, the beginning of the history was reached
    };
    Kind kind = Kind::Breakpoint;
    WatchKind watch = WatchKind::Write;
    std::uint32_t watch_address = 0;  // the accessed address inside the watched range
};

class Target {
  public:
    explicit Target(Board& board);
    // Leaves the board free of breakpoints and watchpoints.
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    Board& board() { return board_; }

    // ---- Registers ----
    static const std::string& description_xml();
    // The memory map GDB takes accesses from: the ROM read-only, SDRAM and the on-chip SRAM,
    // and the device registers (the chip's register space, the segment latch, the keypad
    // port).  GDB's map knows RAM, ROM and flash only: the devices are listed as RAM, which
    // GDB neither caches nor writes as flash.
    static const std::string& memory_map_xml();
    static unsigned register_count();
    std::optional<std::uint32_t> read_register(unsigned n);
    // False for an unknown register or a CPSR value whose mode field is not a processor mode.
    bool write_register(unsigned n, std::uint32_t value);

    // ---- Memory ----
    // Reads up to `length` bytes; fewer when the range runs into unmapped addresses
    // (none when `address` itself is unmapped).
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::uint32_t length);
    // False when any byte is unmapped or in the ROM (the bytes before it are written).
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

    // ---- Breakpoints and watchpoints ----
    void insert_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    bool has_breakpoint(std::uint32_t address) const { return breakpoints_.count(address) != 0; }
    // False when the range is empty, or not all in RAM (SDRAM or the on-chip SRAM) nor all
    // in the device registers (the chip's register space, the segment latch, the keypad).
    bool insert_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
    bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
    // Removes every breakpoint and watchpoint (the debugger has gone: the board runs free).
    void clear_all();

    // ---- Running ----
    // Makes the next run continue (or step one instruction): the instruction at a breakpoint
    // the CPU stands on executes, and a step ends once one instruction has executed.
    void arm(bool step);
    // The watched access that stopped the CPU since arm(), if any.
    const std::optional<StopEvent>& watch_hit() const { return watch_hit_; }
    void clear_watch_hit() { watch_hit_.reset(); }

  private:
    struct Watch {
        Target* target;
        WatchKind kind;
        std::uint32_t address, length;
        bool device;  // on device registers: checked on the bus, not by a Unicorn hook
        uc_hook hook = 0;
    };
    void watch_devices();
    void device_hit(const Watch& w, std::uint32_t addr, bool write);
    static void on_watch(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void* watch);
    void hook_watch(Watch& w);

    Board& board_;
    std::set<std::uint32_t> breakpoints_;
    std::list<Watch> watches_;  // stable addresses: each is its hook's user data
    std::optional<StopEvent> watch_hit_;
};

}  // namespace sim::front::gdb
