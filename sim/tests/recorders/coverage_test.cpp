// The firmware's line coverage: lines and functions from the image's line table, counts
// from the instructions the board executed, written as an lcov tracefile.
#include "front/recorders/coverage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/line_table.h"
#include "front/recorders/execution_counts.h"
#include "test_support.h"

namespace {

using namespace sim;
using sim::front::CoverageRecorder;
using sim::front::ExecutionCounts;

struct FileRecord {
    std::map<std::string, std::uint64_t> functions;  // FNDA
    std::map<std::uint32_t, std::uint64_t> lines;    // DA
};

// Source file -> its record.
std::map<std::string, FileRecord> parse_tracefile(const std::string& text) {
    std::map<std::string, FileRecord> files;
    std::istringstream in(text);
    std::string line;
    FileRecord* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("SF:", 0) == 0) {
            current = &files[line.substr(3)];
        } else if (current != nullptr && line.rfind("FNDA:", 0) == 0) {
            const std::size_t comma = line.find(',');
            current->functions[line.substr(comma + 1)] = std::stoull(line.substr(5, comma - 5));
        } else if (current != nullptr && line.rfind("DA:", 0) == 0) {
            const std::size_t comma = line.find(',');
            current->lines[static_cast<std::uint32_t>(std::stoul(line.substr(3, comma - 3)))] =
                std::stoull(line.substr(comma + 1));
        }
    }
    return files;
}

const SourceFunction* function_named(const LineTable& table, const std::string& name) {
    for (const SourceFunction& f : table.functions())
        if (f.name == name) return &f;
    return nullptr;
}

// The lines of a function's own file that its code was compiled from.
std::set<std::uint32_t> own_lines(const LineTable& table, const SourceFunction& f) {
    std::set<std::uint32_t> lines;
    for (const LineRange& r : table.ranges())
        if (r.begin >= f.low && r.begin < f.high && r.file == f.file) lines.insert(r.line);
    return lines;
}

int run_shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// After the start-up (not counted), three calls of led_toggle from a script; bdma0_close
// and led_on (next to led_toggle in the same file) are never called by the clock.
TEST(Coverage, ACalledFunctionHasItsLinesHitAndAnUncalledOneHasNone) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = test::booted_board();
    ExecutionCounts counts(*board);
    const auto outcome =
        test::run_script_text(*board, "call led_toggle 1\ncall led_toggle 1\ncall led_toggle 2\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    test::TempDir dir("coverage");
    CoverageRecorder recorder(counts, test::firmware_elf(), (dir / "run.info").string());
    const auto files = parse_tracefile(recorder.tracefile());
    const LineTable table = LineTable::read(test::firmware_elf());

    struct Case {
        const char* function;
        std::uint64_t calls;
    };
    for (const Case& c :
         {Case{"_Z10led_toggleh", 3}, Case{"_Z6led_onh", 0}, Case{"_Z11bdma0_closev", 0}}) {
        SCOPED_TRACE(c.function);
        const SourceFunction* f = function_named(table, c.function);
        ASSERT_NE(f, nullptr);
        const auto file = files.find(table.files()[f->file]);
        ASSERT_NE(file, files.end());
        EXPECT_EQ(file->second.functions.at(c.function), c.calls);
        const auto lines = own_lines(table, *f);
        ASSERT_FALSE(lines.empty());
        // Straight-line functions: each of their lines runs once per call.
        for (std::uint32_t line : lines) EXPECT_EQ(file->second.lines.at(line), c.calls) << line;
    }
    ASSERT_TRUE(recorder.finish(nullptr));
}

