// Input from the script and the board's automatic calibration answer: touch, press,
// calibrate, wait-idle and --calibrate auto.
//
// When the firmware "waits" for input.  The core recognises idle polls: the same instruction
// reading the same register value with nothing else changing (IdlePoll).  The firmware waits
// for input when the core has recognised an idle poll after the last touch or press ended
// (and after the command began), while no touch or press is held or scheduled.  A poll on an
// output (a full FIFO) counts as well; the clock's own waits for a FIFO end by themselves.
//
// While a command watches for that, an event every millisecond keeps idle fast-forward from
// jumping far past the moment the firmware starts to wait: the command acts within 1 ms.
//
// The calibration screen is recognised by its marks (each black, with a white ring around
// it: the 4 x 4 square in the upper-left corner, the one in the lower-right corner, the
// cross on (160, 120)) and by the word "Pulse" of the prompt at (10, 216), compared with the
// firmware's own font.  It is answered with a touch on the middle of the mark: (1, 1),
// (318, 238) and (160, 120).
#pragma once

#include "core/board.h"
#include "core/sim_time.h"
#include "front/script.h"

namespace sim::front {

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

// The firmware waits for input (the rule above), with `since` the start of the watch.
bool firmware_waiting_for_input(Board& board, Picos since);

// Answers calibration touches, one step at a time.
class CalibrationAnswer {
  public:
    // If the calibration screen asks for a touch and the firmware has waited for input since
    // the mark was first seen here, starts that touch (kDefaultTouch long) and returns its
    // target; otherwise None.  Called often (every quantum, every millisecond), so that the
    // mark is seen soon after it is drawn.
    CalibrationTarget step(Board& board);

  private:
    CalibrationTarget shown_ = CalibrationTarget::None;
    Picos shown_since_ = 0;
};

// --calibrate auto: the board answers the calibration itself, each touch when the firmware
// waits for it, until a calibration has ended (a cross was answered and no new attempt shows
// within a second).  The board keeps what it needs for as long as it lives.
void enable_auto_calibration(Board& board);

// touch X Y [T], press left|right|both [T], calibrate, wait-idle [T].
void register_input_commands(CommandTable& table);

}  // namespace sim::front
