/*
 * Builds the symbol index from the ELF symbol table and answers lookups by name and by address.
 * Each kept symbol is turned into a Symbol with its demangled and plain names; one symbol per raw
 * name goes into by_name_, and further ones of the same name are kept in shadowed_, where only
 * address lookups reach them. The other indexes hold pointers into these two, so they are filled
 * once both are complete.
 */
#include "symbols.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board.h"

namespace sim {

namespace {

constexpr std::uint8_t kSttObject = 1, kSttFunc = 2, kSttNotype = 0;
constexpr std::uint8_t kStbGlobal = 1;

// ARM ELF files mark changes between ARM code, Thumb code and data with $a, $t and $d. Only the
// first two characters are tested, so suffixed forms such as "$d.1" match too.
bool is_mapping_symbol(const std::string& n) {
    return n.size() >= 2 && n[0] == '$' && (n[1] == 'a' || n[1] == 'd' || n[1] == 't');
}

std::string demangle(const std::string& name) {
    // Without this test a plain C name could be read as an encoded type: the demangler turns "i"
    // into "int".
    if (name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string s(out);
    std::free(out);
    return s;
}

// Position of the '(' that opens the parameter list of a demangled function name, or npos.
// "(anonymous namespace)::f(int)" opens it at "(int)".
std::size_t parameter_list(const std::string& d) {
    static const std::string kAnonymous = "(anonymous namespace)";
    int depth = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d.compare(i, kAnonymous.size(), kAnonymous) == 0) {
            // One less than the length, because the loop's own ++i adds the last step.
            i += kAnonymous.size() - 1;
            continue;
        }
        if (d[i] == '<') ++depth;
        if (d[i] == '>') --depth;
        // Parentheses inside template arguments are passed over: in "g<void (*)(int)>(char)" the
        // list opens at "(char)".
        if (d[i] == '(' && depth == 0) return i;
    }
    return std::string::npos;
}

// Top-level parameters of "f(a, b<c, d>, e)": 3; "f()" and "f(void)": 0.
int count_parameters(const std::string& d, std::size_t open) {
    // Searching from the end leaves out a trailing qualifier, as in "f(int) const". -1 means that
    // no closing parenthesis follows the opening one.
    const std::size_t close = d.rfind(')');
    if (close == std::string::npos || close <= open) return -1;
    const std::string inner = d.substr(open + 1, close - open - 1);
    if (inner.empty() || inner == "void") return 0;
    int depth = 0, count = 1;
    for (char c : inner) {
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        if (c == ',' && depth == 0) ++count;
    }
    return count;
}

Symbol make_symbol(const ElfSymbol& e) {
    Symbol s;
    s.name = e.name;
    s.kind = e.type == kSttFunc     ? Symbol::Kind::Function
             : e.type == kSttObject ? Symbol::Kind::Object
                                    : Symbol::Kind::Other;
    // Bit 0 of a function's value marks Thumb code and is not part of its address: 0x8001 becomes
    // address 0x8000 with thumb set. Objects keep an odd address as it is.
    s.thumb = e.type == kSttFunc && (e.value & 1) != 0;
    s.address = s.thumb ? (e.value & ~1u) : e.value;
    s.size = e.size;
    s.demangled = demangle(e.name);
    // A name that demangling left unchanged has no parameter list to look for, so params keeps its
    // default.
    const std::size_t open =
        s.demangled == s.name ? std::string::npos : parameter_list(s.demangled);
    s.plain = open == std::string::npos ? s.demangled : s.demangled.substr(0, open);
    if (open != std::string::npos) s.params = count_parameters(s.demangled, open);
    return s;
}

}  // namespace

