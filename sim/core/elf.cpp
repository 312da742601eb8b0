#include "elf.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board.h"

namespace sim {

namespace {

constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::size_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;

// Bounds-checked little-endian reads over the file's bytes.
class Reader {
  public:
    Reader(const std::vector<std::uint8_t>& b, const std::string& name) : b_(b), name_(name) {}

    void need(std::size_t off, std::size_t n) const {
        if (off > b_.size() || n > b_.size() - off) fail("truncated or damaged ELF file");
    }
    std::uint8_t u8(std::size_t off) const {
        need(off, 1);
        return b_[off];
    }
    std::uint16_t u16(std::size_t off) const {
        need(off, 2);
        return static_cast<std::uint16_t>(b_[off] | b_[off + 1] << 8);
    }
    std::uint32_t u32(std::size_t off) const {
        need(off, 4);
        return std::uint32_t(b_[off]) | std::uint32_t(b_[off + 1]) << 8 |
               std::uint32_t(b_[off + 2]) << 16 | std::uint32_t(b_[off + 3]) << 24;
    }
    // A NUL-terminated string at `off` inside the table [table, table + size).
    std::string str(std::size_t table, std::size_t size, std::size_t off) const {
        if (off >= size) fail("string index out of its table");
        need(table, size);
        const char* p = reinterpret_cast<const char*>(b_.data() + table + off);
        return std::string(p, strnlen(p, size - off));
    }
    std::vector<std::uint8_t> bytes(std::size_t off, std::size_t n) const {
        need(off, n);
        return std::vector<std::uint8_t>(b_.begin() + static_cast<std::ptrdiff_t>(off),
                                         b_.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    [[noreturn]] void fail(const std::string& what) const { throw BoardError(name_ + ": " + what); }

  private:
    const std::vector<std::uint8_t>& b_;
    const std::string& name_;
};

void check_header(const Reader& r, std::size_t file_size) {
    if (file_size < 4 || r.u8(0) != 0x7F || r.u8(1) != 'E' || r.u8(2) != 'L' || r.u8(3) != 'F') {
        r.fail("not an ELF file");
    }
    if (file_size < 6 || r.u8(4) != 1 || r.u8(5) != 1)
        r.fail("not a 32-bit little-endian ELF file");
    if (file_size < kEhdrSize) r.fail("truncated or damaged ELF file");
    if (r.u16(18) != kEmArm) r.fail("not an ARM ELF file");
    if (r.u16(16) != kEtExec)
        r.fail("not an executable (ELF type " + std::to_string(r.u16(16)) + ")");
}

// Two segments loaded over each other leave the image to the order of loading: no linker
// makes such an image.
void check_no_overlap(const Reader& r, const std::vector<ElfSegment>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const ElfSegment &a = segments[i], &b = segments[j];
            if (a.vaddr < std::uint64_t(b.vaddr) + b.memsz &&
                b.vaddr < std::uint64_t(a.vaddr) + a.memsz)
                r.fail("segments " + std::to_string(i) + " and " + std::to_string(j) + " overlap");
        }
    }
}

std::vector<ElfSegment> read_segments(const Reader& r) {
    const std::uint32_t phoff = r.u32(28);
    const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    if (phnum != 0 && phentsize < kPhdrSize) r.fail("bad program header size");
    std::vector<ElfSegment> out;
    for (std::size_t i = 0; i < phnum; ++i) {
        const std::size_t ph = phoff + i * phentsize;
        if (r.u32(ph) != kPtLoad) continue;
        ElfSegment s;
        const std::uint32_t offset = r.u32(ph + 4), filesz = r.u32(ph + 16);
        s.vaddr = r.u32(ph + 8);
        s.memsz = r.u32(ph + 20);
        s.flags = r.u32(ph + 24);
        if (filesz > s.memsz) r.fail("segment with more file bytes than memory bytes");
        if (s.memsz != 0 && s.vaddr + std::uint64_t(s.memsz) > 0x100000000ull) {
            r.fail("segment beyond the 32-bit address space");
        }
        s.data = r.bytes(offset, filesz);
        if (s.memsz != 0) out.push_back(std::move(s));
    }
    check_no_overlap(r, out);
    return out;
}

struct SectionHeader {
    std::uint32_t name, type, flags, addr, offset, size, link, entsize;
};

std::vector<SectionHeader> read_section_headers(const Reader& r) {
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);
    std::vector<SectionHeader> out;
    if (shoff == 0 || shnum == 0) return out;
    if (shentsize < kShdrSize) r.fail("bad section header size");
    for (std::size_t i = 0; i < shnum; ++i) {
        const std::size_t sh = shoff + i * shentsize;
        out.push_back(SectionHeader{r.u32(sh), r.u32(sh + 4), r.u32(sh + 8), r.u32(sh + 12),
                                    r.u32(sh + 16), r.u32(sh + 20), r.u32(sh + 24),
                                    r.u32(sh + 36)});
    }
    return out;
}

std::vector<ElfSection> named_sections(const Reader& r, const std::vector<SectionHeader>& hs) {
    std::vector<ElfSection> out;
    const std::uint16_t shstrndx = r.u16(50);
    if (hs.empty()) return out;
    // Index 0 says the file has no section names (the sections stay usable: the memory
    // guard goes by their flags); any other index must be a section.
    if (shstrndx >= hs.size()) r.fail("bad section name table index");
    for (const SectionHeader& h : hs) {
        const SectionHeader& names = hs[shstrndx];
        out.push_back(ElfSection{shstrndx == 0 ? "" : r.str(names.offset, names.size, h.name),
                                 h.addr, h.size, h.type, h.flags});
    }
    return out;
}

std::vector<ElfSymbol> read_symbols(const Reader& r, const std::vector<SectionHeader>& hs) {
    std::vector<ElfSymbol> out;
    for (const SectionHeader& h : hs) {
        if (h.type != kShtSymtab) continue;
        if (h.link >= hs.size()) r.fail("symbol table without string table");
        const SectionHeader& strtab = hs[h.link];
        const std::size_t entsize = h.entsize != 0 ? h.entsize : kSymSize;
        if (entsize < kSymSize) r.fail("bad symbol entry size");
        for (std::size_t off = 0; off + kSymSize <= h.size; off += entsize) {
            const std::size_t s = h.offset + off;
            ElfSymbol sym;
            sym.name = r.str(strtab.offset, strtab.size, r.u32(s));
            sym.value = r.u32(s + 4);
            sym.size = r.u32(s + 8);
            sym.type = r.u8(s + 12) & 0xF;
            sym.bind = r.u8(s + 12) >> 4;
            sym.shndx = r.u16(s + 14);
            if (!sym.name.empty()) out.push_back(std::move(sym));
        }
    }
    return out;
}

}  // namespace

