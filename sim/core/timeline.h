// The emulated time line: the current time and the device events scheduled on it.
//
// The current time advances with the CPU's cycles.  The CPU keeps one cycle counter (fed by
// the cycle model or by a fixed number of cycles per instruction); the time line turns it
// into time with the cycle period of the current CPU clock, scaled by the speed factor (a
// factor of 2 makes every cycle cost twice as long: a board half as fast).  A change of the
// CPU clock (PLLCON) or of the factor re-anchors the conversion at the current instant, so
// time stays continuous.
//
// Events are callbacks at an absolute time.  Equal times run in scheduling order, which
// keeps runs deterministic.
//
// An event that a snapshot must be able to hold is named, not a bare function: its owner (a
// part of the board registered by name, "timers", "uart0"), a kind and an argument of the
// owner's choosing.  A snapshot saves the pending events as (time, id, owner, kind,
// argument); loading puts them back with the same ids, so the ids that the devices keep in
// their own state stay valid, and the owner's handler runs them as before.  Events given
// as bare functions (a test's, a command's ticker) are allowed too, but a snapshot cannot
// be taken while one is pending.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim_time.h"
#include "state_io.h"

namespace sim {

class Timeline {
  public:
    using Callback = std::function<void()>;
    using EventId = std::uint64_t;
    // A registered owner of named events.
    using Owner = std::uint32_t;
    // Runs an owner's event: its kind and argument, and the instant it was scheduled for.
    using Handler = std::function<void(std::uint32_t kind, std::uint64_t arg, Picos when)>;

    // The cycle counter the time line reads (owned by the CPU).
    explicit Timeline(const std::uint64_t* cycle_counter);

    // Exact current time, including the cycles of this quantum so far.
    Picos now() const { return anchor_time_ + time_of_cycles(*cycles_ - anchor_cycles_); }

    // Speed factor in thousandths (1000: the cycles as they are) and CPU clock.  Both
    // re-anchor at the current instant.
    void set_speed_per_mille(unsigned per_mille);
    unsigned speed_per_mille() const { return per_mille_; }
    void set_cpu_hz(std::uint64_t hz);
    std::uint64_t cpu_hz() const { return cpu_hz_; }
    // The period of one cycle of the CPU clock (without the speed factor).
    Picos cycle_period() const { return cycle_; }
    // The emulated time of `n` cycles now (with the speed factor).
    // n x fs / 1000 exactly, as (n / 1000) x fs + (n % 1000) x fs / 1000: 64 bits suffice
    // for thousands of hours; beyond, 128 (out of line).  Inline: devices ask for the time on
    // every register read.
    Picos time_of_cycles(std::uint64_t n) const {
        const std::uint64_t q = n / 1000, r = n % 1000;
        if (q <= narrow_limit_) [[likely]]
            return static_cast<Picos>(q * cycle_fs_ + r * cycle_fs_ / 1000);
        return time_of_cycles_wide(n);
    }

    // Cycles that fit before time `t` (0 if `t` is not in the future).
    std::uint64_t cycles_until(Picos t) const;

    // Cycles of the time model since the start: the CPU's cycles, and skipped time counted
    // in cycles of its moment (clock and speed factor), as if the skipped loop had kept
    // running.  Profiles read it between instructions, so it is inline.
    std::uint64_t cycles() const { return *cycles_ + skipped_cycles_; }

    // Moves the current time forward to `t` without counting cycles (idle fast-forward, and
    // runs with the CPU halted).  Does nothing if `t` is not in the future.
    void skip_to(Picos t);
    // Total emulated time skipped by skip_to, for the figures.
    Picos skipped() const { return skipped_; }

    // Called when an event is scheduled before every other one (the CPU's run then ends in
    // time for it, rather than at the end of its quantum).
    void on_new_first_event(std::function<void(Picos)> fn) { on_first_ = std::move(fn); }

    // Registers the owner of named events; one name, one owner (registering a name again
    // replaces the handler).
    Owner add_owner(const std::string& name, Handler handler);
    EventId schedule_at(Picos when, Owner owner, std::uint32_t kind, std::uint64_t arg = 0);
    EventId schedule_in(Picos delay, Owner owner, std::uint32_t kind, std::uint64_t arg = 0) {
        return schedule_at(now() + delay, owner, kind, arg);
    }

    EventId schedule_at(Picos when, Callback cb);
    EventId schedule_in(Picos delay, Callback cb) {
        return schedule_at(now() + delay, std::move(cb));
    }
    // Cancelling an event that has run or was cancelled is harmless.
    void cancel(EventId id);
    Picos next_event() const;
    // Runs every event due at or before now(), in time order (events may schedule more).
    void run_due();
    // Events run so far: a stretch in which it does not change saw no event.
    std::uint64_t events_run() const { return events_run_; }

    // The time line's state: the clock's anchor, the skipped time, the settings and the
    // pending events.  Saving throws StateError while a bare-function event is pending.
    // Loading drops every event pending now; an event of an owner that this time line
    // does not have (a front end the loading run lacks) is left out.
    void state(StateIo& io);
    // Bare-function events pending (a snapshot cannot hold them).
    std::size_t unnamed_events() const;

  private:
    struct Event {
        Owner owner;  // kUnnamed: `cb` runs it
        std::uint32_t kind;
        std::uint64_t arg;
        Callback cb;
    };
    static constexpr Owner kUnnamed = ~Owner{0};
    EventId insert(Picos when, Event e);
    Picos time_of_cycles_wide(std::uint64_t n) const;
    void reanchor();

    const std::uint64_t* cycles_;
    std::uint64_t anchor_cycles_ = 0;
    Picos anchor_time_ = 0;
    Picos skipped_ = 0;
    std::uint64_t skipped_cycles_ = 0;
    unsigned per_mille_ = 1000;
    std::uint64_t cpu_hz_ = 8'000'000;
    Picos cycle_ = period_of(8'000'000);
    // One cycle with the speed factor, in femtoseconds (ps x thousandths): exact for every
    // clock and every factor given in thousandths.
    std::uint64_t cycle_fs_ = period_of(8'000'000) * 1000;
    // The largest n / 1000 that time_of_cycles works out in 64 bits (with this cycle_fs_).
    std::uint64_t narrow_limit_ = UINT64_MAX / 2 / cycle_fs_;
    // Whether a cycle lasts a fraction of a picosecond more than whole ones (now() rounds
    // down then).
    bool fractional_ = false;

    EventId next_id_ = 1;
    std::uint64_t events_run_ = 0;
    // Keyed by (time, id): ordered by time, then by scheduling order.
    std::map<std::pair<Picos, EventId>, Event> events_;
    std::map<EventId, Picos> when_of_;
    std::function<void(Picos)> on_first_;
    std::vector<std::pair<std::string, Handler>> owners_;
};

}  // namespace sim
