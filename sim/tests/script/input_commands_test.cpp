// The input script commands and the automatic calibration answer: what the commands refuse,
// and what they do to the firmware running on the board (touch into ts_getpos, press into
// pb_getchar, calibrate into ts_init, wait-idle against the firmware's polling).
#include "front/script/input_commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/touch_panel.h"
#include "front/recorders/console.h"
#include "front/script/script.h"
#include "input_support.h"
#include "test_support.h"

namespace {

using input_test::kX;
using input_test::kY;
using sim::CallArg;
using sim::Picos;

constexpr std::uint32_t PB_LEFT = 0x40, PB_RIGHT = 0x80, PB_FAILURE = 0xFF;

using Outcome = sim::test::ScriptOutcome;

Outcome run_script(sim::Board& board, const std::string& text) {
    return sim::test::run_script_text(board, text, "input.sim");
}

TEST(InputCommands, BadArgumentsAreRefusedWhenTheScriptIsRead) {
    const char* const lines[] = {
        "touch 320 10",    "touch 10 240",   "touch 10",
        "touch 1 2 3ms 4", "touch 1 2 long", "press middle",
        "press left soon", "press",          "wait-idle later",
        "calibrate 1s",    "hold",           "hold both",
        "hold left 1s",    "release middle", "release",
        "pen-down 1",      "pen-down 320 0", "pen-down 1 2 3ms",
        "pen-move 0 240",  "pen-move",       "pen-up 1",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_THROW(sim::front::parse_script(std::string(line) + "\n", "input.sim",
                                              sim::front::default_commands()),
                     sim::front::ScriptError);
    }
}

// On a bare board: the pen goes down for the time given (150 ms by default), then up, and
// the command returns at the release; press holds the named buttons the same way.
TEST(InputCommands, TouchAndPressHoldForTheirTimeThenRelease) {
    struct Case {
        const char* script;
        Picos held;
        unsigned touches, presses;
    };
    for (const Case& c : {Case{"touch 10 20 300ms\n", sim::millis(300), 1, 0},
                          Case{"touch 319 239\n", sim::millis(150), 1, 0},
                          Case{"press both 40ms\n", sim::millis(40), 0, 2},
                          Case{"press right\n", sim::millis(150), 0, 1}}) {
        SCOPED_TRACE(c.script);
        sim::Board board{sim::BoardConfig{}};
        std::uint64_t held_seen = 0;  // observer calls while something is held
        board.add_observer([&] {
            if (board.part<sim::TouchPanel>().pen_is_down() || board.part<sim::Buttons>().busy())
                ++held_seen;
        });
        const Picos t0 = board.time().now();
        EXPECT_EQ(run_script(board, c.script).status, sim::front::kExitOk);
        EXPECT_EQ(board.time().now() - t0, c.held);
        EXPECT_GT(held_seen, 0u);
        EXPECT_FALSE(board.part<sim::TouchPanel>().busy());
        EXPECT_FALSE(board.part<sim::Buttons>().busy());
        EXPECT_EQ(board.part<sim::TouchPanel>().touches(), c.touches);
        EXPECT_EQ(board.part<sim::Buttons>().presses(), c.presses);
        const Picos released = c.touches != 0 ? board.part<sim::TouchPanel>().last_release()
                                              : board.part<sim::Buttons>().last_release();
        EXPECT_EQ(released, t0 + c.held);
    }
}

// hold/release and pen-down/pen-move/pen-up change the input and return at once: a staggered
// press (right, then left 80 ms later) and a drag take the time the script waits, no more.
TEST(InputCommands, HoldReleaseAndPenCommandsDoNotBlock) {
    sim::Board board{sim::BoardConfig{}};
    sim::front::use_ideal_inputs(board);
    sim::Buttons& buttons = board.part<sim::Buttons>();
    sim::TouchPanel& panel = board.part<sim::TouchPanel>();
    const Picos t0 = board.time().now();
    ASSERT_EQ(run_script(board, "hold right\nwait 80ms\nhold left\n").status, 0);
    EXPECT_EQ(board.time().now() - t0, sim::millis(80));
    EXPECT_TRUE(buttons.held(sim::Button::Right));
    EXPECT_TRUE(buttons.held(sim::Button::Left));
    ASSERT_EQ(run_script(board, "pen-down 10 20\n").status, 0);
    EXPECT_TRUE(panel.pen_is_down()) << "a touch while both buttons are held";
    EXPECT_EQ(board.time().now() - t0, sim::millis(80));
    ASSERT_EQ(
        run_script(board, "release right\nwait 20ms\nrelease left\npen-move 300 200\n").status, 0);
    EXPECT_FALSE(buttons.busy());
    EXPECT_EQ(buttons.presses(), 2u);
    EXPECT_EQ(buttons.last_release(), t0 + sim::millis(100));
    EXPECT_TRUE(panel.pen_is_down());
    EXPECT_EQ(panel.touches(), 1u) << "a move is not a new touch";
    ASSERT_EQ(run_script(board, "pen-up\n").status, 0);
    EXPECT_FALSE(panel.pen_is_down());
    EXPECT_EQ(panel.last_release(), t0 + sim::millis(100));
}

// A command that finds its input in the wrong state stops the script (exit 2) and says why;
// touch and press are refused the same way when hold or pen-down already holds the input.
TEST(InputCommands, InputInTheWrongStateIsAUsageError) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"pen-up\n", "input.sim:1: pen-up: the pen is not down"},
        {"pen-move 1 1\n", "input.sim:1: pen-move: the pen is not down"},
        {"pen-down 1 1\npen-down 2 2\n", "input.sim:2: pen-down: the pen is already down"},
        {"pen-down 1 1\ntouch 2 2\n", "input.sim:2: touch: the pen is already down"},
        {"hold left\nhold left\n", "input.sim:2: hold: the left button is already held"},
        {"release right\n", "input.sim:1: release: the right button is not held"},
        {"hold right\npress both\n", "input.sim:2: press: the right button is already held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        sim::Board board{sim::BoardConfig{}};
        const Outcome o = run_script(board, c.script);
        EXPECT_EQ(o.status, sim::front::kExitUsage);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// ---- On the real image ----

class CommandsOnFirmware : public ::testing::Test {
  protected:
    std::unique_ptr<sim::Board> board;
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        fresh_board();
    }
    void fresh_board() {
        board = sim::test::booted_board();
        call("timers_init");
    }
    std::uint32_t call(const std::string& fn, const std::vector<CallArg>& args = {}) {
        const sim::CallResult r = board->call(fn, args, sim::seconds(30));
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn;
        return r.r0;
    }
    std::uint16_t calibration(const char* name) {
        return static_cast<std::uint16_t>(
            sim::test::read_word(*board, std::string("(anonymous namespace)::") + name) & 0xFFFF);
    }
    Picos now() { return board->time().now(); }
};

