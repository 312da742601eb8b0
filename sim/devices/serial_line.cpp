#include "serial_line.h"

#include <algorithm>

namespace sim {

void SerialLine::clear() {
    edges_.clear();
    known_ = cursor_ = 0;
}

void SerialLine::level(Picos at, bool high) {
    const bool before = edges_.empty() ? true : edges_.back().second;
    if (high != before) edges_.emplace_back(at, high);
}

bool SerialLine::level_at(Picos t) const {
    // The last edge at or before t decides; before the first one the line is idle.
    auto it =
        std::upper_bound(edges_.begin(), edges_.end(), t,
                         [](Picos v, const std::pair<Picos, bool>& e) { return v < e.first; });
    return it == edges_.begin() ? true : std::prev(it)->second;
}

void SerialLine::send(Picos start, std::uint8_t byte, const SerialFormat& f) {
    start = std::max(start, known_);
    Picos t = start;
    auto put = [&](bool high) {
        level(t, high);
        t += f.bit;
    };
    put(false);
    unsigned ones = 0;
    for (unsigned i = 0; i < f.data_bits; ++i) {
        const bool bit = (byte >> i) & 1;
        ones += bit;
        put(bit);
    }
    if (f.parity) put(((ones & 1) != 0) != f.odd);
    for (unsigned i = 0; i < f.stop_bits; ++i) put(true);
    known_ = t;
    decode();
}

void SerialLine::idle_until(Picos t) {
    if (t <= known_) return;
    level(known_, true);
    known_ = t;
    decode();
}

Picos SerialLine::needed_until() const {
    for (const auto& [at, high] : edges_) {
        if (at >= cursor_ && !high) return at + rx_.bit / 2 + rx_.bit * (1 + rx_.data_bits);
    }
    return 0;
}

void SerialLine::decode() {
    for (;;) {
        auto edge = std::find_if(edges_.begin(), edges_.end(),
                                 [this](const auto& e) { return e.first >= cursor_ && !e.second; });
        if (edge == edges_.end()) break;
        const Picos t0 = edge->first;
        const Picos mid = rx_.bit / 2;
        // The stop bit's middle (the receiver ignores a parity bit of the sender).
        const Picos stop_at = t0 + mid + rx_.bit * (1 + rx_.data_bits + (rx_.parity ? 1 : 0));
        if (stop_at > known_) break;
        if (level_at(t0 + mid)) {  // not a start bit after all
            cursor_ = t0 + mid;
            continue;
        }
        std::uint8_t byte = 0;
        for (unsigned i = 0; i < rx_.data_bits; ++i)
            if (level_at(t0 + mid + rx_.bit * (1 + i)))
                byte = static_cast<std::uint8_t>(byte | (1u << i));
        const bool framing_error = !level_at(stop_at);
        cursor_ = stop_at;
        sink_(byte, framing_error);
    }
    // Edges before the cursor are done with; the last of them still gives the level there.
    while (edges_.size() > 1 && edges_[1].first <= cursor_) edges_.pop_front();
}

}  // namespace sim
