// Running backwards through the stub as a user does: Debian's gdb-multiarch against
// s3cev40-sim --gdb, with reverse-stepi, reverse-continue and a watchpoint found backwards.
// Each session prints the registers at its stops; the test compares them: steps back and
// forth come back to the same state, reverse-continue stops at the last breakpoint hit, an
// interrupt's entry is gone back through, and going back past the beginning of the history
// says so.  A trip back and forth leaves the recordings as a run that never went back.
#include <fstream>
#include <map>
#include <sstream>

#include "gdb_process.h"

namespace sim::test {
namespace {

// "@LABEL v1 v2 ..." lines that the session's printf commands wrote, by label.
std::map<std::string, std::string> stops(const std::string& out) {
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@", 0) != 0) continue;
        const std::size_t space = line.find(' ');
        m[line.substr(1, space - 1)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return m;
}

// What a stop looks like: the pc, the CPSR, sp, lr and r0-r3, and a word of the stack.
const std::string kState =
    "printf \"%08x %08x %08x %08x %08x %08x %08x %08x %08x\\n\", $pc, $cpsr, $sp, $lr, $r0, $r1, "
    "$r2, $r3, *(unsigned*)($sp)";

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

std::string at(const std::string& label) {
    return "printf \"@" + label + " \"";
}

class GdbReverse : public GdbProcess {
  protected:
    std::string session(const std::vector<std::string>& commands) {
        std::vector<std::string> c = {"set pagination off", "file " + firmware_elf(), remote()};
        c.insert(c.end(), commands.begin(), commands.end());
        c.push_back("kill");
        EXPECT_EQ(run_gdb(c), 0) << gdb_out();
        board_exit();
        return gdb_out();
    }
};

TEST_F(GdbReverse, StepsBackAndForthAndBackToTheLastBreakpointAndThroughAnInterrupt) {
    start_board({});
    std::vector<std::string> c = {"break *isr_tick", "continue", at("tick1"), kState};
    // Back out of the handler's first instruction: into the interrupted code, in its mode.
    c.insert(c.end(),
             {"reverse-stepi", at("interrupted"), kState, "stepi", at("tick1again"), kState});
    for (int i = 1; i <= 4; ++i)
        c.insert(c.end(), {"stepi", at("fwd" + std::to_string(i)), kState});
    for (int i = 3; i >= 0; --i)
        c.insert(c.end(), {"reverse-stepi", at("back" + std::to_string(i)), kState});
    c.insert(c.end(), {"stepi 4", at("fwd4again"), kState});
    // The next tick, then back to the last hit before it: the first tick.
    c.insert(c.end(), {"continue", at("tick2"), kState, "reverse-continue", at("tick1back"), kState,
                       "continue", at("tick2again"), kState});
    const auto s = stops(session(c));
    ASSERT_TRUE(s.count("tick1") && s.count("tick2again")) << gdb_out();
    EXPECT_EQ(s.at("tick1again"), s.at("tick1"));
    EXPECT_EQ(s.at("back0"), s.at("tick1"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(s.at("back" + std::to_string(i)), s.at("fwd" + std::to_string(i))) << i;
    EXPECT_EQ(s.at("fwd4again"), s.at("fwd4"));
    EXPECT_EQ(s.at("tick1back"), s.at("tick1"));
    EXPECT_NE(s.at("tick2"), s.at("tick1"));
    EXPECT_EQ(s.at("tick2again"), s.at("tick2"));
    // The interrupted code was not in IRQ mode; the handler's first instruction is.
    const auto mode = [](const std::string& state) {
        return std::stoul(state.substr(9, 8), nullptr, 16) & 0x1F;
    };
    EXPECT_EQ(mode(s.at("tick1")), 0x12u);
    EXPECT_NE(mode(s.at("interrupted")), 0x12u);
}

TEST_F(GdbReverse, AWatchpointIsFoundBackwardsAndTheBeginningIsSaid) {
    start_board({});
    const std::string out =
        session({"break isr_tick", "continue", "continue", "delete", "watch flag1Seg",
                 "reverse-continue", at("written"), "printf \"%d\\n\", flag1Seg", "delete",
                 "reverse-continue", at("begin"), kState});
    const auto s = stops(out);
    ASSERT_TRUE(s.count("written")) << out;
    EXPECT_NE(out.find("atchpoint 2: flag1Seg"), std::string::npos) << out;
    EXPECT_NE(out.find("No more reverse-execution history."), std::string::npos) << out;
}

// The console, the audio and the VCD of a run that went back and forward again are those of
// a run that stopped at the same breakpoints and never went back.
TEST_F(GdbReverse, ATripBackAndForthLeavesTheRecordingsAsTheyWere) {
    const std::vector<std::string> there = {"break *isr_tick", "continue", "continue"};
    std::map<std::string, std::string> files[2];
    for (int trip = 0; trip < 2; ++trip) {
        start_board({"--max-time", "6s", "--audio", (dir_ / "a.wav").string(), "--vcd",
                     (dir_ / "a.vcd").string()});
        std::vector<std::string> c = there;
        if (trip == 1) c.insert(c.end(), {"reverse-continue", "reverse-stepi", "continue"});
        c.insert(c.end(), {"delete", "continue"});
        c.insert(c.begin(), {"set pagination off", "file " + firmware_elf(), remote()});
        EXPECT_EQ(run_gdb(c), 0) << gdb_out();
        EXPECT_EQ(board_exit(), 0) << sim_err();
        files[trip] = {{"console", console()},
                       {"wav", read_file(dir_ / "a.wav")},
                       {"vcd", read_file(dir_ / "a.vcd")}};
    }
    for (const auto& [name, bytes] : files[0]) {
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == files[1][name]) << name << " differs after the trip";
    }
}

// A script's inputs come back with the past: the board goes back across a touch (the script
// made it between two runs) to the beginning, and forward again stops where it stopped, in
// the same state; the script then goes on live, its recordings as a run that never went back.
TEST_F(GdbReverse, AScriptsTouchIsReplayedAndTheScriptGoesOnLive) {
    if (!file_exists(sound_bank())) GTEST_SKIP() << "no sound bank at " << sound_bank();
    const fs::path script = dir_ / "touch.sim";
    write_file(script,
               "wait-spoken bi e n be ni Do punto espacio\nwait-spoken mi nu to s punto\n"
               "touch 197 28\nwait-spoken bo lu me n\nwait 500ms\n");
    std::map<std::string, std::string> files[2];
    std::map<std::string, std::string> s;
    for (int trip = 0; trip < 2; ++trip) {
        start_board({"--bank", sound_bank(), "--script", script.string(), "--audio",
                     (dir_ / "a.wav").string(), "--vcd", (dir_ / "a.vcd").string()});
        std::vector<std::string> c = {"set pagination off",
                                      "file " + firmware_elf(),
                                      remote(),
                                      "break volumen_modo",
                                      "continue",
                                      at("mode"),
                                      kState};
        // On to the next tick; back to the beginning of the history, before the touch, and
        // forward again to the mode's entry, which only the touch leads to.
        c.insert(c.end(), {"break *isr_tick", "continue"});
        if (trip == 1)
            c.insert(c.end(), {"delete", "reverse-continue", at("before"), kState,
                               "break volumen_modo", "continue", at("again"), kState});
        c.insert(c.end(), {"delete", "continue"});
        EXPECT_EQ(run_gdb(c), 0) << gdb_out();
        EXPECT_EQ(board_exit(), 0) << sim_err();
        if (trip == 1) s = stops(gdb_out());
        files[trip] = {{"console", console()},
                       {"wav", read_file(dir_ / "a.wav")},
                       {"vcd", read_file(dir_ / "a.vcd")}};
    }
    ASSERT_TRUE(s.count("mode") && s.count("before") && s.count("again")) << gdb_out();
    EXPECT_NE(gdb_out().find("No more reverse-execution history."), std::string::npos);
    EXPECT_NE(s.at("before"), s.at("mode"));
    EXPECT_EQ(s.at("again"), s.at("mode"));
    for (const auto& [name, bytes] : files[0]) {
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(bytes == files[1][name]) << name << " differs after the trip";
    }
}

}  // namespace
}  // namespace sim::test
