// The input drivers of the real image on the virtual board: the ADC driver's averaged sample
// and its states, the touch-panel driver's calibration (screen, values, the check on the
// cross), conversion to pixels and timed reads, the push-button driver's scans, waits and
// time limits, and the interrupt open/close rules of both.  Pen and button events are put on
// the time line before the driver call that waits for them.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/monitor.h"
#include "devices/adc.h"
#include "devices/buttons.h"
#include "devices/lcd.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"
#include "input_support.h"
#include "scratch_handler.h"
#include "test_support.h"

namespace {

using input_test::CalibrationPlayer;
using input_test::kMs;
using input_test::kX;
using input_test::kY;
using input_test::Raw;
using sim::Button;
using sim::CallArg;
using sim::Picos;
using sim::front::CalibrationTarget;

const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t ADCCON = sim::test::reg("ADCCON");
const std::uint32_t ADCPSR = sim::test::reg("ADCPSR");
const std::uint32_t PDATE = sim::test::reg("PDATE");
const std::uint32_t EXTINTPND = sim::test::reg("EXTINTPND");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
// The firmware's handler slots: ADC (source 0), EINT4-7 (21), EINT2 (23).
constexpr std::uint32_t pISR_ADC = sim::monitor::source_slot_address(sim::kS3cev40Map, 0);
constexpr std::uint32_t pISR_PB = sim::monitor::source_slot_address(sim::kS3cev40Map, 21);
constexpr std::uint32_t pISR_TS = sim::monitor::source_slot_address(sim::kS3cev40Map, 23);

constexpr std::uint32_t BIT_ADC = 1u << 0, BIT_PB = 1u << 21, BIT_TS = 1u << 23,
                        BIT_GLOBAL = 1u << 26;
constexpr std::uint32_t PB_LEFT = 0x40, PB_RIGHT = 0x80, PB_FAILURE = 0xFF, PB_TIMEOUT = 0xFE;
constexpr std::uint32_t PB_DOWN = 1, PB_UP = 0;
constexpr std::uint32_t TS_OK = 1, TS_TIMEOUT = 0xFE;
constexpr std::uint32_t ON = 1, OFF = 0;

CallArg I(std::uint32_t v) {
    return CallArg::integer(v);
}

// A booted image with the timers initialised (sw_delay calibrated), as every input driver
// needs; nothing else of the application runs between the calls.  The inputs are ideal
// (exact readings, clean edges), so that the drivers' arithmetic and order of steps can be
// checked to the count; RealInputs below runs the drivers against the realistic ones.
class InputFirmware : public ::testing::Test {
  protected:
    std::unique_ptr<sim::Board> board;

    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        board = sim::test::booted_board();
        if (!board) return;
        if (ideal_inputs()) sim::front::use_ideal_inputs(*board);
        call("timers_init");
    }
    virtual bool ideal_inputs() const { return true; }

    std::uint32_t call(const std::string& fn, const std::vector<CallArg>& args = {},
                       Picos timeout = sim::seconds(30)) {
        const sim::CallResult r = board->call(fn, args, timeout);
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn << " did not return";
        return r.r0;
    }
    Picos now() { return board->time().now(); }
    // Milliseconds of emulated time since t0.
    double ms_since(Picos t0) { return static_cast<double>(now() - t0) / 1e9; }
    std::uint32_t rd(std::uint32_t a) { return board->bus().read32(a); }
    std::uint16_t result(std::uint32_t addr) { return input_test::read16(*board, addr); }
    std::uint32_t address_of(const std::string& s) { return board->symbols().address_of(s); }
    sim::TouchPanel& panel() { return board->part<sim::TouchPanel>(); }
    sim::Buttons& buttons() { return board->part<sim::Buttons>(); }
    // Idle waiting of the firmware for `dt`, interrupts served.
    void sleep_ms(std::uint32_t ms) { call("sw_delay_ms", {I(ms)}); }
};

// ---- ADC ----

class AdcDriver : public InputFirmware {
  protected:
    std::deque<std::uint16_t> levels;  // what AIN2 shows, one per conversion
    void SetUp() override {
        InputFirmware::SetUp();
        if (!board) return;
        board->part<sim::Adc>().connect(2, [this]() -> std::optional<std::uint16_t> {
            if (levels.empty()) return std::nullopt;
            const std::uint16_t v = levels.front();
            levels.pop_front();
            return v;
        });
    }
};

