// Clock and power manager on a bare board: the CPU clock follows PLLCON/CLKSLOW, and the
// time line follows the CPU clock; CLKCON gates the peripherals' register writes.
#include <gtest/gtest.h>

#include "core/board.h"
#include "devices/clock_power.h"
#include "test_support.h"

namespace {

const std::uint32_t PLLCON = sim::test::reg("PLLCON");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t CLKSLOW = sim::test::reg("CLKSLOW");
const std::uint32_t LOCKTIME = sim::test::reg("LOCKTIME");
const std::uint32_t ULCON0 = sim::test::reg("ULCON0");
const std::uint32_t UBRDIV0 = sim::test::reg("UBRDIV0");

class ClockTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
};

TEST_F(ClockTest, PowerOnRunsFromTheCrystal) {
    EXPECT_EQ(rd(PLLCON), 0x38080u);
    EXPECT_EQ(rd(CLKCON), 0x7FF8u);
    EXPECT_EQ(rd(LOCKTIME), 0xFFFu);
    EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), 8'000'000u);
    EXPECT_EQ(b.time().cpu_hz(), 8'000'000u);
}

TEST_F(ClockTest, PllSettingsGiveTheFormulaFrequency) {
    struct Case {
        std::uint32_t pllcon;
        std::uint64_t hz;
    };
    const Case cases[] = {
        {0x38021, 64'000'000},  // sys_init: (56 + 8) x 8 MHz / (4 x 2^1)
        {0x38080, 51'200'000},  // the chip's reset value, once in use: 64 x 8 / (10 x 1)
        {0x48032, 32'000'000},  // (72 + 8) x 8 / (5 x 2^2)
        {0x00003, 4'000'000},   // all dividers minimal: 8 x 8 / (2 x 2^3)
    };
    for (const Case& c : cases) {
        wr(PLLCON, c.pllcon);
        EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), c.hz) << std::hex << c.pllcon;
        EXPECT_EQ(b.time().cpu_hz(), c.hz) << std::hex << c.pllcon;
    }
}

TEST_F(ClockTest, SlowModeDividesTheCrystal) {
    wr(PLLCON, 0x38021);
    wr(CLKSLOW, 8);  // sys_init: divider 8, slow mode off
    EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), 64'000'000u);
    wr(CLKSLOW, 0x10 | 8);
    EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), 500'000u);
    EXPECT_EQ(b.time().cpu_hz(), 500'000u);
    wr(CLKSLOW, 0x10);  // SLOW_VAL 0: the crystal itself
    EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), 8'000'000u);
    wr(CLKSLOW, 0x0);
    EXPECT_EQ(b.part<sim::ClockPower>().cpu_hz(), 64'000'000u);
}

TEST_F(ClockTest, TimeStaysContinuousAcrossAClockChange) {
    b.run_for(sim::millis(1));
    const sim::Picos before = b.time().now();
    wr(PLLCON, 0x38021);
    EXPECT_EQ(b.time().now(), before);
    EXPECT_EQ(b.time().cycle_period(), sim::period_of(64'000'000));
}

TEST_F(ClockTest, GatedBitsReportOffAndOthersOn) {
    wr(CLKCON, 0x7FF8 & ~(1u << 8));
    EXPECT_FALSE(b.part<sim::ClockPower>().enabled(8));
    EXPECT_TRUE(b.part<sim::ClockPower>().enabled(14));
    EXPECT_TRUE(b.part<sim::ClockPower>().enabled(0));  // mode bits gate nothing
    EXPECT_TRUE(b.part<sim::ClockPower>().enabled(15));
}

TEST_F(ClockTest, GatedUartIgnoresRegisterWrites) {
    wr(UBRDIV0, 33);
    EXPECT_EQ(rd(UBRDIV0), 33u);
    wr(CLKCON, 0x7FF8 & ~(1u << 8));  // UART0 clock off
    wr(UBRDIV0, 12);
    wr(ULCON0, 0x3);
    EXPECT_EQ(rd(UBRDIV0), 33u);
    EXPECT_EQ(rd(ULCON0), 0u);
    wr(CLKCON, 0x7FF8);
    wr(UBRDIV0, 12);
    EXPECT_EQ(rd(UBRDIV0), 12u);
}

}  // namespace
