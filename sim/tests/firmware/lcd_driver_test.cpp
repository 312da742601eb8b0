// The firmware's LCD driver on the virtual board: controller set-up, the pixel rule, lines,
// boxes, and clipping of everything drawn off the screen.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lcd_fixture.h"
#include "test_support.h"

namespace {

using namespace lcdtest;

// These addresses are looked up by name while the program's statics are initialised, normally
// before main runs, so the lookup cannot depend on a board that a fixture boots. The fixture tests
// and the standalone order test share them.
const std::uint32_t PCOND = sim::test::reg("PCOND"), PUPD = sim::test::reg("PUPD"),
                    CLKCON = sim::test::reg("CLKCON");
const std::uint32_t LCDCON1 = sim::test::reg("LCDCON1"), LCDCON2 = sim::test::reg("LCDCON2"),
                    LCDCON3 = sim::test::reg("LCDCON3");
const std::uint32_t LCDSADDR1 = sim::test::reg("LCDSADDR1"),
                    LCDSADDR2 = sim::test::reg("LCDSADDR2"),
                    LCDSADDR3 = sim::test::reg("LCDSADDR3");
const std::uint32_t DITHMODE = sim::test::reg("DITHMODE");

class LcdDriverTest : public FirmwareLcd {
  protected:
    // Reads a register through the board's bus from the host side, without running firmware code,
    // so a check does not depend on the driver reporting its own state correctly.
    std::uint32_t peek(std::uint32_t addr) { return board().bus().read32(addr); }
};

TEST_F(LcdDriverTest, InitProgramsTheControllerForTheBufferWithTheOutputOff) {
    const std::uint32_t buf = buffer_address();
    ASSERT_EQ(buf % 4, 0u);
    // LCDSADDR2 is expected to carry only the low 21 bits of the end address in halfwords, which
    // is 22 bits in bytes or 4 MB. The upper bits appear in LCDSADDR1 alone, so the first and last
    // byte must agree above bit 21.
    ASSERT_EQ(buf >> 22, (buf + kBufferBytes - 1) >> 22) << "buffer crosses a 4 MB block";
    // Whatever the buffer holds survives lcd_init.
    call("lcd_putpixel", {I(10), I(10), I(9)});
    // The snapshot follows a non-white pixel, so an lcd_init that cleared the buffer would make
    // the comparison fail instead of passing on an already blank screen.
    const auto before = buffer();
    call("lcd_off");
    board().bus().write32(LCDCON2, 0);  // a stale setting that lcd_init must rewrite
    call("lcd_init");
    EXPECT_EQ(buffer(), before);

    struct Expected {
        const char* name;
        std::uint32_t addr, value;
    };
    // Addresses go in as halfwords. With buf = 0x0C010000 and 38400 bytes, LCDSADDR1 is 0x10000000
    // | 0x06008000 = 0x16008000. The end, 0x0C019600, halves to 0x0600CB00, is masked to 0xCB00
    // and gives LCDSADDR2 = 0x2000CB00. LCDCON1 is expected with bit 0 clear, which is the
    // output-off state.
    const Expected regs[] = {
        {"PCOND", PCOND, 0xaaaa},
        {"PUPD", PUPD, 0xff},
        {"DITHMODE", DITHMODE, 0x12210},
        {"DP1_2", sim::test::reg("DP1_2"), 0xa5a5},
        {"DP4_7", sim::test::reg("DP4_7"), 0xba5da65},
        {"DP3_5", sim::test::reg("DP3_5"), 0xa5a5f},
        {"DP2_3", sim::test::reg("DP2_3"), 0xd6b},
        {"DP5_7", sim::test::reg("DP5_7"), 0xeb7b5ed},
        {"DP3_4", sim::test::reg("DP3_4"), 0x7dbe},
        {"DP4_5", sim::test::reg("DP4_5"), 0x7ebdf},
        {"DP6_7", sim::test::reg("DP6_7"), 0x7fdfbfe},
        {"REDLUT", sim::test::reg("REDLUT"), 0},
        {"GREENLUT", sim::test::reg("GREENLUT"), 0},
        {"BLUELUT", sim::test::reg("BLUELUT"), 0},
        {"LCDCON2", LCDCON2, 0x13cef},
        {"LCDCON3", LCDCON3, 0},
        {"LCDSADDR1", LCDSADDR1, 0x10000000 | (buf >> 1)},
        {"LCDSADDR2", LCDSADDR2, 0x20000000 | (((buf + kBufferBytes) >> 1) & 0x1fffff)},
        {"LCDSADDR3", LCDSADDR3, 0x50},
        {"LCDCON1", LCDCON1, 0x1c020},
    };
    for (const Expected& r : regs) EXPECT_EQ(peek(r.addr), r.value) << r.name;
    // Only bit 6 is tested, because the other CLKCON bits are not part of what this test fixes.
    EXPECT_NE(peek(CLKCON) & (1u << 6), 0u) << "LCD clock";
    EXPECT_EQ(call("lcd_status"), 0u);
    // The firmware's own status and the simulated controller are asked separately, so a wrong
    // lcd_status cannot hide an output left on.
    EXPECT_FALSE(board().part<sim::Lcd>().output_enabled());
}

// The order of lcd_init's register writes, from the MMIO trace of a board of its own.
TEST(LcdInitOrderTest, ControllerIsProgrammedInItsOrder) {
    // This test has no fixture to skip it when the firmware is absent, so it has to do so itself
    // before booting a board.
    SKIP_WITHOUT_FIRMWARE();
    const std::string trace =
        (std::filesystem::temp_directory_path() / "lcd_init_order_trace.txt").string();
    // Declared outside the block because the expected addresses are built after the board, and its
    // symbol table, have been destroyed.
    std::uint32_t buf = 0;
    {
        sim::BoardConfig config = sim::test::firmware_config();
        config.trace_mmio = trace;
        std::unique_ptr<sim::Board> board = sim::test::booted_board(config);
        buf = board->symbols().address_of("lcd_buffer");
        // Booting may already have written these registers. The marker separates that traffic from
        // the lcd_init call below: the parser drops the writes it collected before this read.
        board->bus().read32(LCDCON3);  // a marker: the bus's own read, logged without a pc
        ASSERT_EQ(board->call("lcd_init", {}).reason, sim::StopReason::Returned);
    }  // the board closes its trace
    std::ifstream in(trace);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // after the marker
    std::string line;
    // The field widths leave room for the terminating zero in pc, kind and dev. A line that does
    // not yield all six fields, such as a heading, is skipped and does not count as an error.
    while (std::getline(in, line)) {
        char pc[16], kind[4], dev[16];
        unsigned long long when;
        std::uint32_t addr, value;
        if (std::sscanf(line.c_str(), "%llu %15s %3s %x %x %15s", &when, pc, kind, &addr, &value,
                        dev) != 6)
            continue;
        // Both the blank pc and the address are needed to recognise the marker: a read of LCDCON3
        // made by firmware code carries a pc and must not discard writes.
        if (std::string(pc) == "--------" && kind[0] == 'R' && addr == LCDCON3)
            writes.clear();
        else if (kind[0] == 'W')
            writes.emplace_back(addr, value);
    }
    std::filesystem::remove(trace);
    // An empty list has to stop the test here, since front() and begin() + 1 below are undefined
    // on an empty vector.
    ASSERT_FALSE(writes.empty());
    // First the LCD clock, then the table's writes in order, then lcd_off's.
    EXPECT_EQ(writes.front().first, CLKCON);
    EXPECT_NE(writes.front().second & (1u << 6), 0u);
    // LCDCON1 appears twice with the same value: once as the last table entry and once from
    // lcd_off, which clears bit 0 of a value where it is already clear. Removing either write from
    // the driver shortens the sequence and fails the test, though the final register state would
    // be the same.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
        {PCOND, 0xaaaa},
        {PUPD, 0xff},
        {DITHMODE, 0x12210},
        {sim::test::reg("DP1_2"), 0xa5a5},
        {sim::test::reg("DP4_7"), 0xba5da65},
        {sim::test::reg("DP3_5"), 0xa5a5f},
        {sim::test::reg("DP2_3"), 0xd6b},
        {sim::test::reg("DP5_7"), 0xeb7b5ed},
        {sim::test::reg("DP3_4"), 0x7dbe},
        {sim::test::reg("DP4_5"), 0x7ebdf},
        {sim::test::reg("DP6_7"), 0x7fdfbfe},
        {sim::test::reg("REDLUT"), 0},
        {sim::test::reg("GREENLUT"), 0},
        {sim::test::reg("BLUELUT"), 0},
        {LCDCON2, 0x13cef},
        {LCDCON3, 0},
        {LCDSADDR1, 0x10000000 | (buf >> 1)},
        {LCDSADDR2, 0x20000000 | (((buf + kBufferBytes) >> 1) & 0x1fffff)},
        {LCDSADDR3, 0x50},
        {LCDCON1, 0x1c020},
        {LCDCON1, 0x1c020},
    };
    // The first write, to CLKCON, is left out because only its bit 6 is fixed. The rest must match
    // exactly, so an extra, missing or swapped write fails.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> seen(writes.begin() + 1,
                                                                    writes.end());
    EXPECT_EQ(seen, want);
}

