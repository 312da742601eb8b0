// The board's two LEDs on port B: pin 9 (left) and pin 10 (right), lit when the pin is an
// output driven low.  Not a bus device: it watches the port's outputs.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/device.h"
#include "../core/sim_time.h"

namespace sim {

class Board;

class Leds : public Part {
  public:
    static constexpr unsigned kLeftPin = 9;
    static constexpr unsigned kRightPin = 10;

    struct Change {
        Picos when;
        bool left, right;
    };

    // Subscribes to board.part<Ports>(): construct after Ports.
    explicit Leds(Board& board);
    const char* name() const override { return "leds"; }

    bool left_on() const { return left_; }
    bool right_on() const { return right_; }
    // Every change of either LED, in order.
    const std::vector<Change>& history() const { return history_; }
    // Number of changes (a blinking pair counts each time either LED flips).
    std::size_t toggles() const { return history_.size(); }

  private:
    void update();

    Board& board_;
    bool left_ = false, right_ = false;
    std::vector<Change> history_;
};

}  // namespace sim
