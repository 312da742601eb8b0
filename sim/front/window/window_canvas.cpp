/*
 * Paints the board's window as an array of grey levels and maps window pixels back to parts of the
 * board. Rectangles fixed at scale 1 are multiplied up once in WindowLayout, and both draw_window
 * and the hit tests work from the results, so picture and mouse agree. Drawing goes from back to
 * front on one Canvas, each part painted over what lies beneath it.
 */
#include "front/window/window_canvas.h"

#include <algorithm>
#include <cstdlib>

#include "devices/lcd.h"

namespace sim::front {

namespace {

// The layout in units of one pixel at scale 1.  The LCD sits in a bezel at the top left;
// the digit, the LEDs and the buttons stand in a column to its right.
constexpr int kMargin = 8;
constexpr int kBezel = 2;
constexpr int kLcdX = kMargin + kBezel;
constexpr int kLcdY = kMargin + kBezel;
// 10 units up to the LCD, its width, then 2 of bezel and 8 of margin: the column starts 20 units
// beyond the LCD's width.
constexpr int kColumnX = kLcdX + static_cast<int>(Lcd::kWidth) + kBezel + kMargin;
constexpr int kColumnWidth = 64;
constexpr int kWidth = kColumnX + kColumnWidth + kMargin;
constexpr int kHeight = kLcdY + static_cast<int>(Lcd::kHeight) + kBezel + kMargin;

constexpr Rect kDigitBox{kColumnX, kLcdY, kColumnWidth, 84};
// LEDs and buttons share centres, 16 and 48 units into the column, so each LED stands above its
// button.
constexpr Rect kLedLeft{kColumnX + 8, 110, 16, 16};
constexpr Rect kLedRight{kColumnX + 40, 110, 16, 16};
constexpr Rect kButtonLeft{kColumnX + 2, 140, 28, 28};
constexpr Rect kButtonRight{kColumnX + 34, 140, 28, 28};
static_assert(kButtonRight.x + kButtonRight.w <= kColumnX + kColumnWidth);
// The buttons end at 168 units, so this stops the build for an LCD of fewer than 156 rows.
static_assert(kButtonLeft.y + kButtonLeft.h <= kHeight - kMargin);

// The digit inside its box: 30 x 58 units, segments 6 units thick, the point to its right.
constexpr int kDigitInsetX = 14, kDigitInsetY = 12;
constexpr int kDigitW = 30, kDigitH = 58, kStroke = 6, kPointGap = 4;
static_assert(kDigitInsetX + kDigitW + kPointGap + kStroke <= kDigitBox.w);
static_assert(kDigitInsetY + kDigitH <= kDigitBox.h);

constexpr int kKeyEdge = 2;  // the lit and shaded rims of a key

Rect scaled(const Rect& r, unsigned scale) {
    const int s = static_cast<int>(scale);
    return Rect{r.x * s, r.y * s, r.w * s, r.h * s};
}

// `lcd` must hold kWidth * kHeight levels, row by row, one per byte. Dividing by the scale repeats
// each LCD pixel as a square: at scale 2, rows 4 and 5 both read LCD row 2.
void draw_lcd(Canvas& c, const WindowLayout& layout, const std::vector<std::uint8_t>& lcd) {
    const int s = static_cast<int>(layout.scale);
    for (int y = 0; y < layout.lcd.h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y / s) * Lcd::kWidth;
        std::uint8_t* out =
            &c.levels[static_cast<std::size_t>((layout.lcd.y + y) * c.width + layout.lcd.x)];
        for (int x = 0; x < layout.lcd.w; ++x)
            out[x] = lcd[row + static_cast<std::size_t>(x / s)] & 0xF;
    }
}

void draw_digit(Canvas& c, const WindowLayout& layout, std::uint8_t latch) {
    c.fill(layout.digit_box, shade::kDigitBox);
    const SegmentRects segs = segment_rects(layout.digit_box, layout.scale);
    // A clear bit lights its segment. 0x9F clears bits 6 and 5, the two on the right, and shows a
    // 1.
    for (unsigned bit = 0; bit < 8; ++bit)
        c.fill(segs.bit[bit], (latch >> bit) & 1 ? shade::kSegmentOff : shade::kSegmentOn);
}

void draw_led(Canvas& c, const Rect& r, bool lit, unsigned scale) {
    const int rim = static_cast<int>(scale) * 2;
    c.disc(r, shade::kLedRim);
    c.disc(Rect{r.x + rim, r.y + rim, r.w - 2 * rim, r.h - 2 * rim},
           lit ? shade::kLedOn : shade::kLedOff);
}

// A triangle pointing left (or right) in the middle of `r`.
void draw_arrow(Canvas& c, const Rect& r, bool left) {
    const int half = r.h / 4;
    const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (int dy = -half; dy <= half; ++dy) {
        const int len = half - std::abs(dy);  // widest in the middle row
        // On a 24-pixel face half is 6: the middle row runs from cx - 3 to cx + 3 and the
        // outermost rows are one pixel. For a left arrow x0 moves right as the rows shorten, which
        // keeps the right edge straight.
        const int x0 = left ? cx - half / 2 + (half - len) : cx - half / 2;
        c.fill(Rect{x0, cy + dy, len + 1, 1}, shade::kArrow);
    }
}

// A raised key, or a pressed one (its rims swap and its face darkens).
void draw_button(Canvas& c, const Rect& r, bool pressed, bool left, unsigned scale) {
    const int e = kKeyEdge * static_cast<int>(scale);
    // This fill stays visible only as the right and bottom rims, the next one only as the top and
    // left rims.
    c.fill(r, pressed ? shade::kButtonLight : shade::kButtonShadow);
    c.fill(Rect{r.x, r.y, r.w - e, r.h - e}, pressed ? shade::kButtonShadow : shade::kButtonLight);
    const Rect face{r.x + e, r.y + e, r.w - 2 * e, r.h - 2 * e};
    c.fill(face, pressed ? shade::kButtonDown : shade::kButtonUp);
    draw_arrow(c, face, left);
}

}  // namespace