TEST_F(LcdDriverTest, OnAndOffSwitchOnlyTheVideoOutput) {
    struct Step {
        const char* fn;
        std::uint32_t status;
    };
    // Repeated calls show that switching on or off twice changes nothing further. The lcd_init
    // after an lcd_on shows that initialising also turns a running output off.
    const Step steps[] = {{"lcd_on", 1}, {"lcd_on", 1},   {"lcd_off", 0}, {"lcd_off", 0},
                          {"lcd_on", 1}, {"lcd_init", 0}, {"lcd_on", 1}};
    for (const Step& s : steps) {
        call(s.fn);
        EXPECT_EQ(call("lcd_status"), s.status) << "after " << s.fn;
        // Comparing the whole register proves that only bit 0 moves: 0x1c021 when on and 0x1c020
        // when off. A switch that disturbed the other settings would still satisfy lcd_status.
        EXPECT_EQ(peek(LCDCON1), 0x1c020u | s.status) << "after " << s.fn;
    }
    // Drawn while off, shown once on.
    call("lcd_off");
    call("lcd_putpixel", {I(3), I(4), I(BLACK)});
    // With the output off the panel reads 0 although the buffer already holds the black pixel.
    // Switching on must reveal it without another draw.
    EXPECT_EQ(board().part<sim::Lcd>().level(3, 4), 0);
    call("lcd_on");
    EXPECT_EQ(board().part<sim::Lcd>().level(3, 4), BLACK);
}

