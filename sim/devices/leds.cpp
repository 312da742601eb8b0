/*
 * Turns port B's output changes into a timed record of the two LEDs: the callback from Ports runs
 * update(), which adds an entry only when an LED differs from its stored state.
 */
#include "leds.h"

#include "../core/board.h"
#include "ports.h"

namespace sim {

Leds::Leds(Board& board) : board_(board) {
    board_.part<Ports>().on_output([this](Port p, std::uint32_t, std::uint32_t) {
        if (p == Port::B) update();
    });
    // Picks up levels the port already drives at construction.
    update();
}

void Leds::update() {
    const Ports& ports = board_.part<Ports>();
    // Lit: the pin is an output and drives low.
    auto lit = [&](unsigned pin) {
        const std::uint32_t bit = 1u << pin;
        return (ports.output_mask(Port::B) & bit) != 0 && (ports.output_levels(Port::B) & bit) == 0;
    };
    const bool left = lit(kLeftPin), right = lit(kRightPin);
    if (left == left_ && right == right_) return;
    left_ = left;
    right_ = right;
    history_.push_back({board_.time().now(), left_, right_});
}

}  // namespace sim
