// The clock's script expectations (expect-x3, expect-volume, expect-rtc, expect-uart-count,
// expect-silence): each holds on what the running clock shows, says and keeps, fails with a
// message naming what was seen when it does not, and refuses bad arguments at parse time.
// The clock scripts rely on these failing when they should.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/board.h"
#include "front/recorders/console.h"
#include "front/script/input_commands.h"
#include "front/script/script.h"
#include "test_support.h"

namespace {

using sim::front::kExitExpectFailed;
using sim::front::kExitOk;

using Outcome = sim::test::ScriptOutcome;

// Runs a script on the board from where it stands.
Outcome run(sim::Board& board, const std::string& text) {
    return sim::test::run_script_text(board, text);
}

// The clock booted into its time mode at 00:00, volume 32, with nothing being said.
std::unique_ptr<sim::Board> clock_in_time_mode() {
    auto board = std::make_unique<sim::Board>(sim::test::firmware_config());
    sim::front::enable_auto_calibration(*board);
    const Outcome boot = run(*board, "wait-speech\nwait-speech\nwait 200ms\n");
    EXPECT_EQ(boot.status, kExitOk) << boot.err;
    return board;
}

TEST(ClockCommands, HoldOnTheClockAndFailNamingWhatWasSeen) {
    SKIP_WITHOUT_FIRMWARE();
    if (!sim::test::file_exists(sim::test::sound_bank())) GTEST_SKIP() << "no sound bank";
    auto board = clock_in_time_mode();
    struct Case {
        const char* script;
        int status;
        const char* message;  // part of the failure message
    };
    const Case cases[] = {
        {"expect-x3 97 83 \"00\" 15\nexpect-x3 145 80 \":\" 15\n", kExitOk, ""},
        {"expect-x3 97 83 \"01\" 15\n", kExitExpectFailed, "show \"00\" in level 15"},
        {"expect-x3 97 83 \"00\" 3\n", kExitExpectFailed, "expected \"00\" in level 3"},
        {"expect-x3 97 83 \"000\" 15\n", kExitExpectFailed, "show \"00?\""},  // ":" is cut
        {"expect-volume 32\n", kExitOk, ""},
        {"expect-volume 31\n", kExitExpectFailed, "holds 31 (volume 32)"},
        {"expect-rtc hour 0\nexpect-rtc year 13\nexpect-rtc month 1\nexpect-rtc sec 0 59\n",
         kExitOk, ""},
        {"expect-rtc min 5 9\n", kExitExpectFailed, "min reads 0, expected 5 to 9"},
        {"expect-uart-count \"Memoria total usada\" 1\nexpect-uart-count \"Se ha cambiado\" 0\n",
         kExitOk, ""},
        {"expect-uart-count \"Memoria total usada\" 2\n", kExitExpectFailed,
         "received 1 times, expected 2; the terminal received ..."},
        {"expect-silence 500ms\n", kExitOk, ""},
        // The voice tile: the report starts within the silence asked for.
        {"touch 157 202\nexpect-silence 2s\n", kExitExpectFailed, "the clock spoke within 2s"},
        {"expect-silence 10ms\n", kExitExpectFailed, "an utterance is playing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome o = run(*board, c.script);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST(ClockCommands, RefuseBadArgumentsAtParseTime) {
    const char* const bad[] = {
        "expect-x3 300 83 \"00\" 15",  // runs off the screen
        "expect-x3 97 83 \"\" 15",     // nothing to look for
        "expect-x3 97 83 \"00\" 16",   // no such grey level
        "expect-x3 97 83 00 15",       // the text must be a string
        "expect-volume 64",           "expect-rtc weekday 1",
        "expect-rtc sec 5 3",  // MAX below MIN
        "expect-uart-count \"\" 1",   "expect-silence",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        EXPECT_THROW(sim::front::parse_script(std::string(line) + "\n", "bad.sim",
                                              sim::front::default_commands()),
                     sim::front::ScriptError);
    }
}

}  // namespace