// A byte holds two pixels, the even column in the high nibble and the odd one in the low nibble,
// at index y * 160 + x / 2. The first expectation, 0xF0, also relies on pixel (1, 0) being white
// at the start.
TEST_F(LcdDriverTest, PixelRuleSetsOneNibbleOfTheByte) {
    call("lcd_putpixel", {I(0), I(0), I(BLACK)});
    EXPECT_EQ(buffer()[0], 0xF0);
    call("lcd_putpixel", {I(1), I(0), I(BLACK)});
    EXPECT_EQ(buffer()[0], 0xFF);
    call("lcd_putpixel", {I(0), I(0), I(WHITE)});
    EXPECT_EQ(buffer()[0], 0x0F);
    // Every level at an even and an odd column, next to a neighbour that must keep its own.
    for (std::uint32_t c = 0; c < 16; c++) {
        // Both nibbles are overwritten on each pass without clearing, so old bits must be removed
        // before new ones go in. Going from level 1 to level 2, a plain OR would leave 3.
        call("lcd_putpixel", {I(100), I(50), I(c)});
        call("lcd_putpixel", {I(101), I(50), I(15 - c)});
        // Pixel (100, 50) lies in byte 50 * 160 + 50 = 8050. For c = 3 the pair is 3 and 12, so
        // the byte must be 0x3C.
        EXPECT_EQ(buffer()[50 * 160 + 50], (c << 4) | (15 - c)) << "level " << c;
        EXPECT_EQ(call("lcd_getpixel", {I(100), I(50)}), c);
        EXPECT_EQ(call("lcd_getpixel", {I(101), I(50)}), 15 - c);
    }
    // The corners of the buffer, and the panel shows what was written.
    call("lcd_putpixel", {I(319), I(239), I(7)});
    call("lcd_putpixel", {I(0), I(1), I(9)});
    auto b = buffer();
    // Pixel (319, 239) is in byte 239 * 160 + 159 = 38399, and its odd column puts 7 in the low
    // nibble. Pixel (0, 1) starts the second row at byte 160, in the high nibble.
    EXPECT_EQ(b[38399], 0x07);
    EXPECT_EQ(b[160], 0x90);
    EXPECT_EQ(call("lcd_getpixel", {I(319), I(239)}), 7u);
    EXPECT_EQ(call("lcd_getpixel", {I(0), I(1)}), 9u);
    EXPECT_EQ(board().part<sim::Lcd>().level(319, 239), 7);
    EXPECT_EQ(board().part<sim::Lcd>().level(0, 1), 9);
    call("lcd_clear");
    EXPECT_EQ(first_difference(screen(), Screen{}), "");
}

