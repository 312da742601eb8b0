// Loop fast-forward: passes of a loop that change nothing are counted, not emulated.
//
// The firmware's mode loops redraw the same screen over and over: between two events (the
// second tick, a touch) most passes leave every register and every byte of RAM as they
// found them.  From a state that a pass gives back unchanged, with no device, no exception
// and no event involved, the next pass is the same pass again, and so is every one up to
// the next event: the CPU is deterministic and nothing outside it acts in that stretch.
// Those passes are counted as executed (instructions, and the time line with them) and the
// run goes on from the same state, stopping short of the next event or the run's end.
//
// Finding a pass.  A pc of the running code is watched (the CPU's one code hook stops
// before it, at the cost of one comparison per instruction); each arrival there records
// the registers (sp first, then all of them).  When an arrival's registers equal those of
// a recent arrival, with no device access, guard report or event since, the distance
// between the two is a candidate pass: the RAM (all of it that the guard does not protect;
// guarded memory can only change through a reported write) and the whole CPU context are
// copied, and one more candidate pass runs.  If it ends in exactly the copied state, the
// pass is proven and skipped as often as it fits.
//
// The pc watched is first where the CPU happens to be between two runs, most likely an inner
// loop.  A pc that comes up too often (arrivals under kMinGap instructions apart, or more of
// them than a pass could be found in) gives way to the exit of its inner loop, then to the
// return addresses on the stack, outwards; one that stops coming up is given up.  Which pc
// is watched changes only how soon a pass is found, never whether a skip is right.
//
// Stopping at the watched pc does not end the board's step: the CPU goes on within the
// same quantum, so that the board's run boundaries are those of a run without fast-forward
// up to the first skip, and after a skip the boundaries that differ fall inside a stretch
// where no device and no event acts and no interrupt is asserted.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim_time.h"
#include "state_io.h"

namespace sim {

class Cpu;
class MemoryBus;
class MemoryGuard;
class Timeline;

class LoopFastForward {
  public:
    // Arrivals closer than this (in instructions) are an inner loop: the pc is dropped after
    // kMaxShortGaps of them.
    static constexpr std::uint64_t kMinGap = 2000;
    static constexpr unsigned kMaxShortGaps = 4;
    // Arrivals remembered to find a pass in (a pc may come up several times in one pass).
    static constexpr std::size_t kArrivals = 64;

    LoopFastForward(Cpu& cpu, Timeline& time, MemoryBus& bus, MemoryGuard& guard)
        : cpu_(cpu), time_(time), bus_(bus), guard_(guard) {}
    ~LoopFastForward();
    LoopFastForward(const LoopFastForward&) = delete;
    LoopFastForward& operator=(const LoopFastForward&) = delete;

    void set_enabled(bool on);
    bool enabled() const { return enabled_; }

    // Between runs: picks a pc to watch when none is watched.
    void before_run();
    // The CPU stopped before the watched pc.  `quiet`: no interrupt is asserted and no
    // exception waits, so that skipping cannot move one.  Skips what it can prove up to
    // `horizon` (the run's end; the next event bounds it too) and returns true if it did.
    bool arrived(Picos horizon, bool quiet);
    // The loop's state broke (an exception entry, a new run): what was seen so far is no
    // proof of anything.
    void forget();
    // The CPU goes elsewhere (a remote call, a reset): the watched pc is given up too.
    void restart();

    std::uint64_t skips() const { return skips_; }
    std::uint64_t passes_skipped() const { return passes_skipped_; }
    std::uint64_t instructions_skipped() const { return instructions_skipped_; }
    // The pass proven last: its instructions and its emulated time (0, 0 before any).
    std::uint64_t last_pass_instructions() const { return last_pass_instructions_; }
    Picos last_pass_time() const { return last_pass_time_; }

    // What carries over from one run to the next (the pc watched, its call sites, the
    // counts), for a snapshot; loading forgets the passes seen, as a new run does.
    void state(StateIo& io);

  private:
    using Registers = std::array<std::uint32_t, 18>;  // r0-r15, CPSR, SPSR
    struct Arrival {
        std::uint64_t instructions, cycles;
        Picos time;
        Registers regs;
        std::uint64_t device_accesses, guard_reports, events;
        std::uint64_t debug_marks;  // Cpu::debug_marks(): no breakpoint or watchpoint met
    };
    struct Candidate {
        Arrival base;
        std::uint64_t length;  // instructions of the pass
        std::uint64_t cycles;  // its cycles (the same every pass: the same path, the same state)
        std::vector<std::uint8_t> ram;
        std::vector<std::uint8_t> context;
    };
    struct Span {
        std::uint32_t begin, end;
    };

    Arrival capture() const;
    static bool quiet_between(const Arrival& a, const Arrival& b);
    std::vector<Span> compared_ram() const;
    const std::uint8_t* save_context();
    void copy_state(std::vector<std::uint8_t>& ram, std::vector<std::uint8_t>& context);
    bool same_context(const std::vector<std::uint8_t>& saved);
    bool same_state(const Candidate& c);
    void start_candidate(const Arrival& base, std::uint64_t length, std::uint64_t cycles);
    bool skip(const Candidate& c, Picos horizon);
    void drop_pc();
    std::vector<std::uint32_t> return_sites();
    void watch(std::uint32_t pc);
    void step_out();
    std::uint32_t loop_exit(std::uint32_t pc);

    Cpu& cpu_;
    Timeline& time_;
    MemoryBus& bus_;
    MemoryGuard& guard_;
    bool enabled_ = true;

    std::deque<Arrival> arrivals_;
    bool have_candidate_ = false;
    Candidate candidate_;
    unsigned short_gaps_ = 0;
    std::uint64_t seen_ = 0;            // arrivals at the watched pc
    bool proven_here_ = false;          // a pass was proven at the watched pc
    std::vector<std::uint32_t> sites_;  // call sites to watch in turn
    std::size_t next_site_ = 0;
    std::uint64_t watched_since_ = 0;   // instruction count when the pc was picked
    std::uint64_t cooldown_until_ = 0;  // no new pc before this instruction count
    unsigned backoff_ = 0, wait_ = 0;   // failed proofs: arrivals to let pass before the next
    uc_context* context_ = nullptr;     // the CPU context saved last

    std::uint64_t skips_ = 0, passes_skipped_ = 0, instructions_skipped_ = 0;
    std::uint64_t last_pass_instructions_ = 0;
    Picos last_pass_time_ = 0;
};

}  // namespace sim
