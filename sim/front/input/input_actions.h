// The board's inputs as a person works them, for every front end that does (the script's
// input commands, the window's mouse and keys): the pen aimed at a pixel, the push buttons
// held and released.  Each action takes effect at once; when it happens is the caller's
// affair (the script runs the board between them, the window puts them on the time line).
//
// Where the pen goes.  The pen aims at a pixel as the firmware sees it: the panel's raw X
// and Y ranges are not the screen's, so the nominal position of pixel x = 42 may convert to
// 41 or 43.  Once the firmware has a calibration (its Vxmin, Vxmax, Vymin, Vymax, read from
// RAM by symbol), the pen goes to the middle of the raw readings that the firmware's
// conversion turns into the asked pixel, among those the panel can produce; every pixel
// 0-319 x 0-239 is reachable.  Without one (before the first calibration, an image without
// those symbols), the pen goes to the pixel's nominal position.  With the panel's noise on,
// a touch lands on the asked pixel or next to it.
#pragma once

#include <cstdint>

namespace sim {
class Board;
enum class Button : unsigned;
}  // namespace sim

namespace sim::front::input {

// The raw readings the pen gives on pixel (x, y) (the rule above).
struct RawPoint {
    std::uint16_t vx, vy;
};
RawPoint aim(Board& board, unsigned x, unsigned y);

// The pen on pixel (x, y): put down if it was up, moved there if it was down.
void pen_at(Board& board, unsigned x, unsigned y);
void pen_up(Board& board);

// A push button held down, and let go.
void hold(Board& board, Button b);
void release(Board& board, Button b);

// --ideal-inputs: contacts that never bounce, a panel without noise that settles at once.
void use_ideal_inputs(Board& board);

}  // namespace sim::front::input
