#include "front/window/window_input.h"

#include <algorithm>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"
#include "front/input/input_actions.h"

namespace sim::front {

Picos WindowInput::schedule_time(Track& t, bool down) {
    Picos at = board_.time().now();
    if (t.any) {
        Picos gap = 0;  // a move follows the change before it
        if (t.down && !down) gap = kShortestPress;
        if (!t.down && down) gap = kShortestGap;
        at = std::max(at, t.at + gap);
    }
    t.down = down;
    t.at = at;
    t.any = true;
    return at;
}

void WindowInput::pen_down(unsigned x, unsigned y) {
    // The callbacks hold the board, not this object: they may run after the window closed.
    // The pen aims at the pixel as the firmware converts it, when it gets there.
    Board& board = board_;
    board_.time().schedule_at(schedule_time(pen_, true),
                              [&board, x, y] { input::pen_at(board, x, y); });
}

void WindowInput::pen_up() {
    if (!pen_.down) return;
    Board& board = board_;
    board_.time().schedule_at(schedule_time(pen_, false), [&board] { input::pen_up(board); });
}

void WindowInput::button(Button b, bool held) {
    Track& t = buttons_[static_cast<unsigned>(b)];
    if (t.down == held) return;
    Board& board = board_;
    board_.time().schedule_at(schedule_time(t, held), [&board, b, held] {
        if (held)
            input::hold(board, b);
        else
            input::release(board, b);
    });
}

}  // namespace sim::front
