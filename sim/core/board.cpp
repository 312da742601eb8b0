// The board: the CPU, the memory map, the monitor and the device models on one time line,
// and the run loop that drives them.
//
// The run loop, one step at a time:
//   1. run the events that are due;
//   2. stop if the run is over (deadline, condition, fatal error, guard stop, call return);
//   3. deliver the exception the last instruction raised, or the injected fault, then an
//      asserted FIQ or IRQ if the CPSR lets it in;
//   4. with the CPU in idle mode, jump to the next event; otherwise execute up to the next
//      event, the run's end or the quantum, whichever comes first.
// Exceptions are thus always entered between two instructions, with the state of the
// instruction boundary, as the ARM7TDMI enters them.
#include "board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "arm.h"
#include "chip.h"
#include "cpu.h"
#include "device.h"
#include "fast_forward.h"
#include "idle_poll.h"
#include "memory_bus.h"
#include "memory_guard.h"
#include "memory_map.h"
#include "monitor.h"
#include "snapshot.h"
#include "symbols.h"
#include "timeline.h"

namespace sim {

namespace {

using namespace arm;
using monitor::slot_address;

// While an interrupt is asserted but masked by the CPSR, the board looks again this often,
// so that the handler's return (or an unmask) lets it in within a few microseconds.  Handlers
// are short: once the mask has held for kMaskedPatience instructions (the fatal-error blink
// runs masked for ever) the board goes back to its normal quantum.
constexpr std::uint64_t kMaskedQuantum = 256;
constexpr std::uint64_t kMaskedPatience = 20000;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;

Picos saturating_add(Picos a, Picos b) {
    return b > kNever - a ? kNever : a + b;
}

CpuException exception_of(Fault f) {
    switch (f) {
        case Fault::Undefined:
            return CpuException::Undefined;
        case Fault::Swi:
            return CpuException::Swi;
        case Fault::PrefetchAbort:
            return CpuException::PrefetchAbort;
        case Fault::DataAbort:
            return CpuException::DataAbort;
    }
    return CpuException::Undefined;
}

monitor::Slot slot_of(CpuException e) {
    switch (e) {
        case CpuException::Undefined:
            return monitor::kSlotUndef;
        case CpuException::Swi:
            return monitor::kSlotSwi;
        case CpuException::PrefetchAbort:
            return monitor::kSlotPabort;
        case CpuException::DataAbort:
            return monitor::kSlotDabort;
        case CpuException::Irq:
            return monitor::kSlotIrq;
        case CpuException::Fiq:
            return monitor::kSlotFiq;
    }
    return monitor::kSlotUndef;
}

}  // namespace

struct Board::Impl {
    struct PendingException {
        CpuException kind;
        std::uint32_t at;
    };

    explicit Impl(const BoardConfig& c) : config(c) {
        cpu.set_fixed_cpi(c.cpi);
        time.set_speed_per_mille(c.speed_per_mille);
        // An event a device schedules during a run (a conversion started, a character
        // sent) ends the run in time for it.
        time.on_new_first_event([this](Picos when) {
            if (cpu.running()) cpu.limit_run(time.cycles_until(when));
        });
        // An unaligned access works as on the core and is a board report (--strict stops), as
        // is a result of the core that firmware should not rely on.
        cpu.on_report([this](std::uint32_t pc, std::uint32_t addr, const char* what) {
            guard.add_report(pc, addr, what);
        });
    }
    ~Impl() {
        if (trace != nullptr) std::fclose(trace);
    }

    void create_devices(Board& board);
    void open_trace();
    void load_firmware();
    void reset_chip();
    void reset();
    void watchdog_reset();
    void report(std::string source, std::string what);
    void report_at(std::uint32_t pc, std::string source, std::string what);

    StopReason run(Picos deadline, const std::function<bool()>* done, StopReason at_deadline);
    bool step(Picos deadline);
    void debug_point(Board::DebugPoint point);
    void run_cpu(std::uint64_t cycles, std::uint64_t n, Picos deadline);
    bool fetchable(std::uint32_t pc);
    bool abort_fetch(Picos until);
    void deliver_exceptions();
    void enter(CpuException kind, std::uint32_t at);
    void handle_exit(const CpuExit& e);
    bool short_quantum();
    // No interrupt asserted and no exception waiting: skipping time moves no exception entry.
    bool quiet() const {
        return !pending && !injected && !chip->irq_asserted() && !chip->fiq_asserted();
    }
    CallResult call_at(std::uint32_t address, const std::vector<CallArg>& args, Picos timeout);
    std::vector<std::uint32_t> place_arguments(const std::vector<CallArg>& args);
    int fatal_code() const;
    std::vector<StatePart> state_parts();
    void board_state(StateIo& io);
    void memory_state(StateIo& io);
    void settings_state(StateIo& io);
    StopReason run_loop(Picos deadline, const std::function<bool()>* done, StopReason at_deadline);
    std::vector<std::uint8_t> save_state(bool whole);
    SnapshotParts verified(const std::vector<std::uint8_t>& bytes, bool whole);
    void load_state(const std::vector<std::uint8_t>& bytes, bool whole);

