// The script command `rtc YYYY-MM-DD HH:MM:SS [WDAY]`: what it accepts, what it refuses at
// parse time, and the clock it leaves on the board.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/board.h"
#include "devices/rtc.h"
#include "front/recorders/console.h"
#include "front/script/rtc_commands.h"
#include "front/script/script.h"
#include "test_support.h"

namespace {

using sim::front::ArgError;

// A console that drops what the (absent) firmware prints.
// Runs a script on a bare board and returns its exit status.
int run(sim::Board& board, const std::string& text) {
    const sim::test::ScriptOutcome o = sim::test::run_script_text(board, text, "rtc.sim");
    EXPECT_EQ(o.err, "");
    return o.status;
}

std::string shown(const sim::RtcDateTime& t) {
    char s[48];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u w%u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.wday);
    return s;
}

TEST(RtcCommand, SetsTheClockWhichThenRuns) {
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"rtc 2013-01-01 00:00:00\n", "2013-01-01 00:00:00 w3"},           // weekday of the date
        {"rtc 2024-02-29 23:59:59\nwait 1s\n", "2024-03-01 00:00:00 w6"},  // leap day ends
        {"rtc 2099-12-31 23:59:59 2\nwait 1500ms\n", "2000-01-01 00:00:00 w3"},  // given weekday
        {"rtc 2013-05-10 08:30:00 7\nwait 999ms\n", "2013-05-10 08:30:00 w7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        sim::Board board{sim::BoardConfig{}};
        board.run_for(sim::millis(300));  // the command restarts the clock's second
        EXPECT_EQ(run(board, c.script), sim::front::kExitOk);
        EXPECT_EQ(shown(board.part<sim::Rtc>().get()), c.expected);
    }
}

TEST(RtcCommand, RefusesWhatIsNotADateAndTimeAtParseTime) {
    const char* const bad[] = {
        "rtc 2013-02-29 00:00:00",  // no such day
        "rtc 2100-01-01 00:00:00",  // outside 2000-2099
        "rtc 1999-12-31 23:59:59",
        "rtc 2013-1-01 00:00:00",  // two-digit month
        "rtc 2013/01/01 00:00:00",
        "rtc 2013-01-01 24:00:00",
        "rtc 2013-01-01 12:60:00",
        "rtc 2013-01-01 12:00",
        "rtc 2013-01-01 12:00:00 0",  // weekday 1-7
        "rtc 2013-01-01 12:00:00 8",
        "rtc 2013-01-01",               // missing time
        "rtc 2013-01-01 12:00:00 1 x",  // too many
        "rtc \"2013-01-01\" 12:00:00",  // a string, not a word
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        EXPECT_THROW(sim::front::parse_script(std::string(line) + "\n", "rtc.sim",
                                              sim::front::default_commands()),
                     sim::front::ScriptError);
    }
}

TEST(RtcCommand, ParsesEachFieldInPlace) {
    const sim::RtcDateTime t = sim::front::parse_rtc_date_time("2031-11-09", "07:08:05");
    EXPECT_EQ(shown(t), "2031-11-09 07:08:05 w1");  // a Sunday
    EXPECT_THROW(sim::front::parse_rtc_date_time("2031-11-09", "07:08:5x"), ArgError);
}

}  // namespace
