// LCD controller model on a bare board: registers, the frame it renders from RAM, and the
// PNG screenshot of it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "devices/lcd.h"
#include "front/recorders/png.h"
#include "test_support.h"

namespace {

const std::uint32_t LCDCON1 = sim::test::reg("LCDCON1");
const std::uint32_t LCDCON2 = sim::test::reg("LCDCON2");
const std::uint32_t LCDSADDR1 = sim::test::reg("LCDSADDR1");
const std::uint32_t LCDSADDR2 = sim::test::reg("LCDSADDR2");
const std::uint32_t LCDSADDR3 = sim::test::reg("LCDSADDR3");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t PCOND = sim::test::reg("PCOND");

constexpr std::uint32_t kFrame =
    sim::kS3cev40Map.sdram.base + 0x300000;  // a frame buffer somewhere in SDRAM
constexpr std::uint32_t kFrameBytes = 38400;
constexpr unsigned W = sim::Lcd::kWidth, H = sim::Lcd::kHeight;

class LcdModelTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    sim::Lcd& lcd = b.part<sim::Lcd>();

    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }

    // The registers as the firmware's driver programs them for a frame at `base`.
    void program(std::uint32_t base, bool swap = true, bool on = true) {
        wr(PCOND, 0xAAAA);  // VD0-VD3, VCLK, VLINE, VM, VFRAME
        wr(LCDCON2, 0x13cef);
        wr(LCDSADDR1, 0x10000000 | (base >> 1));
        wr(LCDSADDR2, (swap ? 0x20000000 : 0) | (((base + kFrameBytes) >> 1) & 0x1fffff));
        wr(LCDSADDR3, 0x50);
        wr(LCDCON1, 0x1c020 | (on ? 1 : 0));
    }
    // A frame whose every byte differs from its neighbours': byte i holds (i * 7 + i / 160).
    std::vector<std::uint8_t> fill_pattern() {
        std::vector<std::uint8_t> bytes(kFrameBytes);
        for (std::uint32_t i = 0; i < kFrameBytes; i++)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 160);
        EXPECT_TRUE(b.bus().write_ram(kFrame, bytes.data(), bytes.size()));
        return bytes;
    }
    static std::uint8_t nibble(std::uint8_t byte, unsigned x) {
        return x % 2 == 0 ? byte >> 4 : byte & 0xF;
    }
    static bool all_white(const std::vector<std::uint8_t>& f) {
        for (std::uint8_t v : f)
            if (v != 0) return false;
        return true;
    }
};

TEST_F(LcdModelTest, DriverSettingsShowTheBufferRowByRowHighNibbleFirst) {
    auto bytes = fill_pattern();
    program(kFrame);
    ASSERT_TRUE(lcd.output_enabled());
    auto f = lcd.frame();
    ASSERT_EQ(f.size(), W * H);
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++)
            ASSERT_EQ(f[y * W + x], nibble(bytes[x / 2 + y * 160], x)) << x << "," << y;
    // The single-pixel read path agrees with the whole frame.
    for (unsigned y = 0; y < H; y += 7)
        for (unsigned x = 0; x < W; x += 3) ASSERT_EQ(lcd.level(x, y), f[y * W + x]);
    EXPECT_EQ(lcd.level(W, 0), 0);
    EXPECT_EQ(lcd.level(0, H), 0);
}

TEST_F(LcdModelTest, WithoutByteSwapEachWordIsShownFromItsHighestByte) {
    auto bytes = fill_pattern();
    program(kFrame, /*swap=*/false);
    auto f = lcd.frame();
    // Pixels 0 and 1 come from byte 3, pixels 6 and 7 from byte 0 of the first word.
    EXPECT_EQ(f[0], bytes[3] >> 4);
    EXPECT_EQ(f[1], bytes[3] & 0xF);
    EXPECT_EQ(f[6], bytes[0] >> 4);
    EXPECT_EQ(f[7], bytes[0] & 0xF);
    EXPECT_EQ(f[W + 8], bytes[160 + 7] >> 4);
    EXPECT_EQ(lcd.level(7, 0), bytes[0] & 0xF);
}

