// The board's two push buttons: left on port G pin 6, right on port G pin 7, active low.
//
// A button drives its pin through Ports::set_input: low while held, high (pulled up) when
// released.  With the pins configured as EINT6 and EINT7 the press is the falling edge that
// sets the line's EXTINTPND bit and requests source EINT4567.  The contacts do not bounce.
#pragma once

#include <cstdint>

#include "../core/sim_time.h"

namespace sim {

class Board;

enum class Button : unsigned { Left = 0, Right = 1 };

class Buttons {
  public:
    static constexpr unsigned kLeftPin = 6, kRightPin = 7;  // port G

    explicit Buttons(Board& board) : board_(board) {}
    Buttons(const Buttons&) = delete;
    Buttons& operator=(const Buttons&) = delete;

    void press(Button b);
    void release(Button b);
    bool held(Button b) const { return held_[index(b)]; }

    // A press on the time line: held from `at` for `duration`.
    void schedule_press(Picos at, Button b, Picos duration);
    // A button is held, or a scheduled press has not ended yet.
    bool busy() const { return held_[0] || held_[1] || scheduled_ != 0; }

    // Presses since power-on, and when a button was last released (kNever before that).
    std::uint64_t presses() const { return presses_; }
    Picos last_release() const { return last_release_; }

    static constexpr unsigned pin(Button b) { return b == Button::Left ? kLeftPin : kRightPin; }

  private:
    static constexpr unsigned index(Button b) { return static_cast<unsigned>(b); }

    Board& board_;
    bool held_[2] = {false, false};
    unsigned scheduled_ = 0;
    std::uint64_t presses_ = 0;
    Picos last_release_ = kNever;
};

}  // namespace sim
