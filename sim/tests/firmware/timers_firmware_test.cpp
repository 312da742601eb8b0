// The firmware's timer driver on the virtual board: the registers it programs at 64 MHz, the
// stopwatch and the timeout against emulated time, both delay kinds, and the timer-0
// interrupt rates.  The rest of the firmware never runs between the steps of a test: a test
// waits inside a remote call (a software delay, when interrupts must be served) or with the
// CPU halted.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/monitor.h"
#include "devices/timers.h"
#include "scratch_handler.h"
#include "test_support.h"

namespace {

using sim::CallArg;
using sim::Picos;

// Drives the firmware's timer functions one remote call at a time on an emulated board and checks
// three things: the registers they leave behind, the emulated time they take, and the interrupts
// that reach a scratch handler. The fixtures build on each other: the first boots the image, the
// second also runs timers_init, and the third adds interrupt counting. Timer 3 serves as
// stopwatch, timeout and hardware delay, so a later timer-3 call replaces the setting of an
// earlier one. Timer 0 delivers interrupts and needs the scratch handler installed before it is
// opened.
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t TCFG0 = sim::test::reg("TCFG0");
const std::uint32_t TCFG1 = sim::test::reg("TCFG1");
const std::uint32_t TCON = sim::test::reg("TCON");
const std::uint32_t TCNTB0 = sim::test::reg("TCNTB0");
const std::uint32_t TCNTO0 = sim::test::reg("TCNTO0");
const std::uint32_t TCNTB3 = sim::test::reg("TCNTB3");
// Address of the word that holds the handler's address, not of the handler itself. Source 13 is
// the same number as the bit in BIT_TIMER0.
constexpr std::uint32_t pISR_TIMER0 = sim::monitor::source_slot_address(sim::kS3cev40Map, 13);

// Bits of INTMSK, where a set bit blocks the interrupt: an open timer 0 needs both its own bit and
// the global one clear.
constexpr std::uint32_t BIT_TIMER0 = 1u << 13;
constexpr std::uint32_t BIT_GLOBAL = 1u << 26;
constexpr std::uint32_t TIMER_ONE_SHOT = 0, TIMER_INTERVAL = 1;

CallArg I(std::uint32_t v) {
    return CallArg::integer(v);
}

// A booted image (sys_init done, nothing else initialised).
class FirmwareBoard : public ::testing::Test {
  protected:
    // Stays null when SetUp leaves before the boot, so a derived SetUp must test it before making
    // calls.
    std::unique_ptr<sim::Board> board;

    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        board = sim::test::booted_board();
    }

    std::uint32_t call(const std::string& fn, const std::vector<CallArg>& args = {},
                       Picos timeout = sim::seconds(20)) {
        const sim::CallResult r = board->call(fn, args, timeout);
        // A call that does not return is recorded as a failure but does not end the test, and the
        // r0 handed back then means nothing.
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn << " did not return";
        return r.r0;
    }
    // Emulated time a call takes.
    Picos timed_call(const std::string& fn, const std::vector<CallArg>& args = {}) {
        const Picos t0 = board->time().now();
        call(fn, args);
        return board->time().now() - t0;
    }
    // Time passes with the CPU halted: the devices go on, no instruction runs.
    void idle_for(Picos dt) { board->time().skip_to(board->time().now() + dt); }
    std::uint32_t rd(std::uint32_t a) { return board->bus().read32(a); }
    std::uint32_t address_of(const std::string& fn) { return board->symbols().address_of(fn); }
};

// After timers_init, as the application and the drivers use it.
class FirmwareTimers : public FirmwareBoard {
  protected:
    void SetUp() override {
        FirmwareBoard::SetUp();
        // A skip in the base SetUp returns from that function only, so this line is still reached,
        // with no board to call.
        if (board) call("timers_init");
    }
};

