/*
 * Turns the counts of a run into three outputs: a gmon.out image keyed by address, folded stacks
 * as text, and a flame graph drawn from those same named stacks. The files are opened at
 * construction, which also switches on stack tracking, but nothing is written until finish(). That
 * call settles the counts, builds the three contents in memory, then writes and closes the files.
 */
#include "front/recorders/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sim::front {

namespace {

// gmon.out: a header, then tagged records (all numbers little-endian, addresses 32 bits on
// this target).
constexpr std::uint8_t kTagHistogram = 0;
constexpr std::uint8_t kTagArc = 1;
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kBinBytes = 4;
constexpr std::uint64_t kMaxUnits = 0xFFFF;

// Least significant byte first, whatever the byte order of the host.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// For a busiest bin of 200000, steps 1 and 2 leave 200000 and 100000 units, too many; step 5
// leaves 40000. The unit is then 1000 cycles and the rate 1000 / 5 = 200 per kcycle. A busiest of
// 0 keeps step 1.
ProfileScale profile_scale(std::uint64_t busiest) {
    // Short names: gprof's columns are 8 characters wide.
    static const char* const kUnits[] = {"cycles",  "kcycles", "Mcycles",
                                         "Gcycles", "Tcycles", "Pcycles"};
    const auto fits = [busiest](std::uint64_t step) {
        // Rounds just as gmon() does when it writes the bins; otherwise a value that seems to fit
        // could round up to 65536 and wrap to 0. At step 2, 131070 fits and 131071 does not.
        return (busiest + step / 2) / step <= kMaxUnits;
    };
    std::uint64_t step = 1;
    for (std::uint64_t decade = 1; !fits(step); decade *= 10)
        for (std::uint64_t m : {1, 2, 5})
            if (fits(step = decade * m)) break;
    // One unit of the dimension is 1000^k cycles, the first at least `step`: 1-2-5 steps
    // divide it, so the rate is whole.
    std::uint64_t unit = 1;
    int k = 0;
    while (unit < step) {
        unit *= 1000;
        ++k;
    }
    return {step, static_cast<std::uint32_t>(unit / step), kUnits[k], kUnits[k][0]};
}

ProfileRecorder::ProfileRecorder(ExecutionCounts& counts, const Symbols& symbols,
                                 const std::string& path)
    : counts_(counts), symbols_(symbols), path_(path) {
    for (auto [file, name] : {std::pair{&file_, path}, std::pair{&folded_, path + ".folded"},
                              std::pair{&svg_, path + ".svg"}}) {
        *file = std::fopen(name.c_str(), "wb");
        if (*file == nullptr)
            throw BoardError("--profile " + name + ": cannot create (" + std::strerror(errno) +
                             ")");
    }
    counts_.track_stacks();
}

// Closes the files when finish() was not reached, leaving them without a profile. After finish()
// the pointers are null.
ProfileRecorder::~ProfileRecorder() {
    if (file_ != nullptr) std::fclose(file_);
    if (folded_ != nullptr) std::fclose(folded_);
    if (svg_ != nullptr) std::fclose(svg_);
}

std::vector<std::uint8_t> ProfileRecorder::gmon() const {
    // Widens the range to whole words: 0x102..0x10A becomes a start of 0x100 and (10 + 3) / 4 = 3
    // bins, ending at 0x10C. The mask needs kBinBytes to be a power of two.
    const std::uint32_t low = counts_.low() & ~(kBinBytes - 1);
    const std::uint32_t bins = (counts_.high() - low + kBinBytes - 1) / kBinBytes;
    std::vector<std::uint64_t> cycles(bins);
    for (std::uint32_t i = 0; i < bins; ++i)
        for (std::uint32_t b = 0; b < kBinBytes; b += 2)
            cycles[i] += counts_.cycles(low + i * kBinBytes + b);
    const ProfileScale scale =
        profile_scale(cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end()));

