#include "touch_panel.h"

#include <algorithm>
#include <cmath>

#include "../core/board.h"
#include "adc.h"
#include "ports.h"

namespace sim {

namespace {

// lo at the first pixel's near edge, hi at the last pixel's far edge; a pixel reads the
// value at its centre.  Either end may be the larger.
std::uint16_t along(unsigned lo, unsigned hi, unsigned pixel, unsigned pixels) {
    const long span = static_cast<long>(hi) - static_cast<long>(lo);
    const long value = static_cast<long>(lo) +
                       span * (2 * static_cast<long>(pixel) + 1) / (2 * static_cast<long>(pixels));
    return static_cast<std::uint16_t>(std::clamp(value, 0L, static_cast<long>(Adc::kMaxValue)));
}

}  // namespace

TouchPanel::TouchPanel(Board& board) : board_(board) {
    board_.part<Ports>().on_output([this](Port p, std::uint32_t, std::uint32_t) {
        if (p == Port::E) drive_changed();
    });
    board_.part<Adc>().connect(kXInput, [this] { return reading(kMeasureX, x_in_); });
    board_.part<Adc>().connect(kYInput, [this] { return reading(kMeasureY, y_in_); });
    set_settings(settings_);
}

void TouchPanel::set_settings(const TouchPanelSettings& s) {
    settings_ = s;
    noise_state_ = s.seed != 0 ? s.seed : 1;
    retarget();
}

std::uint16_t TouchPanel::raw_x(unsigned x) const {
    return along(settings_.x_left, settings_.x_right, std::min(x, kWidth - 1), kWidth);
}

// Row 0 is the top of the screen.
std::uint16_t TouchPanel::raw_y(unsigned y) const {
    return along(settings_.y_top, settings_.y_bottom, std::min(y, kHeight - 1), kHeight);
}

void TouchPanel::pen_down(unsigned x, unsigned y) {
    pen_down_raw(raw_x(x), raw_y(y));
}

void TouchPanel::pen_down_raw(std::uint16_t vx, std::uint16_t vy) {
    vx_ = vx;
    vy_ = vy;
    if (!down_) ++touches_;
    down_ = true;
    retarget();
    update_pen_detect();
}

void TouchPanel::pen_up() {
    if (!down_) return;
    down_ = false;
    last_release_ = board_.time().now();
    retarget();
    update_pen_detect();
}

void TouchPanel::schedule_touch(Picos at, unsigned x, unsigned y, Picos held) {
    ++scheduled_;
    Timeline& time = board_.time();
    time.schedule_at(at, [this, x, y] { pen_down(x, y); });
    time.schedule_at(at + held, [this] {
        pen_up();
        --scheduled_;
    });
}

// Pins 7..4 of port E as the chip drives them; pins that are not outputs show as 0.
std::uint32_t TouchPanel::drive() const {
    const Ports& ports = board_.part<Ports>();
    if ((ports.output_mask(Port::E) & kDriveMask) != kDriveMask) return 0;
    return ports.output_levels(Port::E) & kDriveMask;
}

void TouchPanel::update_pen_detect() {
    const bool pulled_low = down_ && drive() == kIdle;
    board_.part<Ports>().set_input(Port::G, kPenDetectPin, !pulled_low);
}

// PDATE and PCONE writes come here whether or not they change the drive: only a change
// moves the inputs.
void TouchPanel::drive_changed() {
    update_pen_detect();
    const std::uint32_t d = drive();
    if (d == last_drive_) return;
    last_drive_ = d;
    retarget();
}

void TouchPanel::retarget() {
    const Picos now = board_.time().now();
    const std::uint32_t d = drive();
    auto move = [&](Input& in, bool measured, std::uint16_t value) {
        in.from = level(in, now);
        in.since = now;
        in.target = down_ && measured ? value : 0.0;
    };
    move(x_in_, d == kMeasureX, vx_);
    move(y_in_, d == kMeasureY, vy_);
}

double TouchPanel::level(const Input& in, Picos t) const {
    if (settings_.settle == 0 || t <= in.since) return settings_.settle == 0 ? in.target : in.from;
    const double elapsed =
        static_cast<double>(t - in.since) / static_cast<double>(settings_.settle);
    return in.target + (in.from - in.target) * std::exp(-elapsed);
}

std::optional<std::uint16_t> TouchPanel::reading(std::uint32_t pattern, const Input& in) {
    if (!down_ || drive() != pattern) return std::nullopt;
    const long settled = std::lround(level(in, board_.time().now()));
    const long noisy = settled + noise();
    return static_cast<std::uint16_t>(std::clamp(noisy, 0L, static_cast<long>(Adc::kMaxValue)));
}

// -noise .. +noise, from a seeded xorshift sequence.
int TouchPanel::noise() {
    if (settings_.noise == 0) return 0;
    std::uint32_t x = noise_state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state_ = x;
    const unsigned range = 2 * settings_.noise + 1;
    return static_cast<int>(x % range) - static_cast<int>(settings_.noise);
}

}  // namespace sim