TEST_F(FirmwareTimers, InitPowersTheTimersAndLeavesThemStopped) {
    // 0x488 is bits 3, 7 and 10; the mask and comparison demand all three while ignoring the other
    // clocks.
    EXPECT_EQ(rd(CLKCON) & 0x488u, 0x488u) << "timer clock with the GPIO and bridge clocks";
    EXPECT_EQ(rd(TCON), 0u) << "the calibration's stopwatch stopped too";
    EXPECT_EQ(rd(TCNTB0), 0u);
    EXPECT_EQ(rd(TCNTO0), 0u);
    EXPECT_EQ(rd(TCFG0) & 0xFF, 0u);
    EXPECT_EQ(rd(TCFG1) & 0xF, 0u);
    EXPECT_EQ(board->part<sim::Timers>().underflows(3), 0u)
        << "the calibration stopwatch never ran out";
}

// What each timer-3 service programs at 64 MHz; the bits of timer 0 stay as they were.
TEST_F(FirmwareTimers, TimerThreeServicesProgramTheirClockAndCount) {
    struct Case {
        const char* fn;
        std::uint32_t arg;
        std::uint32_t prescaler, divider, count;
    };
    // 64 MHz / (199 + 1) / 32 gives 10 kHz, so one count is 0.1 ms and 500 means 50 ms. The
    // millisecond delay runs at 64 MHz / 1 / 2 = 32 MHz, 32000 counts per ms; the second delay at
    // 64 MHz / 64 / 32 = 31250 Hz.
    const Case cases[] = {
        {"timer3_start", 0, 199, 4, 0xFFFF},
        {"timer3_start_timeout", 500, 199, 4, 500},
        {"timer3_delay_ms", 1, 0, 0, 32000},
        {"timer3_delay_s", 1, 0x3F, 4, 31250},
    };
    // Timer 0's fields hold a recognisable setting meanwhile.
    test_handler::install(*board, BIT_TIMER0);
    // Nonzero fields for timer 0 make the comparisons below meaningful: a service that overwrote a
    // whole register would be noticed.
    call("timer0_open_ms", {I(test_handler::kAddress), I(100), I(TIMER_INTERVAL)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        // Taken afresh for each case, just before the call, so that only this call's changes are
        // compared.
        const std::uint32_t tcfg0 = rd(TCFG0), tcfg1 = rd(TCFG1), tcon = rd(TCON);
        if (std::string(c.fn) == "timer3_start")
            call(c.fn);
        else
            call(c.fn, {I(c.arg)});
        EXPECT_EQ((rd(TCFG0) >> 8) & 0xFF, c.prescaler);
        EXPECT_EQ((rd(TCFG1) >> 12) & 0xF, c.divider);
        EXPECT_EQ(rd(TCNTB3), c.count);
        // The field's lowest bit is start and its highest auto reload. The value 1 also requires
        // the manual update bit to be clear again, since the timer does not count down while it is
        // set.
        EXPECT_EQ((rd(TCON) >> 16) & 0xF, 0x1u) << "started once, no auto reload";
        EXPECT_EQ(rd(TCFG0) & ~0xFF00u, tcfg0 & ~0xFF00u);
        EXPECT_EQ(rd(TCFG1) & ~0xF000u, tcfg1 & ~0xF000u);
        EXPECT_EQ(rd(TCON) & ~0xF0000u, tcon & ~0xF0000u);
    }
    call("timer0_close");
}

// The timer-0 operations at 64 MHz: clock, count, TCON field, handler and mask.
TEST_F(FirmwareTimers, TimerZeroOpeningsProgramRateAndHandler) {
    struct Case {
        const char* fn;
        std::uint32_t rate, mode;
        std::uint32_t prescaler, divider, count, tcon;
    };
    // The tick clock gets faster as the rate rises: 40 kHz up to 10 per second, 400 kHz up to 100,
    // 4 MHz up to 1000, then 32 MHz. Both sides of each change are tried. The count is the clock
    // divided by the rate, rounded down: 400000 / 11 = 36363. It must fit 16 bits, which is why 1
    // per second cannot use 400 kHz.
    const Case cases[] = {
        {"timer0_open_ms", 250, TIMER_INTERVAL, 0xC7, 4, 2500, 0x9},
        {"timer0_open_ms", 250, TIMER_ONE_SHOT, 0xC7, 4, 2500, 0x1},
        {"timer0_open_tick", 1, 0, 0x31, 4, 40000, 0x9},
        {"timer0_open_tick", 10, 0, 0x31, 4, 4000, 0x9},
        {"timer0_open_tick", 11, 0, 0x04, 4, 36363, 0x9},
        {"timer0_open_tick", 100, 0, 0x04, 4, 4000, 0x9},
        {"timer0_open_tick", 101, 0, 0x00, 3, 39603, 0x9},
        {"timer0_open_tick", 1000, 0, 0x00, 3, 4000, 0x9},
        {"timer0_open_tick", 1001, 0, 0x00, 0, 31968, 0x9},
        {"timer0_open_tick", 65535, 0, 0x00, 0, 488, 0x9},
    };
    test_handler::install(*board, BIT_TIMER0);
    call("timer3_start");  // timer 3's fields hold a recognisable setting meanwhile
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.rate));
        const std::uint32_t tcfg0 = rd(TCFG0), tcfg1 = rd(TCFG1), tcon = rd(TCON);
        if (std::string(c.fn) == "timer0_open_ms")
            call(c.fn, {I(test_handler::kAddress), I(c.rate), I(c.mode)});
        else
            call(c.fn, {I(test_handler::kAddress), I(c.rate)});
        EXPECT_EQ(rd(TCFG0) & 0xFF, c.prescaler);
        EXPECT_EQ(rd(TCFG1) & 0xF, c.divider);
        EXPECT_EQ(rd(TCNTB0), c.count);
        // 0x9 is start with auto reload, 0x1 is start alone; every tick case expects reload.
        EXPECT_EQ(rd(TCON) & 0xF, c.tcon);
        EXPECT_EQ(rd(pISR_TIMER0), test_handler::kAddress);
        EXPECT_EQ(rd(INTMSK) & (BIT_TIMER0 | BIT_GLOBAL), 0u);
        EXPECT_EQ(rd(TCFG0) & ~0xFFu, tcfg0 & ~0xFFu);
        EXPECT_EQ(rd(TCFG1) & ~0xFu, tcfg1 & ~0xFu);
        EXPECT_EQ(rd(TCON) & ~0xFu, tcon & ~0xFu);
        // Closing here makes each case show that its own opening installs the handler and unmasks
        // the interrupt, rather than inheriting both.
        call("timer0_close");
    }
}

