#include "front/window/window_input.h"

#include <algorithm>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"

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
    board_.time().schedule_at(schedule_time(pen_, true), [&board, x, y] {
        const RawPoint r = aim(board, x, y);
        board.part<TouchPanel>().pen_down_raw(r.vx, r.vy);
    });
}

void WindowInput::pen_up() {
    if (!pen_.down) return;
    TouchPanel& panel = board_.part<TouchPanel>();
    board_.time().schedule_at(schedule_time(pen_, false), [&panel] { panel.pen_up(); });
}

void WindowInput::button(Button b, bool held) {
    Track& t = buttons_[static_cast<unsigned>(b)];
    if (t.down == held) return;
    Buttons& buttons = board_.part<Buttons>();
    board_.time().schedule_at(schedule_time(t, held), [&buttons, b, held] {
        if (held)
            buttons.press(b);
        else
            buttons.release(b);
    });
}

}  // namespace sim::front