// `calibrate` answers ts_init's three touches, with or without the automatic answer also
// running (its touches then count); the calibration takes the default panel's readings at
// the outer corners of the squares.
TEST_F(CommandsOnFirmware, CalibrateAnswersTheCalibration) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "with --calibrate auto" : "manual");
        fresh_board();
        if (automatic) sim::front::enable_auto_calibration(*board);
        input_test::run_as_program(*board, "ts_init");
        const Outcome o = run_script(*board, "calibrate\nwait 1s\n");
        EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
        EXPECT_TRUE(input_test::program_returned(*board)) << "ts_init ended";
        EXPECT_EQ(board->part<sim::TouchPanel>().touches(), 3u);
        const sim::TouchPanel& panel = board->part<sim::TouchPanel>();
        // The mean of five conversions, each with the panel's noise.
        const double noise = panel.settings().noise;
        EXPECT_NEAR(calibration("Vxmin"), panel.raw_x(0), noise);
        EXPECT_NEAR(calibration("Vymax"), panel.raw_y(0), noise);
        EXPECT_NEAR(calibration("Vxmax"), panel.raw_x(319), noise);
        EXPECT_NEAR(calibration("Vymin"), panel.raw_y(239), noise);
    }
}

// Without an answer ts_init waits for ever; the automatic one answers every calibration,
// also one that comes long after the first.
TEST_F(CommandsOnFirmware, AutomaticAnswerAnswersEveryCalibration) {
    input_test::run_as_program(*board, "ts_init");
    board->run_for(sim::seconds(3));
    EXPECT_FALSE(input_test::program_returned(*board)) << "nobody touched";
    EXPECT_EQ(board->part<sim::TouchPanel>().touches(), 0u);

    sim::front::enable_auto_calibration(*board);
    board->run_for(sim::seconds(3));
    EXPECT_TRUE(input_test::program_returned(*board));
    EXPECT_EQ(board->part<sim::TouchPanel>().touches(), 3u);
    // Once the calibration is over the answer stops looking at the screen: no event every
    // 10 ms cuts the board's runs and jumps short.
    board->run_for(sim::seconds(3));
    const std::uint64_t events = board->time().events_run();
    board->run_for(sim::seconds(1));
    EXPECT_LT(board->time().events_run() - events, 10u);

    board->run_for(sim::seconds(16));
    input_test::run_as_program(*board, "ts_init");
    board->run_for(sim::seconds(3));
    EXPECT_TRUE(input_test::program_returned(*board)) << "the second calibration is answered";
    EXPECT_EQ(board->part<sim::TouchPanel>().touches(), 6u);
}

