// The clock's screen layout on the virtual board: dibujarInterfaz for every mode, the tiles
// in their three forms, triple-size text, and a screenshot checked against the layout rules.
#include <png.h>

#include <filesystem>

#include "front/recorders/png.h"
#include "front/script/lcd_commands.h"
#include "lcd_fixture.h"

namespace {

using namespace lcdtest;

constexpr std::uint8_t GREY = 2;  // disarmed bell, dimmed icons
// This index selects the alarm's entry in the tables below and also its bitmap, since the
// interface draws tile i with icon i.
constexpr unsigned kAlarmTile = 5;
constexpr unsigned kTiles = 7;
// Each caption is padded to four characters, so it fills the 32 columns between the frame's sides.
// With its terminator it takes the 5 bytes that caption() steps by.
const char* const kCaptions[kTiles] = {"VOL ", "TEMP", "CRON", "HORA", "FECH", "ALRM", "VOZ "};
// Top-left corners of tiles 36 pixels wide and 48 high. They fit edge to edge with the rest of the
// layout: a tile at x = 7 ends at 42, just before the central box at 43, and the one at y = 178
// ends at 225, just above the bottom band at 226.
constexpr unsigned kTileX[kTiles] = {179, 7, 7, 276, 276, 101, 139};
constexpr unsigned kTileY[kTiles] = {4, 60, 119, 60, 119, 4, 178};

class LcdLayoutTest : public FirmwareLcd {
  protected:
    static void SetUpTestSuite() {
        FirmwareLcd::SetUpTestSuite();
        // The bitmaps come from the firmware's own data, 8 icons of 16 rows at 2 bytes each, so
        // the tests check how icons are drawn and not what they depict. The base set-up has to run
        // first, and without a board there is nothing to read.
        if (have_board()) icons_ = read(symbol("icons"), 8 * 16 * 2);
    }
    void SetUp() override {
        FirmwareLcd::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the lines
        // below would go on to use a board that may not exist.
        if (IsSkipped()) return;
        set_global("modo", 3);
        set_global("alarmaActiva", 0);
    }
    static std::uint16_t icon_row(unsigned icon, unsigned row) {
        // Rows are stored low byte first. Row 13 of icon 5 is at 2 * (5 * 16 + 13) = 186, so bytes
        // 186 and 187 form its 16 bits, with the leftmost pixel in bit 15.
        const unsigned i = 2 * (icon * 16 + row);
        return static_cast<std::uint16_t>(icons_[i] | icons_[i + 1] << 8);
    }

    // The layout's rules, drawn by the test in the order the tiles are painted.
    static void draw_icon(Screen& s, unsigned x, unsigned y, std::uint8_t ink, unsigned icon) {
        // Halving line and col turns each bitmap pixel into a 2x2 block. Clear bits are painted
        // white instead of being skipped, so an icon fully replaces what was under it.
        for (unsigned line = 0; line < 32; line++)
            for (unsigned col = 0; col < 32; col++)
                s.set(x + col, y + line,
                      (icon_row(icon, line / 2) & (0x8000 >> (col / 2))) ? ink : WHITE);
    }
    static void draw_tile(Screen& s, unsigned i, std::uint8_t frame, std::uint8_t ink,
                          unsigned icon) {
        const unsigned x = kTileX[i], y = kTileY[i];
        // The order matters because the parts overlap. The icon covers rows y + 2 to y + 33 and so
        // the top two rows of the caption, which starts at y + 32; the frame then covers the
        // caption's last two rows, y + 46 and y + 47.
        draw_text(s, x + 2, y + 32, BLACK, kCaptions[i], 1);
        draw_icon(s, x + 2, y + 2, ink, icon);
        s.ring(x, y, x + 35, y + 47, frame);
        s.ring(x + 1, y + 1, x + 34, y + 46, frame);
    }
    static Screen interface_for(unsigned modo, bool alarm_armed) {
        Screen s;
        s.fill(0, 0, 319, 3, BLACK);
        s.fill(0, 226, 319, 238, BLACK);
        s.fill(0, 0, 6, 239, BLACK);
        s.fill(312, 0, 319, 239, BLACK);
        s.ring(43, 52, 275, 177, BLACK);
        s.ring(44, 53, 274, 176, BLACK);
        // A modo of 7 or more matches no tile, so all frames come out white. The grey ink depends
        // only on the alarm flag and applies whether or not the alarm tile is selected.
        for (unsigned i = 0; i < kTiles; i++) {
            const std::uint8_t ink = i == kAlarmTile && !alarm_armed ? GREY : BLACK;
            draw_tile(s, i, i == modo ? BLACK : WHITE, ink, i);
        }
        return s;
    }
    std::uint32_t caption(unsigned i) { return symbol("descripciones") + 5 * i; }
    void tile(const char* fn, unsigned i, std::uint8_t color, unsigned icon) {
        // apagaIcono has no colour parameter, so color is ignored for it; callers pass WHITE, the
        // frame it is expected to draw.
        if (std::string(fn) == "apagaIcono")
            call(fn, {I(kTileX[i]), I(kTileY[i]), I(icon), I(caption(i))});
        else
            call(fn, {I(kTileX[i]), I(kTileY[i]), I(color), I(icon), I(caption(i))});
    }

