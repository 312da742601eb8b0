// PWM timer model on a bare board at 64 MHz: timer clocks from TCFG0/TCFG1, the count seen
// in TCNTOn, underflow interrupts, auto reload, manual update, stop and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/board.h"
#include "devices/intc.h"
#include "devices/timers.h"
#include "test_support.h"

namespace {

using sim::Picos;

const std::uint32_t PLLCON = sim::test::reg("PLLCON");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
const std::uint32_t TCFG0 = sim::test::reg("TCFG0");
const std::uint32_t TCFG1 = sim::test::reg("TCFG1");
const std::uint32_t TCON = sim::test::reg("TCON");

std::uint32_t TCNTB(unsigned t) {
    return sim::test::reg("TCNTB" + std::to_string(t));
}
std::uint32_t TCNTO(unsigned t) {
    return sim::test::reg("TCNTO" + std::to_string(t));
}
constexpr unsigned tcon_shift(unsigned t) {
    return t == 0 ? 0 : 4 + 4 * t;
}
constexpr std::uint32_t irq_bit(unsigned t) {
    return 1u << (13 - t);
}

constexpr std::uint32_t kStart = 0x1, kManual = 0x2;
constexpr std::uint32_t auto_reload(unsigned t) {
    return t == 5 ? 0x4 : 0x8;
}

constexpr Picos kCycle = 15625;          // one CPU cycle at 64 MHz
constexpr Picos k10kHz = 6400 * kCycle;  // prescaler 199, divider 32: 100 us

class TimersModel : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    sim::Timers& timers = b.part<sim::Timers>();

    void SetUp() override { wr(PLLCON, 0x38021); }  // 64 MHz, as sys_init sets it

    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    void run_to(Picos t) {
        ASSERT_GE(t, b.time().now());
        b.run_for(t - b.time().now());
        ASSERT_EQ(b.time().now(), t);
    }
    // Replaces one timer's TCON field, as the firmware does.
    void field(unsigned t, std::uint32_t bits) {
        const unsigned s = tcon_shift(t);
        wr(TCON, (rd(TCON) & ~(0xFu << s)) | (bits << s));
    }
    // Manual update, then start (plus `extra` bits); returns the start instant.
    Picos load_and_start(unsigned t, std::uint16_t count, std::uint32_t extra = 0) {
        wr(TCNTB(t), count);
        field(t, kManual | extra);
        field(t, kStart | extra);
        return b.time().now();
    }
    // Timer 0 at 10 kHz.
    void timer0_at_10khz() {
        wr(TCFG0, (rd(TCFG0) & ~0xFFu) | 199);
        wr(TCFG1, (rd(TCFG1) & ~0xFu) | 4);
    }
    bool pending(unsigned t) { return (rd(INTPND) & irq_bit(t)) != 0; }
};

// Each timer's clock comes from its pair's prescaler and its own divider code; the count
// drops once per clock and reaches 0 (with the interrupt) after exactly TCNTB clocks.
TEST_F(TimersModel, OneShotCountsDownAtTheConfiguredClock) {
    struct Case {
        unsigned timer;
        std::uint32_t tcfg0, tcfg1;
        Picos clock;
    };
    const Case cases[] = {
        {0, 0x00, 0x0, 2 * kCycle},                    // /1 /2: 32 MHz
        {1, 0x31, 0x3 << 4, 50 * 16 * kCycle},         // /50 /16
        {2, 0x01 << 8, 0x2 << 8, 2 * 8 * kCycle},      // pair 2-3 prescaler /2, /8
        {3, 199 << 8, 0x4 << 12, k10kHz},              // the stopwatch clock
        {4, 0x04 << 16, 0x1 << 16, 5 * 4 * kCycle},    // pair 4-5 prescaler /5, /4
        {5, 0x3F << 16, 0x4 << 20, 64 * 32 * kCycle},  // /64 /32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.timer));
        wr(I_ISPC, 0x3FFFFFF);
        wr(TCFG0, c.tcfg0);
        wr(TCFG1, c.tcfg1);
        const Picos t0 = load_and_start(c.timer, 100);
        EXPECT_EQ(timers.clock_period(c.timer), c.clock);
        EXPECT_EQ(rd(TCNTO(c.timer)), 100u);
        run_to(t0 + 37 * c.clock + c.clock / 2);
        EXPECT_EQ(rd(TCNTO(c.timer)), 63u);
        run_to(t0 + 100 * c.clock - 1);
        EXPECT_EQ(rd(TCNTO(c.timer)), 1u);
        EXPECT_FALSE(pending(c.timer));
        run_to(t0 + 100 * c.clock);
        EXPECT_EQ(rd(TCNTO(c.timer)), 0u);
        EXPECT_TRUE(pending(c.timer));
        EXPECT_EQ(rd(INTPND), irq_bit(c.timer)) << "only this timer's source";
        run_to(t0 + 250 * c.clock);
        EXPECT_EQ(rd(TCNTO(c.timer)), 0u) << "a one-shot timer stays at 0";
        EXPECT_EQ(timers.underflows(c.timer), 1u);
        field(c.timer, 0);
    }
}

