// The firmware's source lines and functions, from the DWARF debug information of its ELF
// file (read with elfutils' libdw).
//
// The line table maps each code address to the source line it was compiled from; with
// inlining, one line owns several address ranges and one function's range holds lines of
// other functions.  The functions are those with code of their own (an address range):
// a function only ever inlined has none and is not listed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct LineRange {
    std::uint32_t begin = 0, end = 0;  // [begin, end)
    std::uint32_t file = 0;            // index into LineTable::files()
    std::uint32_t line = 0;            // 1-based
};

struct SourceFunction {
    std::string name;        // the ELF (linkage) name, mangled for C++
    std::uint32_t file = 0;  // where it is defined (index into files()), and its first line
    std::uint32_t line = 0;
    std::uint32_t low = 0, high = 0;  // its code: [low, high)
};

// A copy of a function the compiler inlined into another: its code's address ranges.
struct InlinedCopy {
    std::string function;  // the ELF name of the function inlined
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // [begin, end) each
};

class LineTable {
  public:
    // Reads the debug information of the ELF file at `path`.  Throws BoardError when the file
    // cannot be read or has no line table (an image built without -g).
    static LineTable read(const std::string& path);

    // Absolute file names (those the compiler recorded relative to its working directory
    // made absolute with it).
    const std::vector<std::string>& files() const { return files_; }
    // By address, not overlapping; rows with no line (line 0) are left out.
    const std::vector<LineRange>& ranges() const { return ranges_; }
    // By address.
    const std::vector<SourceFunction>& functions() const { return functions_; }
    // Every inlined copy of a function, in the order of the debug information.
    const std::vector<InlinedCopy>& inlined() const { return inlined_; }

    // The range holding `address`, or nullptr.
    const LineRange* find(std::uint32_t address) const;

  private:
    std::vector<std::string> files_;
    std::vector<LineRange> ranges_;
    std::vector<SourceFunction> functions_;
    std::vector<InlinedCopy> inlined_;
};

}  // namespace sim
