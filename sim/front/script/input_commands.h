// Input from the script and the board's automatic calibration answer: touch, press, hold,
// release, pen-down, pen-move, pen-up, calibrate, wait-idle, --calibrate auto and
// --ideal-inputs.
//
// Two hands.  touch and press block the script for their length; hold/release and
// pen-down/pen-move/pen-up only change the input and let the script go on at once, so that
// a script can press one button and the other 80 ms later, hold a button through a touch or
// drag the pen.  touch X Y T is pen-down X Y, wait T, pen-up; press B T is hold, wait,
// release.  A command that finds its input in the wrong state (pen-move with the pen up, hold
// of a button already held, touch while pen-down holds the pen) is a usage error.
//
// Where the pen goes: front/input/input_actions.h.
//
// When the firmware "waits" for input.  The core recognises idle polls: the same instruction
// reading the same register value with nothing else changing (IdlePoll).  The firmware waits
// for input once the core has recognised an idle poll
//   - after the watch began (the command, or the calibration mark first seen),
//   - after the last touch and the last press ended,
//   - after the board was last seen busy: a touch or press held or scheduled, characters in
//     UART0's transmit FIFO, or an utterance playing on the IIS interface,
// and nothing of that is pending now.  The busy outputs exclude the firmware's waits for a
// full FIFO (the console, speech), so what is left are polls of inputs and timers.
// Polls of RAM are not seen: the application's mode loops poll their event flags in RAM and
// redraw, so they never count as waiting; its driver waits (calibration, ts_getpos,
// pb_wait_any_keyup, ...) do.
//
// While a command watches for that, an event every millisecond keeps idle fast-forward from
// jumping far past the moment the firmware starts to wait: the command acts within 1 ms.
//
// The calibration screen is recognised by its marks (each black, with a white ring around
// it: the 4 x 4 square in the upper-left corner, the one in the lower-right corner, the
// cross on (160, 120)) and by the word "Pulse" of the prompt at (10, 216), compared with the
// firmware's own font.  It is answered with a touch on the mark: the corner pixels (0, 0) and
// (319, 239) of the squares, and the centre (160, 120) of the cross.  Touching the outermost
// pixels makes the firmware's conversion nearly the identity: most positions convert back to
// the pixel touched, the rest to a neighbour.
#pragma once

#include <cstdint>

#include "core/board.h"
#include "core/sim_time.h"
#include "front/input/input_actions.h"
#include "front/script/script.h"

namespace sim::front {

using input::aim;
using input::RawPoint;
using input::use_ideal_inputs;

enum class CalibrationTarget { None, UpperLeft, LowerRight, Cross };

constexpr Picos kDefaultTouch = millis(150);
constexpr Picos kInputWatchPeriod = millis(1);

// What the calibration screen asks to be touched now.
CalibrationTarget calibration_target(Board& board);
// The pixel a calibration answer touches (None: (0, 0)).
struct PanelPoint {
    unsigned x, y;
};

PanelPoint calibration_point(CalibrationTarget target);
const char* calibration_target_name(CalibrationTarget target);

// Watches for the firmware waiting for input (the rule above).
class InputWait {
  public:
    explicit InputWait(Picos since = 0) : since_(since) {}
    // Starts the watch afresh at `since`.
    void restart(Picos since) { since_ = since; }
    // Whether the firmware waits now.  Call it often (every quantum, every millisecond):
    // what it sees busy moves the watch's start.
    bool waiting(Board& board);

  private:
    Picos since_;
};

// Answers calibration touches, one step at a time.
class CalibrationAnswer {
  public:
    // If the calibration screen asks for a touch and the firmware has waited for input since
    // the mark was first seen here, starts that touch (kDefaultTouch long) and returns its
    // target; otherwise None.  Called often (every quantum, every millisecond), so that the
    // mark is seen soon after it is drawn.
    CalibrationTarget step(Board& board);
    // The mark last seen (steps made while a touch is held look at nothing).
    CalibrationTarget shown() const { return shown_; }

  private:
    CalibrationTarget shown_ = CalibrationTarget::None;
    InputWait wait_;
};

// --calibrate auto: the board answers every calibration itself (the one at start-up, one
// after a reset, a second ts_init), each touch when the firmware waits for it.  It looks at
// the screen every 10 ms, and every millisecond while a calibration is under way.  The board
// keeps what it needs for as long as it lives.
void enable_auto_calibration(Board& board);

// touch X Y [T], press left|right|both [T], hold left|right, release left|right,
// pen-down X Y, pen-move X Y, pen-up, calibrate, wait-idle [T].
void register_input_commands(CommandTable& table);

}  // namespace sim::front
