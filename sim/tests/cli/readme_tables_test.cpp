// The README's tables of options and script commands against the program's own: each row
// names an option of the option table, or a command of the CommandTable with its usage as
// --help shows it, and each option and command has its row.  A row that drifts from the
// program fails here, not in a user's hands.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "front/cli/options.h"
#include "front/script/script.h"
#include "test_support.h"

namespace {

// The first cells of the README's table rows ("| `--speed F` | ..."), unescaped, between the
// heading `from` and the next heading of the same level.
std::multiset<std::string> first_cells(const std::string& readme, const std::string& from) {
    const std::size_t start = readme.find("\n" + from + "\n");
    EXPECT_NE(start, std::string::npos) << from;
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", start + 1);
    std::istringstream in(readme.substr(start, end - start));
    const std::regex row(R"(^\| `((?:[^`])+)` \|)");
    std::multiset<std::string> cells;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        cells.insert(std::regex_replace(m[1].str(), std::regex(R"(\\\|)"), "|"));
    }
    return cells;
}

const std::string& readme() {
    static const std::string text = sim::test::read_file(sim::test::source_dir() + "/README.md");
    return text;
}

TEST(ReadmeTables, TheOptionTableIsTheProgramsOptions) {
    std::multiset<std::string> program;
    for (const sim::front::OptionRow& o : sim::front::option_rows()) program.insert(o.usage);
    EXPECT_EQ(first_cells(readme(), "## The virtual board's command line"), program);
}

TEST(ReadmeTables, TheScriptTablesAreTheCommandTable) {
    std::multiset<std::string> program;
    const sim::front::CommandTable table = sim::front::default_commands();
    for (const auto& [name, command] : table.all()) program.insert(command.usage);
    EXPECT_EQ(first_cells(readme(), "## Writing a script"), program);
}

}  // namespace
