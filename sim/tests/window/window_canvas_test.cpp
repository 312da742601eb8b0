// The window's picture and layout, without a display: the LCD scaled pixel for pixel, the
// seven-segment digit lit from the latch bits, LEDs and buttons in their two states, and
// the mapping of mouse positions to LCD pixels and buttons.
#include "front/window/window_canvas.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "devices/lcd.h"

namespace {

using sim::Lcd;
using sim::front::BoardView;
using sim::front::Canvas;
using sim::front::draw_window;
using sim::front::Rect;
using sim::front::WindowLayout;
namespace shade = sim::front::shade;

constexpr unsigned kScales[] = {1, 2, 3};

// The division rounds down, so a width of 5 samples column 2 of the rectangle.
std::uint8_t centre(const Canvas& c, const Rect& r) {
    return c.at(r.x + r.w / 2, r.y + r.h / 2);
}

// A panel picture in which neighbouring pixels differ: level (3x + 5y) mod 16.
BoardView patterned_view() {
    // A step right changes the level by 3 and a step down by 5, modulo 16, so a picture shifted by
    // one row or column cannot match. Pixel (5, 1) has level 20 mod 16 = 4, its right neighbour 7.
    BoardView v;
    v.lcd.resize(Lcd::kWidth * Lcd::kHeight);
    for (unsigned y = 0; y < Lcd::kHeight; ++y)
        for (unsigned x = 0; x < Lcd::kWidth; ++x)
            v.lcd[y * Lcd::kWidth + x] = (3 * x + 5 * y) % 16;
    return v;
}

TEST(WindowCanvas, LcdIsScaledPixelForPixelWithThePanelLevels) {
    const BoardView view = patterned_view();
    for (unsigned s : kScales) {
        SCOPED_TRACE("scale " + std::to_string(s));
        const WindowLayout layout(s);
        const Canvas c = draw_window(layout, view);
        ASSERT_EQ(layout.lcd.w, static_cast<int>(Lcd::kWidth * s));
        ASSERT_EQ(layout.lcd.h, static_cast<int>(Lcd::kHeight * s));
        // Wrong pixels are counted and checked once, because at scale 3 the panel covers 960 by
        // 720 window pixels and a check on each could flood the log.
        unsigned wrong = 0;
        for (int y = 0; y < layout.lcd.h; ++y)
            for (int x = 0; x < layout.lcd.w; ++x) {
                // Dividing by the scale maps a block of s by s window pixels to one panel pixel:
                // at scale 3, columns 0 to 2 give pixel 0 and column 3 gives pixel 1.
                const unsigned px = static_cast<unsigned>(x) / s, py = static_cast<unsigned>(y) / s;
                if (c.at(layout.lcd.x + x, layout.lcd.y + y) != view.lcd[py * Lcd::kWidth + px])
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
        // The frame around it is not panel content.
        EXPECT_EQ(c.at(layout.lcd.x - 1, layout.lcd.y - 1), shade::kBezel);
        EXPECT_EQ(c.at(layout.lcd.x + layout.lcd.w, layout.lcd.y + layout.lcd.h), shade::kBezel);
    }
}

TEST(WindowCanvas, MousePositionsMapToLcdPixelsAndButtons) {
    using Part = WindowLayout::Part;
    for (unsigned s : kScales) {
        SCOPED_TRACE("scale " + std::to_string(s));
        const WindowLayout l(s);
        // The scale as a signed number, to match the layout's int coordinates.
        const int n = static_cast<int>(s);
        struct Case {
            int x, y;
            Part part;
            bool on_lcd;
            unsigned px, py;
        };
        // The cases sit on both sides of each edge, as a rectangle includes x but not x + w. At
        // scale 3 the middle case is 481 columns in, and 481 / 3 gives pixel 160. The expected
        // pixel is ignored where on_lcd is false.
        const Case cases[] = {
            {l.lcd.x, l.lcd.y, Part::Lcd, true, 0, 0},
            {l.lcd.x + n - 1, l.lcd.y + n - 1, Part::Lcd, true, 0, 0},  // still the first pixel
            {l.lcd.x + n, l.lcd.y, Part::Lcd, true, 1, 0},
            {l.lcd.x + l.lcd.w - 1, l.lcd.y + l.lcd.h - 1, Part::Lcd, true, 319, 239},
            {l.lcd.x + 160 * n + n / 2, l.lcd.y + 120 * n, Part::Lcd, true, 160, 120},
            {l.lcd.x - 1, l.lcd.y, Part::None, false, 0, 0},
            {l.lcd.x + l.lcd.w, l.lcd.y, Part::None, false, 0, 0},
            {l.lcd.x, l.lcd.y + l.lcd.h, Part::None, false, 0, 0},
            {l.button_left.x, l.button_left.y, Part::LeftButton, false, 0, 0},
            {l.button_left.x + l.button_left.w - 1, l.button_left.y + l.button_left.h - 1,
             Part::LeftButton, false, 0, 0},
            {l.button_right.x + l.button_right.w / 2, l.button_right.y + 1, Part::RightButton,
             false, 0, 0},
            {l.button_left.x + l.button_left.w, l.button_left.y, Part::None, false, 0,
             0},  // the gap
            {l.led_left.x + l.led_left.w / 2, l.led_left.y + l.led_left.h / 2, Part::None, false, 0,
             0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("at " + std::to_string(c.x) + "," + std::to_string(c.y));
            EXPECT_EQ(l.part_at(c.x, c.y), c.part);
            const auto pixel = l.lcd_pixel(c.x, c.y);
            // This stops the test on a mismatch; when both sides agree there is no pixel, the
            // coordinates are skipped.
            ASSERT_EQ(pixel.has_value(), c.on_lcd);
            if (pixel) {
                EXPECT_EQ(pixel->x, c.px);
                EXPECT_EQ(pixel->y, c.py);
            }
        }
        // Everything lies inside the window.
        for (const Rect& r :
             {l.lcd, l.digit_box, l.led_left, l.led_right, l.button_left, l.button_right}) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            // The far edge is exclusive, so a rectangle may end exactly at the window's width: its
            // last column is then width - 1.
            EXPECT_LE(r.x + r.w, l.width);
            EXPECT_LE(r.y + r.h, l.height);
        }
    }
}

// The segments that show lit, by name, read back from the picture.
std::set<std::string> lit_segments(std::uint8_t latch, unsigned scale) {
    const WindowLayout layout(scale);
    // The patterned panel stays the same for each latch value; only the segment bits vary.
    BoardView view = patterned_view();
    view.segs = latch;
    const Canvas c = draw_window(layout, view);
    const auto rects = sim::front::segment_rects(layout.digit_box, scale);
    // The index is the latch bit, so bit 0 is the upper left segment and bit 7 the top one.
    // Reordering these names would change what the cases below expect.
    const char* names[8] = {"upper left", "middle",      "lower left",  "bottom",
                            "point",      "lower right", "upper right", "top"};
    std::set<std::string> lit;
    for (unsigned bit = 0; bit < 8; ++bit) {
        // One sample at the centre stands for the whole segment. It must be exactly the on or the
        // off shade, so a segment that was not drawn, or was painted over there, fails here
        // instead of passing as dark.
        const std::uint8_t level = centre(c, rects.bit[bit]);
        EXPECT_TRUE(level == shade::kSegmentOn || level == shade::kSegmentOff) << names[bit];
        if (level == shade::kSegmentOn) lit.insert(names[bit]);
    }
    return lit;
}

// A segment lights where its latch bit is 0. For 0x9F, binary 1001 1111, bits 5 and 6 are clear,
// which lights the lower right and upper right segments.
TEST(WindowCanvas, SevenSegmentsLightForTheirZeroBits) {
    using S = std::set<std::string>;
    struct Case {
        std::uint8_t latch;
        S lit;
    };
    // The first two rows are all dark and all lit. The digits check combinations, and the last
    // four rows clear a single bit each, so two swapped segments would show by name.
    const Case cases[] = {
        {0xFF, {}},
        {0x00,
         {"top", "upper right", "lower right", "point", "bottom", "lower left", "middle",
          "upper left"}},
        {0x9F, {"upper right", "lower right"}},  // the latch's "1"
        {0x12, {"top", "upper right", "lower right", "bottom", "lower left", "upper left"}},  // "0"
        {0x31, {"top", "upper right", "middle", "lower left", "bottom"}},                     // "2"
        {0x1F, {"top", "upper right", "lower right"}},                                        // "7"
        {0xEF, {"point"}},
        {0x7F, {"top"}},
        {0xFE, {"upper left"}},
        {0xFD, {"middle"}},
    };
    for (unsigned s : {1u, 2u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("latch " + std::to_string(c.latch) + " scale " + std::to_string(s));
            EXPECT_EQ(lit_segments(c.latch, s), c.lit);
        }
    }
}

TEST(WindowCanvas, SegmentsDoNotOverlapAndStayInTheirBox) {
    const WindowLayout layout(2);
    const auto rects = sim::front::segment_rects(layout.digit_box, 2);
    // Comparing each segment only with the later ones covers the 28 pairs once.
    for (unsigned a = 0; a < 8; ++a) {
        const Rect& r = rects.bit[a];
        // The far corner is one less than x + w and y + h, the last pixel inside. With both
        // opposite corners in the box, the whole upright rectangle is.
        EXPECT_TRUE(layout.digit_box.contains(r.x, r.y) &&
                    layout.digit_box.contains(r.x + r.w - 1, r.y + r.h - 1))
            << a;
        for (unsigned b = a + 1; b < 8; ++b) {
            const Rect& q = rects.bit[b];
            // Two rectangles are apart when one ends at or before the other's start on either
            // axis. Touching edges are allowed: one covering columns 2 to 4 has x + w = 5, and its
            // neighbour may start at 5.
            const bool apart =
                r.x + r.w <= q.x || q.x + q.w <= r.x || r.y + r.h <= q.y || q.y + q.h <= r.y;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }
}

TEST(WindowCanvas, LedsAndButtonsShowTheirState) {
    const WindowLayout layout(2);
    BoardView view = patterned_view();
    // This picture is drawn before any state is set, so it also checks that a fresh view has its
    // LED dark and its button up.
    const Canvas off = draw_window(layout, view);
    // The LED is set on the left and the button on the right, so a drawing that mixed up the sides
    // would fail the checks on the opposite ones.
    view.led_left = true;
    view.button_right = true;
    const Canvas on = draw_window(layout, view);

    EXPECT_EQ(centre(off, layout.led_left), shade::kLedOff);
    EXPECT_EQ(centre(on, layout.led_left), shade::kLedOn);
    EXPECT_EQ(centre(on, layout.led_right), shade::kLedOff);  // the other LED stays dark
    // The LED is round: the corner of its square is board, not LED.
    EXPECT_EQ(on.at(layout.led_left.x, layout.led_left.y), shade::kBoard);

    // The key face shows the press; the middle of the face carries the arrow, so look beside it.
    auto face = [&](const Canvas& c, const Rect& r) { return c.at(r.x + r.w / 4, r.y + r.h / 4); };
    EXPECT_EQ(face(off, layout.button_right), shade::kButtonUp);
    EXPECT_EQ(face(on, layout.button_right), shade::kButtonDown);
    EXPECT_EQ(face(on, layout.button_left), shade::kButtonUp);
    // The centre shows the arrow's shade, which is why the state of the key is sampled a quarter
    // of the way in.
    EXPECT_EQ(centre(on, layout.button_left), shade::kArrow);
}

TEST(WindowCanvas, ArrowsPointTheirWay) {
    // The left key's arrow is wider to its right (its base), the right key's to its left.
    const WindowLayout layout(2);
    const Canvas c = draw_window(layout, patterned_view());
    // Counts the arrow-coloured pixels in one column of the key, which is the arrow's height
    // there. The comparison adds 1 for a match and 0 otherwise.
    auto arrow_height_at = [&](const Rect& r, int x) {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; ++y) n += c.at(x, y) == shade::kArrow;
        return n;
    };
    const Rect& l = layout.button_left;
    const Rect& r = layout.button_right;
    // The offset grows with the key: a key 64 pixels wide would be sampled 4 columns either side
    // of its middle. The left key's width serves for both keys.
    const int q = l.w / 16;  // inside the arrow, either side of its middle
    // The comparisons are strict, so a symmetric shape or a missing arrow, with equal heights on
    // both sides, fails as well as one pointing the wrong way.
    EXPECT_LT(arrow_height_at(l, l.x + l.w / 2 - q), arrow_height_at(l, l.x + l.w / 2 + q));
    EXPECT_GT(arrow_height_at(r, r.x + r.w / 2 - q), arrow_height_at(r, r.x + r.w / 2 + q));
}

}  // namespace
