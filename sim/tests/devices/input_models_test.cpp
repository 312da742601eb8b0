// The input models on a bare board: the ADC's conversion timing, flags, sleep and interrupt;
// the touch panel's drive patterns, pen detect and raw range; the push buttons' pins and
// external interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/board.h"
#include "devices/adc.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"
#include "test_support.h"

namespace {

using sim::Picos;

const std::uint32_t ADCCON = sim::test::reg("ADCCON");
const std::uint32_t ADCPSR = sim::test::reg("ADCPSR");
const std::uint32_t ADCDAT = sim::test::reg("ADCDAT");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t PCONE = sim::test::reg("PCONE");
const std::uint32_t PDATE = sim::test::reg("PDATE");
const std::uint32_t PCONG = sim::test::reg("PCONG");
const std::uint32_t PDATG = sim::test::reg("PDATG");
const std::uint32_t EXTINT = sim::test::reg("EXTINT");
const std::uint32_t EXTINTPND = sim::test::reg("EXTINTPND");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");

constexpr std::uint32_t kFlag = 1u << 6, kSleep = 1u << 5, kReadStart = 1u << 1, kStart = 1u;
constexpr std::uint32_t kBitAdc = 1u << 0;
constexpr std::uint32_t kBitEint4567 = 1u << 21;
constexpr std::uint32_t kBitEint2 = 1u << 23;

// Ideal inputs unless a test asks for the realistic ones: the drive patterns, ranges and
// edges are checked to the count.
class BareBoard : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    BareBoard() { sim::front::use_ideal_inputs(b); }
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    void run(Picos dt) { b.run_for(dt); }
    Picos now() { return b.time().now(); }
};

// ---- ADC ----

class AdcModel : public BareBoard {
  protected:
    std::vector<std::uint16_t> levels;  // what AIN3 shows, one per conversion
    std::size_t next = 0;
    void SetUp() override {
        b.part<sim::Adc>().connect(3, [this]() -> std::optional<std::uint16_t> {
            return next < levels.size() ? std::optional(levels[next++]) : std::nullopt;
        });
        wr(ADCPSR, 19);
    }
    // One ADC clock at the bare board's 8 MHz and prescaler 19: 2 x 20 cycles = 5 us.
    static constexpr Picos kAdcClock = sim::micros(5);
};

// A conversion: the start bit holds one ADC clock, then clears as the conversion begins;
// until then the flag still shows the previous conversion.  16 ADC clocks after the start
// the result is in ADCDAT, the flag is set and the interrupt is pending.
TEST_F(AdcModel, ConversionFollowsThePrescalerAndTheFlagShowsThePreviousOneUntilItBegins) {
    levels = {700, 300};
    EXPECT_EQ(b.part<sim::Adc>().conversion_time(), 16 * kAdcClock);
    wr(ADCCON, (3u << 2) | kStart);
    run(kAdcClock - 1);
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), kStart);
    run(1);
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), 0u) << "begun";
    run(15 * kAdcClock - 1);
    EXPECT_EQ(rd(ADCCON) & kFlag, 0u);
    EXPECT_EQ(rd(INTPND) & kBitAdc, 0u);
    run(1);
    EXPECT_EQ(rd(ADCCON) & kFlag, kFlag);
    EXPECT_EQ(rd(ADCDAT), 700u);
    EXPECT_EQ(rd(INTPND) & kBitAdc, kBitAdc);
    wr(I_ISPC, kBitAdc);

    // The next start: the flag of the finished conversion stays until this one begins.
    wr(ADCCON, (3u << 2) | kStart);
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), kStart | kFlag);
    EXPECT_EQ(rd(ADCDAT), 700u);
    run(kAdcClock);
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), 0u);
    run(15 * kAdcClock);
    EXPECT_EQ(rd(ADCDAT), 300u);
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 2u);
}

// Timing follows ADCPSR and the CPU clock as they are at the start.
TEST_F(AdcModel, ConversionTimeScalesWithPrescalerAndCpuClock) {
    struct Case {
        std::uint32_t psr;
        Picos expected;
    };
    for (const Case& c :
         {Case{0, sim::micros(4)}, Case{19, sim::micros(80)}, Case{255, sim::micros(1024)}}) {
        SCOPED_TRACE(c.psr);
        wr(ADCPSR, c.psr);
        EXPECT_EQ(b.part<sim::Adc>().conversion_time(), c.expected);
    }
    b.time().set_cpu_hz(64'000'000);
    wr(ADCPSR, 19);
    EXPECT_EQ(b.part<sim::Adc>().conversion_time(), sim::micros(10));
}