ElfImage parse_elf(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const Reader r(bytes, name);
    check_header(r, bytes.size());
    ElfImage img;
    img.entry = r.u32(24);
    img.segments = read_segments(r);
    const std::vector<SectionHeader> headers = read_section_headers(r);
    img.sections = named_sections(r, headers);
    img.symbols = read_symbols(r, headers);
    return img;
}

ElfImage read_elf(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw BoardError(path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BoardError(path + ": cannot open (" + std::strerror(errno) + ")");
    // An image for 8 MB of SDRAM, with its symbols and debugging sections, is far smaller
    // than this.  Read in pieces, so that the buffer is the file's size (a buffer of the
    // limit would make 64 MiB resident for a 200 KB image); a larger file (or /dev/zero) is
    // told once the limit is passed, without reading the rest.
    constexpr std::size_t kMaxElfBytes = 64u << 20;
    std::vector<std::uint8_t> bytes;
    std::vector<char> piece(1u << 16);
    while (in && bytes.size() <= kMaxElfBytes) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + in.gcount());
    }
    if (in.bad()) throw BoardError(path + ": read error");
    if (bytes.size() > kMaxElfBytes)
        throw BoardError(path + ": larger than " + std::to_string(kMaxElfBytes >> 20) +
                         " MiB: not a firmware image");
    return parse_elf(bytes, path);
}

}  // namespace sim
