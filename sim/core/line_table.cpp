#include "line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "board.h"

namespace sim {

namespace {

// One pass over the debug information, collecting into a LineTable's vectors.
class Reader {
  public:
    Reader(std::vector<std::string>& files, std::vector<LineRange>& ranges,
           std::vector<SourceFunction>& functions, std::vector<InlinedCopy>& inlined)
        : files_(files), ranges_(ranges), functions_(functions), inlined_(inlined) {}

    void read_unit(Dwarf_Die* cu) {
        const char* dir = string_attr(cu, DW_AT_comp_dir);
        comp_dir_ = dir != nullptr ? dir : "";
        read_lines(cu);
        walk(cu);
    }

  private:
    // A name relative to the unit's compilation directory (libgcc's) is made absolute.
    std::uint32_t file_index(const char* name) {
        std::filesystem::path file = name != nullptr ? name : "";
        if (file.is_relative() && !file.empty()) file = std::filesystem::path(comp_dir_) / file;
        const std::string key = file.lexically_normal().string();
        auto [it, added] = index_.emplace(key, static_cast<std::uint32_t>(files_.size()));
        if (added) files_.push_back(key);
        return it->second;
    }

    // Each row holds from its address to the next row's; a sequence ends at its last row.
    void read_lines(Dwarf_Die* cu) {
        Dwarf_Lines* lines = nullptr;
        std::size_t n = 0;
        if (dwarf_getsrclines(cu, &lines, &n) != 0) return;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(lines, i);
            bool end = false;
            dwarf_lineendsequence(row, &end);
            if (end) continue;
            Dwarf_Addr begin = 0, next = 0;
            int line = 0;
            dwarf_lineaddr(row, &begin);
            dwarf_lineaddr(dwarf_onesrcline(lines, i + 1), &next);
            dwarf_lineno(row, &line);
            if (line <= 0 || next <= begin) continue;
            ranges_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(next),
                               file_index(dwarf_linesrc(row, nullptr, nullptr)),
                               static_cast<std::uint32_t>(line)});
        }
    }

    static const char* string_attr(Dwarf_Die* die, unsigned name) {
        Dwarf_Attribute attr;
        if (dwarf_attr_integrate(die, name, &attr) == nullptr) return nullptr;
        return dwarf_formstring(&attr);
    }

    void add_function(Dwarf_Die* die) {
        Dwarf_Addr low = 0, high = 0;
        if (dwarf_lowpc(die, &low) != 0 || dwarf_highpc(die, &high) != 0 || high <= low) return;
        const char* name = string_attr(die, DW_AT_linkage_name);
        if (name == nullptr) name = string_attr(die, DW_AT_name);
        if (name == nullptr) return;
        int line = 0;
        dwarf_decl_line(die, &line);
        functions_.push_back({name, file_index(dwarf_decl_file(die)),
                              static_cast<std::uint32_t>(std::max(line, 0)),
                              static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)});
    }

    void add_inlined(Dwarf_Die* die) {
        const char* name = string_attr(die, DW_AT_linkage_name);
        if (name == nullptr) name = string_attr(die, DW_AT_name);
        if (name == nullptr) return;
        InlinedCopy copy{name, {}};
        Dwarf_Addr base = 0, begin = 0, end = 0;
        for (std::ptrdiff_t at = 0; (at = dwarf_ranges(die, at, &base, &begin, &end)) > 0;)
            if (end > begin)
                copy.ranges.emplace_back(static_cast<std::uint32_t>(begin),
                                         static_cast<std::uint32_t>(end));
        if (!copy.ranges.empty()) inlined_.push_back(std::move(copy));
    }

    // Inlined copies sit inside functions, their blocks and other inlined copies.
    void walk_body(Dwarf_Die* parent) {
        Dwarf_Die child;
        if (dwarf_child(parent, &child) != 0) return;
        do {
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_inlined_subroutine) add_inlined(&child);
            if (tag == DW_TAG_inlined_subroutine || tag == DW_TAG_lexical_block) walk_body(&child);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    // Functions sit at the top of a unit or inside namespaces and classes.
    void walk(Dwarf_Die* parent) {
        Dwarf_Die child;
        if (dwarf_child(parent, &child) != 0) return;
        do {
            switch (dwarf_tag(&child)) {
                case DW_TAG_subprogram:
                    add_function(&child);
                    walk_body(&child);
                    break;
                case DW_TAG_namespace:
                case DW_TAG_class_type:
                case DW_TAG_structure_type:
                    walk(&child);
                    break;
                default:
                    break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    std::vector<std::string>& files_;
    std::vector<LineRange>& ranges_;
    std::vector<SourceFunction>& functions_;
    std::vector<InlinedCopy>& inlined_;
    std::map<std::string, std::uint32_t> index_;
    std::string comp_dir_;
};

// Ranges by address; where two overlap (code the linker discarded keeps its rows at the
// address it had) the earlier one wins.
void sort_ranges(std::vector<LineRange>& ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
    std::vector<LineRange> kept;
    for (LineRange r : ranges) {
        if (!kept.empty() && r.begin < kept.back().end) r.begin = kept.back().end;
        if (r.begin < r.end) kept.push_back(r);
    }
    ranges = std::move(kept);
}

}  // namespace

LineTable LineTable::read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw BoardError(path + ": cannot open");
    Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    if (dwarf == nullptr) {
        close(fd);
        throw BoardError(path + ": no debug information (build the image with -g)");
    }
    LineTable table;
    Reader reader(table.files_, table.ranges_, table.functions_, table.inlined_);
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        if (dwarf_offdie(dwarf, offset + header, &cu) != nullptr) reader.read_unit(&cu);
        offset = next;
    }
    dwarf_end(dwarf);
    close(fd);
    if (table.ranges_.empty()) throw BoardError(path + ": no line table (build the image with -g)");
    sort_ranges(table.ranges_);
    std::sort(table.functions_.begin(), table.functions_.end(),
              [](const SourceFunction& a, const SourceFunction& b) { return a.low < b.low; });
    return table;
}

const LineRange* LineTable::find(std::uint32_t address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](std::uint32_t a, const LineRange& r) { return a < r.begin; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    return address < it->end ? &*it : nullptr;
}

}  // namespace sim