  private:
    static inline std::vector<std::uint8_t> icons_;
};

TEST_F(LcdLayoutTest, InterfaceForEveryModeSelectsOnlyItsTile) {
    // Modes 7 and 200 have no tile. They check that an out-of-range modo selects nothing and
    // leaves the rest of the layout intact.
    for (unsigned modo : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 200u}) {
        for (bool armed : {false, true}) {
            set_global("modo", static_cast<std::uint8_t>(modo));
            set_global("alarmaActiva", armed ? 1 : 0);
            call("lcd_draw_hline", {I(0), I(319), I(0), I(9), I(240)});  // must all go
            call("dibujarInterfaz");
            EXPECT_EQ(first_difference(screen(), interface_for(modo, armed)), "")
                << "modo " << modo << (armed ? ", alarm armed" : "");
        }
    }
    // The details the rules above rely on: row 239 white under the bottom band, a selected
    // frame black at the tile's corner, the central box two pixels thick.
    set_global("modo", 6);
    call("dibujarInterfaz");
    // These checks use literal coordinates, so an error shared by the firmware and interface_for
    // would still show. With modo 6, (139, 178) is the selected tile's corner and (179, 4) that of
    // an unselected one.
    Screen s = screen();
    EXPECT_EQ(s.at(100, 238), BLACK);
    EXPECT_EQ(s.at(100, 239), WHITE);
    EXPECT_EQ(s.at(139, 178), BLACK);
    EXPECT_EQ(s.at(179, 4), WHITE);
    EXPECT_EQ(s.at(44, 100), BLACK);
    EXPECT_EQ(s.at(45, 100), WHITE);
}

TEST_F(LcdLayoutTest, BellShowsTheAlarmStateInEveryForm) {
    // Row 13 of the bell is its rim: ink in columns 1-14; its pixel (1, 13) doubled sits at
    // (x + 2 + 2, y + 2 + 26) of the tile.
    const unsigned bx = kTileX[kAlarmTile] + 4, by = kTileY[kAlarmTile] + 28;
    // The single-pixel check below only means something if this bitmap row has ink in column 1. In
    // 0x7FFE bits 14 to 1 are set, and the sampled pixel is (101 + 4, 4 + 28) = (105, 32).
    ASSERT_EQ(icon_row(kAlarmTile, 13), 0x7FFE);
    struct Case {
        const char* fn;
        std::uint8_t frame;
        bool armed;
        std::uint8_t bell, other;  // the bell's ink, and another tile's ink in the same form
    };
    // An armed bell stays black even in the dimmed form, while the other tile turns grey there.
    // Drawing tile 1 beside it shows that the alarm flag affects the bell alone.
    const Case cases[] = {
        {"dibujaIcono", BLACK, false, GREY, BLACK}, {"dibujaIcono", BLACK, true, BLACK, BLACK},
        {"dibujaIcono", WHITE, false, GREY, BLACK}, {"dibujaIcono", WHITE, true, BLACK, BLACK},
        {"apagaIcono", WHITE, false, GREY, GREY},   {"apagaIcono", WHITE, true, BLACK, GREY},
    };
    for (const Case& c : cases) {
        set_global("alarmaActiva", c.armed ? 1 : 0);
        call("lcd_clear");
        tile(c.fn, kAlarmTile, c.frame, kAlarmTile);
        tile(c.fn, 1, c.frame, 1);
        Screen want;
        draw_tile(want, kAlarmTile, c.frame, c.bell, kAlarmTile);
        draw_tile(want, 1, c.frame, c.other, 1);
        const std::string what = std::string(c.fn) + (c.armed ? " armed" : " disarmed");
        EXPECT_EQ(first_difference(screen(), want), "") << what;
        EXPECT_EQ(screen().at(bx, by), c.bell) << what;
    }
}

TEST_F(LcdLayoutTest, TileRedrawnOverAnyTileEqualsDrawingItOnce) {
    struct Draw {
        const char* fn;
        std::uint8_t color;
        unsigned icon;
    };
    // Icon 7 belongs to none of the seven tiles but is a valid bitmap. Drawn at tile 6 with the
    // same caption, it shows that changing the icon leaves no ink of the previous one behind.
    const Draw forms[] = {{"dibujaIcono", BLACK, 6},
                          {"dibujaIcono", WHITE, 6},
                          {"dibujaIcono", BLACK, 7},
                          {"apagaIcono", WHITE, 6}};
    for (const Draw& last : forms) {
        call("lcd_clear");
        tile(last.fn, 6, last.color, last.icon);
        const auto once = buffer();
        // Each form is drawn over every form, itself included, and the raw buffer must equal a
        // single draw on white. A form that left any pixel of its area unpainted would let the
        // earlier one show through.
        for (const Draw& first : forms) {
            call("lcd_clear");
            tile(first.fn, 6, first.color, first.icon);
            tile(last.fn, 6, last.color, last.icon);
            EXPECT_EQ(buffer(), once)
                << last.fn << " " << int(last.color) << " icon " << last.icon << " over "
                << first.fn << " " << int(first.color) << " icon " << first.icon;
        }
    }
}