// With auto reload the clock after 0 loads TCNTB again: a period of TCNTB + 1 clocks, and
// a zero count interrupts on every clock.
TEST_F(TimersModel, AutoReloadPeriodIsCountPlusOneClocks) {
    for (const std::uint16_t n : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2500}}) {
        SCOPED_TRACE("TCNTB0 " + std::to_string(n));
        timers.reset();
        timer0_at_10khz();
        const std::uint64_t before = timers.underflows(0);
        const Picos t0 = load_and_start(0, n, auto_reload(0));
        const Picos period = (Picos{n} + 1) * k10kHz;
        // A zero count has nothing to count down: its first underflow is one clock on.
        const Picos first = t0 + std::max<Picos>(n, 1) * k10kHz;
        run_to(first - 1);
        EXPECT_EQ(timers.underflows(0) - before, 0u);
        run_to(first);
        EXPECT_EQ(rd(TCNTO(0)), 0u);
        EXPECT_EQ(timers.underflows(0) - before, 1u);
        run_to(first + k10kHz);
        EXPECT_EQ(rd(TCNTO(0)), n) << "reloaded one clock after 0";
        // Counts N, N-1, ..., 0, N, ...: k clocks after the start it shows N - k mod (N + 1).
        for (const Picos k : {Picos{3} * (n + 1) + 2, Picos{7} * (n + 1) + n / 2}) {
            run_to(t0 + k * k10kHz + k10kHz / 2);
            EXPECT_EQ(rd(TCNTO(0)), n - k % (n + 1u)) << k << " clocks";
        }
        run_to(first + 9 * period);
        EXPECT_EQ(timers.underflows(0) - before, 10u);
        run_to(first + 10 * period - 1);
        EXPECT_EQ(timers.underflows(0) - before, 10u);
        EXPECT_TRUE(pending(0));
    }
}

// Written in the second period: the running count goes on to 0, then the new buffer loads.
TEST_F(TimersModel, NewCountBufferTakesEffectAtTheNextReload) {
    timer0_at_10khz();
    const Picos t0 = load_and_start(0, 10, auto_reload(0));  // underflows at 10, 21, ...
    run_to(t0 + 15 * k10kHz + k10kHz / 3);
    wr(TCNTB(0), 20);
    EXPECT_EQ(rd(TCNTO(0)), 6u) << "the running count is not reloaded";
    EXPECT_EQ(timers.underflows(0), 1u);
    run_to(t0 + 19 * k10kHz);
    EXPECT_EQ(rd(TCNTO(0)), 2u);
    run_to(t0 + 21 * k10kHz);
    EXPECT_EQ(timers.underflows(0), 2u);
    run_to(t0 + 22 * k10kHz);
    EXPECT_EQ(rd(TCNTO(0)), 20u);
    run_to(t0 + 42 * k10kHz - 1);
    EXPECT_EQ(timers.underflows(0), 2u);
    run_to(t0 + 42 * k10kHz);
    EXPECT_EQ(timers.underflows(0), 3u);
}

// Clearing the start bit freezes the count and setting it resumes; rewriting the field of a
// running timer with its start bit kept goes on counting in the same clock phase.
TEST_F(TimersModel, ClearingStartFreezesTheCountAndSettingItResumes) {
    timer0_at_10khz();
    const Picos t0 = load_and_start(0, 50);
    run_to(t0 + 10 * k10kHz + k10kHz / 2);
    field(0, kStart | 0x4);  // the inverter bit added: still running, same clock phase
    run_to(t0 + 30 * k10kHz);
    field(0, 0);
    EXPECT_EQ(rd(TCNTO(0)), 20u);
    run_to(t0 + 500 * k10kHz);
    EXPECT_EQ(rd(TCNTO(0)), 20u);
    EXPECT_EQ(timers.underflows(0), 0u);
    field(0, kStart);
    const Picos t1 = b.time().now();
    run_to(t1 + 20 * k10kHz - 1);
    EXPECT_EQ(timers.underflows(0), 0u);
    run_to(t1 + 20 * k10kHz);
    EXPECT_EQ(timers.underflows(0), 1u);
    EXPECT_EQ(rd(TCNTO(0)), 0u);
}

TEST_F(TimersModel, ManualUpdateBitHoldsTheLoadedCount) {
    timer0_at_10khz();
    wr(TCNTB(0), 40);
    field(0, kManual | kStart);
    run_to(b.time().now() + 100 * k10kHz);
    EXPECT_EQ(rd(TCNTO(0)), 40u);
    EXPECT_EQ(timers.underflows(0), 0u);
    EXPECT_EQ(timers.clock_period(0), 0u) << "not counting";
}