// Asleep, a start stays pending and the conversion begins once the converter wakes; going to
// sleep in the middle of a conversion abandons it.
TEST_F(AdcModel, SleepHoldsAStartAndAbandonsARunningConversion) {
    levels = {111, 222};
    wr(ADCCON, kSleep | (3u << 2) | kStart);
    run(sim::millis(1));
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), kStart);
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 0u);
    wr(ADCCON, 3u << 2);  // wake: the pending start survives the write
    EXPECT_EQ(rd(ADCCON) & kStart, kStart);
    run(16 * kAdcClock);
    EXPECT_EQ(rd(ADCDAT), 111u);

    wr(ADCCON, (3u << 2) | kStart);
    run(4 * kAdcClock);
    wr(ADCCON, kSleep | (3u << 2));
    run(sim::millis(1));
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 1u);
    EXPECT_EQ(rd(ADCCON) & (kStart | kFlag), 0u) << "abandoned, no start left pending";
    EXPECT_EQ(rd(ADCDAT), 111u);
}

// A start written while a conversion runs is ignored: no stuck start bit, one result.
TEST_F(AdcModel, StartDuringAConversionIsIgnored) {
    levels = {400, 500};
    wr(ADCCON, (3u << 2) | kStart);
    run(2 * kAdcClock);
    wr(ADCCON, (3u << 2) | kStart);
    EXPECT_EQ(rd(ADCCON) & kStart, 0u);
    run(sim::millis(1));
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 1u);
    EXPECT_EQ(rd(ADCDAT), 400u);
}

// With start-by-read each read of ADCDAT returns the last result and starts the next one.
TEST_F(AdcModel, StartByReadChainsConversions) {
    levels = {10, 20, 30};
    wr(ADCCON, (3u << 2) | kReadStart);
    EXPECT_EQ(rd(ADCDAT), 0u);  // the reset value; starts the first
    run(16 * kAdcClock);
    EXPECT_EQ(rd(ADCDAT), 10u);
    run(16 * kAdcClock);
    EXPECT_EQ(rd(ADCDAT), 20u);
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 2u);
}

