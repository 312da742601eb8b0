// The board's two push buttons: left on port G pin 6, right on port G pin 7, active low.
//
// A button drives its pin through Ports::set_input: low while held, high (pulled up) when
// released.  With the pins configured as EINT6 and EINT7 the press is the falling edge that
// sets the line's EXTINTPND bit and requests source EINT4567.
//
// The contacts bounce, as mechanical ones do: after each press and each release the pin
// flips a few more times (1 to `max_bounces` short opposite pulses) within `bounce_time`
// before it holds its new level.  So a press makes several falling edges in a few
// milliseconds, and so does a release; a read in that window may see either level.  The
// pulses come from a seeded pseudo-random sequence of the board's own, in emulated time, so
// runs repeat at any emulation speed.  held() is the finger, not the pin: it changes at once.
#pragma once

#include <array>
#include <cstdint>

#include "../core/device.h"
#include "../core/sim_time.h"
#include "../core/timeline.h"

namespace sim {

class Board;

enum class Button : unsigned { Left = 0, Right = 1 };

struct ButtonSettings {
    unsigned max_bounces = 4;          // opposite pulses after a change, 1 .. this (0: none)
    Picos bounce_time = micros(3000);  // the pin holds its new level after this at the latest
    std::uint32_t seed = 0x5EED0001;   // of the pulse times (0 is taken as 1)

    // Contacts that never bounce.
    static ButtonSettings ideal() { return ButtonSettings{0, 0, 0x5EED0001}; }
};

class Buttons : public Part {
  public:
    static constexpr unsigned kLeftPin = 6, kRightPin = 7;  // port G

    explicit Buttons(Board& board) : board_(board) {}
    const char* name() const override { return "buttons"; }

    void set_settings(const ButtonSettings& s);
    const ButtonSettings& settings() const { return settings_; }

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
    static constexpr unsigned kMaxPulses = 16;

    // The pin goes to `level` now and bounces before it stays there.
    void change(Button b, bool level);
    void drive(Button b, bool level);
    void cancel_bounce(Button b);
    std::uint32_t next_random();

    Board& board_;
    ButtonSettings settings_{};
    bool held_[2] = {false, false};
    // Pending pin flips of each button's current bounce.
    std::array<std::array<Timeline::EventId, 2 * kMaxPulses>, 2> bounce_{};
    unsigned scheduled_ = 0;
    std::uint64_t presses_ = 0;
    Picos last_release_ = kNever;
    std::uint32_t random_ = 0x5EED0001;
};

}  // namespace sim
