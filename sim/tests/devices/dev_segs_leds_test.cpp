// Seven-segment latch and LEDs on a bare board.
#include <gtest/gtest.h>

#include "board/s3cev40.h"
#include "core/board.h"
#include "devices/leds.h"
#include "devices/segs.h"
#include "test_support.h"

namespace {

// Checks the display latch and the two LEDs through the stores software makes: bytes to the latch
// address, and port B's PCONB and PDATB. The port configuration decides whether a store reaches
// the latch and whether a data bit drives an LED, so most tests call port_b_init() first. Both
// devices keep a history stamped with board time, which the tests advance with run_for().
constexpr std::uint32_t SEGS = sim::kS3cev40SegsAddr;
const std::uint32_t PCONB = sim::test::reg("PCONB");
const std::uint32_t PDATB = sim::test::reg("PDATB");

class IndicatorsTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    void seg(std::uint8_t v) { b.bus().write(SEGS, v, 1); }
    // As the start-up code leaves port B: data high, then pins 4, 5, 7, 9, 10 outputs.
    void port_b_init() {
        // Data goes first so the pins are already high when they become outputs; otherwise a low
        // data bit could light an LED briefly and add a toggle.
        wr(PDATB, 0xFFFFFFFF);
        wr(PCONB, 0x14F);
    }
};

TEST_F(IndicatorsTest, EveryDigitPatternIsRecognised) {
    // Indexed by digit, 0 to F. A clear bit lights a segment; bit 4 is the point and is set in
    // every pattern, so 0x12 is a zero and 0x02 is a zero with point.
    const std::uint8_t patterns[16] = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                       0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};
    port_b_init();
    for (int d = 0; d < 16; ++d) {
        seg(patterns[d]);
        EXPECT_EQ(b.part<sim::Segs>().latch(), patterns[d]);
        EXPECT_EQ(b.part<sim::Segs>().last_digit(), d);
    }
    struct Case {
        std::uint8_t value;
        const char* what;
    };
    const Case not_digits[] = {{0xFF, "dark"},
                               {0x00, "all segments and point"},
                               {0x02, "zero with point"},
                               {0xFE, "one segment"}};
    for (const Case& c : not_digits) {
        seg(c.value);
        // The loop above ended on digit 15, so -1 also shows that an unknown pattern does not
        // leave the old digit standing.
        EXPECT_EQ(b.part<sim::Segs>().last_digit(), -1) << c.what;
    }
}

TEST_F(IndicatorsTest, LatchKeepsAHistoryAndReadsFloatHigh) {
    port_b_init();
    EXPECT_EQ(b.part<sim::Segs>().latch(), 0xFF);
    const sim::Picos t0 = b.time().now();
    // Equal to the value already latched, yet it still gets a history entry: stores are recorded,
    // not changes.
    seg(0xFF);
    b.run_for(sim::millis(2));
    seg(0x70);  // E
    const auto& h = b.part<sim::Segs>().history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].when, t0);
    EXPECT_EQ(h[0].value, 0xFF);
    EXPECT_EQ(h[1].when, t0 + sim::millis(2));
    EXPECT_EQ(h[1].value, 0x70);
    // The latch holds 0x70 here, so a read does not return its contents.
    EXPECT_EQ(b.bus().read(SEGS, 1), 0xFFu);
    // A word store reaches the latch with its low byte.
    b.bus().write32(SEGS, 0x12345678);
    EXPECT_EQ(b.part<sim::Segs>().latch(), 0x78);
}

TEST_F(IndicatorsTest, LatchNeedsItsChipSelectOnPortBPin6) {
    wr(PCONB, 0x14F & ~0x40u);  // pin 6 an output: nGCS1 never asserted
    seg(0x9F);
    EXPECT_EQ(b.part<sim::Segs>().latch(), 0xFF);
    EXPECT_TRUE(b.part<sim::Segs>().history().empty());
    wr(PCONB, 0x14F);
    // The store has to be repeated, since the one made without the chip select was dropped.
    seg(0x9F);
    EXPECT_EQ(b.part<sim::Segs>().last_digit(), 1);
}

TEST_F(IndicatorsTest, LedsLightWhenTheirPinsAreOutputsDrivenLow) {
    EXPECT_FALSE(b.part<sim::Leds>().left_on());
    EXPECT_FALSE(b.part<sim::Leds>().right_on());
    wr(PDATB, 0);  // pins still on their bus functions: nothing lit
    EXPECT_FALSE(b.part<sim::Leds>().left_on());
    port_b_init();
    EXPECT_FALSE(b.part<sim::Leds>().left_on());
    EXPECT_FALSE(b.part<sim::Leds>().right_on());

    struct Case {
        std::uint32_t pdatb;
        bool left, right;
    };
    // Bit 9 drives the left LED and bit 10 the right, both lit when low; 0x600 sets just those
    // two, so both are dark.
    const Case cases[] = {
        {0x7FF & ~0x200u, true, false},
        {0x7FF & ~0x400u, false, true},
        {0x000, true, true},
        {0x600, false, false},
    };
    for (const Case& c : cases) {
        wr(PDATB, c.pdatb);
        EXPECT_EQ(b.part<sim::Leds>().left_on(), c.left) << std::hex << c.pdatb;
        EXPECT_EQ(b.part<sim::Leds>().right_on(), c.right) << std::hex << c.pdatb;
    }
    // Back to input (bus function) with the latch low: dark.
    wr(PDATB, 0);
    wr(PCONB, 0x7FF);
    EXPECT_FALSE(b.part<sim::Leds>().left_on());
    EXPECT_FALSE(b.part<sim::Leds>().right_on());
}

TEST_F(IndicatorsTest, BlinkingIsCountedAsToggles) {
    port_b_init();
    const std::size_t before = b.part<sim::Leds>().toggles();
    const sim::Picos t0 = b.time().now();
    for (int i = 0; i < 3; ++i) {
        wr(PDATB, 0);  // both on
        b.run_for(sim::millis(10));
        wr(PDATB, 0x600);  // both off
        b.run_for(sim::millis(10));
        wr(PDATB, 0x600);  // rewriting the same level is no change
    }
    // Three rounds of on and off give 6. Both LEDs switching in one store count once, and the
    // repeated 0x600 adds nothing.
    EXPECT_EQ(b.part<sim::Leds>().toggles() - before, 6u);
    const auto& h = b.part<sim::Leds>().history();
    ASSERT_GE(h.size(), 6u);
    const auto& first = h[h.size() - 6];
    EXPECT_EQ(first.when, t0);
    EXPECT_TRUE(first.left);
    EXPECT_TRUE(first.right);
    // Rounds start at 0, 20 and 40 ms, and the last switch-off comes 10 ms into the third, at 50
    // ms.
    EXPECT_EQ(h.back().when, t0 + sim::millis(50));
    EXPECT_FALSE(h.back().left);
}

}  // namespace
