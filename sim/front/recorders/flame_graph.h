// A flame graph of the profile's call stacks as one SVG file (--profile FILE writes FILE.svg).
//
// Each frame is a box as wide as the cycles spent in it and in what it called, on top of
// its caller; the bottom box is the whole run ("all").  Siblings are sorted by name, as
// flame graphs are, so two runs compare side by side.  Hovering a box shows its function,
// cycles and share of the run; clicking one zooms to it (its callers stay, full width),
// clicking "all" zooms out.  The file is self-contained (its own script and style): any
// browser opens it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::front {

struct FoldedStack {
    std::vector<std::string> frames;  // outermost first
    std::uint64_t cycles = 0;         // spent in the innermost frame
};

// The SVG document; `title` heads it.
std::string flame_graph_svg(const std::vector<FoldedStack>& stacks, const std::string& title);

}  // namespace sim::front
