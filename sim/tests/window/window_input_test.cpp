// The window's pen and buttons on a bare board: changes reach the devices on the time line,
// a click that is over at once still lasts the shortest press, a quick second click waits
// for the shortest gap, moves follow the pen, and long presses keep their own length.
#include "front/window/window_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/ports.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"
#include "test_support.h"

namespace {

using sim::Board;
using sim::Button;
using sim::millis;
using sim::Picos;
using sim::Port;
using sim::front::WindowInput;

constexpr Picos kPress = WindowInput::kShortestPress;
constexpr Picos kGap = WindowInput::kShortestGap;

// Contacts and a panel that are exact and at once: these tests look at when the changes
// reach the devices (the bounce and the settling have tests of their own).
Board& ideal(Board& b) {
    sim::front::use_ideal_inputs(b);
    return b;
}

class WindowInputTest : public ::testing::Test {
  protected:
    Board board{sim::BoardConfig{}};
    WindowInput input{ideal(board)};

    Picos now() { return board.time().now(); }
    void run(Picos dt) { board.run_for(dt); }
    bool pen() { return board.part<sim::TouchPanel>().pen_is_down(); }
    // The level the button drives into its port G pin: low while held.
    bool pin_low(Button b) {
        return !board.part<sim::Ports>().pin_level(Port::G, sim::Buttons::pin(b));
    }
    // The panel's X reading as the firmware gets it: X plate driven from port E, AIN1 converted.
    unsigned x_reading() {
        const std::uint32_t PCONE = sim::test::reg("PCONE"), PDATE = sim::test::reg("PDATE");
        const std::uint32_t ADCCON = sim::test::reg("ADCCON"), ADCDAT = sim::test::reg("ADCDAT");
        board.bus().write32(PCONE, 0x5500);  // pins 7..4 outputs
        board.bus().write32(PDATE, sim::TouchPanel::kMeasureX);
        board.bus().write32(ADCCON, sim::TouchPanel::kXInput << 2 | 1);
        run(millis(1));
        return board.bus().read32(ADCDAT) & 0x3FF;
    }
};

TEST_F(WindowInputTest, AnInstantClickIsHeldForTheShortestPress) {
    run(millis(5));
    const Picos t0 = now();
    input.pen_down(100, 50);
    input.pen_up();
    EXPECT_FALSE(pen()) << "nothing happens before the board runs";
    run(millis(1));
    EXPECT_TRUE(pen());
    run(kPress - millis(2));
    EXPECT_TRUE(pen());
    run(millis(2));
    EXPECT_FALSE(pen());
    EXPECT_EQ(board.part<sim::TouchPanel>().last_release(), t0 + kPress);
    EXPECT_EQ(board.part<sim::TouchPanel>().touches(), 1u);
}

TEST_F(WindowInputTest, AQuickSecondClickWaitsForTheGap) {
    const Picos t0 = now();
    input.pen_down(10, 10);
    input.pen_up();
    input.pen_down(20, 20);
    input.pen_up();
    run(kPress + kGap - millis(1));
    EXPECT_FALSE(pen()) << "the second touch began before the gap was over";
    EXPECT_EQ(board.part<sim::TouchPanel>().touches(), 1u);
    run(millis(2));
    EXPECT_TRUE(pen());
    EXPECT_EQ(board.part<sim::TouchPanel>().touches(), 2u);
    run(kPress);
    EXPECT_FALSE(pen());
    EXPECT_EQ(board.part<sim::TouchPanel>().last_release(), t0 + 2 * kPress + kGap);
}

TEST_F(WindowInputTest, MovesFollowThePenWhereverItIs) {
    sim::TouchPanel& panel = board.part<sim::TouchPanel>();
    // Moves made while the first touch is still being held come after it, in order; the
    // panel reads the last one.
    input.pen_down(10, 10);
    run(millis(1));
    input.pen_down(200, 30);
    input.pen_down(300, 40);
    EXPECT_EQ(x_reading(), panel.raw_x(300));
    EXPECT_NE(panel.raw_x(300), panel.raw_x(10));
    EXPECT_TRUE(pen());
    EXPECT_EQ(panel.touches(), 1u) << "a move is not a new touch";
    // A release after the moves still waits for the shortest press from the first touch.
    input.pen_up();
    run(kPress - millis(3));
    EXPECT_TRUE(pen());
    run(millis(2));
    EXPECT_FALSE(pen());
}

TEST_F(WindowInputTest, ButtonsAreHeldAsLongAsAskedButNotShorter) {
    struct Case {
        Picos held;  // how long the window asks for
        Picos seen;  // how long the pin stays low
    };
    const Case cases[] = {{0, kPress}, {millis(40), kPress}, {millis(350), millis(350)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        Board b{sim::BoardConfig{}};
        WindowInput in{b};
        const Picos t0 = b.time().now();
        in.button(Button::Right, true);
        if (c.held > 0) b.run_for(c.held);
        in.button(Button::Right, false);
        b.run_for(millis(1000));
        EXPECT_EQ(b.part<sim::Buttons>().presses(), 1u);
        EXPECT_EQ(b.part<sim::Buttons>().last_release(), t0 + c.seen);
        EXPECT_FALSE(b.part<sim::Buttons>().held(Button::Left));
    }
}

TEST_F(WindowInputTest, BothButtonsAndRepeatedRequests) {
    input.button(Button::Left, true);
    input.button(Button::Right, true);
    input.button(Button::Left, true);  // a key held down asks again: no new press
    run(millis(1));
    EXPECT_TRUE(pin_low(Button::Left));
    EXPECT_TRUE(pin_low(Button::Right));
    run(millis(200));
    input.button(Button::Left, false);
    run(millis(1));
    EXPECT_FALSE(pin_low(Button::Left));
    EXPECT_TRUE(pin_low(Button::Right));
    input.button(Button::Right, false);
    input.button(Button::Right, false);
    run(millis(1));
    EXPECT_FALSE(pin_low(Button::Right));
    EXPECT_EQ(board.part<sim::Buttons>().presses(), 2u);
}

}  // namespace
