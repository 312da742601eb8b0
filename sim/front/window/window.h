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

#include <ostream>

#include "front/cli/options.h"
#include "front/script/script.h"

namespace sim::front {

class Debugger;

// Whether this program was built with the window (SDL2).
#ifdef HAVE_SDL2
constexpr bool kWindowBuilt = true;
#else
constexpr bool kWindowBuilt = false;
#endif

// A run without a script: in the window when there is a display to open it on and no
// --headless, otherwise headless as run_without_script.  Returns the exit status: 0 when
// the window was closed (or --max-time passed), 3 after a fatal error or a --strict
// memory-guard stop, with the message on `err`.
// With a debugger, the window stays live while the debugger holds the board.
int run_interactive(Context& ctx, const Options& options, std::ostream& err,
                    Debugger* debugger = nullptr);

}  // namespace sim::front