// The mean of five conversions, truncated; a second sample right after the first uses only
// its own conversions (the first conversion's flag is looked at only once it has begun).
TEST_F(AdcDriver, SampleIsTheTruncatedMeanOfFiveConversions) {
    call("adc_init");
    call("adc_on");
    struct Case {
        std::vector<std::uint16_t> conversions;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{1023, 1023, 1023, 1023, 1022}, 1022},
        {{0, 0, 0, 0, 0}, 0},
        {{1023, 1023, 1023, 1023, 1023}, 1023},
        {{100, 200, 300, 400, 504}, 300},
        {{7, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        levels.assign(c.conversions.begin(), c.conversions.end());
        const std::uint64_t before = board->part<sim::Adc>().conversions();
        const Picos t0 = now();
        EXPECT_EQ(call("adc_getSample", {I(2)}), c.expected);
        EXPECT_EQ(board->part<sim::Adc>().conversions() - before, 5u);
        EXPECT_TRUE(levels.empty());
        // 10 ms settling, then five conversions of 10 us each at 64 MHz and prescaler 19.  The
        // settling is the software delay, as long as the start-up calibration makes it: on the
        // board emulating every instruction it comes out 0.7 ms long, so at least the nominal
        // time and within a tenth of it.
        EXPECT_GE(ms_since(t0), 10.05);
        EXPECT_LT(ms_since(t0), 11.05);
        EXPECT_EQ((rd(ADCCON) >> 2) & 7, 2u) << "input 2 selected";
    }
}

// Off after init (asleep, clock stopped, prescaler set), on after adc_on, off after adc_off.
TEST_F(AdcDriver, OnAndOffStates) {
    call("adc_init");
    EXPECT_EQ(call("adc_status"), OFF);
    EXPECT_EQ(rd(ADCPSR), 0x13u);
    EXPECT_EQ(rd(ADCCON) & 0x20, 0x20u) << "asleep";
    EXPECT_EQ(rd(CLKCON) & (1u << 12), 0u) << "clock off";

    const Picos t0 = now();
    call("adc_on");
    EXPECT_NEAR(ms_since(t0), 10.0, 0.5) << "settles 10 ms";
    EXPECT_EQ(call("adc_status"), ON);
    EXPECT_EQ(rd(ADCCON) & 0x20, 0u);
    EXPECT_EQ(rd(CLKCON) & (1u << 12), 1u << 12);

    call("adc_off");
    EXPECT_EQ(call("adc_status"), OFF);
    EXPECT_EQ(rd(ADCCON) & 0x20, 0x20u) << "put to sleep before the clock stopped";
    EXPECT_EQ(rd(CLKCON) & (1u << 12), 0u);
}

// The converter's interrupt: a handler opened with adc_open runs once per conversion; one
// left pending while closed does not enter it; adc_close masks it and restores the default.
TEST_F(AdcDriver, OpenAndCloseTheConverterInterrupt) {
    call("adc_init");
    call("adc_on");
    test_handler::install(*board, BIT_ADC);
    call("adc_getSample", {I(2)});  // closed: its conversions leave the source pending
    EXPECT_EQ(rd(INTPND) & BIT_ADC, BIT_ADC);
    call("adc_open", {I(test_handler::kAddress)});
    EXPECT_EQ(rd(pISR_ADC), test_handler::kAddress);
    EXPECT_EQ(rd(INTMSK) & (BIT_ADC | BIT_GLOBAL), 0u);
    sleep_ms(5);
    EXPECT_EQ(test_handler::count(*board), 0u) << "the stale request was discarded";
    call("adc_getSample", {I(2)});
    EXPECT_EQ(test_handler::count(*board), 5u);

    call("adc_close");
    EXPECT_EQ(rd(INTMSK) & BIT_ADC, BIT_ADC);
    EXPECT_EQ(rd(pISR_ADC), address_of("isr_ADC_dummy"));
    call("adc_getSample", {I(2)});
    EXPECT_EQ(test_handler::count(*board), 5u);
    EXPECT_FALSE(board->fatal());
}

// ---- Touch panel: calibration ----

// Raw readings of the corner touches used below: Vxmin 100, Vymax 850, Vxmax 900, Vymin 150.
constexpr Raw kUpperLeft{100, 850}, kLowerRight{900, 150};

// The smallest raw reading that this calibration converts to the given pixel.
std::uint16_t raw_x_for(unsigned x) {
    for (std::uint16_t v = 100; v < 900; ++v)
        if ((v - 100u) * 320u / 800u == x) return v;
    return 0;
}
std::uint16_t raw_y_for(unsigned y) {
    for (std::uint16_t v = 150; v < 850; ++v)
        if (239u - (v - 150u) * 240u / 700u == y) return v;
    return 0;
}
Raw check_touch(unsigned x, unsigned y) {
    return {raw_x_for(x), raw_y_for(y)};
}

class TouchCalibration : public InputFirmware {
  protected:
    std::shared_ptr<CalibrationPlayer> play(std::deque<Raw> touches) {
        return CalibrationPlayer::attach(*board, std::move(touches));
    }
    std::uint16_t calibration(const char* name) {
        return static_cast<std::uint16_t>(
            sim::test::read_word(*board, std::string("(anonymous namespace)::") + name) & 0xFFFF);
    }
};

// One attempt that hits: the prompts and marks in order, each "OK" after its prompt, the
// corner readings kept, and the driver, converter and display left off with a clear screen.
TEST_F(TouchCalibration, ScreenStepsAndTheValuesItKeeps) {
    auto player = play({kUpperLeft, kLowerRight, check_touch(160, 120)});
    call("ts_init");
    EXPECT_EQ(player->left(), 0u);
    EXPECT_EQ(player->marks, (std::vector<CalibrationTarget>{CalibrationTarget::UpperLeft,
                                                             CalibrationTarget::LowerRight,
                                                             CalibrationTarget::Cross}));
    EXPECT_EQ(player->prompts_right, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(player->oks, (std::vector<unsigned>{304, 288, 178}));
    EXPECT_EQ(calibration("Vxmin"), 100);
    EXPECT_EQ(calibration("Vymax"), 850);
    EXPECT_EQ(calibration("Vxmax"), 900);
    EXPECT_EQ(calibration("Vymin"), 150);

    EXPECT_EQ(call("ts_status"), OFF);
    EXPECT_EQ(call("adc_status"), OFF);
    EXPECT_EQ(rd(PDATE) & 0xF0, 0xB0u) << "idle drive";
    EXPECT_FALSE(board->part<sim::Lcd>().output_enabled());
    std::vector<std::uint8_t> frame(38400, 0xFF);
    board->bus().read_ram(address_of("lcd_buffer"), frame.data(), frame.size());
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 38400) << "screen cleared";
    call("ts_on");
    EXPECT_EQ(call("ts_status"), ON);
}

// The check touch is accepted within 5 pixels of the cross, limits included; a miss in
// either direction repeats the whole calibration, corners included.
TEST_F(TouchCalibration, CheckTouchAcceptedAtTheLimitsAndRepeatedOnAMiss) {
    struct Case {
        unsigned x, y;
        bool accepted;
    };
    const Case cases[] = {
        {165, 115, true},  {155, 125, true},  {166, 120, false},
        {160, 114, false}, {154, 120, false}, {160, 126, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // The second attempt (if any) measures other corners, so its values show it ran.
        auto player = play({kUpperLeft, kLowerRight, check_touch(c.x, c.y), Raw{101, 851},
                            Raw{901, 151}, Raw{501, 500}});
        call("ts_init");
        EXPECT_EQ(player->marks.size(), c.accepted ? 3u : 6u);
        if (!c.accepted) {
            EXPECT_EQ(player->marks[3], CalibrationTarget::UpperLeft);
            EXPECT_EQ(player->prompts_right, std::vector<bool>(6, true));
        }
        EXPECT_EQ(calibration("Vxmin"), c.accepted ? 100 : 101);
        EXPECT_EQ(calibration("Vymin"), c.accepted ? 150 : 151);
        player->finish();
    }
}

// Corners that give an empty range put every position on an edge, so the check fails and
// the calibration repeats (without ever dividing by zero).
TEST_F(TouchCalibration, EmptyRangeRepeats) {
    auto player = play({Raw{500, 500}, Raw{500, 500}, Raw{500, 500}, kUpperLeft, kLowerRight,
                        check_touch(160, 120)});
    call("ts_init");
    EXPECT_EQ(player->marks.size(), 6u);
    EXPECT_FALSE(board->fatal());
}

// ---- Touch panel: conversion and reads ----

// With Vxmin 100, Vxmax 900, Vymin 150, Vymax 850: raw readings to pixels, clamped.
TEST_F(TouchCalibration, ConversionToPixels) {
    play({kUpperLeft, kLowerRight, check_touch(160, 120)});
    call("ts_init");
    call("ts_on");
    struct Case {
        std::uint16_t vx, vy;
        std::uint16_t x, y;
    };
    const Case cases[] = {
        {99, 149, 0, 239},  {100, 150, 0, 239}, {500, 500, 160, 119},
        {899, 849, 319, 0}, {900, 850, 319, 0}, {1000, 900, 319, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vx << "," << c.vy);
        input_test::clear_results(*board);
        const Picos t0 = now();
        board->time().schedule_at(t0 + sim::millis(5),
                                  [this, c] { panel().pen_down_raw(c.vx, c.vy); });
        board->time().schedule_at(t0 + sim::millis(100), [this] { panel().pen_up(); });
        call("ts_getpos", {I(kX), I(kY)});
        EXPECT_EQ(result(kX), c.x);
        EXPECT_EQ(result(kY), c.y);
    }
}

// After the board's own calibration answer (the default panel, touched on the marks).
class TouchReads : public InputFirmware {
  protected:
    void SetUp() override {
        InputFirmware::SetUp();
        if (!board) return;
        sim::front::enable_auto_calibration(*board);
        call("ts_init");
        call("ts_on");
        input_test::clear_results(*board);
    }
    void touch_at(Picos delay, unsigned x, unsigned y, Picos held) {
        panel().schedule_touch(now() + delay, x, y, held);
    }
};

// ts_getpos measures the touch and returns only after the release and the up delay.
TEST_F(TouchReads, GetposWaitsForTheRelease) {
    struct Case {
        unsigned x, y;
    };
    for (const Case& c : {Case{40, 200}, Case{300, 20}, Case{160, 120}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const Picos t0 = now();
        touch_at(sim::millis(20), c.x, c.y, sim::millis(400));
        call("ts_getpos", {I(kX), I(kY)});
        EXPECT_NEAR(ms_since(t0), 20 + 400 + 100, 5);
        EXPECT_NEAR(result(kX), c.x, 1);
        EXPECT_NEAR(result(kY), c.y, 1);
    }
}

// The duration runs from the touch seen to the release seen.
TEST_F(TouchReads, GetpostimeMeasuresTheTouch) {
    for (unsigned held : {80u, 250u, 1200u}) {
        SCOPED_TRACE(held);
        touch_at(sim::millis(10), 100, 100, sim::millis(held));
        call("ts_getpostime", {I(kX), I(kY), I(kMs)});
        EXPECT_NEAR(result(kMs), held, 2);
        EXPECT_NEAR(result(kX), 100, 1);
    }
}

// No touch: TS_TIMEOUT after the limit, position 0.  A touch released in time: TS_OK about
// TS_UP_DELAY after the release.  A touch held past the limit: TS_TIMEOUT at the limit with
// the position measured.
TEST_F(TouchReads, TimeoutGetposWithAndWithoutATouch) {
    Picos t0 = now();
    EXPECT_EQ(call("ts_timeout_getpos", {I(kX), I(kY), I(700)}), TS_TIMEOUT);
    EXPECT_NEAR(ms_since(t0), 700, 2);
    EXPECT_EQ(result(kX), 0);
    EXPECT_EQ(result(kY), 0);

    t0 = now();
    touch_at(sim::millis(100), 250, 60, sim::millis(200));
    EXPECT_EQ(call("ts_timeout_getpos", {I(kX), I(kY), I(1000)}), TS_OK);
    EXPECT_NEAR(ms_since(t0), 100 + 200 + 100, 5);
    EXPECT_NEAR(result(kX), 250, 1);
    EXPECT_NEAR(result(kY), 60, 1);

    input_test::clear_results(*board);
    t0 = now();
    touch_at(sim::millis(100), 30, 30, sim::millis(2000));
    EXPECT_EQ(call("ts_timeout_getpos", {I(kX), I(kY), I(500)}), TS_TIMEOUT);
    EXPECT_NEAR(ms_since(t0), 500, 2);
    EXPECT_TRUE(panel().pen_is_down()) << "given up while still touched";
    EXPECT_NEAR(result(kX), 30, 1);
}

// ts_wait_down returns TS_DOWN_DELAY after the touch; ts_wait_up TS_UP_DELAY after the release.
TEST_F(TouchReads, WaitDownAndUp) {
    Picos t0 = now();
    touch_at(sim::millis(50), 10, 10, sim::millis(300));
    call("ts_wait_down");
    EXPECT_NEAR(ms_since(t0), 50 + 30, 2);
    call("ts_wait_up");  // the pen is still down: only the release is waited for
    EXPECT_NEAR(ms_since(t0), 50 + 300 + 100, 5);
}

// The pen-down interrupt: a handler opened with ts_open runs on a touch; a request left
// pending while closed does not enter it; ts_close masks the source and restores the default
// handler.
TEST_F(TouchReads, OpenAndCloseTheTouchInterrupt) {
    test_handler::install(*board, BIT_TS);
    touch_at(sim::millis(5), 10, 10, sim::millis(20));  // closed: left pending
    sleep_ms(50);
    EXPECT_EQ(rd(INTPND) & BIT_TS, BIT_TS);
    call("ts_open", {I(test_handler::kAddress)});
    EXPECT_EQ(rd(pISR_TS), test_handler::kAddress);
    EXPECT_EQ(rd(INTMSK) & (BIT_TS | BIT_GLOBAL), 0u);
    sleep_ms(50);
    EXPECT_EQ(test_handler::count(*board), 0u) << "the stale request was discarded";
    touch_at(sim::millis(5), 10, 10, sim::millis(20));
    sleep_ms(50);
    EXPECT_EQ(test_handler::count(*board), 1u);

    call("ts_close");
    EXPECT_EQ(rd(INTMSK) & BIT_TS, BIT_TS);
    EXPECT_EQ(rd(pISR_TS), address_of("isr_TS_dummy"));
    touch_at(sim::millis(5), 10, 10, sim::millis(20));
    sleep_ms(50);
    EXPECT_EQ(test_handler::count(*board), 1u);
    EXPECT_FALSE(board->fatal());
}

// ---- Push buttons ----

class ButtonDriver : public InputFirmware {
  protected:
    void SetUp() override {
        InputFirmware::SetUp();
        if (board) call("pbs_init");
    }
    void press_at(Picos delay, Button b, Picos held) {
        buttons().schedule_press(now() + delay, b, held);
    }
    void hold(bool left, bool right) {
        left ? buttons().press(Button::Left) : buttons().release(Button::Left);
        right ? buttons().press(Button::Right) : buttons().release(Button::Right);
    }
};

// pb_scan: left wins over right; pb_status: every button of the scancode must be held.
TEST_F(ButtonDriver, ScanAndStatusReadTheButtonsNow) {
    struct Case {
        bool left, right;
        std::uint32_t scan, status_left, status_right, status_both;
    };
    const Case cases[] = {
        {false, false, PB_FAILURE, PB_UP, PB_UP, PB_UP},
        {true, false, PB_LEFT, PB_DOWN, PB_UP, PB_UP},
        {false, true, PB_RIGHT, PB_UP, PB_DOWN, PB_UP},
        {true, true, PB_LEFT, PB_DOWN, PB_DOWN, PB_DOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << c.right);
        hold(c.left, c.right);
        EXPECT_EQ(call("pb_scan"), c.scan);
        EXPECT_EQ(call("pb_status", {I(PB_LEFT)}), c.status_left);
        EXPECT_EQ(call("pb_status", {I(PB_RIGHT)}), c.status_right);
        EXPECT_EQ(call("pb_status", {I(PB_LEFT | PB_RIGHT)}), c.status_both);
    }
    hold(false, false);
}

// pb_getchar: the button of a whole press, after the up delay; a press shorter than the down
// delay gives PB_FAILURE (still after the up delay).
TEST_F(ButtonDriver, GetcharReadsOnePress) {
    struct Case {
        Button button;
        Picos held;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {Button::Right, sim::millis(200), PB_RIGHT},
        {Button::Left, sim::millis(60), PB_LEFT},
        {Button::Left, sim::millis(10), PB_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Picos t0 = now();
        press_at(sim::millis(20), c.button, c.held);
        EXPECT_EQ(call("pb_getchar"), c.expected);
        // Up delay after the release, or (short press) after the 30 ms down delay.
        const double released = 20 + std::max(sim::to_seconds(c.held) * 1000, 30.0);
        EXPECT_NEAR(ms_since(t0), released + 100, 5);
    }
}

// pb_getchartime: a press of half a second measures about 500 ms.
TEST_F(ButtonDriver, GetchartimeMeasuresThePress) {
    for (unsigned held : {500u, 120u}) {
        SCOPED_TRACE(held);
        input_test::clear_results(*board);
        press_at(sim::millis(15), Button::Left, sim::millis(held));
        EXPECT_EQ(call("pb_getchartime", {I(kMs)}), PB_LEFT);
        EXPECT_NEAR(result(kMs), held, 2);
    }
}

// pb_timeout_getchar: no press gives PB_TIMEOUT after the limit; a press held past the limit
// gives PB_TIMEOUT at the limit, button still down, no up delay; a press in time its button.
TEST_F(ButtonDriver, TimeoutGetchar) {
    Picos t0 = now();
    EXPECT_EQ(call("pb_timeout_getchar", {I(1000)}), PB_TIMEOUT);
    EXPECT_NEAR(ms_since(t0), 1000, 2);

    t0 = now();
    press_at(sim::millis(200), Button::Right, sim::millis(1500));
    EXPECT_EQ(call("pb_timeout_getchar", {I(1000)}), PB_TIMEOUT);
    EXPECT_NEAR(ms_since(t0), 1000, 2);
    EXPECT_TRUE(buttons().held(Button::Right));
    sleep_ms(1000);

    t0 = now();
    press_at(sim::millis(200), Button::Right, sim::millis(300));
    EXPECT_EQ(call("pb_timeout_getchar", {I(1000)}), PB_RIGHT);
    EXPECT_NEAR(ms_since(t0), 200 + 300 + 100, 5);
}

// The waits: for one button only that button counts; keydown returns after the down delay,
// keyup after the release and the up delay.
TEST_F(ButtonDriver, WaitsForPressAndRelease) {
    Picos t0 = now();
    press_at(sim::millis(10), Button::Left, sim::millis(100));  // not the one waited for
    press_at(sim::millis(150), Button::Right, sim::millis(200));
    call("pb_wait_keydown", {I(PB_RIGHT)});
    EXPECT_NEAR(ms_since(t0), 150 + 30, 2);
    call("pb_wait_keyup", {I(PB_RIGHT)});  // still held: only the release is waited for
    EXPECT_NEAR(ms_since(t0), 150 + 200 + 100, 5);

    // Both held together: pb_wait_any_keyup waits for the last release.
    t0 = now();
    press_at(sim::millis(10), Button::Left, sim::millis(100));
    press_at(sim::millis(50), Button::Right, sim::millis(200));
    call("pb_wait_any_keyup");
    EXPECT_NEAR(ms_since(t0), 250 + 100, 5);
}

// The button interrupt: a handler opened with pbs_open runs on each press; presses left
// pending while closed (EXTINTPND and the source) do not enter it; pbs_close masks the
// source and restores the default handler, leaving EXTINTPND alone.
TEST_F(ButtonDriver, OpenAndCloseTheButtonInterrupt) {
    // The handler clears both lines in EXTINTPND before I_ISPC, as source 21 asks (it
    // requests for as long as EXTINTPND holds a bit): its call is a store of r0 there.
    constexpr std::uint32_t kClearLines = test_handler::kAddress + 0x200;
    const std::uint32_t clear_lines[] = {0xE59F1004,  // ldr r1, [pc, #4]
                                         0xE5810000,  // str r0, [r1]
                                         0xE12FFF1E,  // bx lr
                                         EXTINTPND};
    board->bus().write_ram(kClearLines, clear_lines, sizeof clear_lines);
    test_handler::install(*board, BIT_PB, kClearLines, 0xC);
    press_at(sim::millis(5), Button::Left, sim::millis(20));  // closed: left pending
    sleep_ms(50);
    EXPECT_EQ(rd(EXTINTPND), 0x4u);
    EXPECT_EQ(rd(INTPND) & BIT_PB, BIT_PB);
    call("pbs_open", {I(test_handler::kAddress)});
    EXPECT_EQ(rd(EXTINTPND), 0u);
    EXPECT_EQ(rd(pISR_PB), test_handler::kAddress);
    EXPECT_EQ(rd(INTMSK) & (BIT_PB | BIT_GLOBAL), 0u);
    sleep_ms(50);
    EXPECT_EQ(test_handler::count(*board), 0u) << "the stale request was discarded";
    press_at(sim::millis(5), Button::Right, sim::millis(20));
    press_at(sim::millis(40), Button::Left, sim::millis(20));
    sleep_ms(100);
    EXPECT_EQ(test_handler::count(*board), 2u);

    EXPECT_EQ(rd(EXTINTPND), 0u);
    // A press while the source is masked stays pending in EXTINTPND.
    board->bus().write32(INTMSK, rd(INTMSK) | BIT_PB);
    press_at(sim::millis(5), Button::Right, sim::millis(20));
    sleep_ms(50);
    const std::uint32_t pending = rd(EXTINTPND);
    ASSERT_NE(pending, 0u);
    call("pbs_close");
    EXPECT_EQ(rd(EXTINTPND), pending) << "closing leaves EXTINTPND alone";
    EXPECT_EQ(rd(INTMSK) & BIT_PB, BIT_PB);
    EXPECT_EQ(rd(pISR_PB), address_of("isr_PB_dummy"));
    press_at(sim::millis(5), Button::Right, sim::millis(20));
    sleep_ms(50);
    EXPECT_EQ(test_handler::count(*board), 2u);
    EXPECT_FALSE(board->fatal());
}

// ---- Against the realistic inputs ----

class RealInputs : public InputFirmware {
  protected:
    bool ideal_inputs() const override { return false; }
};

// A read right after the press (pb_status as the interrupt arrives) sees the bounce: the
// button up now and then although it is held.  The application's gesture read waits for the
// contacts to settle and gets every press right, one button or both.
TEST_F(RealInputs, ButtonReadAtOnceSeesTheBounceTheGestureReadDoesNot) {
    call("pbs_init");
    constexpr std::uint32_t GESTO_AMBOS = 1, GESTO_IZQUIERDO = 3;
    unsigned up_while_held = 0;
    for (int press = 0; press < 10; ++press) {
        buttons().press(Button::Left);
        for (int i = 0; i < 30; ++i) {
            if (call("pb_status", {I(PB_LEFT)}) == PB_UP) ++up_while_held;
            board->run_for(sim::micros(100));
        }
        buttons().release(Button::Left);
        sleep_ms(50);
    }
    EXPECT_GT(up_while_held, 0u) << "no bounce seen by a read without debounce";

    // The mode looks at the flag some time after the interrupt: anywhere in the bounce.
    struct Case {
        bool right;
        std::uint32_t gesture;
    };
    for (int offset_us = 0; offset_us < 3000; offset_us += 150) {
        for (const Case& c : {Case{false, GESTO_IZQUIERDO}, Case{true, GESTO_AMBOS}}) {
            SCOPED_TRACE(testing::Message()
                         << offset_us << " us after the press, both " << c.right);
            buttons().press(Button::Left);
            if (c.right) buttons().press(Button::Right);
            board->run_for(sim::micros(offset_us));
            EXPECT_EQ(call("leerGesto"), c.gesture);
            buttons().release(Button::Left);
            buttons().release(Button::Right);
            sleep_ms(50);
        }
    }
}

// After a calibration answered on the noisy panel, `touch` aims every column and every row
// at raw readings that the firmware's own conversion turns into exactly that pixel.  The
// panel's nominal position of a pixel misses some (the raw ranges are not the screen's).
TEST_F(RealInputs, TouchReachesEveryPixelTheFirmwareComputes) {
    sim::front::enable_auto_calibration(*board);
    call("ts_init");
    auto convert = [&](std::uint16_t vx, std::uint16_t vy) {
        input_test::clear_results(*board);
        call(
            "(anonymous namespace)::ts_sample2coord(unsigned short, unsigned short, unsigned "
            "short*, unsigned short*)",
            {I(vx), I(vy), I(kX), I(kY)});
        return std::pair<unsigned, unsigned>(result(kX), result(kY));
    };
    unsigned nominal_misses = 0;
    for (unsigned x = 0; x < 320; ++x) {
        const sim::front::RawPoint r = sim::front::aim(*board, x, 120);
        EXPECT_EQ(convert(r.vx, r.vy), std::make_pair(x, 120u));
        if (convert(panel().raw_x(x), r.vy).first != x) ++nominal_misses;
    }
    for (unsigned y = 0; y < 240; ++y) {
        const sim::front::RawPoint r = sim::front::aim(*board, 160, y);
        EXPECT_EQ(convert(r.vx, r.vy), std::make_pair(160u, y));
        if (convert(r.vx, panel().raw_y(y)).second != y) ++nominal_misses;
    }
    EXPECT_GT(nominal_misses, 0u);
}

}  // namespace
