// Keeps the board's emulated time in step with the wall clock, for the window.
//
// The window runs the board in short slices and looks at its input between them; the pacer
// says how long the next slice is (up to kSlice) and, when the board is ahead of the wall
// clock, how long to wait.  A board that cannot keep up (a slow host, a long stall) falls
// behind by at most kMaxLag: the rest is forgotten rather than made up in a burst, so the
// window stays responsive and the board then simply runs as fast as the host allows.
// Both clocks are given in picoseconds so that one unit serves both.
#pragma once

#include <algorithm>

#include "core/sim_time.h"

namespace sim::front {

class Pacer {
  public:
    static constexpr Picos kSlice = millis(10);
    static constexpr Picos kMaxLag = millis(250);

    // Emulated time `emulated` happens at wall time `wall`.
    void start(Picos emulated, Picos wall) {
        emulated0_ = emulated;
        wall0_ = wall;
    }

    // How much emulated time to run now (0: the board is ahead of the wall clock).
    Picos slice(Picos emulated, Picos wall) {
        Picos due = due_at(wall);
        if (due > emulated + kMaxLag) {
            wall0_ += due - emulated - kMaxLag;  // forget the lag beyond kMaxLag
            due = emulated + kMaxLag;
        }
        return due > emulated ? std::min(due - emulated, kSlice) : 0;
    }

    // Wall time until the board is due to run again (0 when it is due now).
    Picos wait(Picos emulated, Picos wall) const {
        Picos due = due_at(wall);
        return emulated > due ? emulated - due : 0;
    }

  private:
    // Emulated time the board should have reached at wall time `wall`.
    Picos due_at(Picos wall) const { return emulated0_ + (wall > wall0_ ? wall - wall0_ : 0); }

    Picos emulated0_ = 0, wall0_ = 0;
};

}  // namespace sim::front
