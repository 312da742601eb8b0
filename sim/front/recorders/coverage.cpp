#include "front/recorders/coverage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

namespace sim::front {

struct CoverageRecorder::FileCoverage {
    std::map<std::uint32_t, std::uint64_t> lines;  // line -> count
    std::vector<std::pair<const SourceFunction*, std::uint64_t>> functions;
};

namespace {

// Steps by halfwords to reach each Thumb instruction. In ARM code the second halfword of an
// instruction has no count of its own, which the maximum ignores. An empty range gives 0.
std::uint64_t range_count(const ExecutionCounts& counts, const LineRange& r) {
    std::uint64_t most = 0;
    for (std::uint32_t pc = r.begin; pc < r.end; pc += 2) most = std::max(most, counts.count(pc));
    return most;
}

}  // namespace

// The lines of `file` from `first` to `last` compiled into [begin, end), with the count of
// each one's most executed instruction there.
std::map<std::uint32_t, std::uint64_t> CoverageRecorder::lines_in(std::uint32_t begin,
                                                                  std::uint32_t end,
                                                                  std::uint32_t file,
                                                                  std::uint32_t first,
                                                                  std::uint32_t last) const {
    std::map<std::uint32_t, std::uint64_t> lines;
    const auto& rs = lines_.ranges();
    auto it = std::upper_bound(rs.begin(), rs.end(), begin,
                               [](std::uint32_t a, const LineRange& r) { return a < r.begin; });
    if (it != rs.begin()) --it;
    for (; it != rs.end() && it->begin < end; ++it) {
        if (it->end <= begin || it->file != file || it->line < first || it->line > last) continue;
        std::uint64_t& most = lines[it->line];
        most = std::max(most, range_count(counts_, *it));
    }
    return lines;
}

// An inlined copy of a function has no code for the lines that only its own copy's entry and
// return have: the line that opens the function (its prologue) and the closing brace.  The
// copy still passes them each time it runs: the opening line counts as the copy's first line,
// the closing brace (a line that is only "}", after the copy's last line) as its last line.
// Other lines the copy lacks were left out of it by the compiler (constant arguments) and
// count nothing.
void CoverageRecorder::credit_inlined_ends(std::vector<FileCoverage>& files) const {
    std::map<std::string, std::vector<const InlinedCopy*>> copies;
    for (const InlinedCopy& c : lines_.inlined()) copies[c.function].push_back(&c);
    for (const SourceFunction& f : lines_.functions()) {
        const auto found = copies.find(f.name);
        if (found == copies.end()) continue;
        const auto own = lines_in(f.low, f.high, f.file, 0, UINT32_MAX);
        if (own.empty()) continue;
        const std::uint32_t first = std::min(f.line, own.begin()->first);
        const std::uint32_t last = own.rbegin()->first;
        for (const InlinedCopy* copy : found->second) {
            std::map<std::uint32_t, std::uint64_t> inlined;
            for (const auto& [begin, end] : copy->ranges)
                for (const auto& [line, n] : lines_in(begin, end, f.file, first, last))
                    inlined[line] = std::max(inlined[line], n);
            if (inlined.empty()) continue;
            if (f.line < inlined.begin()->first && own.count(f.line))
                files[f.file].lines[f.line] += inlined.begin()->second;
            if (last > inlined.rbegin()->first && closing_brace(f.file, last))
                files[f.file].lines[last] += inlined.rbegin()->second;
        }
    }
}

// Whether line `line` (1-based) of the source file is a closing brace alone.
bool CoverageRecorder::closing_brace(std::uint32_t file, std::uint32_t line) const {
    std::vector<std::string>& text = sources_[file];
    if (text.empty()) {
        std::ifstream in(lines_.files()[file]);
        for (std::string l; std::getline(in, l);) text.push_back(l);
    }
    if (line == 0 || line > text.size()) return false;
    const std::string& l = text[line - 1];
    const std::size_t first = l.find_first_not_of(" \t");
    return first != std::string::npos && l.compare(first, std::string::npos, "}") == 0;
}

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
    for (const std::string& name : lines_.files()) {
        std::error_code ec;
        present_.push_back(std::filesystem::is_regular_file(name, ec));
    }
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
        std::uint64_t& most = per_function[{r.file, r.line, function_at(r.begin)}];
        most = std::max(most, range_count(counts_, r));
    }
    std::vector<FileCoverage> files(lines_.files().size());
    for (const auto& [key, n] : per_function) files[std::get<0>(key)].lines[std::get<1>(key)] += n;
    for (const SourceFunction& f : lines_.functions())
        files[f.file].functions.emplace_back(&f, counts_.count(f.low));
    credit_inlined_ends(files);

    // Files in name order, so that a tracefile does not depend on the link order.
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (!files[i].lines.empty() && present_[i]) order.push_back(i);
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

std::vector<std::string> CoverageRecorder::left_out() const {
    std::vector<bool> has_lines(lines_.files().size());
    for (const LineRange& r : lines_.ranges()) has_lines[r.file] = true;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < has_lines.size(); ++i)
        if (has_lines[i] && !present_[i]) names.push_back(lines_.files()[i]);
    std::sort(names.begin(), names.end());
    return names;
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
