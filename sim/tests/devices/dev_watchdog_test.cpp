// Watchdog on a bare board: counting at mclk / (prescaler + 1) / division, expiry by event.
#include <gtest/gtest.h>

#include "core/board.h"
#include "devices/intc.h"
#include "devices/watchdog.h"
#include "test_support.h"

namespace {

const std::uint32_t WTCON = sim::test::reg("WTCON");
const std::uint32_t WTDAT = sim::test::reg("WTDAT");
const std::uint32_t WTCNT = sim::test::reg("WTCNT");
const std::uint32_t PLLCON = sim::test::reg("PLLCON");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
// The watchdog's place in INTPND; the same mask written to I_ISPC clears the request.
constexpr std::uint32_t kBitWdt = 1u << 15;

// WTCON also carries the prescaler from bit 8 up and the division select in bits 4:3, which the
// tests shift in beside these flags.
constexpr std::uint32_t kEnable = 1u << 5, kInterrupt = 1u << 2, kReset = 1u << 0;

class WatchdogTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    // Takes an absolute time, not a duration, so successive checkpoints don't accumulate error; t
    // must not lie before the present.
    void run_to(sim::Picos t) { b.run_for(t - b.time().now()); }
};

// 0x8021 is prescaler 128, division 16, enable and reset, so the watchdog is already counting
// without any write from the test.
TEST_F(WatchdogTest, PowerOnStateResetsTheBoardAfterItsFullCount) {
    EXPECT_EQ(rd(WTCON), 0x8021u);
    EXPECT_EQ(rd(WTDAT), 0x8000u);
    // 0x8000 counts of 129 x 16 cycles at 8 MHz: 8.454144 s.
    const sim::Picos expiry = sim::micros(8'454'144);
    run_to(expiry - sim::micros(1));
    EXPECT_TRUE(b.part<sim::Watchdog>().resets().empty());
    // One count lasts 129 x 16 / 8 MHz = 258 us, so 1 us before the expiry the counter is still in
    // its last step.
    EXPECT_EQ(rd(WTCNT), 1u);
    run_to(expiry + sim::micros(1));
    ASSERT_EQ(b.part<sim::Watchdog>().resets().size(), 1u);
    // The recorded time is the expiry itself, although the run went 1 us past it.
    EXPECT_EQ(b.part<sim::Watchdog>().resets()[0], expiry);
    EXPECT_EQ(rd(INTPND) & kBitWdt, 0u);  // reset only, no interrupt
}

TEST_F(WatchdogTest, StoppedWatchdogNeverExpires) {
    int fired = 0;
    b.part<sim::Watchdog>().on_reset([&] { ++fired; });
    // Long enough for three counts of 258 us, so the value frozen below is that of a counter that
    // was really running.
    b.run_for(sim::millis(1));
    wr(WTCON, 0);
    const std::uint32_t frozen = rd(WTCNT);
    // More than twice the full power-on count of about 8.45 s.
    b.run_for(sim::seconds(20));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(b.part<sim::Watchdog>().resets().empty());
    EXPECT_EQ(rd(WTCNT), frozen);
}

TEST_F(WatchdogTest, InterruptModeRequestsBitWdtAtEachExpiry) {
    wr(PLLCON, 0x38021);  // 64 MHz
    wr(I_ISPC, 0xFFFFFFFF);
    // Prescaler 63, division 16: one count every 16 us.
    wr(WTCON, 0);
    wr(WTDAT, 50);
    // The first period runs from this value, 100 counts or 1600 us; later ones run from WTDAT, 50
    // counts or 800 us.
    wr(WTCNT, 100);
    const sim::Picos start = b.time().now();
    wr(WTCON, (63u << 8) | kEnable | kInterrupt);

    run_to(start + sim::micros(160));
    EXPECT_EQ(rd(WTCNT), 90u);
    // One picosecond short of the expiry, which pins the request to its exact instant.
    run_to(start + sim::micros(1600) - 1);
    EXPECT_EQ(rd(INTPND) & kBitWdt, 0u);
    run_to(start + sim::micros(1600));
    EXPECT_EQ(rd(INTPND) & kBitWdt, kBitWdt);
    EXPECT_EQ(rd(WTCNT), 50u);  // reloaded from WTDAT

    // The request stays pending until cleared, so without this the second expiry could not be told
    // from the first.
    wr(I_ISPC, kBitWdt);
    run_to(start + sim::micros(1600 + 800) - 1);
    EXPECT_EQ(rd(INTPND) & kBitWdt, 0u);
    run_to(start + sim::micros(1600 + 800));
    EXPECT_EQ(rd(INTPND) & kBitWdt, kBitWdt);
    // kReset was left out of WTCON, so two expiries pass without a reset.
    EXPECT_TRUE(b.part<sim::Watchdog>().resets().empty());
}

TEST_F(WatchdogTest, DivisionSelectScalesTheCount) {
    wr(PLLCON, 0x38021);
    struct Case {
        std::uint32_t select;  // WTCON bits 4:3
        std::uint32_t counts_in_1024us;
    };
    // Prescaler 0: one count every 16, 32, 64, 128 cycles of 64 MHz.
    const Case cases[] = {{0, 4096}, {1, 2048}, {2, 1024}, {3, 512}};
    for (const Case& c : cases) {
        wr(WTCON, 0);
        // 1024 us is 65536 cycles, at most 4096 counts, so starting from 0xF000 no case reaches
        // expiry.
        wr(WTCNT, 0xF000);
        wr(WTCON, kEnable | (c.select << 3));
        b.run_for(sim::micros(1024));
        EXPECT_EQ(0xF000 - rd(WTCNT), c.counts_in_1024us) << "select " << c.select;
    }
}

TEST_F(WatchdogTest, ClockChangeMidCountKeepsTheCountsSoFar) {
    // 8 MHz, prescaler 0, division 16: 2 us per count.
    wr(WTCON, 0);
    wr(WTCNT, 1000);
    const sim::Picos start = b.time().now();
    wr(WTCON, kEnable | kReset);
    run_to(start + sim::micros(1000));
    EXPECT_EQ(rd(WTCNT), 500u);
    // The 500 counts already made must stand: rescaling the whole period would put the expiry at
    // 250 us, already past.
    wr(PLLCON, 0x38021);  // now 0.25 us per count: 500 counts take 125 us
    run_to(start + sim::micros(1124));
    EXPECT_TRUE(b.part<sim::Watchdog>().resets().empty());
    run_to(start + sim::micros(1126));
    ASSERT_EQ(b.part<sim::Watchdog>().resets().size(), 1u);
    EXPECT_EQ(b.part<sim::Watchdog>().resets()[0], start + sim::micros(1125));
}

TEST_F(WatchdogTest, WtcntIsStableUntilItsNextCount) {
    wr(PLLCON, 0x38021);
    wr(WTCON, 0);
    wr(WTCNT, 1000);
    const sim::Picos start = b.time().now();
    wr(WTCON, (63u << 8) | kEnable);  // 16 us per count
    b.run_for(sim::micros(5));
    // The count in progress began at start, so the next change is due at 16 us, not 16 us after
    // this query at 5 us.
    EXPECT_EQ(b.part<sim::Watchdog>().stable_until(
                  sim::test::reg_offset(b.part<sim::Watchdog>(), "WTCNT")),
              start + sim::micros(16));
    // A stopped counter has no next count, hence kNever.
    wr(WTCON, 0);
    EXPECT_EQ(b.part<sim::Watchdog>().stable_until(
                  sim::test::reg_offset(b.part<sim::Watchdog>(), "WTCNT")),
              sim::kNever);
}

}  // namespace
