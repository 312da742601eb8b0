// Text of the firmware's LCD driver on the virtual board: the font in the image, characters
// and strings at normal and double size, numbers, and text running off the screen.
#include <cstdio>
#include <cstdlib>

#include "lcd_fixture.h"

namespace {

using namespace lcdtest;

class LcdTextTest : public FirmwareLcd {
  protected:
    // Fills the screen black, so that every white pixel a call leaves was painted by it.
    void blacken() { call("lcd_draw_hline", {I(0), I(319), I(0), I(BLACK), I(240)}); }
    // The model counterpart of blacken(), on which the expected glyphs are then drawn.
    static Screen black_screen() {
        Screen s;
        s.fill(0, 0, W - 1, H - 1, BLACK);
        return s;
    }
};

// Turns a string of hex bytes into numbers. %n stores how many characters were used, including a
// leading blank, and does not count towards the result of sscanf, so 1 means a value was read. The
// loop ends when the text runs out.
std::vector<std::uint8_t> bytes_of(const char* hex) {
    std::vector<std::uint8_t> out;
    unsigned v;
    int n;
    while (std::sscanf(hex, "%x%n", &v, &n) == 1) {
        out.push_back(static_cast<std::uint8_t>(v));
        hex += n;
    }
    return out;
}

TEST_F(LcdTextTest, FontInTheImageHasTheSharedMetrics) {
    struct Telling {
        unsigned code;
        const char* bytes;
    };
    // Whole glyphs pinned byte for byte, one byte per row from the top, with the highest bit as
    // the leftmost column. Codes 209 and 241 share the same drawing.
    const Telling telling[] = {
        {65, "00 00 00 10 38 6c c6 c6 fe c6 c6 c6 00 00 00 00"},
        {48, "00 00 00 7c c6 ce de f6 e6 c6 c6 7c 00 00 00 00"},
        {103, "00 00 00 00 00 00 76 cc cc cc 7c 0c cc 78 00 00"},
        {241, "00 00 76 dc 00 00 dc 66 66 66 66 66 00 00 00 00"},
        {209, "00 00 76 dc 00 00 dc 66 66 66 66 66 00 00 00 00"},
    };
    for (const Telling& t : telling) {
        std::vector<std::uint8_t> glyph(font().begin() + t.code * 16,
                                        font().begin() + t.code * 16 + 16);
        EXPECT_EQ(glyph, bytes_of(t.bytes)) << "glyph " << t.code;
    }
    for (unsigned code = 0; code < 256; code++) {
        // The codes expected to have ink: printable ASCII without the space, and the two n tildes.
        // The rest must be blank, because strings draw a cell for them too.
        bool drawn = (code >= 33 && code <= 126) || code == 209 || code == 241;
        // Starting top at 16, one past the last row, marks a glyph in which no ink was found.
        unsigned top = 16, bottom = 0;
        for (unsigned row = 0; row < 16; row++) {
            std::uint8_t bits = glyph_row(static_cast<std::uint8_t>(code), row);
            if (bits) {
                top = std::min(top, row);
                bottom = row;
            }
            // Bit 0 is the rightmost column; leaving it empty keeps neighbouring letters apart.
            // The percent sign is exempt.
            if (code != '%') {
                EXPECT_EQ(bits & 1, 0) << "glyph " << code << " column 7, row " << row;
            }
        }
        EXPECT_EQ(top < 16, drawn) << "glyph " << code << (drawn ? " is blank" : " must be blank");
        if (!drawn) continue;
        // The general limit is looser than the one for capitals because accents and similar marks
        // rise higher: the tilde of glyph 241 starts at row 2, while A starts at row 3.
        EXPECT_GE(top, 1u) << "glyph " << code << ": row 0 is blank";
        EXPECT_LE(bottom, 13u) << "glyph " << code << ": rows 14 and 15 are blank";
        const bool capital_or_digit = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
        if (capital_or_digit) {
            EXPECT_EQ(top, 3u) << "glyph " << code;
            EXPECT_EQ(bottom, 11u) << "glyph " << code << " ends on the baseline";
        }
        if (code >= 'a' && code <= 'z') {
            const bool descender =
                std::string("gjpqy").find(static_cast<char>(code)) != std::string::npos;
            EXPECT_EQ(bottom, descender ? 13u : 11u) << "glyph " << code;
            const bool tall =
                std::string("bdfhklt").find(static_cast<char>(code)) != std::string::npos;
            if (tall) {
                EXPECT_EQ(top, 3u) << "glyph " << code << " ascender";
            }
            // The body of every lower-case letter starts at row 6.
            EXPECT_NE(glyph_row(static_cast<std::uint8_t>(code), 6), 0) << "glyph " << code;
        }
    }
}

// The font and icon tables are generated from drawings; a drawing edited without rerunning
// the generator (or a table edited by hand) leaves the image showing something else.
TEST(BitmapSourcesTest, TablesMatchTheirDrawings) {
    // The drawings are compared by a Python tool and not through the board, so this is a plain
    // test that needs no firmware. A machine without Python skips it instead of reporting a
    // mismatch.
    if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string command =
        "python3 " + std::string(SOURCE_DIR) + "/tools/gen-bitmaps --check 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(LcdTextTest, CharacterPaintsItsWholeCell) {
    blacken();
    call("lcd_putchar", {I(40), I(20), I(BLACK), I('A')});
    Screen want = black_screen();
    draw_glyph(want, 40, 20, BLACK, 'A', 1);
    EXPECT_EQ(first_difference(screen(), want), "");
    // Rows 0-2 and 12-15 of the cell are white; the letter's top pixel is column 3 of row 3.
    EXPECT_EQ(call("lcd_getpixel", {I(40), I(20)}), 0u);
    // Row 3 of the A is 0x10, a single bit at column 3, which lands on (43, 23). The two checks
    // after it stand on either side of the cell's right edge at column 47.
    EXPECT_EQ(call("lcd_getpixel", {I(43), I(23)}), 15u);
    EXPECT_EQ(call("lcd_getpixel", {I(47), I(35)}), 0u);
    EXPECT_EQ(call("lcd_getpixel", {I(48), I(35)}), 15u) << "the next cell is untouched";

    blacken();
    // Level 9 differs from both the black background and the white cell, so the ink cannot be
    // confused with either.
    call("lcd_putchar_x2", {I(0), I(0), I(9), I('A')});
    want = black_screen();
    draw_glyph(want, 0, 0, 9, 'A', 2);
    EXPECT_EQ(first_difference(screen(), want), "");
    // The same top pixel (3, 3) doubled covers columns 6 and 7 of rows 6 and 7. The columns on
    // both sides, 5 and 8, must stay white.
    for (unsigned x : {6u, 7u})
        for (unsigned y : {6u, 7u})
            EXPECT_EQ(call("lcd_getpixel", {I(x), I(y)}), 9u) << x << "," << y;
    EXPECT_EQ(call("lcd_getpixel", {I(5), I(6)}), 0u);
    EXPECT_EQ(call("lcd_getpixel", {I(8), I(6)}), 0u);
}

TEST_F(LcdTextTest, StringsDrawEveryCharacterAsItsGlyph) {
    struct Case {
        const char* what;
        std::string text;
        unsigned x, y, scale;
    };
    // Control characters do not move the text: a line feed or a tab takes one blank cell and the
    // next letter follows on the same row. Codes above 127 would index in front of the font if
    // taken as signed: 200 would become -56.
    const Case cases[] = {
        {"plain text", "Hola 09:05", 10, 30, 1},
        {"line feed is a white cell", "A\nB", 10, 30, 1},
        {"codes above 127 unsigned: n tilde twice, 200 blank", "\xf1\xd1\xc8", 10, 30, 1},
        {"double size", "a\tZ%", 20, 100, 2},
    };
    for (const Case& c : cases) {
        blacken();
        call(c.scale == 1 ? "lcd_puts" : "lcd_puts_x2", {I(c.x), I(c.y), I(BLACK), S(c.text)});
        Screen want = black_screen();
        draw_text(want, c.x, c.y, BLACK, c.text, c.scale);
        EXPECT_EQ(first_difference(screen(), want), "") << c.what;
    }
    // The empty string changes nothing.
    const auto before = buffer();
    call("lcd_puts", {I(10), I(200), I(BLACK), S("")});
    EXPECT_EQ(buffer(), before);
}

TEST_F(LcdTextTest, NumbersAtTheirExtremes) {
    struct Case {
        const char* fn;
        std::uint32_t value;
        std::string text;
    };
    // 0x80000000 is the one negative value whose negation does not fit in 32 bits, so its digits
    // need care. 1000000 checks that inner zeros are kept. Hex comes out in lower case with no
    // prefix and no leading zeros, yet zero itself still prints one digit.
    const Case cases[] = {
        {"lcd_putint", 0, "0"},
        {"lcd_putint", static_cast<std::uint32_t>(-5), "-5"},
        {"lcd_putint", 0x80000000u, "-2147483648"},
        {"lcd_putint", 2147483647, "2147483647"},
        {"lcd_putint", 1000000, "1000000"},
        {"lcd_puthex", 0, "0"},
        {"lcd_puthex", 0xABC, "abc"},
        {"lcd_puthex", 0xFFFFFFFF, "ffffffff"},
        {"lcd_puthex", 0x10, "10"},
        {"lcd_putint_x2", 0x80000000u, "-2147483648"},
        {"lcd_putint_x2", 42, "42"},
        {"lcd_puthex_x2", 0xDEADBEEF, "deadbeef"},
    };
    for (const Case& c : cases) {
        // The scale follows from the function's name, so a row in the table cannot disagree with
        // the function it calls.
        const unsigned scale = std::string(c.fn).ends_with("_x2") ? 2 : 1;
        call("lcd_clear");
        call(c.fn, {I(0), I(16), I(BLACK), I(c.value)});
        Screen want;
        draw_text(want, 0, 16, BLACK, c.text, scale);
        EXPECT_EQ(first_difference(screen(), want), "") << c.fn << " " << c.text;
    }
}

TEST_F(LcdTextTest, TextPastTheEdgesIsClipped) {
    struct Case {
        const char* what;
        const char* fn;
        unsigned x, y;
        std::string text;
        unsigned scale;
    };
    // The first text has 11 characters: 234 + 11 * 8 = 322, so its last cell spans columns 314 to
    // 321. From x 300, two W's fit whole, a third shows four columns, and the other 37 draw
    // nothing. At y 65530 the seventh row would wrap to row 0 if counted in 16 bits.
    const Case cases[] = {
        // The calibration prompt's case: the last cell reaches 2 pixels past the edge.
        {"last cell 2 pixels past the right edge", "lcd_puts", 234, 100, "Pulse el c ", 1},
        {"string running far off the right", "lcd_puts", 300, 0, std::string(40, 'W'), 1},
        {"below the bottom row", "lcd_puts", 0, 230, "Bottom", 1},
        {"double size in the corner", "lcd_puts_x2", 310, 220, "XY", 2},
        {"cell wholly off the screen", "lcd_puts", 320, 0, "A", 1},
        {"y far below", "lcd_puts_x2", 0, 65530, "ABC", 2},
    };
    for (const Case& c : cases) {
        call("lcd_clear");
        const auto around = surroundings();
        call(c.fn, {I(c.x), I(c.y), I(BLACK), S(c.text)});
        Screen want;
        draw_text(want, c.x, c.y, BLACK, c.text, c.scale);
        EXPECT_EQ(first_difference(screen(), want), "") << c.what;
        EXPECT_EQ(surroundings(), around) << c.what << ": wrote outside lcd_buffer";
    }
    // A character cell starting at x 65535 must not wrap round to the left edge.
    call("lcd_clear");
    // From 65535 the very next column or row would be 0 in 16 bits, so nearly the whole letter
    // would appear at the edge. The second call tries the same for rows.
    call("lcd_putchar_x2", {I(65535), I(0), I(BLACK), I('M')});
    call("lcd_putchar", {I(0), I(65535), I(BLACK), I('M')});
    EXPECT_EQ(first_difference(screen(), Screen{}), "");
}

}  // namespace
