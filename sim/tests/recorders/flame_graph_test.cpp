// The flame graph beside the profile: boxes as wide as their cycles with their callees', on
// top of their callers, a document that an XML parser (as a browser's) reads.
#include "front/recorders/flame_graph.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using sim::front::flame_graph_svg;
using sim::front::FoldedStack;

struct Box {
    std::uint64_t left, width;
    unsigned depth;
    double x, w;
    std::string name;
};

// The boxes of a graph by name (each name appears once in the stacks used here).
std::map<std::string, Box> boxes_of(const std::string& svg) {
    static const std::regex box(
        R"re(<g class="f" data-l="(\d+)" data-w="(\d+)" data-d="(\d+)"><rect x="([\d.]+)" y="[\d.]+" width="([\d.]+)"[^>]*/><title>([^<]*) \(\d+ cycles)re");
    std::map<std::string, Box> boxes;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), box); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        boxes[m[6]] =
            Box{std::stoull(m[1]), std::stoull(m[2]), static_cast<unsigned>(std::stoul(m[3])),
                std::stod(m[4]),   std::stod(m[5]),   m[6]};
    }
    return boxes;
}

int run_shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(FlameGraph, BoxesHoldTheirCalleesCyclesAndSitOnTheirCallers) {
    const std::vector<FoldedStack> stacks = {
        {{"main", "draw", "putpixel"}, 600},
        {{"main", "draw"}, 100},
        {{"main", "speak"}, 250},
        {{"isr_tick"}, 50},
        {{"main", "speak", "tiny"}, 0},  // no cycles: left out
        {{"main", "compare<int&>"}, 0},
    };
    const std::string svg = flame_graph_svg(stacks, "run <1>");
    const std::map<std::string, Box> boxes = boxes_of(svg);

    struct Expected {
        const char* name;
        std::uint64_t left, width;
        unsigned depth;
    };
    // Siblings sorted by name: under all, isr_tick before main; under main, draw, speak.
    const Expected table[] = {
        {"all", 0, 1000, 0},  {"isr_tick", 0, 50, 1},   {"main", 50, 950, 1},
        {"draw", 50, 700, 2}, {"putpixel", 50, 600, 3}, {"speak", 750, 250, 2},
    };
    ASSERT_EQ(boxes.size(), std::size(table)) << svg;
    const double full = boxes.at("all").w;
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(boxes.count(e.name));
        const Box& b = boxes.at(e.name);
        EXPECT_EQ(b.left, e.left);
        EXPECT_EQ(b.width, e.width);
        EXPECT_EQ(b.depth, e.depth);
        EXPECT_NEAR(b.w, full * e.width / 1000.0, 0.01);
        EXPECT_NEAR(b.x - boxes.at("all").x, full * e.left / 1000.0, 0.01);
    }
    // Text of the run's own is escaped, so that the document stays well-formed.
    EXPECT_NE(svg.find("run &lt;1&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<1>"), std::string::npos);
}

// The real profile through the command line: FILE.svg is beside FILE and FILE.folded, parses
// as XML, and its whole-run box holds every cycle of the folded stacks.
TEST(FlameGraph, TheProfileOfARunDrawsAWellFormedGraph) {
    SKIP_WITHOUT_FIRMWARE();
    sim::test::TempDir dir("flame_graph");
    std::ofstream(dir / "run.sim") << "wait 200ms\ncall sw_delay_ms 300\n";
    const std::string gmon = (dir / "gmon.out").string();
    ASSERT_EQ(
        run_shell(sim::test::sim_binary() + " --headless --script " + (dir / "run.sim").string() +
                  " --profile " + gmon + " " + sim::test::firmware_elf() + " > /dev/null 2>&1"),
        0);
    std::uint64_t total = 0;
    std::istringstream folded(sim::test::read_file(gmon + ".folded"));
    for (std::string line; std::getline(folded, line);)
        total += std::stoull(line.substr(line.rfind(' ') + 1));
    const std::string svg = sim::test::read_file(gmon + ".svg");
    const std::map<std::string, Box> boxes = boxes_of(svg);
    ASSERT_TRUE(boxes.count("all")) << svg.substr(0, 2000);
    EXPECT_EQ(boxes.at("all").width, total);
    ASSERT_TRUE(boxes.count("(anonymous namespace)::sw_delay_loop"));
    EXPECT_GT(boxes.at("(anonymous namespace)::sw_delay_loop").width, total / 2);
    EXPECT_EQ(run_shell("python3 -c 'import sys, xml.etree.ElementTree as E; "
                        "r = E.parse(sys.argv[1]).getroot(); "
                        "sys.exit(0 if r.tag.endswith(\"svg\") else 1)' " +
                        gmon + ".svg"),
              0);
}

}  // namespace