// The stopwatch against the emulated time between the two calls; it saturates at 65535.
TEST_F(FirmwareTimers, StopwatchCountsTenthsOfMilliseconds) {
    // 6553 ms is 65530 ticks, just below the limit, and 7 s would be 70000, beyond it.
    for (const Picos wait :
         {Picos{0}, sim::millis(25), sim::seconds(1), sim::millis(6553), sim::seconds(7)}) {
        SCOPED_TRACE("waiting " + std::to_string(sim::to_seconds(wait)) + " s");
        call("timer3_start");
        const Picos started = board->time().now();
        idle_for(wait);
        const Picos elapsed = board->time().now() - started;
        const std::uint32_t ticks = call("timer3_stop");
        // Picos are picoseconds, so 1e8 of them make one tick of 0.1 ms: 25 ms is 2.5e10 ps, or
        // 250 ticks.
        const double expected = std::min(65535.0, static_cast<double>(elapsed) / 1e8);
        EXPECT_NEAR(ticks, expected, 1.0);
        if (wait == 0) {
            EXPECT_LE(ticks, 1u) << "right after the start: small, not 65535";
        }
        // The tolerance above would accept 65534; a saturated stopwatch must read the limit
        // exactly.
        if (wait == sim::seconds(7)) {
            EXPECT_EQ(ticks, 65535u);
        }
    }
}

TEST_F(FirmwareTimers, TimeoutReadsZeroUntilItsTicksHavePassed) {
    call("timer3_start_timeout", {I(50)});  // 5 ms
    const Picos started = board->time().now();
    EXPECT_EQ(call("timer3_timeout"), 0u);
    // Waits up to a fixed moment after the start, so the time spent in the calls between does not
    // add up. 4950 and 5050 us lie half a tick on either side of the 50 ticks.
    idle_for(started + sim::micros(4950) - board->time().now());
    EXPECT_EQ(call("timer3_timeout"), 0u);
    idle_for(started + sim::micros(5050) - board->time().now());
    EXPECT_EQ(call("timer3_timeout"), 1u);
    idle_for(sim::seconds(3));
    EXPECT_EQ(call("timer3_timeout"), 1u) << "stays run out";
}