Symbols::Symbols(const std::vector<ElfSymbol>& elf_symbols) {
    std::unordered_map<std::string, bool> global;
    for (const ElfSymbol& e : elf_symbols) {
        if (e.type != kSttFunc && e.type != kSttObject && e.type != kSttNotype) continue;
        // Section index 0 means undefined: the symbol is only a reference and has no place in this
        // image.
        if (e.shndx == 0 || is_mapping_symbol(e.name)) continue;
        const bool is_global = e.bind == kStbGlobal;
        auto it = by_name_.find(e.name);
        if (it == by_name_.end()) {
            by_name_.emplace(e.name, make_symbol(e));
            global[e.name] = is_global;
        } else if (is_global && !global[e.name]) {
            // The first global symbol takes the name over from a local one seen earlier, so the
            // result does not depend on which came first. Between two globals or two locals the
            // earlier one stays.
            shadowed_.push_back(std::make_unique<Symbol>(std::move(it->second)));
            it->second = make_symbol(e);
            global[e.name] = true;
        } else {
            shadowed_.push_back(std::make_unique<Symbol>(make_symbol(e)));
        }
    }
    // A name's other symbols (file-local functions of the same name) still hold their code.
    for (const auto& s : shadowed_)
        if (s->size != 0 && s->kind != Symbol::Kind::Other)
            by_address_[s->address].push_back(s.get());
    // Pointers into by_name_ are taken only now, since the loop above may still replace an entry's
    // contents.
    for (const auto& [name, s] : by_name_) {
        by_demangled_.emplace(s.demangled, &s);
        by_plain_[s.plain].push_back(&s);
        if (s.size != 0 && s.kind != Symbol::Kind::Other) by_address_[s.address].push_back(&s);
    }
    for (auto& [plain, list] : by_plain_) {
        // Lowest address first, with the raw name breaking ties, so that find() on an overloaded
        // plain name picks a predictable symbol.
        std::sort(list.begin(), list.end(), [](const Symbol* a, const Symbol* b) {
            return a->address != b->address ? a->address < b->address : a->name < b->name;
        });
    }
}

// Tries the most exact spelling first: raw name, then full demangled name, then the name without
// parameters.
const Symbol* Symbols::find(const std::string& name) const {
    if (auto it = by_name_.find(name); it != by_name_.end()) return &it->second;
    if (auto it = by_demangled_.find(name); it != by_demangled_.end()) return it->second;
    if (auto it = by_plain_.find(name); it != by_plain_.end()) return it->second.front();
    return nullptr;
}

std::vector<const Symbol*> Symbols::overloads(const std::string& plain) const {
    auto it = by_plain_.find(plain);
    return it == by_plain_.end() ? std::vector<const Symbol*>{} : it->second;
}

std::uint32_t Symbols::address_of(const std::string& name) const {
    const Symbol* s = find(name);
    if (s == nullptr) throw BoardError("unknown symbol " + name);
    return s->address;
}

const Symbol* Symbols::containing(std::uint32_t addr) const {
    // upper_bound gives the first start above `addr`, so the loop steps back before it looks. The
    // eight steps count distinct start addresses, not symbols.
    auto it = by_address_.upper_bound(addr);
    // Symbols are small and rarely nest; look back over the few that start below `addr`.
    for (int steps = 0; it != by_address_.begin() && steps < 8; ++steps) {
        --it;
        for (const Symbol* s : it->second) {
            // The start is not above `addr`, so the subtraction cannot wrap. The end is exclusive:
            // 0x10 bytes at 0x100 cover 0x10f but not 0x110.
            if (addr - s->address < s->size) return s;
        }
    }
    return nullptr;
}

std::string Symbols::describe(std::uint32_t addr) const {
    char buf[32];
    const Symbol* s = containing(addr);
    if (s == nullptr) {
        std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(addr));
        return buf;
    }
    // At the start the name stands alone; 0x104 in a symbol f at 0x100 gives "f+0x4".
    if (addr == s->address) return s->plain;
    std::snprintf(buf, sizeof buf, "+0x%x", static_cast<unsigned>(addr - s->address));
    return s->plain + buf;
}

}  // namespace sim
