#include "front/window/window_input.h"

#include <algorithm>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"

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
    // The callbacks hold the device, not this object: they may run after the window closed.
    TouchPanel& panel = board_.touch_panel();
    board_.time().schedule_at(schedule_time(pen_, true), [&panel, x, y] { panel.pen_down(x, y); });
}

void WindowInput::pen_up() {
    if (!pen_.down) return;
    TouchPanel& panel = board_.touch_panel();
    board_.time().schedule_at(schedule_time(pen_, false), [&panel] { panel.pen_up(); });
}

void WindowInput::button(Button b, bool held) {
    Track& t = buttons_[static_cast<unsigned>(b)];
    if (t.down == held) return;
    Buttons& buttons = board_.buttons();
    board_.time().schedule_at(schedule_time(t, held), [&buttons, b, held] {
        if (held)
            buttons.press(b);
        else
            buttons.release(b);
    });
}

}  // namespace sim::front