// A zero timeout has run out at once: the start does not wait for a count that never
// appears, and no interrupt comes from it.
TEST_F(FirmwareTimers, ZeroTimeoutHasRunOutAtOnce) {
    // Calls the board directly for a short time limit, and asserts, because the later checks mean
    // nothing if the start hangs.
    const sim::CallResult r = board->call("timer3_start_timeout", {I(0)}, sim::millis(100));
    ASSERT_EQ(r.reason, sim::StopReason::Returned) << "timer3_start_timeout(0) hangs";
    EXPECT_EQ(call("timer3_timeout"), 1u);
    idle_for(sim::seconds(1));
    call("timer3_timeout");
    EXPECT_EQ(board->part<sim::Timers>().underflows(3), 0u);
}

// Both kinds of delay against emulated time.
TEST_F(FirmwareTimers, DelaysLastTheirTimeInEmulatedTime) {
    struct Case {
        const char* fn;
        std::uint32_t n;
        Picos expected;
        double tolerance;  // relative
    };
    // The software loop is allowed 3 percent. The 1 ms hardware delay gets a wider margin than the
    // longer ones because the fixed cost of the call weighs more: 2 percent of it is only 20 us.
    const Case cases[] = {
        {"sw_delay_ms", 10, sim::millis(10), 0.03},
        {"sw_delay_ms", 250, sim::millis(250), 0.03},
        {"sw_delay_s", 1, sim::seconds(1), 0.03},
        {"timer3_delay_ms", 1, sim::millis(1), 0.02},
        {"timer3_delay_ms", 100, sim::millis(100), 0.01},
        {"timer3_delay_s", 2, sim::seconds(2), 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.n) + ")");
        const Picos took = timed_call(c.fn, {I(c.n)});
        EXPECT_NEAR(static_cast<double>(took), static_cast<double>(c.expected),
                    c.tolerance * static_cast<double>(c.expected))
            << "took " << sim::to_seconds(took) << " s";
    }
}

TEST_F(FirmwareTimers, ZeroDelaysReturnAtOnce) {
    for (const char* fn : {"sw_delay_ms", "sw_delay_s", "timer3_delay_ms", "timer3_delay_s"})
        EXPECT_LT(timed_call(fn, {I(0)}), sim::micros(20)) << fn;
}

// The software delay counts its loop only: a stopwatch running across it is not disturbed
// and measures the delay's length.
TEST_F(FirmwareTimers, SoftwareDelayLeavesTimerThreeRunning) {
    call("timer3_start");
    call("sw_delay_ms", {I(20)});
    // 20 ms is 200 ticks, and 6 ticks is the same 3 percent granted to the software delay.
    EXPECT_NEAR(call("timer3_stop"), 200.0, 6.0);
}

// Uses the base fixture on purpose: timers_init, which does the calibration, has not run. The
// large arguments make an immediate return unmistakable.
TEST_F(FirmwareBoard, SoftwareDelaysBeforeInitReturnAtOnce) {
    EXPECT_LT(timed_call("sw_delay_ms", {I(1000)}), sim::micros(20));
    EXPECT_LT(timed_call("sw_delay_s", {I(5)}), sim::micros(20));
}

// Interrupts reaching the installed handler while the board runs for `span`.
class TimerZeroRates : public FirmwareTimers {
  protected:
    std::uint32_t interrupts_during(Picos span) {
        const std::uint32_t before = test_handler::count(*board);
        const Picos t0 = board->time().now();
        // Repeats software delays because a halted CPU would serve no interrupt. The rest is cut
        // to whole milliseconds but is at least 1, as a delay of 0 returns at once: with 0.6 ms
        // left it waits 1 ms. The span is therefore reached or slightly overrun, never cut short.
        while (board->time().now() - t0 < span) {
            const Picos left = span - (board->time().now() - t0);
            call("sw_delay_ms",
                 {I(static_cast<std::uint32_t>(std::max<Picos>(1, left / sim::millis(1))))});
        }
        return test_handler::count(*board) - before;
    }
};