    const BoardConfig& config;
    const MemoryMap& map = board_memory_map();
    Cpu cpu{map};
    Timeline time{cpu.cycle_counter()};
    MemoryBus bus{cpu, time, map};
    IdlePoll idle{cpu, time, bus};
    MemoryGuard guard{cpu, bus, time};
    LoopFastForward loops{cpu, time, bus, guard};
    Symbols symbols;
    std::FILE* trace = nullptr;

    std::unique_ptr<Chip> chip;                                          // the board's devices
    std::vector<std::pair<const std::type_info*, Part*>> parts_by_type;  // Board::part's cache

    std::optional<PendingException> pending;  // raised by the last instruction executed
    std::optional<Fault> injected;
    std::optional<std::uint64_t> masked_since;  // instruction count when an interrupt began to wait
    bool fatal = false;
    Picos fatal_since = 0;
    bool report_stop = false;    // --strict and a board report came in
    bool reset_pending = false;  // the chip's reset pin was pulled (the watchdog)
    std::uint64_t resets = 0;
    std::vector<BoardReport> reports;
    std::uint64_t report_count = 0;
    bool call_active = false;
    bool call_returned = false;
    bool waiting_for_condition = false;  // the current run is a run_until
    std::vector<std::function<void()>> observers;
    std::vector<StatePart> front_parts;  // the front ends' pieces of a snapshot
    std::uint64_t identity = 0;          // of the image loaded
    std::function<bool(Board::DebugPoint)> debug_hook;
    bool replaying = false;
};

void Board::Impl::create_devices(Board& board) {
    chip = make_board_devices();
    chip->attach(board, [this] {
        if (fatal) return;
        fatal = true;
        fatal_since = time.now();
        cpu.request_stop();
    });
    bus.set_watcher(&idle);
    idle.set_enabled(config.idle_fast_forward);
    idle.set_quiet([this] { return quiet(); });
    loops.set_enabled(config.loop_fast_forward);
    cpu.set_native_loops(config.native_loops);
    guard.on_report([this](const GuardReport& g, bool guarded_write) {
        char buf[96];
        if (guarded_write)
            std::snprintf(buf, sizeof buf, "write to %s at 0x%08x", g.what.c_str(), g.addr);
        else
            std::snprintf(buf, sizeof buf, "%s at 0x%08x", g.what.c_str(), g.addr);
        report_at(g.pc, guarded_write ? "guard" : "cpu", buf);
    });
    bus.set_reporter([this](std::string source, std::string what) {
        report(std::move(source), std::move(what));
    });
}

void Board::Impl::report(std::string source, std::string what) {
    report_at(cpu.current_pc(), std::move(source), std::move(what));
}

void Board::Impl::report_at(std::uint32_t pc, std::string source, std::string what) {
    ++report_count;
    if (reports.size() < Board::kMaxReports)
        reports.push_back(BoardReport{time.now(), pc, std::move(source), std::move(what)});
    if (config.strict) {
        report_stop = true;
        cpu.request_stop();
    }
}

void Board::Impl::open_trace() {
    if (config.trace_mmio.empty()) return;
    const std::vector<std::string> names = bus.device_names();
    for (const std::string& wanted : config.trace_only) {
        if (std::find(names.begin(), names.end(), wanted) != names.end()) continue;
        std::string known;
        for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
        throw BoardError("--trace-only: no device " + wanted + " on this board (devices: " + known +
                         ")");
    }
    trace = std::fopen(config.trace_mmio.c_str(), "w");
    if (trace == nullptr) {
        throw BoardError(config.trace_mmio + ": cannot create (" + std::strerror(errno) + ")");
    }
    bus.set_trace(trace, config.trace_only);
}

void Board::Impl::load_firmware() {
    const ElfImage image = monitor::load_image(config.firmware, bus);
    symbols = Symbols(image.symbols);
    identity = sim::image_identity(image);
    bus.write_ram(map.call_return, &kBranchToSelf, 4);
    if (config.memory_guard) monitor::guard(guard, map, image);
    chip->monitor_setup();
    monitor::start(cpu, bus, image.entry);
}

// Every device model of the chip back to its power-on state, and the run's own state of the
// program (pending exceptions, the fatal state) dropped.
void Board::Impl::reset_chip() {
    chip->reset();
    bus.clocks_changed();
    pending.reset();
    injected.reset();
    masked_since.reset();
    fatal = false;
    report_stop = false;
    reset_pending = false;
    idle.forget();
    idle.forget_paths();
    loops.restart();
}

// The watchdog's reset: the chip as at power-on, RAM as it was (as on the board), then the
// monitor's start, which enters main again.
void Board::Impl::watchdog_reset() {
    reset_chip();
    ++resets;
    monitor::start(cpu, bus, map.image_base);
}

void Board::Impl::reset() {
    if (config.firmware.empty())
        throw BoardError("reset: a board without firmware has nothing to restart");
    if (call_active) throw BoardError("reset: a remote call is running");
    reset_chip();
    monitor::power_on_memory(bus, config.memory_seed);
    // The image may have been rebuilt: the guard follows its sections.
    guard.unwatch_all();
    load_firmware();
    if (!config.bank.empty()) monitor::load_bank(config.bank, bus);
}

// A run may be nested in another's debug point (the debugger re-executing the past while it
// holds the board): the outer run's kind comes back with it.  The debug hook sees the
// board handed over by its driver (Entered) and handed back (Left).
StopReason Board::Impl::run(Picos deadline, const std::function<bool()>* done,
                            StopReason at_deadline) {
    struct Restore {
        bool& flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{waiting_for_condition, waiting_for_condition};
    waiting_for_condition = done != nullptr;
    const bool has_cpu = !config.firmware.empty();
    if (has_cpu) debug_point(Board::DebugPoint::Entered);
    const StopReason reason = run_loop(deadline, done, at_deadline);
    if (has_cpu) debug_point(Board::DebugPoint::Left);
    return reason;
}

StopReason Board::Impl::run_loop(Picos deadline, const std::function<bool()>* done,
                                 StopReason at_deadline) {
    // A board that is already fatal keeps running (its blink can be watched); it still says
    // Fatal where it would say Deadline or Timeout.
    const bool was_fatal = fatal;
    // What the caller did between runs (written memory or registers) breaks any loop seen.
    loops.forget();
    for (;;) {
        time.run_due();
        for (auto& fn : observers) fn();
        if (fatal && !was_fatal) return StopReason::Fatal;
        if (reset_pending) {
            watchdog_reset();
            return StopReason::Reset;
        }
        if (report_stop) {
            report_stop = false;
            return StopReason::Guard;
        }
        if (call_returned) return StopReason::Returned;
        if (done != nullptr && (*done)()) return StopReason::Condition;
        if (time.now() >= deadline || !step(deadline)) {
            return was_fatal ? StopReason::Fatal : at_deadline;
        }
    }
}

// One step of the run loop (after the due events); false when nothing can ever happen
// again before an endless deadline.
bool Board::Impl::step(Picos deadline) {
    const bool has_cpu = !config.firmware.empty();
    if (has_cpu) deliver_exceptions();
    if (has_cpu) debug_point(Board::DebugPoint::BeforeRun);
    if (!has_cpu || chip->cpu_idle()) {
        const Picos t = std::min(time.next_event(), deadline);
        if (t == kNever) return false;
        time.skip_to(t);
        return true;
    }
    const Picos until = std::min(time.next_event(), deadline);
    const std::uint64_t cycles = std::max<std::uint64_t>(time.cycles_until(until), 1);
    const std::uint64_t n = short_quantum() ? kMaskedQuantum : config.quantum_instructions;
    idle.set_horizon(deadline, waiting_for_condition);
    if (!fetchable(cpu.pc())) return abort_fetch(until);
    run_cpu(cycles, n, deadline);
    debug_point(Board::DebugPoint::AfterRun);
    return true;
}

void Board::Impl::debug_point(Board::DebugPoint point) {
    if (!debug_hook || !debug_hook(point)) return;
    // What the debugger did while it held the board breaks any loop seen.
    loops.forget();
    idle.forget();
}

// Whether an instruction can be fetched at `pc`: only the ROM, the SDRAM and the SRAM hold
// code.  A run is never started elsewhere: Unicorn 2.0.1 crashes when the very first fetch
// of a run faults.
bool Board::Impl::fetchable(std::uint32_t pc) {
    const bool thumb = (cpu.cpsr() & kThumbBit) != 0;
    return bus.is_memory(pc & ~1u, thumb ? 2 : 4);
}

// The fetch at the pc aborts before anything executes.  When the pc is the prefetch-abort
// handler itself (a corrupted slot), the chip loops for ever through the abort vector, each
// pass leaving the state as it found it (abort mode, IRQ masked): the passes up to the next
// event are counted as done, as the idle fast-forward does, so the time line, the devices
// and --max-time keep running while the firmware is stuck.  False when no event will ever
// come before an endless deadline.
bool Board::Impl::abort_fetch(Picos until) {
    const std::uint32_t pc = cpu.pc() & ~1u;
    std::uint32_t handler = 0;
    bus.read_ram(slot_address(map, monitor::kSlotPabort), &handler, 4);
    const bool looping = (cpu.cpsr() & kModeMask) == kModeAbt && pc == (handler & ~3u);
    if (!looping) {
        pending = PendingException{CpuException::PrefetchAbort, pc};
        return true;
    }
    if (until == kNever) return false;
    time.skip_to(until);
    pending = PendingException{CpuException::PrefetchAbort, pc};
    return true;
}

// Runs the CPU for up to `cycles` cycles and `n` instructions.  A stop at the pc the loop
// fast-forward watches is not a boundary of the run loop: the CPU goes on with what is left
// (less if a skip or an idle fast-forward brought the next event closer), so that the
// boundaries are where they would be without the watch.  After a skip the step ends.
void Board::Impl::run_cpu(std::uint64_t cycles, std::uint64_t n, Picos deadline) {
    loops.before_run();
    for (;;) {
        const std::uint64_t before = cpu.instructions(), cycles_before = cpu.cycles();
        const CpuExit e = cpu.run(cycles, n);
        if (e.kind != CpuExit::Kind::Stopped || !cpu.watch_hit()) {
            if (e.kind != CpuExit::Kind::Stopped) loops.forget();
            handle_exit(e);
            return;
        }
        n -= std::min(n, cpu.instructions() - before);
        cycles -= std::min(cycles, cpu.cycles() - cycles_before);
        if (loops.arrived(deadline, quiet())) return;
        cycles = std::min(cycles, time.cycles_until(std::min(time.next_event(), deadline)));
        if (n == 0 || cycles == 0) return;
    }
}

bool Board::Impl::short_quantum() {
    const std::uint32_t cpsr = cpu.cpsr();
    const bool waiting = (chip->irq_asserted() && (cpsr & kIrqMaskBit) != 0) ||
                         (chip->fiq_asserted() && (cpsr & kFiqMaskBit) != 0);
    if (!waiting) {
        masked_since.reset();
        return false;
    }
    if (!masked_since) masked_since = cpu.instructions();
    return cpu.instructions() - *masked_since < kMaskedPatience;
}

void Board::Impl::handle_exit(const CpuExit& e) {
    switch (e.kind) {
        case CpuExit::Kind::Stopped:
            return;
        case CpuExit::Kind::Swi:
            pending = PendingException{CpuException::Swi, e.pc};
            return;
        case CpuExit::Kind::Undefined:
            pending = PendingException{CpuException::Undefined, e.pc};
            return;
        case CpuExit::Kind::DataAbort:
            pending = PendingException{CpuException::DataAbort, e.pc};
            return;
        case CpuExit::Kind::PrefetchAbort:
            pending = PendingException{CpuException::PrefetchAbort, e.pc};
            return;
        case CpuExit::Kind::ReachedCallReturn:
            // Outside a call the firmware has no business there: it is the monitor's address.
            if (call_active) {
                call_returned = true;
            } else {
                pending = PendingException{CpuException::PrefetchAbort, e.pc};
            }
            return;
        case CpuExit::Kind::Error:
            throw BoardError("CPU emulation failed at " + symbols.describe(e.pc) + ": " + e.error);
    }
}

void Board::Impl::deliver_exceptions() {
    if (pending) {
        enter(pending->kind, pending->at);
        pending.reset();
    }
    if (injected) {
        enter(exception_of(*injected), cpu.pc());
        injected.reset();
    }
    const std::uint32_t cpsr = cpu.cpsr();
    if (chip->fiq_asserted() && (cpsr & kFiqMaskBit) == 0) {
        enter(CpuException::Fiq, cpu.pc());
    } else if (chip->irq_asserted() && (cpsr & kIrqMaskBit) == 0) {
        enter(CpuException::Irq, cpu.pc());
    }
}

void Board::Impl::enter(CpuException kind, std::uint32_t at) {
    std::uint32_t slot = slot_address(map, slot_of(kind));
    if (kind == CpuException::Irq) {
        if (const std::uint32_t vectored = chip->irq_slot(); vectored != 0) slot = vectored;
        chip->irq_taken();
    }
    std::uint32_t handler = 0;
    bus.read_ram(slot, &handler, 4);
    cpu.enter(kind, at, handler);
    if (kind == CpuException::Irq || kind == CpuException::Fiq) chip->wake_cpu();
    idle.forget();
    loops.forget();
}

std::vector<std::uint32_t> Board::Impl::place_arguments(const std::vector<CallArg>& args) {
    std::vector<std::uint32_t> values;
    std::uint32_t next = map.scratch.base;
    for (const CallArg& a : args) {
        if (!a.is_string) {
            values.push_back(a.value);
            continue;
        }
        const std::size_t n = a.text.size() + 1;  // with its NUL
        if (n > map.call_return - next)
            throw BoardError("call: the string arguments do not fit in scratch RAM");
        bus.write_ram(next, a.text.c_str(), n);
        values.push_back(next);
        next += static_cast<std::uint32_t>((n + 3) & ~std::size_t{3});
    }
    return values;
}

CallResult Board::Impl::call_at(std::uint32_t address, const std::vector<CallArg>& args,
                                Picos timeout) {
    if (config.firmware.empty())
        throw BoardError("call: a board without firmware has nothing to call");
    if (call_active) throw BoardError("call: a remote call is already running");
    const std::vector<std::uint32_t> values = place_arguments(args);

    // Everything the interrupted code owns: registers of every mode, and an exception it
    // raised that is still to be delivered.
    const std::unique_ptr<Cpu::Context> saved = cpu.save_context();
    const std::optional<PendingException> saved_pending = pending;
    const std::optional<Fault> saved_injected = injected;
    pending.reset();
    injected.reset();

    for (std::size_t i = 0; i < values.size() && i < 4; ++i)
        cpu.set_reg(UC_ARM_REG_R0 + int(i), values[i]);
    // AAPCS: the fifth argument on, at [sp], [sp + 4] ...; sp 8-byte aligned at the call.
    const std::size_t on_stack = values.size() > 4 ? values.size() - 4 : 0;
    const std::uint32_t sp =
        (cpu.reg(UC_ARM_REG_SP) - 4 * static_cast<std::uint32_t>(on_stack)) & ~7u;
    if (on_stack != 0) bus.write_ram(sp, values.data() + 4, 4 * on_stack);
    cpu.set_reg(UC_ARM_REG_SP, sp);
    cpu.set_reg(UC_ARM_REG_LR, map.call_return);
    const bool thumb = (address & 1) != 0;
    cpu.set_cpsr(thumb ? (cpu.cpsr() | kThumbBit) : (cpu.cpsr() & ~kThumbBit));
    cpu.set_pc(address & ~1u);

    call_active = true;
    call_returned = false;
    idle.forget();
    loops.restart();
    const StopReason reason =
        run(saturating_add(time.now(), timeout), nullptr, StopReason::Timeout);
    const std::uint32_t r0 = cpu.reg(UC_ARM_REG_R0);
    call_active = false;
    call_returned = false;
    // A call that returned or ran out of time gives the CPU back to the interrupted code; a
    // fatal error or a guard stop leaves the state as it is, for the report.
    if (reason == StopReason::Returned || reason == StopReason::Timeout) {
        cpu.restore_context(*saved);
        pending = saved_pending;
        injected = saved_injected;
        idle.forget();
        loops.restart();
    }
    return CallResult{reason, r0};
}

int Board::Impl::fatal_code() const {
    return fatal ? chip->blinked_digit(fatal_since) : -1;
}

// ---- Snapshots ----

// The parts of the board itself, in the order they are loaded: the memory before the CPU
// (loading it drops the translations of the code that changed), the time line before the
// devices (their events come back with it), the front ends' parts last.
std::vector<StatePart> Board::Impl::state_parts() {
    std::vector<StatePart> parts = {
        {"settings", [this](StateIo& io) { settings_state(io); }, {}},
        {"memory", [this](StateIo& io) { memory_state(io); }, {}},
        {"cpu", [this](StateIo& io) { cpu.state(io); }, {}},
        {"timeline", [this](StateIo& io) { time.state(io); }, {}},
        {"board", [this](StateIo& io) { board_state(io); }, {}},
        {"guard", [this](StateIo& io) { guard.state(io); }, {}},
        {"bus", [this](StateIo& io) { bus.state(io); }, {}},
        {"idle-poll", [this](StateIo& io) { idle.state(io); }, {}},
        {"loop-fast-forward", [this](StateIo& io) { loops.state(io); }, {}},
    };
    // Every part of the board's description, by its row's name.
    for (Part* part : chip->parts())
        parts.push_back({part->name(), [part](StateIo& io) { part->state(io); }, {}});
    for (const StatePart& p : front_parts) parts.push_back(p);
    return parts;
}

// The timing settings: a snapshot resumes under the settings it was taken with.
void Board::Impl::settings_state(StateIo& io) {
    unsigned cpi = config.cpi, speed = config.speed_per_mille;
    io(cpi, speed);
    if (!io.loading() || (cpi == config.cpi && speed == config.speed_per_mille)) return;
    auto timing = [](unsigned c, unsigned s) {
        char buf[64];
        if (c != 0) {
            std::snprintf(buf, sizeof buf, "--cpi %u", c);
        } else {
            std::snprintf(buf, sizeof buf, "the cycle model at --speed %g", s / 1000.0);
        }
        return std::string(buf);
    };
    throw StateError("it was taken under " + timing(cpi, speed) + ", this run has " +
                     timing(config.cpi, config.speed_per_mille));
}

// SDRAM and SRAM.  Loading writes only the 1 KiB pages that differ from what the memory
// holds now, and drops the translations and decoded costs of those pages only.
void Board::Impl::memory_state(StateIo& io) {
    constexpr std::uint32_t kPage = 1024;
    for (const Region& m : {map.sdram, map.sram}) {
        std::uint8_t* ram = bus.ram_at(m.base, m.size);
        if (!io.loading()) {
            io.raw(ram, m.size);
            continue;
        }
        std::vector<std::uint8_t> page(kPage);
        for (std::uint32_t at = 0; at < m.size; at += kPage) {
            io.raw(page.data(), kPage);
            if (std::memcmp(ram + at, page.data(), kPage) == 0) continue;
            std::memcpy(ram + at, page.data(), kPage);
            cpu.forget_code(m.base + at, kPage);
        }
    }
}

void Board::Impl::board_state(StateIo& io) {
    std::optional<std::pair<CpuException, std::uint32_t>> raised;
    if (pending) raised.emplace(pending->kind, pending->at);
    io(raised, injected, masked_since, fatal, fatal_since, report_stop, reset_pending, resets,
       report_count);
    if (io.loading()) {
        pending.reset();
        if (raised) pending = PendingException{raised->first, raised->second};
    }
    io.each(reports, [&io](BoardReport& r) { io(r.when, r.pc, r.source, r.what); });
}

// Not `whole`: without SDRAM, SRAM and the outputs' parts (the debugger's history).
std::vector<std::uint8_t> Board::Impl::save_state(bool whole) {
    if (config.firmware.empty()) throw BoardError("save-state: a board without firmware");
    if (call_active) throw BoardError("save-state: a remote call is running");
    SnapshotParts saved;
    for (StatePart& p : state_parts()) {
        if (!whole && (p.name == "memory" || p.output)) continue;
        StateIo io;
        try {
            p.io(io);
        } catch (const StateError& e) {
            throw BoardError("save-state: " + p.name + ": " + e.what());
        }
        saved.emplace_back(p.name, io.take());
    }
    return pack_snapshot(identity, saved);
}

namespace {

const std::vector<std::uint8_t>* saved_part(const SnapshotParts& saved, const std::string& name) {
    for (const auto& [n, b] : saved)
        if (n == name) return &b;
    return nullptr;
}

}  // namespace

// Everything that can refuse a snapshot, checked before anything is loaded: the container
// (version, length, checksum, image), every part of the board there, the timing settings
// this run's.
SnapshotParts Board::Impl::verified(const std::vector<std::uint8_t>& bytes, bool whole) {
    if (config.firmware.empty()) throw BoardError("load-state: a board without firmware");
    if (call_active) throw BoardError("load-state: a remote call is running");
    SnapshotParts saved;
    try {
        saved = unpack_snapshot(bytes, identity);
    } catch (const SnapshotError& e) {
        throw BoardError(e.what());
    }
    std::vector<StatePart> parts = state_parts();
    const std::size_t board_parts = parts.size() - front_parts.size();
    for (std::size_t i = 0; i < board_parts; ++i)
        if ((whole || parts[i].name != "memory") && saved_part(saved, parts[i].name) == nullptr)
            throw BoardError("the snapshot has no part " + parts[i].name);
    try {
        const std::vector<std::uint8_t>& settings = *saved_part(saved, "settings");
        StateIo io(settings.data(), settings.size());
        settings_state(io);
    } catch (const StateError& e) {
        throw BoardError(std::string("the snapshot cannot resume here: ") + e.what());
    }
    return saved;
}

void Board::Impl::load_state(const std::vector<std::uint8_t>& bytes, bool whole) {
    const SnapshotParts saved = verified(bytes, whole);
    auto find = [&](const std::string& name) { return saved_part(saved, name); };
    for (StatePart& p : state_parts()) {
        if (!whole && (p.name == "memory" || p.output)) continue;
        const std::vector<std::uint8_t>* b = find(p.name);
        if (b == nullptr) {
            if (p.absent) p.absent();
            continue;
        }
        StateIo io(b->data(), b->size());
        try {
            p.io(io);
            if (io.left() != 0) throw StateError("bytes left over");
        } catch (const StateError& e) {
            throw BoardError("the snapshot's part " + p.name + " does not load: " + e.what());
        }
    }
    bus.clocks_changed();
    call_returned = false;
}

// ---------------------------------------------------------------------------------------

Board::Board(const BoardConfig& config) : config_(config), impl_(std::make_unique<Impl>(config_)) {
    // Devices get the Board in their constructors and may use it there: impl_ is set by now.
    impl_->create_devices(*this);
    impl_->open_trace();
    if (!config_.firmware.empty()) monitor::power_on_memory(impl_->bus, config_.memory_seed);
    if (!config_.firmware.empty()) impl_->load_firmware();
    if (!config_.bank.empty()) monitor::load_bank(config_.bank, impl_->bus);
}

Board::~Board() = default;

Timeline& Board::time() {
    return impl_->time;
}
Bus& Board::bus() {
    return impl_->bus;
}
Cpu& Board::cpu() {
    return impl_->cpu;
}
const Symbols& Board::symbols() const {
    return impl_->symbols;
}

Chip& Board::chip() {
    return *impl_->chip;
}

const MemoryMap& Board::memory_map() const {
    return impl_->map;
}

Part* Board::find_part(std::string_view name) {
    for (Part* p : impl_->chip->parts())
        if (name == p->name()) return p;
    return nullptr;
}

Part& Board::part_of_type(const std::type_info& type, bool (*is)(Part*)) {
    // Devices ask each other for their peers on their paths (a sample, a character): a
    // cache of the types asked so far keeps that a few pointer comparisons.
    for (const auto& [t, p] : impl_->parts_by_type)
        if (t == &type) return *p;
    for (Part* p : impl_->chip->parts()) {
        if (is(p)) {
            impl_->parts_by_type.emplace_back(&type, p);
            return *p;
        }
    }
    throw std::logic_error(std::string("the board has no part of type ") + type.name());
}

void Board::request_stop() {
    impl_->cpu.request_stop();
}

void Board::reset() {
    impl_->reset();
}

StopReason Board::run_for(Picos dt) {
    return impl_->run(saturating_add(impl_->time.now(), dt), nullptr, StopReason::Deadline);
}

StopReason Board::run_until(const std::function<bool()>& done, Picos timeout) {
    return impl_->run(saturating_add(impl_->time.now(), timeout), &done, StopReason::Timeout);
}

// The function a call names: the symbol itself, or, for a plain name that several C++
// overloads share, the one overload that takes as many arguments as the call passes.
static const Symbol& callee(const Symbols& symbols, const std::string& function,
                            std::size_t nargs) {
    const Symbol* s = symbols.find(function);
    if (s == nullptr) throw BoardError("call: unknown function " + function);
    const std::vector<const Symbol*> all = symbols.overloads(function);
    if (all.size() > 1) {
        const Symbol* match = nullptr;
        std::string names;
        for (const Symbol* o : all) {
            names += (names.empty() ? "" : ", ") + o->demangled;
            if (o->kind == Symbol::Kind::Function && o->params == static_cast<int>(nargs)) {
                if (match != nullptr)
                    throw BoardError("call: " + function + " is ambiguous: " + names);
                match = o;
            }
        }
        if (match == nullptr) {
            throw BoardError("call: no overload of " + function + " takes " +
                             std::to_string(nargs) + " arguments (" + names + ")");
        }
        s = match;
    }
    if (s->kind != Symbol::Kind::Function)
        throw BoardError("call: " + function + " is not a function");
    return *s;
}

CallResult Board::call(const std::string& function, const std::vector<CallArg>& args,
                       Picos timeout) {
    if (bare())
        throw BoardError("call " + function + ": a board without firmware has nothing to call");
    const Symbol& s = callee(impl_->symbols, function, args.size());
    return impl_->call_at(s.address | (s.thumb ? 1u : 0u), args, timeout);
}

CallResult Board::call_address(std::uint32_t address, const std::vector<CallArg>& args,
                               Picos timeout) {
    return impl_->call_at(address, args, timeout);
}

void Board::inject_fault(Fault f) {
    if (bare()) throw BoardError("fault: a board without firmware has no CPU program to fault");
    impl_->injected = f;
}

bool Board::fatal() const {
    return impl_->fatal;
}
int Board::fatal_code() const {
    return impl_->fatal_code();
}

std::vector<StackMark> Board::stack_marks() const {
    if (bare()) return {};
    return monitor::stack_marks(impl_->bus, impl_->guard);
}

void Board::report(std::string source, std::string what) {
    impl_->report(std::move(source), std::move(what));
}
const std::vector<BoardReport>& Board::reports() const {
    return impl_->reports;
}
std::uint64_t Board::report_count() const {
    return impl_->report_count;
}
std::uint64_t Board::resets() const {
    return impl_->resets;
}

void Board::request_reset() {
    if (impl_->config.firmware.empty()) return;  // a bare board has no program to restart
    impl_->reset_pending = true;
    impl_->cpu.request_stop();
}

bool Board::flush_trace(std::string* error) {
    std::FILE* trace = impl_->trace;
    if (trace == nullptr) return true;
    if (std::fflush(trace) == 0 && std::ferror(trace) == 0) return true;
    if (error != nullptr)
        *error =
            "--trace-mmio " + config_.trace_mmio + ": cannot write (" + std::strerror(errno) + ")";
    return false;
}

const std::vector<GuardReport>& Board::guard_reports() const {
    return impl_->guard.reports();
}

std::uint64_t Board::instructions() const {
    return impl_->cpu.instructions();
}
std::uint64_t Board::fast_forwards() const {
    return impl_->idle.fast_forwards();
}
Picos Board::fast_forwarded() const {
    return impl_->idle.skipped();
}
Picos Board::last_idle_poll() const {
    return impl_->idle.last_idle_poll();
}
std::uint64_t Board::idle_polls() const {
    return impl_->idle.idle_polls();
}
std::uint64_t Board::passes_skipped() const {
    return impl_->loops.passes_skipped();
}
std::uint64_t Board::last_pass_instructions() const {
    return impl_->loops.last_pass_instructions();
}
Picos Board::last_pass_time() const {
    return impl_->loops.last_pass_time();
}
std::uint64_t Board::instructions_skipped() const {
    return impl_->loops.instructions_skipped() + impl_->idle.instructions_skipped();
}

void Board::set_debug_hook(std::function<bool(DebugPoint)> hook) {
    impl_->debug_hook = std::move(hook);
}

bool Board::report_stop_pending() const {
    return impl_->report_stop;
}

void Board::add_observer(std::function<void()> fn) {
    impl_->observers.push_back(std::move(fn));
}

std::vector<std::uint8_t> Board::save_state() {
    return impl_->save_state(true);
}

void Board::load_state(const std::vector<std::uint8_t>& snapshot) {
    impl_->load_state(snapshot, true);
}

void Board::check_state(const std::vector<std::uint8_t>& snapshot) {
    impl_->verified(snapshot, true);
}

std::vector<std::uint8_t> Board::save_state_except_memory() {
    return impl_->save_state(false);
}

void Board::load_state_except_memory(const std::vector<std::uint8_t>& snapshot) {
    impl_->load_state(snapshot, false);
}

void Board::restore_memory(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t* ram = impl_->bus.ram_at(addr, n);
    if (ram == nullptr) throw BoardError("restore_memory: not RAM");
    if (std::memcmp(ram, bytes, n) == 0) return;
    std::memcpy(ram, bytes, n);
    impl_->cpu.forget_code(addr, n);
}

void Board::set_replaying(bool on) {
    impl_->replaying = on;
}

bool Board::replaying() const {
    return impl_->replaying;
}

void Board::save_state_file(const std::string& path) {
    const std::vector<std::uint8_t> bytes = save_state();
    try {
        write_snapshot_file(path, bytes);
    } catch (const SnapshotError& e) {
        throw BoardError(path + ": " + e.what());
    }
}

void Board::load_state_file(const std::string& path) {
    try {
        load_state(read_snapshot_file(path));
    } catch (const SnapshotError& e) {
        throw BoardError(path + ": " + e.what());
    } catch (const BoardError& e) {
        throw BoardError(path + ": " + e.what());
    }
}

void Board::add_state_part(StatePart part) {
    remove_state_part(part.name);
    impl_->front_parts.push_back(std::move(part));
}

void Board::remove_state_part(const std::string& name) {
    std::erase_if(impl_->front_parts, [&](const StatePart& p) { return p.name == name; });
}

std::uint64_t Board::image_identity() const {
    return impl_->identity;
}

}  // namespace sim