    std::vector<std::uint8_t> out = {'g', 'm', 'o', 'n'};
    put32(out, kVersion);
    // The header ends in 12 spare bytes, left zero.
    out.resize(out.size() + 12, 0);

    out.push_back(kTagHistogram);
    put32(out, low);
    // The end of the last bin rather than counts_.high(), so that the range divides evenly into
    // the bins.
    put32(out, low + bins * kBinBytes);
    put32(out, bins);
    put32(out, scale.rate);
    std::string dimension = scale.dimension;
    dimension.resize(15, '\0');  // a 15-byte field, zero-padded
    out.insert(out.end(), dimension.begin(), dimension.end());
    out.push_back(static_cast<std::uint8_t>(scale.abbreviation));
    for (std::uint64_t c : cycles)
        put16(out,
              static_cast<std::uint32_t>((c + scale.cycles_per_unit / 2) / scale.cycles_per_unit));

    for (const ExecutionCounts::Arc& arc : counts_.arcs()) {
        out.push_back(kTagArc);
        put32(out, arc.from);
        put32(out, arc.to);
        // A count too large for the 32-bit field is held at the maximum instead of wrapping.
        put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(arc.count, UINT32_MAX)));
    }
    return out;
}

// A function's name in a stack: its plain name, with the suffix of a clone GCC made of it
// ("put_glyph.part.0"), or its address when no symbol names it.
std::string ProfileRecorder::frame_name(std::uint32_t function) const {
    const Symbol* s = symbols_.find(counts_.function_name(function));
    if (s == nullptr) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", function);
        return buf;
    }
    const std::size_t dot = s->name.find('.');
    return dot == std::string::npos ? s->plain : s->plain + s->name.substr(dot);
}

std::vector<FoldedStack> ProfileRecorder::stacks() const {
    std::vector<FoldedStack> out;
    for (const ExecutionCounts::StackCycles& stack : counts_.stacks()) {
        FoldedStack s;
        for (const std::uint32_t function : stack.functions)
            s.frames.push_back(frame_name(function));
        s.cycles = stack.cycles;
        out.push_back(std::move(s));
    }
    return out;
}

std::string ProfileRecorder::folded() const {
    std::string out;
    for (const FoldedStack& stack : stacks()) {
        for (std::size_t i = 0; i < stack.frames.size(); ++i)
            out += (i == 0 ? "" : ";") + stack.frames[i];
        out += " " + std::to_string(stack.cycles) + "\n";
    }
    return out;
}

std::string ProfileRecorder::flame_graph() const {
    const std::size_t slash = path_.find_last_of('/');
    return flame_graph_svg(
        stacks(),
        "Cycles by call stack: " + (slash == std::string::npos ? path_ : path_.substr(slash + 1)));
}

// A second call returns true without writing, whatever the first one returned.
bool ProfileRecorder::finish(std::string* error) {
    if (file_ == nullptr) return true;  // finished before
    // Must come before the three contents are built, since they read the counts.
    counts_.settle();
    const std::vector<std::uint8_t> bytes = gmon();
    const std::string stacks = folded();
    const std::string svg = flame_graph();
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    // `ok` stands last in these lines so that every write and close still runs after a failure.
    // The results of fclose count too: buffered data may reach the disk only then.
    ok = std::fwrite(stacks.data(), 1, stacks.size(), folded_) == stacks.size() && ok;
    ok = std::fwrite(svg.data(), 1, svg.size(), svg_) == svg.size() && ok;
    ok = std::fclose(file_) == 0 && ok;
    ok = std::fclose(folded_) == 0 && ok;
    ok = std::fclose(svg_) == 0 && ok;
    // Keeps the destructor from closing them again and marks the profile as finished.
    file_ = folded_ = svg_ = nullptr;
    if (ok) return true;
    if (error != nullptr) *error = "--profile " + path_ + ": cannot write";
    return false;
}

}  // namespace sim::front
