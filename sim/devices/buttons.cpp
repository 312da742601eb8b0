#include "buttons.h"

#include <algorithm>

#include "../core/board.h"
#include "ports.h"

namespace sim {

void Buttons::set_settings(const ButtonSettings& s) {
    settings_ = s;
    settings_.max_bounces = std::min(settings_.max_bounces, kMaxPulses);
    random_ = s.seed != 0 ? s.seed : 1;
}

void Buttons::press(Button b) {
    if (held_[index(b)]) return;
    held_[index(b)] = true;
    ++presses_;
    change(b, false);
}

void Buttons::release(Button b) {
    if (!held_[index(b)]) return;
    held_[index(b)] = false;
    last_release_ = board_.time().now();
    change(b, true);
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

// A change of the finger: the pin follows at once, then each bounce pulse is a flip away from
// `level` and a flip back, at sorted random whole microseconds within the bounce time (the
// last flip back at the latest at its end).  A change that comes while the previous one still
// bounces ends that bounce.
void Buttons::change(Button b, bool level) {
    cancel_bounce(b);
    drive(b, level);
    const Picos span = settings_.bounce_time / kPicosPerMicro;
    if (settings_.max_bounces == 0 || span < 2 * kMaxPulses) return;
    const unsigned flips = 2 * (1 + next_random() % settings_.max_bounces);
    std::array<Picos, 2 * kMaxPulses> at{};
    for (unsigned i = 0; i < flips; ++i) at[i] = 1 + next_random() % (span - flips);
    std::sort(at.begin(), at.begin() + flips);
    const Picos now = board_.time().now();
    for (unsigned i = 0; i < flips; ++i) {
        const bool pin = i % 2 == 0 ? !level : level;  // away, then back
        // + i keeps the instants apart: every pulse lasts at least a microsecond.
        bounce_[index(b)][i] =
            board_.time().schedule_at(now + micros(at[i] + i), [this, b, pin] { drive(b, pin); });
    }
}

void Buttons::drive(Button b, bool level) {
    board_.part<Ports>().set_input(Port::G, pin(b), level);
}

void Buttons::cancel_bounce(Button b) {
    for (Timeline::EventId& id : bounce_[index(b)]) {
        if (id != 0) board_.time().cancel(id);
        id = 0;
    }
}

// xorshift32: the board's own sequence, so that a run repeats.
std::uint32_t Buttons::next_random() {
    std::uint32_t x = random_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_ = x;
    return x;
}

}  // namespace sim
