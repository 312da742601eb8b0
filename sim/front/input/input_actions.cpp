#include "front/input/input_actions.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/board.h"
#include "core/symbols.h"
#include "devices/adc.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"

namespace sim::front::input {

namespace {

// The firmware's calibration, if it has one: raw X at the left and right edges, raw Y at the
// bottom and top.
struct Calibration {
    std::uint16_t xmin, xmax, ymin, ymax;
};

std::optional<Calibration> firmware_calibration(Board& board) {
    const char* const names[] = {"(anonymous namespace)::Vxmin", "(anonymous namespace)::Vxmax",
                                 "(anonymous namespace)::Vymin", "(anonymous namespace)::Vymax"};
    std::array<std::uint16_t, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Symbol* s = board.symbols().find(names[i]);
        if (s == nullptr || !board.bus().read_ram(s->address, &v[i], sizeof v[i]))
            return std::nullopt;
    }
    if (v[1] <= v[0] || v[3] <= v[2]) return std::nullopt;  // none yet, or one that maps to edges
    return Calibration{v[0], v[1], v[2], v[3]};
}

// Raw values from `low` to `high` (inclusive) that the firmware's conversion
// (raw - min) * pixels / (max - min), clamped to 0 .. pixels - 1 outside [min, max), turns
// into `q`.  The first and last pixels also take what the clamps send them.
struct RawRange {
    long low, high;
};

RawRange raws_of(unsigned q, long min, long max, long pixels) {
    const long span = max - min;
    auto first = [&](long p) { return min + (p * span + pixels - 1) / pixels; };  // ceil
    RawRange r{first(q), first(q + 1) - 1};
    if (q == 0) r.low = 0;
    if (q + 1 == static_cast<unsigned>(pixels)) r.high = Adc::kMaxValue;
    return r;
}

// The middle of the raws for `q` that the panel can produce (between its edges `edge_a` and
// `edge_b`); the nearest it can produce if none.
std::uint16_t middle(RawRange r, unsigned edge_a, unsigned edge_b) {
    const long lo = std::min(edge_a, edge_b), hi = std::max(edge_a, edge_b);
    const long a = std::max(r.low, lo), b = std::min(r.high, hi);
    const long v = a <= b ? (a + b) / 2 : std::clamp((r.low + r.high) / 2, lo, hi);
    return static_cast<std::uint16_t>(v);
}

}  // namespace

RawPoint aim(Board& board, unsigned x, unsigned y) {
    TouchPanel& panel = board.part<TouchPanel>();
    x = std::min(x, TouchPanel::kWidth - 1);
    y = std::min(y, TouchPanel::kHeight - 1);
    const std::optional<Calibration> cal = firmware_calibration(board);
    if (!cal) return {panel.raw_x(x), panel.raw_y(y)};
    const TouchPanelSettings& s = panel.settings();
    // X grows to the right; Y grows upwards, so row y is the quotient 239 - y.
    const RawRange rx = raws_of(x, cal->xmin, cal->xmax, TouchPanel::kWidth);
    const RawRange ry =
        raws_of(TouchPanel::kHeight - 1 - y, cal->ymin, cal->ymax, TouchPanel::kHeight);
    return {middle(rx, s.x_left, s.x_right), middle(ry, s.y_bottom, s.y_top)};
}

void use_ideal_inputs(Board& board) {
    board.part<Buttons>().set_settings(ButtonSettings::ideal());
    TouchPanelSettings panel = board.part<TouchPanel>().settings();
    const TouchPanelSettings ideal = TouchPanelSettings::ideal();
    panel.noise = ideal.noise;
    panel.settle = ideal.settle;
    board.part<TouchPanel>().set_settings(panel);
}

void pen_at(Board& board, unsigned x, unsigned y) {
    const RawPoint r = aim(board, x, y);
    board.part<TouchPanel>().pen_down_raw(r.vx, r.vy);
}

void pen_up(Board& board) {
    board.part<TouchPanel>().pen_up();
}

void hold(Board& board, Button b) {
    board.part<Buttons>().press(b);
}

void release(Board& board, Button b) {
    board.part<Buttons>().release(b);
}

}  // namespace sim::front::input
