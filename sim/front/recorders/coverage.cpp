/*
 * Joins the image's line table with the execution counts and writes the result as lcov text. The
 * constructor reads the table and opens the output, so a bad image or path is reported before
 * anything is recorded. finish() then has tracefile() build the whole text in memory from the
 * counts at that moment, and writes and closes the file. The counts are held by reference and must
 * outlive the recorder's use of them.
 */
#include "front/recorders/coverage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

namespace sim::front {

namespace {

// The map keeps lines in ascending order for the output. The function pointers refer to entries of
// the recorder's LineTable, which has to stay unchanged while they are in use.
struct FileCoverage {
    std::map<std::uint32_t, std::uint64_t> lines;  // line -> count
    std::vector<std::pair<const SourceFunction*, std::uint64_t>> functions;
};

// Steps by halfwords to reach each Thumb instruction. In ARM code the second halfword of an
// instruction has no count of its own, which the maximum ignores. An empty range gives 0.
std::uint64_t range_count(const ExecutionCounts& counts, const LineRange& r) {
    std::uint64_t most = 0;
    for (std::uint32_t pc = r.begin; pc < r.end; pc += 2) most = std::max(most, counts.count(pc));
    return most;
}

}  // namespace

// The index of the function whose code holds `address`; functions().size() when none does.
std::size_t CoverageRecorder::function_at(std::uint32_t address) const {
    const auto& fs = lines_.functions();
    // Relies on the functions being sorted by low address. The candidate is the one before the
    // first that starts past `address`, and its high end rules out gaps: with 0x100-0x140 and
    // 0x180-0x1C0, address 0x150 finds the first, lies past its end and yields 2.
    auto it = std::upper_bound(fs.begin(), fs.end(), address,
                               [](std::uint32_t a, const SourceFunction& f) { return a < f.low; });
    if (it == fs.begin() || address >= std::prev(it)->high) return fs.size();
    return static_cast<std::size_t>(std::prev(it) - fs.begin());
}

CoverageRecorder::CoverageRecorder(const ExecutionCounts& counts, const std::string& elf,
                                   const std::string& path)
    : counts_(counts), lines_(LineTable::read(elf)), path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        throw BoardError("--coverage " + path + ": cannot create (" + std::strerror(errno) + ")");
}

CoverageRecorder::~CoverageRecorder() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string CoverageRecorder::tracefile() const {
    // The most executed instruction of each line in each function's code, then the sum
    // over the functions.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::size_t>, std::uint64_t> per_function;
    for (const LineRange& r : lines_.ranges()) {
        // The lookup creates a zero entry, so a line that never ran is still listed with count 0.
        // Code outside all functions shares the index functions().size().
        std::uint64_t& most = per_function[{r.file, r.line, function_at(r.begin)}];
        most = std::max(most, range_count(counts_, r));
    }
    std::vector<FileCoverage> files(lines_.files().size());
    // Two ranges of a line with counts 5 and 3 add up to 8 here if they lie in different
    // functions; within one function the step above has already reduced them to 5.
    for (const auto& [key, n] : per_function) files[std::get<0>(key)].lines[std::get<1>(key)] += n;
    for (const SourceFunction& f : lines_.functions())
        files[f.file].functions.emplace_back(&f, counts_.count(f.low));

    // Files in name order, so that a tracefile does not depend on the link order.
    std::vector<std::uint32_t> order;
    // A file without any line entry gets no record, even if functions name it.
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (!files[i].lines.empty()) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return lines_.files()[a] < lines_.files()[b];
    });

    std::string out;
    for (std::uint32_t i : order) {
        const FileCoverage& fc = files[i];
        out += "TN:\nSF:" + lines_.files()[i] + "\n";
        std::size_t hit = 0;
        for (const auto& [f, n] : fc.functions)
            out += "FN:" + std::to_string(f->line) + "," + f->name + "\n";
        for (const auto& [f, n] : fc.functions) {
            out += "FNDA:" + std::to_string(n) + "," + f->name + "\n";
            hit += n != 0;
        }
        out += "FNF:" + std::to_string(fc.functions.size()) + "\nFNH:" + std::to_string(hit) + "\n";
        // Reused for the line totals: lines with counts 4, 0 and 1 give LF:3 and LH:2.
        hit = 0;
        for (const auto& [line, n] : fc.lines) {
            out += "DA:" + std::to_string(line) + "," + std::to_string(n) + "\n";
            hit += n != 0;
        }
        out += "LF:" + std::to_string(fc.lines.size()) + "\nLH:" + std::to_string(hit) +
               "\nend_of_record\n";
    }
    return out;
}

bool CoverageRecorder::finish(std::string* error) {
    if (file_ == nullptr) return true;  // finished before
    const std::string text = tracefile();
    bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    // fclose stands first so that the file is closed even after a short write; it also flushes
    // buffered data, so a full disk may show only here.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok) return true;
    if (error != nullptr) *error = "--coverage " + path_ + ": cannot write";
    return false;
}

}  // namespace sim::front
