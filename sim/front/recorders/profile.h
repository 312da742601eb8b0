// The firmware's profile of a run in gprof's gmon.out format (--profile FILE), for
// `arm-none-eabi-gprof clock.elf FILE`: the flat profile and the call graph.
//
// The histogram has one bin per instruction word of the code and counts cycles of the time
// model (ExecutionCounts): it is exact, not sampled.  Its bins are 16 bits wide, so a bin
// holds the cycles in units of 1, 2, 5, 10, 20, ... cycles, the smallest that fits the
// busiest bin; the file's rate and unit name say which (gprof prints "Each sample counts
// as ...").  The arcs are the calls counted, call site to callee.
//
// Beside it, FILE.folded holds the folded stacks for flame-graph viewers: one line per call
// stack that spent cycles, "main;hora_modo;dibujarPar;dibujar_x3 4011", outermost first,
// with the cycles spent in the innermost function (exact, in cycles), and FILE.svg draws
// them as a flame graph (flame_graph.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/symbols.h"
#include "front/recorders/execution_counts.h"
#include "front/recorders/flame_graph.h"

namespace sim::front {

// The histogram's scale: a bin counts `cycles_per_unit` cycles, and gprof shows one as
// 1/`rate` of `dimension` ("cycles", "kcycles", "Mcycles", ...).  gprof has one letter
// for the unit in its per-call columns: 'c' for cycles, else the prefix ("kk/call" is
// thousandths of kilocycles per call, that is cycles per call).
struct ProfileScale {
    std::uint64_t cycles_per_unit = 1;
    std::uint32_t rate = 1;
    std::string dimension = "cycles";
    char abbreviation = 'c';
};
// The smallest 1-2-5 step that keeps `busiest` cycles under 65536 units.
ProfileScale profile_scale(std::uint64_t busiest);

class ProfileRecorder {
  public:
    // Creates the files (FILE, FILE.folded and FILE.svg) and has `counts` follow the call stacks;
    // throws BoardError if a file cannot be created.
    ProfileRecorder(ExecutionCounts& counts, const Symbols& symbols, const std::string& path);
    ~ProfileRecorder();
    ProfileRecorder(const ProfileRecorder&) = delete;
    ProfileRecorder& operator=(const ProfileRecorder&) = delete;

    // Writes the profile; false, with the reason, if it could not.
    bool finish(std::string* error);

    // The files' contents (what finish writes).
    std::vector<std::uint8_t> gmon() const;
    std::string folded() const;
    std::string flame_graph() const;

  private:
    std::string frame_name(std::uint32_t function) const;
    std::vector<FoldedStack> stacks() const;

    ExecutionCounts& counts_;
    const Symbols& symbols_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::FILE* folded_ = nullptr;
    std::FILE* svg_ = nullptr;
};

}  // namespace sim::front