// A drawing call and the rectangles (in drawing order) it must paint on a white screen;
// everything else stays white, and nothing outside lcd_buffer changes.
struct Shape {
    const char* what;
    const char* fn;
    std::vector<std::uint32_t> args;
    // Both corners are inclusive, so {5, 7, 5, 7, 6} is a single pixel of colour 6. Later fills
    // cover earlier ones, and an empty list means that the call must paint nothing.
    std::vector<std::vector<unsigned>> fills;  // x0, y0, x1, y1, colour
};

// The four one-pixel sides of a rectangle, as fills.
std::vector<std::vector<unsigned>> ring(unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                                        unsigned c) {
    // The sides share their corner pixels, which is harmless because all four have the same
    // colour.
    return {{x0, y0, x1, y0, c}, {x0, y1, x1, y1, c}, {x0, y0, x0, y1, c}, {x1, y0, x1, y1, c}};
}
std::vector<std::vector<unsigned>> rings(std::vector<std::vector<std::vector<unsigned>>> parts) {
    std::vector<std::vector<unsigned>> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LcdShapeTest : public LcdDriverTest {
  protected:
    // Runs each shape on a freshly cleared screen and compares the whole screen with one built
    // from its fills, so stray pixels are caught as well as missing ones. The bytes around the
    // buffer are captured anew before each call, which ties an out-of-bounds write to the shape
    // that made it.
    void expect_shapes(const std::vector<Shape>& shapes) {
        for (const Shape& s : shapes) {
            call("lcd_clear");
            std::vector<sim::CallArg> args;
            for (std::uint32_t a : s.args) args.push_back(I(a));
            const auto around = surroundings();
            call(s.fn, args);
            Screen want;
            for (const auto& f : s.fills)
                want.fill(f[0], f[1], f[2], f[3], static_cast<std::uint8_t>(f[4]));
            EXPECT_EQ(first_difference(screen(), want), "") << s.what;
            EXPECT_EQ(surroundings(), around) << s.what << ": wrote outside lcd_buffer";
        }
    }
};

TEST_F(LcdShapeTest, LinesAndBoxesOnTheScreen) {
    // Lines take start, end, fixed coordinate, colour and width, and thicken downwards or to the
    // right: 13 rows from 226 end at 226 + 13 - 1 = 238. Boxes take left, top, right, bottom,
    // colour and width, and thicken inwards, so the second ring of the central box runs from (44,
    // 53) to (274, 176). A width of 0 or a reversed range paints nothing.
    expect_shapes({
        {"bottom band", "lcd_draw_hline", {0, 319, 226, BLACK, 13}, {{0, 226, 319, 238, BLACK}}},
        {"right band", "lcd_draw_vline", {0, 239, 312, BLACK, 8}, {{312, 0, 319, 239, BLACK}}},
        {"one-pixel line", "lcd_draw_hline", {5, 5, 7, 6, 1}, {{5, 7, 5, 7, 6}}},
        {"two columns", "lcd_draw_vline", {10, 20, 3, 7, 2}, {{3, 10, 4, 20, 7}}},
        {"hline of width 0", "lcd_draw_hline", {10, 20, 5, 9, 0}, {}},
        {"hline left of right", "lcd_draw_hline", {20, 10, 5, 9, 3}, {}},
        {"vline top below bottom", "lcd_draw_vline", {30, 20, 5, 9, 3}, {}},
        {"central box",
         "lcd_draw_box",
         {43, 52, 275, 177, BLACK, 2},
         rings({ring(43, 52, 275, 177, BLACK), ring(44, 53, 274, 176, BLACK)})},
        {"screen outline", "lcd_draw_box", {0, 0, 319, 239, 5, 1}, ring(0, 0, 319, 239, 5)},
        {"box of width 0", "lcd_draw_box", {10, 10, 50, 50, BLACK, 0}, {}},
    });
}

TEST_F(LcdShapeTest, DrawingOffTheScreenIsClipped) {
    // Coordinates near 65535 catch 16-bit wrap-around: the second row of a line at y = 65535 would
    // become row 0 and show at the top. The crossing box is 4 columns wide, so two rings fill it,
    // and the remaining thickness must not spill past its edges. Colours keep their low four bits,
    // 0x3A giving 0xA.
    expect_shapes({
        {"pixel right of the screen", "lcd_putpixel", {320, 0, BLACK}, {}},
        {"pixel below the screen", "lcd_putpixel", {0, 240, BLACK}, {}},
        {"pixel at the far corner", "lcd_putpixel", {65535, 65535, BLACK}, {}},
        {"hline to x 65535",
         "lcd_draw_hline",
         {300, 65535, 239, BLACK, 5},
         {{300, 239, 319, 239, BLACK}}},
        {"hline rows past the bottom", "lcd_draw_hline", {0, 319, 65535, BLACK, 2}, {}},
        {"vline to y 65535",
         "lcd_draw_vline",
         {230, 65535, 319, BLACK, 3},
         {{319, 230, 319, 239, BLACK}}},
        {"vline columns past the edge", "lcd_draw_vline", {0, 239, 65535, BLACK, 2}, {}},
        {"box over the corner",
         "lcd_draw_box",
         {310, 230, 400, 300, BLACK, 3},
         {{310, 230, 319, 230, BLACK},
          {310, 230, 310, 239, BLACK},
          {311, 231, 319, 231, BLACK},
          {311, 231, 311, 239, BLACK},
          {312, 232, 319, 232, BLACK},
          {312, 232, 312, 239, BLACK}}},
        {"box to 65535",
         "lcd_draw_box",
         {5, 5, 65535, 65535, BLACK, 2},
         {{5, 5, 319, 5, BLACK},
          {5, 5, 5, 239, BLACK},
          {6, 6, 319, 6, BLACK},
          {6, 6, 6, 239, BLACK}}},
        {"box whose sides cross fills itself",
         "lcd_draw_box",
         {10, 10, 13, 100, BLACK, 10},
         {{10, 10, 13, 100, BLACK}}},
        {"one-pixel box, thick", "lcd_draw_box", {0, 0, 0, 0, BLACK, 3}, {{0, 0, 0, 0, BLACK}}},
        {"colour above 15 on an even column", "lcd_putpixel", {8, 8, 0x3A}, {{8, 8, 8, 8, 0xA}}},
        {"line colour above 15", "lcd_draw_hline", {8, 9, 8, 0xF5, 1}, {{8, 8, 9, 8, 5}}},
    });
    // A colour above 15 at an odd column must not spill into its neighbour's nibble.
    call("lcd_clear");
    call("lcd_putpixel", {I(0), I(0), I(4)});
    call("lcd_putpixel", {I(1), I(0), I(0x1F)});
    // Without masking, 0x40 | 0x1F would give 0x5F and change the even pixel from 4 to 5.
    EXPECT_EQ(buffer()[0], 0x4F);
    // Reads off the screen see white.
    call("lcd_draw_hline", {I(0), I(319), I(0), I(BLACK), I(240)});
    // The screen is black at this point, so a 0 cannot come from the buffer. Unchecked, (320, 0)
    // would map to byte 160, which is pixel (0, 1), and (0, 240) to byte 38400, just past the end.
    EXPECT_EQ(call("lcd_getpixel", {I(320), I(0)}), 0u);
    EXPECT_EQ(call("lcd_getpixel", {I(0), I(240)}), 0u);
}

}  // namespace
