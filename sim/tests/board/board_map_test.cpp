// The board's memory map is the board's: the core and the device models name none of its
// addresses (they get the map from the board's description, and the devices see offsets).
//
// The check reads every source of sim/core and sim/devices and finds the hexadecimal literals,
// in code and in comments, whose value lies in the map's register window, SDRAM, on-chip SRAM
// or a board device's page.  A literal that is an instruction pattern is not an address: one
// masked with or masking something (`w & 0x0C000000`, `0x06000010 | x`) or compared with a
// masked expression (`(w & m) == 0x06000010`) is left alone.  ROM addresses cannot be told
// from small numbers and are not looked for.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "test_support.h"

namespace sim {
namespace {

constexpr const MemoryMap& kMap = kS3cev40Map;

bool in_map(std::uint64_t v) {
    if (v > 0xFFFFFFFFu) return false;
    const auto a = static_cast<std::uint32_t>(v);
    if (kMap.registers.contains(a) || kMap.sdram.contains(a) || kMap.sram.contains(a)) return true;
    for (const Region& page : kMap.device_pages)
        if (page.contains(a)) return true;
    return false;
}

// The character before `at` and the one after `end`, spaces skipped ('\0' at the line's ends).
char before(const std::string& line, std::size_t at) {
    while (at > 0 && line[at - 1] == ' ') --at;
    return at > 0 ? line[at - 1] : '\0';
}
char after(const std::string& line, std::size_t end) {
    while (end < line.size() && line[end] == ' ') ++end;
    return end < line.size() ? line[end] : '\0';
}

// Whether the literal at [at, end) is an operand of a bit operation or is compared with a
// masked expression: an instruction pattern.
bool pattern_operand(const std::string& line, std::size_t at, std::size_t end) {
    const std::string bitwise = "&|^~";
    if (bitwise.find(before(line, at)) != std::string::npos && before(line, at) != '\0')
        return true;
    if (after(line, end) != '\0' && bitwise.find(after(line, end)) != std::string::npos)
        return true;
    std::size_t op = at;
    while (op > 0 && line[op - 1] == ' ') --op;
    if (op >= 2 && (line.compare(op - 2, 2, "==") == 0 || line.compare(op - 2, 2, "!=") == 0))
        return before(line, op - 2) == ')';
    return false;
}

// The literals of `line` that are addresses of the board's map.
std::vector<std::string> map_addresses(const std::string& line) {
    std::vector<std::string> found;
    for (std::size_t at = 0; (at = line.find('0', at)) != std::string::npos;) {
        const bool starts = at + 1 < line.size() && (line[at + 1] == 'x' || line[at + 1] == 'X') &&
                            (at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) ||
                                          line[at - 1] == '_'));
        if (!starts) {
            ++at;
            continue;
        }
        std::size_t end = at + 2;
        std::string digits;
        while (end < line.size() &&
               (std::isxdigit(static_cast<unsigned char>(line[end])) || line[end] == '\'')) {
            if (line[end] != '\'') digits += line[end];
            ++end;
        }
        while (end < line.size() && std::string("uUlL").find(line[end]) != std::string::npos) ++end;
        if (!digits.empty() && digits.size() <= 16 && in_map(std::stoull(digits, nullptr, 16)) &&
            !pattern_operand(line, at, end))
            found.push_back(line.substr(at, end - at));
        at = end;
    }
    return found;
}

TEST(BoardMap, TheCheckTellsAddressesFromInstructionPatterns) {
    struct Case {
        const char* line;
        std::vector<std::string> addresses;
    } const cases[] = {
        {"constexpr std::uint32_t kBase = 0x01D00000;", {"0x01D00000"}},
        {"// an 8-bit latch at 0x02140000.", {"0x02140000"}},
        {"if (addr == 0x0c100000u) return;", {"0x0c100000u"}},
        {"{\"intc\", 0x01E00000, 0x40}, {\"sram\", 0x10001FFC}", {"0x01E00000", "0x10001FFC"}},
        {"if ((insn & 0x0E000010u) == 0x06000010u) return false;", {}},
        {"return (w & 0x0C000000) != 0;", {}},
        {"return 0x0C100000 | rd << 12;", {}},
        {"constexpr std::uint32_t kMask = 0x03FFFFFF, kAfter = 0x10002000;", {}},
        {"x = 0x0C7FFF20 + 4 * source; y = kX0x01D00000;", {"0x0C7FFF20"}},
        {"v = 0x0000000001C00000ull;", {"0x0000000001C00000ull"}},
    };
    for (const Case& c : cases) EXPECT_EQ(map_addresses(c.line), c.addresses) << c.line;
}

TEST(BoardMap, TheCoreAndTheDevicesNameNoAddressOfTheBoard) {
    namespace fs = std::filesystem;
    std::size_t files = 0;
    for (const char* room : {"sim/core", "sim/devices"}) {
        for (const fs::directory_entry& e :
             fs::directory_iterator(fs::path(test::source_dir()) / room)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                for (const std::string& a : map_addresses(line))
                    ADD_FAILURE() << e.path().string() << ":" << n << ": " << a
                                  << " is an address of the board's map: take it from the "
                                     "MemoryMap (sim/board/)";
        }
    }
    EXPECT_GT(files, 40u) << "the rooms' sources were not found";
}

}  // namespace
}  // namespace sim