// uart0_putchar is only ever run inlined into uart0_puts: its own copy is never called, yet
// each inlined copy passes its closing brace once per character, as its last line.
TEST(Coverage, AnInlinedCopyPassesItsFunctionsClosingBrace) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = test::booted_board();
    ExecutionCounts counts(*board);
    const auto outcome = test::run_script_text(*board, "call uart0_puts \"hola\\n\"\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    test::TempDir dir("coverage_inlined");
    CoverageRecorder recorder(counts, test::firmware_elf(), (dir / "run.info").string());
    const auto files = parse_tracefile(recorder.tracefile());
    const std::string source = test::source_dir() + "/firmware/BSP/src/uart.cpp";
    std::ifstream in(source);
    std::uint32_t number = 0, opening = 0, closing = 0;
    for (std::string line; std::getline(in, line) && closing == 0;) {
        ++number;
        if (line.rfind("void uart0_putchar(", 0) == 0) opening = number;
        if (opening != 0 && line == "}") closing = number;
    }
    ASSERT_NE(closing, 0u) << source;
    const FileRecord& record = files.at(source);
    EXPECT_EQ(record.functions.at("_Z13uart0_putcharc"), 0u) << "only ever inlined";
    EXPECT_EQ(record.lines.at(closing - 1), 5u) << "UTXH0 once per character";
    EXPECT_EQ(record.lines.at(closing), 5u) << "the closing brace as often";
}

// The file the command line writes is one that lcov reads and genhtml renders as it is:
// absolute names of sources on this machine; the toolchain's libgcc, whose sources are not
// here, left out with a note.
TEST(Coverage, TheCommandLineWritesATracefileThatLcovReads) {
    SKIP_WITHOUT_FIRMWARE();
    test::TempDir dir("coverage_cli");
    std::ofstream(dir / "run.sim") << "wait 200ms\n";
    const std::string info = (dir / "run.info").string();
    const std::string err = (dir / "err.txt").string();
    ASSERT_EQ(
        run_shell(test::sim_binary() + " --headless --script " + (dir / "run.sim").string() +
                  " --coverage " + info + " " + test::firmware_elf() + " > /dev/null 2> " + err),
        0);
    EXPECT_NE(test::read_file(err).find("source files that are not on this machine left out"),
              std::string::npos)
        << test::read_file(err);
    for (const auto& [name, record] : parse_tracefile(test::read_file(info))) {
        EXPECT_EQ(name.front(), '/') << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    }
    const std::string html = (dir / "html").string();
    EXPECT_EQ(run_shell("cd " + dir.path().string() + " && genhtml --quiet -o " + html + " " +
                        info + " > " + err + " 2>&1"),
              0)
        << test::read_file(err);
    EXPECT_TRUE(std::filesystem::exists(html + "/index.html"));
    const std::string summary = (dir / "summary.txt").string();
    ASSERT_EQ(run_shell("lcov --summary " + info + " > " + summary + " 2>&1"), 0)
        << test::read_file(summary);
    const auto files = parse_tracefile(test::read_file(info));
    std::uint64_t hit = 0;
    for (const auto& [name, record] : files)
        for (const auto& [line, n] : record.lines) hit += n != 0;
    EXPECT_GT(hit, 0u);
    EXPECT_NE(test::read_file(summary).find("lines......:"), std::string::npos)
        << test::read_file(summary);
}

// An image built without -g has no line table: the run is refused as bad input.
TEST(Coverage, AnImageWithoutDebugInformationIsRefused) {
    SKIP_WITHOUT_FIRMWARE();
    test::TempDir dir("coverage_nodebug");
    const std::string elf = (dir / "stripped.elf").string();
    ASSERT_EQ(run_shell("arm-none-eabi-objcopy --strip-debug " + test::firmware_elf() + " " + elf),
              0);
    std::ofstream(dir / "run.sim") << "wait 10ms\n";
    const std::string err = (dir / "err.txt").string();
    EXPECT_EQ(run_shell(test::sim_binary() + " --headless --bank none --script " +
                        (dir / "run.sim").string() + " --coverage " + (dir / "run.info").string() +
                        " " + elf + " > /dev/null 2> " + err),
              2);
    EXPECT_NE(test::read_file(err).find("-g"), std::string::npos) << test::read_file(err);
}

}  // namespace