// `touch` reaches the firmware's ts_getpos at the pixel given.
TEST_F(CommandsOnFirmware, TouchIsReadByGetpos) {
    sim::front::enable_auto_calibration(*board);
    call("ts_init");
    call("ts_on");
    input_test::clear_results(*board);
    input_test::run_as_program(*board, "ts_getpos", {kX, kY});
    const Outcome o = run_script(*board, "touch 200 100 300ms\nwait 200ms\n");
    EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
    EXPECT_TRUE(input_test::program_returned(*board));
    EXPECT_NEAR(input_test::read16(*board, kX), 200, 1);
    EXPECT_NEAR(input_test::read16(*board, kY), 100, 1);
}

// The pixels the panel's nominal positions cannot give (the raw ranges are not the
// screen's) reach ts_getpos exactly with ideal inputs, and within a pixel with the noisy
// panel, as do the corners.
TEST_F(CommandsOnFirmware, EveryPixelCanBeTouched) {
    struct Case {
        unsigned x, y;
    };
    for (bool ideal : {true, false}) {
        fresh_board();
        if (ideal) sim::front::use_ideal_inputs(*board);
        sim::front::enable_auto_calibration(*board);
        call("ts_init");
        call("ts_on");
        for (const Case& c : {Case{42, 3}, Case{311, 225}, Case{0, 0}, Case{319, 239}}) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (ideal ? " ideal" : " real"));
            input_test::clear_results(*board);
            input_test::run_as_program(*board, "ts_getpos", {kX, kY});
            const std::string touch = "touch " + std::to_string(c.x) + " " + std::to_string(c.y);
            const Outcome o = run_script(*board, touch + "\nwait 200ms\n");
            EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
            ASSERT_TRUE(input_test::program_returned(*board));
            const double slack = ideal ? 0 : 1;
            EXPECT_NEAR(input_test::read16(*board, kX), c.x, slack);
            EXPECT_NEAR(input_test::read16(*board, kY), c.y, slack);
        }
    }
}

// `press` reaches the firmware's pb_getchar: the button, left winning over right, and a
// press shorter than the debounce delay as PB_FAILURE.
TEST_F(CommandsOnFirmware, PressIsReadByGetchar) {
    call("pbs_init");
    struct Case {
        const char* script;
        std::uint32_t expected;
    };
    for (const Case& c : {Case{"press right 100ms\nwait 200ms\n", PB_RIGHT},
                          Case{"press both\nwait 200ms\n", PB_LEFT},
                          Case{"press left 10ms\nwait 200ms\n", PB_FAILURE}}) {
        SCOPED_TRACE(c.script);
        input_test::run_as_program(*board, "pb_getchar");
        const Outcome o = run_script(*board, c.script);
        EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
        EXPECT_TRUE(input_test::program_returned(*board));
        EXPECT_EQ(board->cpu().reg(UC_ARM_REG_R0), c.expected);
    }
}

// `wait-idle` returns once the firmware polls for input with nothing pending: not while a
// press is scheduled or held, and not before the firmware is back at its poll after the
// release; it fails when the firmware never polls.
TEST_F(CommandsOnFirmware, WaitIdleFollowsTheFirmwaresPolling) {
    call("pbs_init");
    input_test::run_in_loop(*board, "pb_getchar");

    Picos t0 = now();
    Outcome o = run_script(*board, "wait-idle 2s\n");
    EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
    EXPECT_LT(now() - t0, sim::millis(2)) << "already polling";

    t0 = now();
    board->part<sim::Buttons>().schedule_press(t0 + sim::millis(10), sim::Button::Left,
                                               sim::millis(200));
    o = run_script(*board, "wait-idle 2s\n");
    EXPECT_EQ(o.status, sim::front::kExitOk) << o.err;
    // Release at 210 ms, then pb_getchar's 100 ms up delay before it polls again.
    EXPECT_GE(now() - t0, sim::millis(305));
    EXPECT_LT(now() - t0, sim::millis(320));

    input_test::run_as_program(*board, "adc_status");  // returns into a loop that reads nothing
    o = run_script(*board, "wait-idle 50ms\n");
    EXPECT_EQ(o.status, sim::front::kExitExpectFailed);
    EXPECT_NE(o.err.find("did not wait for input within 50ms"), std::string::npos) << o.err;
}