TEST_F(LcdLayoutTest, TripleSizeTextAndNumbers) {
    // Each character paints its 24x48 cell: a blank erases, a value overwrites an older one.
    struct Case {
        const char* what;
        const char* fn;
        std::uint32_t value;  // the number, or 0 for a text
        std::string text;     // the text drawn (or the digits expected)
    };
    const Case cases[] = {
        {"0 shows 00", "dibujar_x3_Numeros", 0, "00"},
        {"7 shows 07", "dibujar_x3_Numeros", 7, "07"},
        {"10", "dibujar_x3_Numeros", 10, "10"},
        {"100 over three cells", "dibujar_x3_Numeros", 100, "100"},
        {"255", "dibujar_x3_Numeros", 255, "255"},
        {"a word", "dibujar_x3", 0, "ALARMA"},
        {"a blank erases", "dibujar_x3", 0, "8 8"},
    };
    for (const Case& c : cases) {
        // Starting from black makes the white background of each cell visible: text that painted
        // only its strokes would leave the cells black and fail.
        call("lcd_draw_hline", {I(0), I(319), I(0), I(BLACK), I(240)});
        if (std::string(c.fn) == "dibujar_x3")
            call(c.fn, {I(86), I(81), I(BLACK), S(c.text)});
        else
            call(c.fn, {I(86), I(81), I(BLACK), I(c.value)});
        Screen want;
        want.fill(0, 0, W - 1, H - 1, BLACK);
        draw_text(want, 86, 81, BLACK, c.text, 3);
        EXPECT_EQ(first_difference(screen(), want), "") << c.what;
    }
    // Off the screen nothing wraps and nothing outside the buffer changes.
    call("lcd_clear");
    const auto around = surroundings();
    // The first digit's cell starts at (300, 220) and is cut to 20 columns by 20 rows; the second
    // starts at x = 324 and is entirely off. In the next calls 65530 + 6 would wrap to 0 in 16
    // bits and bring part of a glyph back on the screen, so only the first call may leave ink.
    call("dibujar_x3", {I(300), I(220), I(BLACK), S("88")});
    call("dibujar_x3", {I(65530), I(0), I(BLACK), S("88")});
    call("dibujar_x3", {I(0), I(65530), I(BLACK), S("88")});
    call("puticon", {I(65530), I(65530), I(BLACK), I(3)});
    call("puticon", {I(10), I(10), I(BLACK), I(8)});  // no such bitmap: nothing drawn
    Screen want;
    draw_text(want, 300, 220, BLACK, "88", 3);
    EXPECT_EQ(first_difference(screen(), want), "");
    EXPECT_EQ(surroundings(), around);
}

TEST_F(LcdLayoutTest, ScreenshotShowsTheLayout) {
    set_global("modo", 2);
    set_global("alarmaActiva", 1);
    call("dibujarInterfaz");
    const Screen want = interface_for(2, true);
    // The panel comparison goes through the controller's output, unlike screen() in the tests
    // above, so it confirms that the picture is really being shown before it is saved.
    EXPECT_EQ(first_difference(panel(), want), "");

    const std::string path =
        (std::filesystem::temp_directory_path() / "lcd_layout_test.png").string();
    std::string error;
    ASSERT_TRUE(sim::front::save_screenshot(board(), path, &error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // The format has to be set before PNG_IMAGE_SIZE, which uses it to work out the buffer size;
    // grey gives one byte per pixel.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    std::filesystem::remove(path);
    // The loop below indexes W * H bytes of a buffer sized from the file, so wrong dimensions must
    // end the test first.
    ASSERT_EQ(image.width, W);
    ASSERT_EQ(image.height, H);
    Screen seen;
    for (unsigned i = 0; i < W * H; i++) {
        // Sixteen levels spread over 0 to 255 are 17 apart, with white as 255: level 2 is 255 - 34
        // = 221, and (255 - 221) / 17 gives 2 again. A remainder means that the file holds a shade
        // the panel cannot show.
        ASSERT_EQ((255 - grey[i]) % 17, 0) << "grey " << int(grey[i]) << " is not a panel level";
        seen.level[i] = static_cast<std::uint8_t>((255 - grey[i]) / 17);
    }
    EXPECT_EQ(first_difference(seen, want), "");

    // With the output off the panel is blank, whatever the buffer holds.
    call("lcd_off");
    EXPECT_EQ(first_difference(panel(), Screen{}), "");
}

}  // namespace
