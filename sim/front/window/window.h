// The board's window: what a person sees and touches when the board runs without a script.
//
// The window shows the LCD, scaled (--scale), with the seven-segment digit, the two LEDs and
// the two push buttons beside it.  The mouse on the LCD is the pen (down while the left
// button is held); the left and right arrow keys hold the push buttons, space holds both,
// and a click on a drawn button holds it.  The codec's output is heard through the host's
// audio device (or nothing, when there is none).  Emulated time runs at the wall clock's
// pace; the title shows the emulated time and the speed.  F12 writes a screenshot of the
// whole window.  Closing the window ends the run.
#pragma once

#include <optional>
#include <ostream>

#include "core/sim_time.h"
#include "front/cli/options.h"

namespace sim {
class Board;
}

namespace sim::front {

class Debugger;

// Whether this program was built with the window (SDL2).
#ifdef HAVE_SDL2
constexpr bool kWindowBuilt = true;
#else
constexpr bool kWindowBuilt = false;
#endif

// A run without a script in the window, when there is a display to open it on and no
// --headless: the exit status, 0 when the window was closed (or `max_time` passed), 3 after
// a fatal error or a --strict stop, with the message on `err`; the window's own lines
// (screenshots taken) go to `out`.  Without a window to open, nothing is run and the result
// is empty: the caller runs the board headless.  With a debugger, the window stays live
// while the debugger holds the board.
std::optional<int> run_in_window(Board& board, const Options& options, Picos max_time,
                                 std::ostream& out, std::ostream& err,
                                 Debugger* debugger = nullptr);

}  // namespace sim::front
