// The picture the board's window shows, drawn in the panel's 16 grey levels.
//
// The whole window is one grey-level image: the LCD as the panel shows it, scaled, and
// beside it the board's seven-segment digit, its two LEDs and its two push buttons.
// Drawing everything in the panel's levels means a screenshot of the window goes through
// the same PNG writer as a screenshot of the panel, and shows exactly what the window did.
// Nothing here needs SDL: the window uploads the image and asks the layout what a mouse
// position points at.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::front {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// What the board shows at one instant.
struct BoardView {
    std::vector<std::uint8_t> lcd;  // Lcd::kWidth x Lcd::kHeight levels, 0 white .. 15 black
    std::uint8_t segs = 0xFF;       // the seven-segment latch; a 0 bit lights a segment
    bool led_left = false, led_right = false;
    bool button_left = false, button_right = false;  // held down
};

// Where each part sits in a window of the given scale (every length is a multiple of it).
struct WindowLayout {
    explicit WindowLayout(unsigned scale);

    enum class Part { None, Lcd, LeftButton, RightButton };
    // The part under a window position.
    Part part_at(int x, int y) const;
    // The LCD pixel under a window position, when it is on the LCD.
    struct Pixel {
        unsigned x, y;
    };
    std::optional<Pixel> lcd_pixel(int x, int y) const;

    unsigned scale;
    int width, height;
    Rect lcd, digit_box, led_left, led_right, button_left, button_right;
};

// A width x height image of grey levels, row by row from the top left.
struct Canvas {
    Canvas(int width, int height);
    void fill(const Rect& r, std::uint8_t level);
    // A filled disc inside `r` (its inscribed circle).
    void disc(const Rect& r, std::uint8_t level);
    std::uint8_t at(int x, int y) const { return levels[static_cast<std::size_t>(y * width + x)]; }

    int width, height;
    std::vector<std::uint8_t> levels;
};

// The rectangles of the eight segments of a digit drawn in `box`, by latch bit:
// bit 7 top, 6 upper right, 5 lower right, 4 point, 3 bottom, 2 lower left, 1 middle,
// 0 upper left.
struct SegmentRects {
    Rect bit[8];
};
SegmentRects segment_rects(const Rect& box, unsigned scale);

// Grey levels of the drawing (0 white .. 15 black).
namespace shade {
constexpr std::uint8_t kBoard = 11;       // the board around the parts
constexpr std::uint8_t kBezel = 14;       // frame around the LCD
constexpr std::uint8_t kDigitBox = 15;    // the digit's dark window
constexpr std::uint8_t kSegmentOff = 13;  // an unlit segment, faintly visible
constexpr std::uint8_t kSegmentOn = 0;
constexpr std::uint8_t kLedOff = 13;
constexpr std::uint8_t kLedOn = 0;
constexpr std::uint8_t kLedRim = 8;
constexpr std::uint8_t kButtonUp = 4;
constexpr std::uint8_t kButtonDown = 8;
constexpr std::uint8_t kButtonLight = 1;  // lit edge of a raised key
constexpr std::uint8_t kButtonShadow = 12;
constexpr std::uint8_t kArrow = 14;
}  // namespace shade

// Draws the whole window for `view` (whose lcd must hold the panel's 320 x 240 levels).
Canvas draw_window(const WindowLayout& layout, const BoardView& view);

}  // namespace sim::front
