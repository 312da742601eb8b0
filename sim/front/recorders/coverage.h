// The firmware's line coverage of a run as an lcov tracefile (--coverage FILE.info).
//
// Lines and functions come from the image's debug information (LineTable), counts from the
// instructions executed (ExecutionCounts).  A line's count is the count of its most
// executed instruction within each function's code, summed over the functions that hold
// code of it: a line run on each pass of a loop counts every pass, a line inlined into two
// functions counts the runs of both.  A function's count is the count of its first instruction;
// functions only ever inlined have no code of their own and are not listed (their lines are). Names
// are the ELF names (genhtml --demangle-cpp shows them as C++).
#pragma once

#include <cstdio>
#include <string>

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

  private:
    std::size_t function_at(std::uint32_t address) const;

    const ExecutionCounts& counts_;
    LineTable lines_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace sim::front