// The firmware's wait for room in the console's FIFO is a poll, but not a wait for input.
TEST_F(CommandsOnFirmware, WaitIdleIgnoresPollsOfTheConsole) {
    constexpr std::uint32_t kText = input_test::kResults + 0x100;
    const std::string text(300, 'x');  // many FIFOs full: 26 ms at 115200 baud
    board->bus().write_ram(kText, text.c_str(), text.size() + 1);
    input_test::run_as_program(*board, "uart0_puts", {kText});
    const std::uint64_t polls = board->idle_polls();
    const Outcome o = run_script(*board, "wait-idle 100ms\n");
    EXPECT_EQ(o.status, sim::front::kExitExpectFailed) << "returned while the console printed";
    EXPECT_TRUE(input_test::program_returned(*board));
    EXPECT_GT(board->idle_polls(), polls) << "the firmware did poll the console";
}

// The command line: with --calibrate manual nobody answers, and after three seconds the
// calibration screen still shows its first mark (white right of it) unless the script answers
// it (wait-idle, then touch, three times); with auto (the default) the application's black top
// band is there instead.
TEST(InputCommandLine, CalibrateOptionChoosesWhetherTheBoardAnswers) {
    SKIP_WITHOUT_FIRMWARE();
    const sim::test::TempDir dir("input_cli");
    const std::string unanswered = "wait 3s\nexpect-pixel 0 0 15\nexpect-pixel 4 0 0\n";
    const std::string application = "wait 3s\nexpect-pixel 0 0 15\nexpect-pixel 4 0 15\n";
    const std::string answered_by_script =
        "wait-idle 5s\ntouch 0 0\nwait-idle\ntouch 319 239\nwait-idle\ntouch 160 120\n" +
        application;
    struct Case {
        const char* option;
        std::string script;
    };
    const Case cases[] = {
        {"--calibrate manual", unanswered},
        {"--calibrate manual", answered_by_script},
        {"--calibrate auto", application},
        {"", application},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + ": " + c.script);
        const std::filesystem::path script = dir / "cal.sim";
        std::ofstream(script) << c.script;
        const std::string command =
            std::string(SIM_BINARY) + " --headless " + c.option + " --script " + script.string() +
            " " + sim::test::firmware_elf() + " >" + (dir / "out").string() + " 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << command;
    }
}

// The command line: by default the left button's pin bounces after `hold left` (some reads
// of PDATG in the first milliseconds find it high); with --ideal-inputs it is low at once.
TEST(InputCommandLine, IdealInputsOptionTurnsTheBounceOff) {
    SKIP_WITHOUT_FIRMWARE();
    const sim::test::TempDir dir("input_ideal");
    std::string script = "hold left\n";
    const std::string pdatg = sim::test::address_text(sim::test::reg("PDATG"));
    for (int i = 0; i < 60; ++i) script += "peek " + pdatg + "\nwait 50us\n";
    std::ofstream(dir / "bounce.sim") << script;
    for (const char* option : {"", "--ideal-inputs"}) {
        SCOPED_TRACE(option);
        const std::string command = std::string(SIM_BINARY) + " --headless " + option +
                                    " --script " + (dir / "bounce.sim").string() + " " +
                                    sim::test::firmware_elf() + " >" + (dir / "out").string() +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << sim::test::read_file((dir / "out").string());
        std::istringstream out(sim::test::read_file((dir / "out").string()));
        unsigned peeks = 0, released = 0;
        for (std::string line; std::getline(out, line);) {
            const std::size_t at = line.find("0x01d20044 = 0x");
            if (at == std::string::npos) continue;
            ++peeks;
            if (std::stoul(line.substr(at + 13), nullptr, 16) & 0x40) ++released;
        }
        EXPECT_EQ(peeks, 60u);
        if (*option == '\0') {
            EXPECT_GT(released, 0u) << "the contacts bounce by default";
        } else {
            EXPECT_EQ(released, 0u);
        }
    }
}

}  // namespace