TEST_F(LcdModelTest, PanelIsWhiteWheneverTheControllerDrivesNothing) {
    fill_pattern();
    struct Case {
        const char* what;
        std::uint32_t reg, value;
    };
    const Case cases[] = {
        {"ENVID off", LCDCON1, 0x1c020},
        {"monochrome mode", LCDSADDR1, 0x00000000 | (kFrame >> 1)},
        {"colour mode", LCDSADDR1, 0x18000000 | (kFrame >> 1)},
        {"4-bit dual scan", LCDCON1, 0x1c001},
        {"frame end at its start", LCDSADDR2, 0x20000000 | ((kFrame >> 1) & 0x1fffff)},
        {"the pins left inputs", PCOND, 0},
        {"VCLK on a port pin", PCOND, 0xAAA6},
        {"CLKVAL 0: no pixel clock", LCDCON1, 0x00021},
        {"CLKVAL 1", LCDCON1, 0x01021},
    };
    for (const Case& c : cases) {
        program(kFrame);
        ASSERT_FALSE(all_white(lcd.frame()));
        wr(c.reg, c.value);
        EXPECT_TRUE(all_white(lcd.frame())) << c.what;
        EXPECT_EQ(lcd.level(0, 0), 0) << c.what;
    }
    // The LCD clock gated off stops the refresh.
    program(kFrame);
    wr(CLKCON, rd(CLKCON) & ~(1u << sim::find_device_row("lcd")->clock_bit));
    EXPECT_FALSE(lcd.output_enabled());
    EXPECT_TRUE(all_white(lcd.frame()));
    // ... and, as on the chip, a gated controller ignores register writes.
    wr(LCDCON2, 0x12345);
    EXPECT_EQ(rd(LCDCON2), 0x13cefu);
}

// The frame rate from the pixel clock and the line timing, and a report when it leaves the
// band the panel shows steadily (50-120 Hz).
TEST_F(LcdModelTest, FrameRateOutsideTheSteadyBandIsReported) {
    const std::uint32_t PLLCON = sim::test::reg("PLLCON");
    constexpr std::uint32_t kPll64MHz = 0x38021;
    struct Case {
        const char* what;
        bool pll;            // 64 MHz, else the 8 MHz crystal
        std::uint32_t con1;  // ENVID on
        std::uint32_t con2;
        double hz;
        bool reported;
    };
    const Case cases[] = {
        {"the clock's settings", true, 0x1c021, 0x13cef, 59.45, false},
        {"CLKVAL 1023", true, 0x3ff021, 0x13cef, 1.63, true},
        {"CLKVAL 34, just below 50 Hz", true, 0x22021, 0x13cef, 48.95, true},
        {"CLKVAL 33, just above 50 Hz", true, 0x21021, 0x13cef, 50.43, false},
        {"CLKVAL 14, just below 120 Hz", true, 0x0e021, 0x13cef, 118.6, false},
        {"CLKVAL 13, above 120 Hz", true, 0x0d021, 0x13cef, 127.7, true},
        {"the longest line blank", true, 0x1c021, 0xffe00000 | 0x13cef, 12.8, true},
        {"WLH and WDLY 16 cycles each", true, 0x1cf21, 0x13cef, 59.4, false},
        {"the clock's settings before the PLL", false, 0x1c021, 0x13cef, 7.43, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board{sim::BoardConfig{}};
        if (c.pll) board.bus().write32(PLLCON, kPll64MHz);
        board.bus().write32(PCOND, 0xAAAA);
        board.bus().write32(LCDCON2, c.con2);
        board.bus().write32(LCDCON1, c.con1);
        EXPECT_NEAR(board.part<sim::Lcd>().frame_rate(), c.hz, 0.05 * c.hz);
        std::size_t rate_reports = 0;
        for (const sim::BoardReport& r : board.reports())
            if (r.source == "lcd" && r.what.find("frame rate") != std::string::npos) ++rate_reports;
        EXPECT_EQ(rate_reports, c.reported ? 1u : 0u);
        // The same setting written again is not said again.
        board.bus().write32(LCDCON1, c.con1);
        EXPECT_EQ(board.reports().size(), rate_reports);
    }
    // The output off: no check until it is switched on.
    sim::Board board{sim::BoardConfig{}};
    board.bus().write32(PCOND, 0xAAAA);
    board.bus().write32(LCDCON2, 0x13cef);
    board.bus().write32(LCDCON1, 0x3ff020);
    EXPECT_TRUE(board.reports().empty());
    board.bus().write32(LCDCON1, 0x3ff021);
    ASSERT_EQ(board.reports().size(), 1u);
    EXPECT_NE(
        board.reports()[0].what.find("a frame rate of 0.2 Hz (CLKVAL 1023 at mclk 8000000 Hz"),
        std::string::npos)
        << board.reports()[0].what;
}

TEST_F(LcdModelTest, SizeRowLayoutAndFrameEndComeFromTheRegisters) {
    auto bytes = fill_pattern();
    program(kFrame);
    // 160 x 120 pixels (HOZVAL 39, LINEVAL 119); rows of 40 half-words (160 pixels) with 40
    // half-words skipped after each, so row y starts y * 160 bytes into the buffer and shows
    // that row's first half.
    wr(LCDCON2, (39u << 10) | 119u);
    wr(LCDSADDR3, (40u << 9) | 40u);
    auto f = lcd.frame();
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            std::uint8_t want = x < 160 && y < 120 ? nibble(bytes[y * 160 + x / 2], x) : 0;
            ASSERT_EQ(f[y * W + x], want) << x << "," << y;
        }
    // PAGEWIDTH shorter than the width: the rest of each row shows nothing.
    program(kFrame);
    wr(LCDSADDR3, 20);  // 20 half-words = 80 pixels a row, rows 40 bytes apart
    f = lcd.frame();
    EXPECT_EQ(f[79], nibble(bytes[39], 79));
    EXPECT_EQ(f[80], 0);
    EXPECT_EQ(f[W + 0], nibble(bytes[40], 0));
    // The frame ends at LCDBASEL: nothing after the first 100 rows.
    program(kFrame);
    wr(LCDSADDR2, 0x20000000 | (((kFrame + 100 * 160) >> 1) & 0x1fffff));
    f = lcd.frame();
    EXPECT_EQ(f[99 * W + 1], nibble(bytes[99 * 160], 1));
    for (unsigned x = 0; x < W; x++) ASSERT_EQ(f[100 * W + x], 0);
}