TEST_F(TimerZeroRates, TickGivesItsRatePerSecond) {
    test_handler::install(*board, BIT_TIMER0);
    for (const std::uint32_t tps : {1u, 10u, 11u, 100u, 101u, 1000u, 1001u}) {
        SCOPED_TRACE("tps " + std::to_string(tps));
        call("timer0_open_tick", {I(test_handler::kAddress), I(tps)});
        const Picos start = board->time().now();
        // One tick per second gets two seconds, so that more than a single interrupt is expected.
        const std::uint32_t n = interrupts_during(tps == 1 ? sim::seconds(2) : sim::seconds(1));
        const double seconds = sim::to_seconds(board->time().now() - start);
        // Uses the time that really passed, as the wait may overrun. The margin is 1.5 interrupts
        // for the edges plus 0.2 percent for rounding and overrun: about 3.5 at 1000 per second.
        EXPECT_NEAR(n, tps * seconds, 1.5 + 0.002 * tps * seconds);
        call("timer0_close");
    }
    EXPECT_FALSE(board->fatal());
}

TEST_F(TimerZeroRates, MillisecondOpeningIsOneShotOrInterval) {
    test_handler::install(*board, BIT_TIMER0);
    call("timer0_open_ms", {I(test_handler::kAddress), I(250), I(TIMER_ONE_SHOT)});
    // The two windows add up to about 260 ms, so the single interrupt at 250 ms must fall in the
    // second.
    EXPECT_EQ(interrupts_during(sim::millis(240)), 0u);
    EXPECT_EQ(interrupts_during(sim::millis(20)), 1u);
    EXPECT_EQ(interrupts_during(sim::seconds(2)), 0u) << "once only";

    call("timer0_open_ms", {I(test_handler::kAddress), I(250), I(TIMER_INTERVAL)});
    // Interrupts are due every 250 ms; the eighth comes at 2000 ms and the ninth only at 2250,
    // which leaves room for overrun.
    EXPECT_EQ(interrupts_during(sim::millis(2010)), 8u);
    call("timer0_close");
}

// A rate of 0 installs the handler but leaves timer 0 stopped: no interrupt, no flood.
TEST_F(TimerZeroRates, ZeroTicksPerSecondNeverInterrupts) {
    test_handler::install(*board, BIT_TIMER0);
    call("timer0_open_tick", {I(test_handler::kAddress), I(0)});
    EXPECT_EQ(rd(pISR_TIMER0), test_handler::kAddress);
    EXPECT_EQ(rd(TCON) & 0x1, 0u) << "timer 0 stopped";
    EXPECT_EQ(interrupts_during(sim::seconds(1)), 0u);
    // Counted in the device itself, so an underflow whose interrupt never reached the handler
    // would show as well.
    EXPECT_EQ(board->part<sim::Timers>().underflows(0), 0u);
    call("timer0_close");
}

TEST_F(TimerZeroRates, CloseStopsTheTimerAndPutsTheDefaultHandlerBack) {
    test_handler::install(*board, BIT_TIMER0);
    call("timer0_open_tick", {I(test_handler::kAddress), I(100)});
    // About 10 are due in 100 ms; this proves the timer was interrupting, without which the
    // silence after the close would show nothing.
    EXPECT_GT(interrupts_during(sim::millis(100)), 5u);
    call("timer0_close");
    EXPECT_EQ(interrupts_during(sim::seconds(1)), 0u);
    EXPECT_EQ(rd(TCON) & 0xF, 0u);
    EXPECT_EQ(rd(TCNTB0), 0u);
    EXPECT_EQ(rd(INTMSK) & BIT_TIMER0, BIT_TIMER0);
    EXPECT_EQ(rd(INTMSK) & BIT_GLOBAL, 0u) << "closing one source leaves the others open";
    EXPECT_EQ(rd(pISR_TIMER0), address_of("isr_TIMER0_dummy"));
    EXPECT_EQ(rd(CLKCON) & 0x8u, 0x8u) << "the timer clock stays on";
    EXPECT_FALSE(board->fatal());
}

}  // namespace