// The firmware reprograms timer 3 (its TCON field, prescaler and divider) while timer 0
// ticks: timer 0 must keep its exact phase.
TEST_F(TimersModel, TimerThreeTrafficLeavesARunningTimerZeroAlone) {
    timer0_at_10khz();
    const Picos t0 = load_and_start(0, 99, auto_reload(0));  // 100 clocks: 10 ms
    for (int i = 0; i < 50; i++) {
        run_to(t0 + static_cast<Picos>(i) * 1'234'567'890ull + 7);
        wr(TCFG0, (rd(TCFG0) & ~0xFF00u) | ((i % 2 ? 199u : 0u) << 8));
        wr(TCFG1, (rd(TCFG1) & ~0xF000u) | ((i % 2 ? 4u : 0u) << 12));
        load_and_start(3, 0xFFFF);
        field(3, 0);
        const Picos k = (b.time().now() - t0) / k10kHz;  // clocks since the start
        EXPECT_EQ(rd(TCNTO(0)), 99 - k % 100) << "at " << k << " clocks";
    }
    run_to(t0 + sim::seconds(1) - 1);
    EXPECT_EQ(timers.underflows(0), 100u) << "underflows at 9.9 ms, 19.9 ms, ... 999.9 ms";
    run_to(t0 + sim::seconds(1) + 99 * k10kHz);
    EXPECT_EQ(timers.underflows(0), 101u);
}

// A running timer follows a clock change from that instant, keeping the count it had.
TEST_F(TimersModel, ClockChangeWhileCountingAppliesFromThatInstant) {
    struct Case {
        const char* what;
        std::uint32_t addr, value;
        Picos new_clock;
    };
    const Case cases[] = {
        {"prescaler 99", TCFG0, 99 << 8, 100 * 32 * kCycle},
        {"CPU at 32 MHz", PLLCON, 0x48032, 200 * 32 * 31250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers.reset();
        wr(PLLCON, 0x38021);
        wr(TCFG0, 199 << 8);
        wr(TCFG1, 4 << 12);
        const Picos t0 = load_and_start(3, 1000);
        run_to(t0 + 100 * k10kHz + k10kHz / 2);
        wr(c.addr, c.value);
        const Picos t1 = b.time().now();
        EXPECT_EQ(rd(TCNTO(3)), 900u);
        EXPECT_EQ(timers.clock_period(3), c.new_clock);
        run_to(t1 + 100 * c.new_clock);
        EXPECT_EQ(rd(TCNTO(3)), 800u);
        run_to(t1 + 900 * c.new_clock);
        EXPECT_EQ(timers.underflows(3), 1u);
    }
}

// What the firmware's busy waits rely on for the idle fast-forward: the instant at which
// TCNTOn next changes, and "never" while nothing can change it.
TEST_F(TimersModel, StableUntilIsTheNextCountChange) {
    wr(TCFG0, 199 << 8);
    wr(TCFG1, 4 << 12);
    EXPECT_EQ(timers.stable_until(sim::test::reg_offset(timers, "TCNTO3")), sim::kNever)
        << "not started";
    const Picos t0 = load_and_start(3, 5);
    run_to(t0 + 2 * k10kHz + k10kHz / 2);
    EXPECT_EQ(timers.stable_until(sim::test::reg_offset(timers, "TCNTO3")), t0 + 3 * k10kHz);
    EXPECT_EQ(timers.stable_until(sim::test::reg_offset(timers, "TCNTB3")), sim::kNever);
    EXPECT_EQ(timers.stable_until(sim::test::reg_offset(timers, "TCNTO0")), sim::kNever);
    run_to(t0 + 5 * k10kHz);
    EXPECT_EQ(timers.stable_until(sim::test::reg_offset(timers, "TCNTO3")), sim::kNever)
        << "one-shot stopped at 0";
}

// timers_init loads zeros into every timer and stops them; timer 3 started with a zero
// count (a zero timeout) then reads 0 at once and never interrupts.
TEST_F(TimersModel, ZeroCountWithoutAutoReloadNeverInterrupts) {
    wr(TCON, 0x02222202);
    wr(TCON, 0);
    for (unsigned t = 0; t < 6; t++) EXPECT_EQ(rd(TCNTO(t)), 0u);
    wr(TCFG0, 199 << 8);
    wr(TCFG1, 4 << 12);
    load_and_start(3, 0);
    EXPECT_EQ(rd(TCNTO(3)), 0u);
    run_to(b.time().now() + sim::seconds(1));
    EXPECT_EQ(rd(TCNTO(3)), 0u);
    EXPECT_EQ(timers.underflows(3), 0u);
    EXPECT_EQ(rd(INTPND), 0u);
}

// Writes reach the timers only while their clock (CLKCON bit 3) runs.
TEST_F(TimersModel, GatedTimerClockDropsWrites) {
    wr(CLKCON, rd(CLKCON) & ~(1u << 3));
    wr(TCNTB(0), 1234);
    EXPECT_EQ(rd(TCNTB(0)), 0u);
    wr(CLKCON, rd(CLKCON) | (1u << 3));
    wr(TCNTB(0), 1234);
    EXPECT_EQ(rd(TCNTB(0)), 1234u);
}

}  // namespace