// Inputs nothing drives float: values that vary, always 10 bits, the same on every run.
TEST_F(AdcModel, FloatingInputsVaryWithinTenBitsAndRepeat) {
    auto sample_run = [](std::vector<std::uint32_t>& out) {
        sim::Board board{sim::BoardConfig{}};
        for (int i = 0; i < 20; ++i) {
            board.bus().write32(ADCCON, (5u << 2) | kStart);
            board.run_for(sim::millis(1));
            out.push_back(board.bus().read32(ADCDAT));
        }
    };
    std::vector<std::uint32_t> first, second;
    sample_run(first);
    sample_run(second);
    EXPECT_EQ(first, second);
    std::uint32_t lowest = 1024, highest = 0;
    for (std::uint32_t v : first) {
        EXPECT_LE(v, 1023u);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GT(highest - lowest, 100u) << "a floating input is not a steady level";
}

// With its clock gated the converter ignores writes (a start included).
TEST_F(AdcModel, GatedClockDropsWrites) {
    levels = {600};
    wr(CLKCON, rd(CLKCON) & ~(1u << 12));
    wr(ADCCON, (3u << 2) | kStart);
    wr(ADCPSR, 7);
    run(sim::millis(1));
    EXPECT_EQ(b.part<sim::Adc>().conversions(), 0u);
    EXPECT_EQ(rd(ADCPSR), 19u);
}

// ---- Touch panel ----

class TouchPanelModel : public BareBoard {
  protected:
    sim::TouchPanel& panel = b.part<sim::TouchPanel>();
    void SetUp() override {
        wr(PCONE, 0x5500);  // port E pins 4-7 outputs
        wr(PCONG, 0x30);    // port G pin 2 EINT2
        wr(EXTINT, 0x200);  // falling edge
        wr(PDATE, 0xB0);
        wr(I_ISPC, 0xFFFFFFFF);
    }
    // One conversion of `input` with the plates driven by `pattern`.
    std::uint32_t convert(std::uint32_t pattern, unsigned input) {
        wr(PDATE, pattern);
        wr(ADCCON, (input << 2) | kStart);
        run(sim::millis(1));
        return rd(ADCDAT);
    }
    bool pen_line_low() { return (rd(PDATG) & 0x4) == 0; }
};

// Each drive pattern connects one reading; the pen-detect line is low only while touched in
// the idle pattern.
TEST_F(TouchPanelModel, DrivePatternsSelectWhatTheInputsAndThePenLineShow) {
    panel.pen_down_raw(321, 654);
    struct Case {
        std::uint32_t pattern;
        std::optional<std::uint32_t> ain1, ain0;
        bool pen_low;
    };
    const Case cases[] = {
        {0x60, 321, std::nullopt, false},          {0x90, std::nullopt, 654, false},
        {0xB0, std::nullopt, std::nullopt, true},  {0x00, std::nullopt, std::nullopt, false},
        {0x70, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::uint32_t x = convert(c.pattern, 1), y = convert(c.pattern, 0);
        // A floating input reads a varying value: two conversions in a row differ.
        if (c.ain1) {
            EXPECT_EQ(x, *c.ain1);
        } else {
            EXPECT_NE(x, convert(c.pattern, 1));
        }
        if (c.ain0) {
            EXPECT_EQ(y, *c.ain0);
        } else {
            EXPECT_NE(y, convert(c.pattern, 0));
        }
        EXPECT_EQ(pen_line_low(), c.pen_low);
    }
    panel.pen_up();
    EXPECT_FALSE(pen_line_low());
    convert(0x60, 1);
    EXPECT_NE(convert(0x60, 1), 321u) << "no pen, no reading";
}

// The pen-down edge requests EINT2; so does the return to the idle pattern while the pen is
// still down (after a scan), as on the board.  Pins that are not outputs drive nothing.
TEST_F(TouchPanelModel, PenDetectEdgesRequestEint2) {
    panel.pen_down(10, 10);
    EXPECT_EQ(rd(INTPND) & kBitEint2, kBitEint2);
    wr(I_ISPC, kBitEint2);
    wr(PDATE, 0x60);
    EXPECT_EQ(rd(INTPND) & kBitEint2, 0u) << "rising: no request";
    wr(PDATE, 0xB0);
    EXPECT_EQ(rd(INTPND) & kBitEint2, kBitEint2);
    wr(I_ISPC, kBitEint2);
    panel.pen_up();
    wr(PCONE, 0);  // drive pins become inputs
    panel.pen_down(10, 10);
    EXPECT_FALSE(pen_line_low());
    EXPECT_EQ(rd(INTPND) & kBitEint2, 0u);
}

// Raw readings: X 90 at the left to 940 at the right, Y 110 at the bottom to 920 at the top,
// each pixel at its centre; positions off the screen clamp to the edge pixels.
TEST_F(TouchPanelModel, RawRangeIsTheBoardsNotTheIdentity) {
    struct Case {
        unsigned x, y;
        std::uint16_t vx, vy;
    };
    const Case cases[] = {
        {0, 0, 91, 919},  // 90 + 850 / 640, 920 - 810 / 480 (truncated)
        {319, 239, 938, 112},
        {160, 120, 516, 514},
        {500, 500, 938, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(panel.raw_x(c.x), c.vx);
        EXPECT_EQ(panel.raw_y(c.y), c.vy);
        panel.pen_down(c.x, c.y);
        EXPECT_EQ(convert(0x60, 1), c.vx);
        EXPECT_EQ(convert(0x90, 0), c.vy);
        panel.pen_up();
    }
    sim::TouchPanelSettings other = sim::TouchPanelSettings::ideal();
    other.x_left = 100;
    other.x_right = 900;
    other.y_bottom = 150;
    other.y_top = 850;
    panel.set_settings(other);
    EXPECT_EQ(panel.raw_x(0), 101);
    EXPECT_EQ(panel.raw_y(0), 849);
}

// Noise moves each conversion by at most its setting, not always by the same amount.
TEST_F(TouchPanelModel, NoiseStaysWithinItsSetting) {
    sim::TouchPanelSettings noisy = sim::TouchPanelSettings::ideal();
    noisy.noise = 3;
    panel.set_settings(noisy);
    panel.pen_down_raw(500, 1022);
    std::vector<int> offsets;
    for (int i = 0; i < 30; ++i) offsets.push_back(static_cast<int>(convert(0x60, 1)) - 500);
    for (int d : offsets) EXPECT_LE(std::abs(d), 3);
    EXPECT_NE(*std::min_element(offsets.begin(), offsets.end()),
              *std::max_element(offsets.begin(), offsets.end()));
    for (int i = 0; i < 30; ++i) EXPECT_LE(convert(0x90, 0), 1023u) << "clamped to 10 bits";
}

// A scheduled touch: down and up on the time line, busy until it has ended.
TEST_F(TouchPanelModel, ScheduledTouchRunsOnTheTimeLine) {
    const Picos t0 = now();
    panel.schedule_touch(t0 + sim::millis(5), 50, 60, sim::millis(20));
    EXPECT_TRUE(panel.busy());
    run(sim::millis(6));
    EXPECT_TRUE(pen_line_low());
    EXPECT_EQ(convert(0x60, 1), panel.raw_x(50));
    run(sim::millis(30));
    EXPECT_FALSE(panel.busy());
    EXPECT_EQ(panel.last_release(), t0 + sim::millis(25));
    EXPECT_EQ(panel.touches(), 1u);
}

// ---- Push buttons ----

TEST_F(BareBoard, ButtonsPullTheirPinsLowAndRaiseTheirExternalInterrupts) {
    wr(PCONG, 0xF000);       // pins 6 and 7: EINT6, EINT7
    wr(EXTINT, 0x22000000);  // falling edges
    wr(EXTINTPND, 0xF);
    wr(I_ISPC, 0xFFFFFFFF);
    sim::Buttons& buttons = b.part<sim::Buttons>();
    struct Case {
        sim::Button button;
        std::uint32_t pin, pending;
    };
    for (const Case& c :
         {Case{sim::Button::Left, 0x40, 0x4}, Case{sim::Button::Right, 0x80, 0x8}}) {
        SCOPED_TRACE(c.pin);
        buttons.press(c.button);
        EXPECT_EQ(rd(PDATG) & 0xC0, 0xC0u & ~c.pin);
        EXPECT_EQ(rd(EXTINTPND), c.pending);
        EXPECT_EQ(rd(INTPND) & kBitEint4567, kBitEint4567);
        wr(EXTINTPND, c.pending);
        wr(I_ISPC, kBitEint4567);
        buttons.release(c.button);
        EXPECT_EQ(rd(PDATG) & 0xC0, 0xC0u);
        EXPECT_EQ(rd(INTPND) & kBitEint4567, 0u) << "release: no request";
    }
    const Picos t0 = now();
    buttons.schedule_press(t0 + sim::millis(1), sim::Button::Right, sim::millis(2));
    EXPECT_TRUE(buttons.busy());
    run(sim::millis(2));
    EXPECT_TRUE(buttons.held(sim::Button::Right));
    run(sim::millis(2));
    EXPECT_FALSE(buttons.busy());
    EXPECT_EQ(buttons.last_release(), t0 + sim::millis(3));
    EXPECT_EQ(buttons.presses(), 3u);
}

// ---- The realistic inputs (the board's defaults) ----

// A pin flip: when, after the change that started the trace, and whether the pin fell.
struct Flip {
    Picos at;
    bool falling;
    bool operator==(const Flip&) const = default;
};

// The left button's pin, looked at every microsecond for `span` after `change` ran.
std::vector<Flip> trace_left(sim::Board& board, const std::function<void()>& change, Picos span) {
    std::vector<Flip> flips;
    const Picos t0 = board.time().now();
    bool level = (board.bus().read32(PDATG) & 0x40) != 0;
    change();
    for (Picos t = 0; t <= span; t += sim::micros(1)) {
        const bool l = (board.bus().read32(PDATG) & 0x40) != 0;
        if (l != level) flips.push_back({board.time().now() - t0, !l});
        level = l;
        board.run_for(sim::micros(1));
    }
    return flips;
}

class RealInputs : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};  // default settings: bouncing, noisy, settling
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
};

// A press and a release each make a few flips within the bounce time and then hold; every
// flip towards low is a falling edge, so the release makes some too.  A read a microsecond
// or two after the press (a driver without debounce) can find the button up.  The same seed
// gives the same bounce on another board.
TEST_F(RealInputs, ButtonContactsBounceOnPressAndRelease) {
    const sim::ButtonSettings s = b.part<sim::Buttons>().settings();
    ASSERT_GT(s.max_bounces, 0u) << "bouncing is the default";
    sim::Buttons& buttons = b.part<sim::Buttons>();
    const auto pressed = trace_left(
        b, [&] { buttons.press(sim::Button::Left); }, sim::millis(5));
    b.run_for(sim::millis(20));
    const auto released = trace_left(
        b, [&] { buttons.release(sim::Button::Left); }, sim::millis(5));

    struct Case {
        const char* what;
        const std::vector<Flip>& flips;
        bool final_low;
    };
    for (const Case& c : {Case{"press", pressed, true}, Case{"release", released, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.flips.empty());
        // The change itself at 0, then pairs of bounce flips.
        EXPECT_EQ(c.flips.front().at, 0u);
        EXPECT_EQ(c.flips.front().falling, c.final_low);
        EXPECT_EQ(c.flips.size() % 2, 1u);
        EXPECT_GE(c.flips.size(), 3u) << "at least one bounce pulse";
        EXPECT_LE(c.flips.size(), 1 + 2 * s.max_bounces);
        EXPECT_LT(c.flips.back().at, s.bounce_time);
        EXPECT_EQ(c.flips.back().falling, c.final_low);
        const auto falling =
            std::count_if(c.flips.begin(), c.flips.end(), [](const Flip& f) { return f.falling; });
        EXPECT_GE(falling, c.final_low ? 2 : 1) << "falling edges: EINT requests";
    }

    sim::Board other{sim::BoardConfig{}};
    EXPECT_EQ(
        trace_left(
            other, [&] { other.part<sim::Buttons>().press(sim::Button::Left); }, sim::millis(5)),
        pressed)
        << "seeded: the same bounce on every run";
    sim::front::use_ideal_inputs(other);
    other.part<sim::Buttons>().release(sim::Button::Left);
    const auto clean = trace_left(
        other, [&] { other.part<sim::Buttons>().press(sim::Button::Left); }, sim::millis(5));
    EXPECT_EQ(clean, (std::vector<Flip>{{0, true}})) << "ideal contacts: one clean edge";
}

// With pins configured as EINT6 falling edge, the bounce of one press requests the
// interrupt again after a handler has cleared it: the firmware must not take each request
// for a press.  With ideal contacts there is one request per press.
TEST_F(RealInputs, BounceRequestsTheButtonInterruptAgainAfterItWasCleared) {
    wr(PCONG, 0xF000);
    wr(EXTINT, 0x22000000);
    auto requests_of_one_press = [&](sim::Board& board) {
        board.bus().write32(EXTINTPND, 0xF);
        unsigned requests = 0;
        board.part<sim::Buttons>().press(sim::Button::Left);
        for (int us = 0; us < 5000; ++us) {
            if (board.bus().read32(EXTINTPND) & 0x4) {
                ++requests;
                board.bus().write32(EXTINTPND, 0x4);  // what a handler does
            }
            board.run_for(sim::micros(1));
        }
        board.part<sim::Buttons>().release(sim::Button::Left);
        return requests;
    };
    EXPECT_GE(requests_of_one_press(b), 2u);
    sim::front::use_ideal_inputs(b);
    b.run_for(sim::millis(10));
    EXPECT_EQ(requests_of_one_press(b), 1u);
}

// The plates settle: a conversion started right after the drive pattern changes (a driver
// without a settling delay) reads far below the pen's value; a few milliseconds later it is
// within the noise of it.  The plate not measured discharges, so switching back settles
// again; a move of the pen settles from where the reading stood.
TEST_F(RealInputs, PanelReadingsSettleAfterTheDriveOrThePenChanges) {
    const sim::TouchPanelSettings s = b.part<sim::TouchPanel>().settings();
    ASSERT_GT(s.settle, 0u) << "settling is the default";
    ASSERT_GT(s.noise, 0u) << "noise is the default";
    wr(PCONE, 0x5500);
    wr(PDATE, 0xB0);
    b.part<sim::TouchPanel>().pen_down_raw(600, 400);
    auto convert_after = [&](std::uint32_t pattern, unsigned input, Picos wait) {
        wr(PDATE, pattern);
        b.run_for(wait);
        wr(ADCCON, (input << 2) | kStart);
        b.run_for(sim::millis(1));
        return static_cast<int>(rd(ADCDAT));
    };
    const int noise = static_cast<int>(s.noise);
    struct Case {
        std::uint32_t pattern;
        unsigned input;
        int value;
    };
    for (const Case& c : {Case{0x60, 1, 600}, Case{0x90, 0, 400}, Case{0x60, 1, 600}}) {
        SCOPED_TRACE(c.pattern);
        EXPECT_LT(convert_after(c.pattern, c.input, 0), c.value / 4) << "read at once";
        wr(PDATE, 0xB0);
        EXPECT_NEAR(convert_after(c.pattern, c.input, 10 * s.settle), c.value, noise + 1);
        wr(PDATE, 0xB0);
        b.run_for(sim::millis(5));
    }
    // A drag while X is driven: the reading moves from 600 towards 200, not at once.
    convert_after(0x60, 1, 10 * s.settle);
    b.part<sim::TouchPanel>().pen_down_raw(200, 400);
    wr(ADCCON, (1u << 2) | kStart);
    b.run_for(sim::micros(20));
    EXPECT_GT(static_cast<int>(rd(ADCDAT)), 500);
    b.run_for(10 * s.settle);
    wr(ADCCON, (1u << 2) | kStart);
    b.run_for(sim::millis(1));
    EXPECT_NEAR(static_cast<int>(rd(ADCDAT)), 200, noise + 1);
}

}  // namespace
