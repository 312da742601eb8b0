// The firmware's line coverage of a run as an lcov tracefile (--coverage FILE.info).
//
// Lines and functions come from the image's debug information (LineTable), counts from the
// instructions executed (ExecutionCounts).  A line's count is the count of its most
// executed instruction within each function's code, summed over the functions that hold
// code of it: a line run on each pass of a loop counts every pass, a line inlined into two
// functions counts the runs of both.  A function's count is the count of its first instruction;
// functions only ever inlined have no code of their own and are not listed (their lines are).
// An inlined copy also passes the lines only its function's own copy has code for (the closing
// brace): they count its runs too (credit_inlined_ends).  Names
// are the ELF names (genhtml --demangle-cpp shows them as C++).  Source files are named by
// absolute paths; those that are not on this machine (the toolchain's libgcc sources) are
// left out, so that genhtml renders the file as it is, and left_out() names them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/line_table.h"
#include "front/recorders/execution_counts.h"

namespace sim::front {

class CoverageRecorder {
  public:
    // Reads the image's line table and creates the file; throws BoardError when the image
    // has no line table or the file cannot be created.
    CoverageRecorder(const ExecutionCounts& counts, const std::string& elf,
                     const std::string& path);
    ~CoverageRecorder();
    CoverageRecorder(const CoverageRecorder&) = delete;
    CoverageRecorder& operator=(const CoverageRecorder&) = delete;

    // Writes the tracefile; false, with the reason, if it could not.
    bool finish(std::string* error);

    // The tracefile's text (what finish writes).
    std::string tracefile() const;
    // The source files with lines that the tracefile leaves out, as they are not on this
    // machine.
    std::vector<std::string> left_out() const;

  private:
    struct FileCoverage;
    std::size_t function_at(std::uint32_t address) const;
    std::map<std::uint32_t, std::uint64_t> lines_in(std::uint32_t begin, std::uint32_t end,
                                                    std::uint32_t file, std::uint32_t first,
                                                    std::uint32_t last) const;
    void credit_inlined_ends(std::vector<FileCoverage>& files) const;
    bool closing_brace(std::uint32_t file, std::uint32_t line) const;

    const ExecutionCounts& counts_;
    LineTable lines_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<bool> present_;                                          // by file index
    mutable std::map<std::uint32_t, std::vector<std::string>> sources_;  // their lines, read once
};

}  // namespace sim::front
