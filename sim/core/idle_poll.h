// Idle fast-forward: spotting the firmware spinning on a device register.
//
// The rule.  A CPU read of a device register is an idle poll when
//   - the previous register access of the CPU was a read by the same instruction (same pc)
//     of the same address that returned the same value (so no register write, and no other
//     register read, came in between),
//   - at most kMaxLoop instructions ran since that read, and
//   - the general registers r0-r14 and the CPSR are the same as at that read.
// The loop between two such reads then starts from the same state and sees the same value:
// until something outside the CPU changes, it can only repeat itself.  Outside changes come
// from scheduled events, and from the device itself (stable_until).
//
// The jump is exact: it counts whole passes of the loop (the instructions between the two
// reads) as executed, as many as end before the register changes (each read of a skipped
// pass still sees the value this one saw), before the next event and before the run's end,
// so that the CPU is where executing the loop would have brought it, at the same
// instruction count and time.  A jump stays within the CPU's current run (its cycles), and
// while the board waits for a condition within the run's instructions too, so that the run
// ends, and the condition is looked at, where it would be without jumps.
// Nothing is skipped while an interrupt is asserted (its entry would move).
//
// A loop that counts (a timeout counter in a register) changes its registers and is never
// skipped.  A loop could also keep its state in RAM, out of the registers: a pass is skipped
// only when its path is the straight run of instructions from a conditional branch back to
// its target, as many as the pass took, none of them a store, a call or a write of the pc
// other than that branch, so that the pass cannot have changed RAM (each path is decoded
// once and remembered).  A polling loop with more in it is executed.
//
// Across changes.  A loop that waits for a FIFO's count to drop polls through several values
// (8, then 7, then 6 for the IIS): the rule above skips only while one value lasts, and
// needs two passes after each change to see the repeat.  A straight poll loop of a register
// whose read changes nothing (see PollLoop) is instead skipped across the changes, for as
// long as each value it reads is one a pass has been seen to keep polling with, and the
// device is read once more, at the instant of the pass that ends the skip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bus.h"
#include "memory_bus.h"
#include "sim_time.h"
#include "state_io.h"

namespace sim {

class Cpu;
class Timeline;

class IdlePoll : public AccessWatcher {
  public:
    static constexpr std::uint64_t kMaxLoop = 64;

    IdlePoll(Cpu& cpu, Timeline& time, Bus& bus) : cpu_(cpu), time_(time), bus_(bus) {}

    // Disabled, idle polls are still recognised (last_idle_poll) but never skipped.
    void set_enabled(bool on) { enabled_ = on; }
    // End of the current run: a skip never goes past it.  `in_quantum`: nor past the end
    // of the CPU's current run (a condition is being waited for).
    void set_horizon(Picos t, bool in_quantum = false) {
        horizon_ = t;
        in_quantum_ = in_quantum;
    }
    // Whether skipping is safe now: no interrupt asserted, no exception waiting.
    void set_quiet(std::function<bool()> fn) { quiet_ = std::move(fn); }
    // Start afresh (after an exception entry, a remote call, anything that breaks the loop).
    void forget();
    // The code may have changed (an image loaded again): the paths decoded are forgotten.
    void forget_paths() {
        paths_.clear();
        poll_loops_.clear();
        last_loop_ = nullptr;
    }

    std::uint32_t cpu_read(Device& dev, std::uint32_t addr, std::uint32_t offset,
                           std::uint32_t value, unsigned size) override;
    void cpu_write(Device& dev, std::uint32_t addr) override;

    std::uint64_t idle_polls() const { return idle_polls_; }
    std::uint64_t fast_forwards() const { return fast_forwards_; }
    Picos skipped() const { return skipped_; }
    std::uint64_t instructions_skipped() const { return instructions_skipped_; }
    // Emulated time of the last idle poll seen (kNever if none yet).
    Picos last_idle_poll() const { return last_idle_; }
    // The counts and the last idle poll, for a snapshot (loading forgets the poll under
    // way and the decoded paths).
    void state(StateIo& io) {
        io(idle_polls_, fast_forwards_, skipped_, instructions_skipped_, last_idle_);
        if (io.loading()) {
            forget();
            forget_paths();
        }
    }

  private:
    using Registers = std::array<std::uint32_t, 16>;  // r0-r14, CPSR
    Registers snapshot() const;
    bool store_free_path(std::uint32_t pc, std::uint64_t pass);
    bool decode_path(std::uint32_t pc, std::uint64_t pass);

    // Polling across changes.  A straight poll loop: the read at pc is the target of the
    // loop's one (backward, conditional) branch, the pass is the straight run from pc to that
    // branch, its only load is the read, and it writes every register it reads (the flags
    // too) before reading it, except the `live` ones, which it never writes.  A pass then
    // depends only on the value read and on the live registers: what a pass did with a value
    // (it came back to pc after `cycles`) it does again.  That is learned per value, and used
    // to count passes across the register's changes for as long as each new value is one
    // known to keep the loop going; the device is read again only at a pass that crosses a
    // change.  The register must be one whose read changes nothing (Device::read_is_pure).
    struct PollLoop {
        bool straight = false;
        std::uint64_t pass = 0;
        std::array<int, 4> live{};  // Unicorn register ids
        unsigned live_count = 0;
        // What was learned, and under which circumstances (any change forgets it all).
        std::uint32_t addr = 0;
        std::array<std::uint32_t, 4> live_values{};
        std::uint64_t timing = 0;  // the cycle model's timing_changes()
        std::uint64_t marks = 0;   // Cpu::debug_marks(): learned with no breakpoint met
        std::vector<std::pair<std::uint32_t, std::uint64_t>> cycles;  // value -> pass cycles
        const std::uint64_t* cycles_with(std::uint32_t v) const {
            for (const auto& p : cycles)
                if (p.first == v) return &p.second;
            return nullptr;
        }
    };
    static constexpr std::size_t kMaxValues = 64;  // values learned per loop
    PollLoop& poll_loop(std::uint32_t pc);
    std::uint64_t instructions_left() const;
    PollLoop decode_poll_loop(std::uint32_t pc);
    bool poll_across_changes(Device& dev, std::uint32_t addr, std::uint32_t offset, unsigned size,
                             std::uint32_t& value);
    std::uint32_t skip_across_changes(Device& dev, std::uint32_t offset, std::uint32_t value,
                                      unsigned size, const PollLoop& loop);
    std::unordered_map<std::uint32_t, PollLoop> poll_loops_;  // by pc
    std::uint32_t last_loop_pc_ = 0;
    PollLoop* last_loop_ = nullptr;  // poll_loops_'s entry of last_loop_pc_

    Cpu& cpu_;
    Timeline& time_;
    Bus& bus_;
    std::map<std::pair<std::uint32_t, std::uint64_t>, bool> paths_;  // (pc, pass) -> store-free
    Picos horizon_ = kNever;
    bool in_quantum_ = false;
    bool enabled_ = true;
    std::function<bool()> quiet_;

    bool have_read_ = false;
    std::uint32_t pc_ = 0, addr_ = 0, value_ = 0;
    std::uint64_t icount_ = 0;
    std::uint64_t ccount_ = 0;  // the CPU's cycles at that read
    std::uint64_t marks_ = 0;   // Cpu::debug_marks() then: a pass that met none is skippable
    bool have_regs_ = false;
    Registers regs_{};

    std::uint64_t idle_polls_ = 0, fast_forwards_ = 0;
    Picos skipped_ = 0;
    std::uint64_t instructions_skipped_ = 0;
    Picos last_idle_ = kNever;
};

}  // namespace sim
