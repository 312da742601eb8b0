// The script command `report`: its figures are the board's own, after a healthy run, a guarded
// write and a fatal error.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/monitor.h"
#include "devices/buttons.h"
#include "devices/iis.h"
#include "devices/touch_panel.h"
#include "front/recorders/console.h"
#include "front/script/input_commands.h"
#include "front/script/report_commands.h"
#include "front/script/script.h"
#include "test_support.h"

namespace {

constexpr const sim::MemoryMap& kMap = sim::kS3cev40Map;

using namespace sim;

using ScriptRun = test::ScriptOutcome;

ScriptRun run(Board& board, const std::string& text) {
    return test::run_script_text(board, text, "report.sim");
}

// The figure after "report: LABEL " on its line of `out`, as text ("" when missing).
std::string figure(const std::string& out, const std::string& label) {
    const std::string key = "report: " + label + " ";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return out.substr(start, out.find('\n', start) - start);
}

TEST(ReportCommand, ShowsTheBoardsOwnFiguresAfterARun) {
    SKIP_WITHOUT_FIRMWARE();
    Board board(test::firmware_config());
    front::enable_auto_calibration(board);
    // Past the calibration, "Bienvenido. " and the time mode's report, with inputs after it.
    const ScriptRun r =
        run(board, "wait 14s\ntouch 10 200\npress both 100ms\nwait 1250ms\nreport\n");
    ASSERT_EQ(r.status, front::kExitOk) << r.err;

    EXPECT_EQ(figure(r.out, "emulated time"), "15.500 s");
    // The calibration's three touches and the script's one; "both" is two presses.
    EXPECT_EQ(figure(r.out, "inputs"), "4 touches 2 presses");
    EXPECT_EQ(figure(r.out, "fatal errors"), "0");
    EXPECT_EQ(figure(r.out, "guard reports"), "0");
    EXPECT_EQ(figure(r.out, "stack overruns"), "0");
    for (const StackMark& m : board.stack_marks()) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(
            figure(r.out, "stack " + m.mode),
            std::to_string(m.high_water) + " of " + std::to_string(m.top - m.bottom) + " bytes");
    }
    EXPECT_NE(figure(r.out, "stack SVC"), "0 of 65536 bytes") << "main ran on the SVC stack";
    board.part<Iis>().sync();
    ASSERT_GT(board.part<Iis>().utterances_ended(), 0u) << "the clock has spoken";
    EXPECT_EQ(figure(r.out, "speech"),
              std::to_string(board.part<Iis>().utterances_ended()) + " utterances 0 underruns")
        << "none inside a recording at the model's speed";
}

TEST(ReportCommand, CountsGuardReportsAndFatalErrors) {
    SKIP_WITHOUT_FIRMWARE();
    constexpr const char* kBooted =
        "wait-uart \"\\n\\n*******************************************\\n\" 10s\n";
    struct Case {
        const char* name;
        std::string script;
        const char* overruns;
    };
    // A store into the gap below the UND stack, its painted words untouched.
    char below_und[64];
    std::snprintf(below_und, sizeof below_und, "call memset 0x%08x 0 8\nreport\n",
                  static_cast<unsigned>(monitor::stacks(kMap)[4].bottom - 8));
    char into_code[64];
    std::snprintf(into_code, sizeof into_code, "call memset 0x%08x 0 8\nreport\n",
                  static_cast<unsigned>(kMap.image_base + 0x100));
    const Case cases[] = {
        {"a write into the code by the firmware's memset",
         std::string(kBooted) + "expect-report guard \"write to code\"\n" + into_code, "0"},
        {"an undefined instruction", std::string(kBooted) + "fault undef\nexpect-fatal 1\nreport\n",
         "0"},
        {"a write below a stack's bottom",
         std::string(kBooted) + "expect-report guard \"write to below UND stack\"\n" + below_und,
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(test::firmware_config());
        const ScriptRun r = run(board, c.script);
        ASSERT_EQ(r.status, front::kExitOk) << r.err;
        EXPECT_EQ(figure(r.out, "guard reports"), std::to_string(board.guard_reports().size()));
        EXPECT_EQ(figure(r.out, "fatal errors"), board.fatal() ? "1" : "0");
        EXPECT_EQ(figure(r.out, "stack overruns"), c.overruns);
        // Each case makes one of the two happen, not both.
        EXPECT_NE(!board.guard_reports().empty(), board.fatal());
    }
}

}  // namespace
