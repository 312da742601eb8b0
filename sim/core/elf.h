// A reader of ELF32 little-endian ARM executables (the firmware image), written for the
// monitor: the loadable segments, the allocated sections and the symbol table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ElfSegment {
    std::uint32_t vaddr = 0;
    std::uint32_t memsz = 0;  // bytes beyond data.size() are zero
    std::uint32_t flags = 0;  // PF_X 1, PF_W 2, PF_R 4
    std::vector<std::uint8_t> data;
};

struct ElfSection {
    std::string name;
    std::uint32_t addr = 0, size = 0;
    std::uint32_t type = 0;   // SHT_*
    std::uint32_t flags = 0;  // SHF_WRITE 1, SHF_ALLOC 2, SHF_EXECINSTR 4
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0, size = 0;
    std::uint8_t type = 0;  // STT_NOTYPE 0, STT_OBJECT 1, STT_FUNC 2, STT_SECTION 3, STT_FILE 4
    std::uint8_t bind = 0;  // STB_LOCAL 0, STB_GLOBAL 1, STB_WEAK 2
    std::uint16_t shndx = 0;
};

struct ElfImage {
    std::uint32_t entry = 0;
    std::vector<ElfSegment> segments;  // PT_LOAD only
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;
};

constexpr std::uint32_t kPfWrite = 2;
constexpr std::uint32_t kShfWrite = 1, kShfAlloc = 2, kShfExec = 4;
constexpr std::uint32_t kShtNobits = 8;

// Parses `bytes` (the contents of file `name`, used in messages).  Throws BoardError with a
// message "NAME: ..." when the file is not a 32-bit little-endian ARM executable or is damaged.
ElfImage parse_elf(const std::vector<std::uint8_t>& bytes, const std::string& name);
// Reads and parses a file; a missing or unreadable file is a BoardError too.
ElfImage read_elf(const std::string& path);

}  // namespace sim