// A narrow store puts its byte (half-word) on every lane of the bus, and the word register
// takes the whole bus.
TEST_F(LcdModelTest, RegistersKeepOnlyTheirBitsAndTakeTheWholeBus) {
    wr(LCDCON1, 0xFFFFFFFF);
    EXPECT_EQ(rd(LCDCON1), 0x003FFFFFu);  // LINECNT is read-only
    wr(LCDSADDR3, 0xFFFFFFFF);
    EXPECT_EQ(rd(LCDSADDR3), 0x000FFFFFu);
    b.bus().write(LCDCON2 + 1, 0xAB, 1);
    EXPECT_EQ(rd(LCDCON2), 0xABABABABu);
    b.bus().write(LCDCON2 + 2, 0x1234, 2);
    EXPECT_EQ(rd(LCDCON2), 0x12341234u);
    wr(LCDCON2, 0x5678ABCD);
    EXPECT_EQ(b.bus().read(LCDCON2 + 2, 2), 0x5678u) << "a narrow read sees its lanes";
}

// Reads a PNG back with libpng: width, height and the grey samples.
struct Picture {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> grey;
};

Picture read_png(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_GRAY;
    p.width = image.width;
    p.height = image.height;
    p.grey.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.grey.data(), 0, nullptr)) p.grey.clear();
    return p;
}

TEST(LcdPngTest, ScreenshotHoldsEveryLevelAsItsGrey) {
    std::vector<std::uint8_t> levels(W * H);
    for (unsigned i = 0; i < levels.size(); i++)
        levels[i] = static_cast<std::uint8_t>((i / 7) % 16);
    const sim::test::TempDir dir("lcd_png");
    const std::string path = (dir / "shot.png").string();
    std::string error;
    ASSERT_TRUE(sim::front::write_png(path, levels, W, H, &error)) << error;
    Picture p = read_png(path);
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    ASSERT_EQ(p.grey.size(), levels.size());
    for (unsigned i = 0; i < levels.size(); i++) ASSERT_EQ(p.grey[i], 255 - 17 * levels[i]) << i;
}

TEST(LcdPngTest, UnwritablePathIsReported) {
    std::vector<std::uint8_t> levels(4, 0);
    std::string error;
    EXPECT_FALSE(sim::front::write_png("/nonexistent-dir/shot.png", levels, 2, 2, &error));
    EXPECT_NE(error.find("/nonexistent-dir/shot.png"), std::string::npos) << error;
    const sim::test::TempDir dir("lcd_png");
    EXPECT_FALSE(sim::front::write_png((dir / "unused.png").string(), levels, 3, 2, &error));
}

}  // namespace