WindowLayout::WindowLayout(unsigned s)
    : scale(s),
      width(kWidth * static_cast<int>(s)),
      height(kHeight * static_cast<int>(s)),
      lcd(scaled(Rect{kLcdX, kLcdY, static_cast<int>(Lcd::kWidth), static_cast<int>(Lcd::kHeight)},
                 s)),
      digit_box(scaled(kDigitBox, s)),
      led_left(scaled(kLedLeft, s)),
      led_right(scaled(kLedRight, s)),
      button_left(scaled(kButtonLeft, s)),
      button_right(scaled(kButtonRight, s)) {}

// The three rectangles don't overlap, so the order of the tests is free. Bezel, digit and LEDs
// count as None.
WindowLayout::Part WindowLayout::part_at(int x, int y) const {
    if (lcd.contains(x, y)) return Part::Lcd;
    if (button_left.contains(x, y)) return Part::LeftButton;
    if (button_right.contains(x, y)) return Part::RightButton;
    return Part::None;
}

std::optional<WindowLayout::Pixel> WindowLayout::lcd_pixel(int x, int y) const {
    // Must precede the division, which rounds toward zero: at scale 3 a point one pixel left of
    // the LCD would otherwise land in column 0. Inside, x = 37 gives (37 - 30) / 3 = column 2.
    if (!lcd.contains(x, y)) return std::nullopt;
    const int s = static_cast<int>(scale);
    return Pixel{static_cast<unsigned>((x - lcd.x) / s), static_cast<unsigned>((y - lcd.y) / s)};
}

SegmentRects segment_rects(const Rect& box, unsigned scale) {
    const int s = static_cast<int>(scale);
    const int ox = box.x + kDigitInsetX * s, oy = box.y + kDigitInsetY * s;
    const int w = kDigitW * s, h = kDigitH * s, t = kStroke * s;
    const int bar = w - 2 * t;         // length of a horizontal segment
    // Three bars and two posts fill the height exactly: at scale 1, 3 * 6 + 2 * 20 = 58. Both
    // halvings here come out whole at every scale.
    const int post = (h - 3 * t) / 2;  // length of a vertical segment
    const int mid = oy + (h - t) / 2;  // top of the middle segment
    SegmentRects r;
    // The index is the latch bit that draw_digit tests. Bars and posts start one thickness in from
    // the corners, so no two segments overlap.
    r.bit[7] = {ox + t, oy, bar, t};                        // top
    r.bit[6] = {ox + w - t, oy + t, t, post};               // upper right
    r.bit[5] = {ox + w - t, mid + t, t, post};              // lower right
    r.bit[4] = {ox + w + kPointGap * s, oy + h - t, t, t};  // point
    r.bit[3] = {ox + t, oy + h - t, bar, t};                // bottom
    r.bit[2] = {ox, mid + t, t, post};                      // lower left
    r.bit[1] = {ox + t, mid, bar, t};                       // middle
    r.bit[0] = {ox, oy + t, t, post};                       // upper left
    return r;
}

Canvas::Canvas(int w, int h)
    : width(w), height(h), levels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

// Clips to the canvas: x = -3 with w = 10 fills columns 0 to 6.
void Canvas::fill(const Rect& r, std::uint8_t level) {
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, height);
    for (int y = y0; y < y1; ++y)
        std::fill_n(&levels[static_cast<std::size_t>(y * width + x0)], std::max(x1 - x0, 0), level);
}

void Canvas::disc(const Rect& r, std::uint8_t level) {
    // Pixel centres within the circle inscribed in `r`; doubled coordinates keep it exact.
    const int d = std::min(r.w, r.h);
    const int cx2 = 2 * r.x + r.w, cy2 = 2 * r.y + r.h;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            // A pixel's centre is 2x + 1 in doubled units, where the radius equals d. In a
            // 16-pixel box at 0 the corner pixel gives 225 + 225 = 450, above 256, and is left
            // out; column 0 of row 7 gives 226 and is drawn.
            const int dx = 2 * x + 1 - cx2, dy = 2 * y + 1 - cy2;
            if (dx * dx + dy * dy <= d * d && x >= 0 && y >= 0 && x < width && y < height)
                levels[static_cast<std::size_t>(y * width + x)] = level;
        }
}

Canvas draw_window(const WindowLayout& layout, const BoardView& view) {
    Canvas c(layout.width, layout.height);
    c.fill(Rect{0, 0, c.width, c.height}, shade::kBoard);
    const int bezel = kBezel * static_cast<int>(layout.scale);
    // Reaches past the LCD on every side; draw_lcd then covers the inside and leaves the frame.
    c.fill(Rect{layout.lcd.x - bezel, layout.lcd.y - bezel, layout.lcd.w + 2 * bezel,
                layout.lcd.h + 2 * bezel},
           shade::kBezel);
    draw_lcd(c, layout, view.lcd);
    draw_digit(c, layout, view.segs);
    draw_led(c, layout.led_left, view.led_left, layout.scale);
    draw_led(c, layout.led_right, view.led_right, layout.scale);
    draw_button(c, layout.button_left, view.button_left, true, layout.scale);
    draw_button(c, layout.button_right, view.button_right, false, layout.scale);
    return c;
}

}  // namespace sim::front
