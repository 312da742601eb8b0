#include "buttons.h"

#include "../core/board.h"
#include "ports.h"

namespace sim {

void Buttons::press(Button b) {
    if (held_[index(b)]) return;
    held_[index(b)] = true;
    ++presses_;
    board_.ports().set_input(Port::G, pin(b), false);
}

void Buttons::release(Button b) {
    if (!held_[index(b)]) return;
    held_[index(b)] = false;
    last_release_ = board_.time().now();
    board_.ports().set_input(Port::G, pin(b), true);
}

void Buttons::schedule_press(Picos at, Button b, Picos duration) {
    ++scheduled_;
    Timeline& time = board_.time();
    time.schedule_at(at, [this, b] { press(b); });
    time.schedule_at(at + duration, [this, b] {
        release(b);
        --scheduled_;
    });
}

}  // namespace sim
