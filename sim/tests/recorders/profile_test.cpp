// The firmware's profile: cycles per instruction and the calls, counted while the board
// runs, and the gmon.out file that gprof reads.
#include "front/recorders/profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "front/recorders/execution_counts.h"
#include "test_support.h"

namespace {

using namespace sim;
using sim::front::ExecutionCounts;
using sim::front::profile_scale;

int run_shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Calls by (caller, callee) plain names.
std::map<std::pair<std::string, std::string>, std::uint64_t> calls_by_name(
    const ExecutionCounts& counts, const Symbols& symbols) {
    std::map<std::pair<std::string, std::string>, std::uint64_t> calls;
    for (const ExecutionCounts::Arc& arc : counts.arcs()) {
        const Symbol* from = symbols.containing(arc.from);
        const Symbol* to = symbols.containing(arc.to);
        calls[{from ? from->plain : "?", to ? to->plain : "?"}] += arc.count;
    }
    return calls;
}

// The histogram's 16-bit bins: the smallest 1-2-5 step that fits, and gprof's rate and unit.
TEST(Profile, TheScaleIsTheSmallestStepThatFitsTheBusiestBin) {
    struct Case {
        std::uint64_t busiest;
        std::uint64_t step;
        std::uint32_t rate;
        const char* dimension;
    };
    const Case cases[] = {
        {0, 1, 1, "cycles"},
        {65535, 1, 1, "cycles"},
        {65536, 2, 500, "kcycles"},
        {131070, 2, 500, "kcycles"},
        {131071, 5, 200, "kcycles"},  // 65535.5 units would round up past the bin
        {655350, 10, 100, "kcycles"},
        {1'000'000'000, 20'000, 50, "Mcycles"},
        {65'535'000'000ull, 1'000'000, 1, "Mcycles"},
        {65'536'000'000ull, 2'000'000, 500, "Gcycles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busiest);
        const auto scale = profile_scale(c.busiest);
        EXPECT_EQ(scale.cycles_per_unit, c.step);
        EXPECT_EQ(scale.rate, c.rate);
        EXPECT_EQ(scale.dimension, c.dimension);
    }
}

// dibujarPar draws a pair of numbers: dibujar_x3_Numeros twice (each ends in a tail call of
// dibujar_x3) and dibujar_x3 once between them.  A tail call counts from the call site of
// the function that made it, so dibujarPar calls dibujar_x3 three times.  The remote call
// itself is no call from the firmware's code.
TEST(Profile, CallsCountFromTheirCallSitesTailCallsIncluded) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = test::booted_board();
    ExecutionCounts counts(*board);
    const auto outcome = test::run_script_text(*board, "call dibujarPar 12 34 15\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto calls = calls_by_name(counts, board->symbols());
    EXPECT_EQ((calls[{"dibujarPar", "dibujar_x3_Numeros"}]), 2u);
    EXPECT_EQ((calls[{"dibujarPar", "dibujar_x3"}]), 3u);
    for (const auto& [arc, n] : calls) EXPECT_NE(arc.second, "dibujarPar") << arc.first;
}

// The folded stacks of the same call: dibujarPar is the root of its own stack (the remote
// call returns to no firmware code), the tail calls of dibujar_x3 replace the frame of
// dibujar_x3_Numeros, and every cycle of the run is in one stack.
TEST(Profile, FoldedStacksFollowCallsTailCallsAndRemoteCalls) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = test::booted_board();
    const std::uint64_t start = board->time().cycles();
    ExecutionCounts counts(*board);
    test::TempDir dir("profile_stacks");
    sim::front::ProfileRecorder recorder(counts, board->symbols(), (dir / "gmon.out").string());
    const auto outcome = test::run_script_text(*board, "wait 10ms\ncall dibujarPar 12 34 15\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    counts.settle();

    std::map<std::string, std::uint64_t> stacks;
    std::uint64_t total = 0;
    std::istringstream in(recorder.folded());
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.rfind(' ');
        stacks[line.substr(0, space)] = std::stoull(line.substr(space + 1));
        total += std::stoull(line.substr(space + 1));
    }
    EXPECT_EQ(total, board->time().cycles() - start);
    EXPECT_GT(stacks["dibujarPar;dibujar_x3;lcd_putpixel"], 0u);
    EXPECT_GT(stacks["dibujarPar;dibujar_x3_Numeros"], 0u);
    for (const auto& [stack, cycles] : stacks) {
        SCOPED_TRACE(stack);
        if (stack.find("dibujarPar") != std::string::npos) {
            EXPECT_EQ(stack.rfind("dibujarPar", 0), 0u);
        }
        EXPECT_EQ(stack.find("dibujar_x3_Numeros;dibujar_x3"), std::string::npos);
    }
    ASSERT_TRUE(recorder.finish(nullptr));
    EXPECT_EQ(test::read_file((dir / "gmon.out.folded").string()), recorder.folded());
}

// Interrupts come in while the clock runs its time mode and, at the tick's fastest rate
// (1/128 s), in the middle of a delay loop; their entries are no calls.  Every cycle of the time
// line lands on one instruction, skipped idle time included.
TEST(Profile, InterruptsAreNoCallsAndEveryCycleIsCharged) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = test::booted_board();
    const std::uint32_t tick = board->symbols().address_of("isr_tick");
    const std::uint64_t start = board->time().cycles();
    ExecutionCounts counts(*board);
    const auto outcome =
        test::run_script_text(*board, "calibrate\nwait 1s\ncall rtc_open " + std::to_string(tick) +
                                          " 0\ncall sw_delay_ms 500\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    counts.settle();

    std::uint64_t charged = counts.cycles_outside();
    for (std::uint32_t pc = counts.low(); pc < counts.high(); pc += 2) charged += counts.cycles(pc);
    EXPECT_EQ(charged, board->time().cycles() - start);
    EXPECT_GT(board->fast_forwards(), 0u);  // so that skipped time was part of it

    EXPECT_GT(counts.count(tick), 50u);
    for (const ExecutionCounts::Arc& arc : counts.arcs())
        EXPECT_NE(arc.to, tick) << board->symbols().describe(arc.from);
}

// Through the command line and gprof: a run that spends most of its time in the delay loop
// has it first in the flat profile, and the call graph shows who called it.
TEST(Profile, GprofReadsTheFileAndPutsTheHotFunctionFirst) {
    SKIP_WITHOUT_FIRMWARE();
    test::TempDir dir("profile_cli");
    std::ofstream(dir / "run.sim") << "wait 200ms\ncall sw_delay_ms 1500\n";
    const std::string gmon = (dir / "gmon.out").string();
    ASSERT_EQ(run_shell(test::sim_binary() + " --headless --script " + (dir / "run.sim").string() +
                        " --profile " + gmon + " " + test::firmware_elf() + " > /dev/null 2>&1"),
              0);
    const std::string flat = (dir / "flat.txt").string();
    ASSERT_EQ(run_shell("arm-none-eabi-gprof -b -p " + test::firmware_elf() + " " + gmon + " > " +
                        flat + " 2>&1"),
              0)
        << test::read_file(flat);
    // The first line after the column headings.
    std::istringstream in(test::read_file(flat));
    std::string line, first;
    while (std::getline(in, line))
        if (line.find("name") != std::string::npos && std::getline(in, first)) break;
    EXPECT_NE(first.find("sw_delay_loop"), std::string::npos) << test::read_file(flat);
    EXPECT_NE(test::read_file(flat).find("Each sample counts as"), std::string::npos);
}

}  // namespace
