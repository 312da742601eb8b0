// The emulated time line: the current time and the device events scheduled on it.
//
// The current time advances with retired instructions.  The CPU keeps an instruction
// counter; the time line turns it into time with the cycle period of the current CPU
// clock and the board's cycles per instruction.  A change of the CPU clock (PLLCON)
// re-anchors the conversion at the current instant, so time stays continuous.
//
// Events are callbacks at an absolute time.  Equal times run in scheduling order, which
// keeps runs deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sim_time.h"

namespace sim {

class Timeline {
public:
    using Callback = std::function<void()>;
    using EventId = std::uint64_t;

    // The instruction counter the time line reads (owned by the CPU).
    explicit Timeline(const std::uint64_t* instruction_counter);

    // Exact current time, including the instructions retired so far in this quantum.
    Picos now() const;

    // Cycles per instruction and CPU clock.  Both re-anchor at the current instant.
    void set_cpi(unsigned cpi);
    unsigned cpi() const { return cpi_; }
    void set_cpu_hz(std::uint64_t hz);
    std::uint64_t cpu_hz() const { return cpu_hz_; }
    Picos instruction_period() const { return cycle_ * cpi_; }

    // Cycles of the time model since the start: the instructions' cycles, and skipped time
    // counted at the CPU clock of its moment (as if the skipped loop had kept running).
    // Profiles read it between instructions, so it is inline.
    std::uint64_t cycles() const {
        return cycles_at_anchor_ + (*icount_ - anchor_icount_) * cpi_;
    }

    // Instructions that fit before time `t` (0 if `t` is not in the future).
    std::uint64_t instructions_until(Picos t) const;

    // Moves the current time forward to `t` without retiring instructions (idle fast-forward,
    // and runs with the CPU halted).  Does nothing if `t` is not in the future.
    void skip_to(Picos t);
    // Total emulated time skipped by skip_to, for the figures.
    Picos skipped() const { return skipped_; }

    EventId schedule_at(Picos when, Callback cb);
    EventId schedule_in(Picos delay, Callback cb) { return schedule_at(now() + delay, std::move(cb)); }
    // Cancelling an event that has run or was cancelled is harmless.
    void cancel(EventId id);
    Picos next_event() const;
    // Runs every event due at or before now(), in time order (events may schedule more).
    void run_due();
    // Events run so far: a stretch in which it does not change saw no event.
    std::uint64_t events_run() const { return events_run_; }

private:
    void reanchor();

    const std::uint64_t* icount_;
    std::uint64_t anchor_icount_ = 0;
    Picos anchor_time_ = 0;
    std::uint64_t cycles_at_anchor_ = 0;
    Picos skipped_ = 0;
    unsigned cpi_ = 1;
    std::uint64_t cpu_hz_ = 8'000'000;
    Picos cycle_ = period_of(8'000'000);

    EventId next_id_ = 1;
    std::uint64_t events_run_ = 0;
    // Keyed by (time, id): ordered by time, then by scheduling order.
    std::map<std::pair<Picos, EventId>, Callback> events_;
    std::map<EventId, Picos> when_of_;
};

}  // namespace sim
