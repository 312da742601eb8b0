// The image reader and the monitor's checks: ELF files that are not what the board runs,
// images placed wrongly, sound banks too large, and the symbol table (C++ names included).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/elf.h"
#include "core/symbols.h"
#include "test_support.h"

namespace sim {
namespace {

// Drives the ELF parser, the board's image checks and the symbol table with small images assembled
// in memory. build() turns a MiniElf description into file bytes, tests alter either the
// description or the finished bytes, and TempFile puts them in a file because the board is given
// paths. board_error() constructs a Board and hands back the text of its BoardError;
// firmware_error() also strips the file name, so messages can be compared whole. The symbol table
// is fed straight from a list, and the last test runs built code on a board.
constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;

// A minimal ARM executable written from scratch: one loadable segment of code, a symbol
// table with functions and objects, and section headers.
struct MiniElf {
    // The defaults describe an image the board accepts, and a test changes only what it needs.
    // Moving vaddr leaves entry and the symbols where they were.
    std::uint32_t entry = kMap.image_base;
    std::uint32_t vaddr = kMap.image_base;
    std::uint32_t extra_memsz = 0;      // zero-filled bytes after the code
    std::uint32_t text_addr = 0;        // what .text's header says: 0 for the segment's address
    std::uint32_t text_size_extra = 0;  // bytes .text's header claims beyond the code
    std::vector<std::uint32_t> code = {0xEAFFFFFE};  // main: b .
    struct Sym {
        std::string name;
        std::uint32_t value, size;
        std::uint8_t info;  // bind << 4 | type
        std::uint16_t shndx;
    };
    // 0x12 is bind 1, global, with type 2, function. The last 1 is the index of .text among the
    // section headers that build() writes.
    std::vector<Sym> symbols = {{"main", kMap.image_base, 4, 0x12, 1}};
};

// Stores the low 16 bits little-endian, in place. The vector does not grow, so at + 1 must already
// lie inside it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// Works out all offsets first, so that the buffer is allocated once and the fields are patched in
// place. With the default MiniElf the code is at 84, the symbols at 88, the two string tables at
// 120 and 126, and the section headers at 160, which makes a file of 360 bytes.
std::vector<std::uint8_t> build(const MiniElf& e) {
    const std::uint32_t code_off = 52 + 32, code_size = std::uint32_t(e.code.size() * 4);
    // Offset 0 of a string table is the empty name, so real names start at 1: main gets 1 and a
    // symbol after it gets 6.
    std::string strtab(1, '\0');
    std::vector<std::uint32_t> name_at;
    for (const auto& s : e.symbols) {
        name_at.push_back(std::uint32_t(strtab.size()));
        strtab += s.name + '\0';
    }
    // The length is given because the literal holds NUL bytes and would otherwise end at the first
    // one. The section() calls below use the offsets 1, 7, 15 and 23 into this string, so renaming
    // a section means changing them too.
    const std::string shstrtab = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
    // The extra 16 bytes are the null symbol that ELF wants at index 0; they stay zero.
    const std::uint32_t sym_off = code_off + code_size,
                        sym_size = std::uint32_t(16 * (e.symbols.size() + 1));
    const std::uint32_t str_off = sym_off + sym_size,
                        shstr_off = str_off + std::uint32_t(strtab.size());
    // Rounds up to a multiple of 4: with the defaults the names end at 159 and the headers start
    // at 160.
    const std::uint32_t sh_off = (shstr_off + std::uint32_t(shstrtab.size()) + 3) & ~3u;
    // Five headers of 40 bytes: the null section 0, left zero, and the four written below.
    std::vector<std::uint8_t> b(sh_off + 5 * 40, 0);

    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    put16(b, 16, 2);   // ET_EXEC
    put16(b, 18, 40);  // EM_ARM
    put32(b, 20, 1);
    put32(b, 24, e.entry);
    put32(b, 28, 52);      // phoff
    put32(b, 32, sh_off);  // shoff
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, 1);
    put16(b, 46, 40);
    put16(b, 48, 5);
    put16(b, 50, 4);  // shstrndx

    put32(b, 52, 1);  // PT_LOAD
    put32(b, 56, code_off);
    put32(b, 60, e.vaddr);
    put32(b, 64, e.vaddr);
    put32(b, 68, code_size);
    // A memory size above the file size asks for zero-filled bytes after the code, so the segment
    // can grow without the file growing.
    put32(b, 72, code_size + e.extra_memsz);
    put32(b, 76, 5);  // R X
    for (std::size_t i = 0; i < e.code.size(); ++i) put32(b, code_off + 4 * i, e.code[i]);

    for (std::size_t i = 0; i < e.symbols.size(); ++i) {
        const std::size_t at = sym_off + 16 * (i + 1);
        put32(b, at, name_at[i]);
        put32(b, at + 4, e.symbols[i].value);
        put32(b, at + 8, e.symbols[i].size);
        b[at + 12] = e.symbols[i].info;
        put16(b, at + 14, e.symbols[i].shndx);
    }
    std::copy(strtab.begin(), strtab.end(), b.begin() + str_off);
    std::copy(shstrtab.begin(), shstrtab.end(), b.begin() + shstr_off);

    auto section = [&](int n, std::uint32_t name, std::uint32_t type, std::uint32_t flags,
                       std::uint32_t addr, std::uint32_t off, std::uint32_t size,
                       std::uint32_t link, std::uint32_t entsize) {
        const std::size_t at = sh_off + 40 * n;
        put32(b, at, name);
        put32(b, at + 4, type);
        put32(b, at + 8, flags);
        put32(b, at + 12, addr);
        put32(b, at + 16, off);
        put32(b, at + 20, size);
        put32(b, at + 24, link);
        put32(b, at + 36, entsize);
    };
    // Address and size can be set apart from the segment's, so this header can contradict a
    // program header that is itself valid.
    section(1, 1, 1, kShfAlloc | kShfExec, e.text_addr != 0 ? e.text_addr : e.vaddr, code_off,
            code_size + e.text_size_extra, 0, 0);                              // .text
    // Link 3 points to .strtab, where the symbol names are, and 16 is the size of one symbol.
    section(2, 7, 2, 0, 0, sym_off, sym_size, 3, 16);                          // .symtab
    section(3, 15, 3, 0, 0, str_off, std::uint32_t(strtab.size()), 0, 0);      // .strtab
    section(4, 23, 3, 0, 0, shstr_off, std::uint32_t(shstrtab.size()), 0, 0);  // .shstrtab
    return b;
}

// The file lives as long as the object, so the object must outlast any Board construction that
// reads the path. The process id keeps parallel runs apart, and the counter keeps files of one run
// apart.
class TempFile {
  public:
    explicit TempFile(const std::vector<std::uint8_t>& bytes, const char* name = "image.elf") {
        path_ = (std::filesystem::temp_directory_path() /
                 ("core_elf_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) +
                  "_" + name))
                    .string();
        // The stream is a temporary and closes at the end of this statement, so the bytes are
        // flushed before anyone opens the path.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

// The board is built only for its constructor's checks and destroyed at once. An exception other
// than BoardError passes through and fails the test.
std::string board_error(const BoardConfig& config) {
    try {
        Board b(config);
    } catch (const BoardError& e) {
        return e.what();
    }
    return "(no error)";
}

// An image that is wrongly accepted shows up as well: "(no error)" lacks the file name, so it
// comes back marked and matches no expected message.
std::string firmware_error(const std::vector<std::uint8_t>& bytes) {
    TempFile f(bytes);
    BoardConfig c;
    c.firmware = f.path();
    const std::string msg = board_error(c);
    // Every message names the file first.
    if (msg.rfind(f.path() + ": ", 0) != 0) return "(message without the file name) " + msg;
    return msg.substr(f.path().size() + 2);
}

TEST(CoreElf, FilesThatAreNotTheBoardsExecutablesAreRefused) {
    const std::vector<std::uint8_t> good = build(MiniElf{});
    // Copies the good image and changes one byte. Offsets below 52 are in the ELF header: 4 is the
    // class, 5 the byte order, 16 the file type, 18 the machine, 50 the section name index. Byte
    // 57 is the second byte of the segment's file offset, so 0x70 turns 0x54 into 0x7054, far past
    // the 360 bytes of the file.
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    // The program header twice, at the end of the file: two segments at one address.
    auto segment_twice = [&] {
        auto b = good;
        const std::size_t at = b.size();
        // Copied from good and not from b, because the insertion may reallocate b and invalidate
        // iterators into it.
        b.insert(b.end(), good.begin() + 52, good.begin() + 84);
        b.insert(b.end(), good.begin() + 52, good.begin() + 84);
        // The ELF header now points to the appended pair, and the program header at 52 is no
        // longer used.
        put32(b, 28, static_cast<std::uint32_t>(at));
        put16(b, 44, 2);
        return b;
    };
    // The 40-byte cut falls inside the 52-byte ELF header, and the 60-byte cut inside the program
    // header, which ends at 84.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } const cases[] = {
        {"empty file", {}, "not an ELF file"},
        {"text file", {'h', 'o', 'l', 'a', '\n'}, "not an ELF file"},
        {"bad magic", with(1, 'X'), "not an ELF file"},
        {"64-bit", with(4, 2), "not a 32-bit little-endian ELF file"},
        {"big-endian", with(5, 2), "not a 32-bit little-endian ELF file"},
        {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 40),
         "truncated or damaged ELF file"},
        {"x86", with(18, 3), "not an ARM ELF file"},
        {"relocatable object", with(16, 1), "not an executable (ELF type 1)"},
        {"program headers cut off", std::vector<std::uint8_t>(good.begin(), good.begin() + 60),
         "truncated or damaged ELF file"},
        {"segment data beyond the file", with(57, 0x70), "truncated or damaged ELF file"},
        {"overlapping segments", segment_twice(), "segments 0 and 1 overlap"},
        {"section name table index out of range", with(50, 9), "bad section name table index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firmware_error(c.bytes), c.message);
    }
}

TEST(CoreElf, ImagesTheMonitorCannotStartAreRefused) {
    struct Case {
        const char* name;
        MiniElf elf;
        std::string message;
    };
    std::vector<Case> cases;
    MiniElf e;
    e.entry = kMap.image_base + 4;
    cases.push_back({"entry elsewhere", e, "entry point 0x0c100004 is not 0x0c100000"});
    // Starting again from the defaults keeps one case's change out of the next.
    e = MiniElf{};
    e.symbols = {{"main", kMap.image_base + 8, 4, 0x12, 1}};
    cases.push_back({"main elsewhere", e, "main is at 0x0c100008, not at 0x0c100000"});
    e = MiniElf{};
    // Entry and main still name the image base, so what is wrong is that no segment covers it.
    e.vaddr = kMap.image_base + 0x1000;
    cases.push_back({"nothing at the load address", e, "nothing loads at 0x0c100000"});
    e = MiniElf{};
    e.vaddr = 0x00100000;
    cases.push_back({"outside SDRAM", e, "segment 0x00100000-0x00100003 lies outside SDRAM"});
    e = MiniElf{};
    // 0x100000 zero bytes follow 4 bytes of code, so the last byte is 0x0c200003, inside the bank.
    e.extra_memsz = kMap.sound_bank.base - kMap.image_base;
    cases.push_back({"into the sound bank", e,
                     "segment 0x0c100000-0x0c200003 overlaps the sound bank at 0x0c200000"});
    // Section headers that disagree with the segments: the guard would watch memory that
    // holds no part of the image.
    e = MiniElf{};
    e.text_addr = 0x1000;
    cases.push_back({"code section header in the ROM", e,
                     "section .text at 0x00001000-0x00001003 lies outside the loaded segments"});
    e = MiniElf{};
    // 4 bytes of code and 8 claimed make 12, hence the last byte at 0x0c10000b.
    e.text_size_extra = 8;
    cases.push_back({"code section header longer than its segment", e,
                     "section .text at 0x0c100000-0x0c10000b lies outside the loaded segments"});
    e = MiniElf{};
    e.text_addr = 0xFFFFFFFC;
    // 8 bytes from 0xfffffffc wrap round to 0x00000003, so the check must not rely on a 32-bit end
    // address being above the start.
    e.text_size_extra = 4;
    cases.push_back({"code section header past the address space", e,
                     "section .text at 0xfffffffc-0x00000003 lies outside the loaded segments"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firmware_error(build(c.elf)), c.message);
    }
}

// e_shstrndx 0 is a file without section names: the sections are still there, and the guard
// finds the code by its flags.
TEST(CoreElf, ImagesWithoutSectionNamesLoad) {
    std::vector<std::uint8_t> bytes = build(MiniElf{});
    put16(bytes, 50, 0);
    const ElfImage img = parse_elf(bytes, "unnamed.elf");
    // The null section counts too, so .text stays at index 1.
    ASSERT_EQ(img.sections.size(), 5u);
    for (const ElfSection& s : img.sections) EXPECT_EQ(s.name, "");
    EXPECT_EQ(img.sections[1].addr, kMap.image_base);
    EXPECT_EQ(img.sections[1].flags, kShfAlloc | kShfExec);
    TempFile f(bytes);
    BoardConfig c;
    c.firmware = f.path();
    EXPECT_EQ(board_error(c), "(no error)");
}

TEST(CoreElf, UnreadableFilesAreBoardErrors) {
    BoardConfig c;
    c.firmware = "/nonexistent/clock.elf";
    EXPECT_EQ(board_error(c), "/nonexistent/clock.elf: cannot open (No such file or directory)");
    c.firmware = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(board_error(c), c.firmware + ": is a directory");
    // This device never runs out of data, so the reader has to stop at its size limit and cannot
    // wait for the end of the file.
    c.firmware = "/dev/zero";
    EXPECT_EQ(board_error(c), "/dev/zero: larger than 64 MiB: not a firmware image");
}

TEST(CoreElf, SoundBankLoadsAtItsAddressUpToItsSize) {
    TempFile image(build(MiniElf{}));
    std::vector<std::uint8_t> bank(kMap.sound_bank.size, 0);
    // Marks in the first and last byte show that a bank of exactly the full size is accepted and
    // loaded to its end.
    bank[0] = 'R';
    bank[kMap.sound_bank.size - 1] = 0x7E;
    {
        TempFile f(bank, "bank.bin");
        BoardConfig c;
        c.firmware = image.path();
        c.bank = f.path();
        Board b(c);
        EXPECT_EQ(read_byte(b, kMap.sound_bank.base), 'R');
        EXPECT_EQ(read_byte(b, kMap.sound_bank.end() - 1), 0x7E);
    }
    // One byte over: 182 * 0x8000 = 5963776 bytes fit, 5963777 do not.
    bank.push_back(0);
    TempFile too_big(bank, "bank.bin");
    BoardConfig c;
    c.bank = too_big.path();
    EXPECT_EQ(
        board_error(c),
        too_big.path() + ": sound bank larger than 182 slots of 0x8000 bytes (5963776 bytes)");
    c.bank = "/nonexistent/bank.bin";
    EXPECT_EQ(board_error(c), "/nonexistent/bank.bin: cannot open (No such file or directory)");
}

TEST(CoreElf, SymbolsByElfNameDemangledNameAndPlainName) {
    // The fields are name, value, size, type, bind and section index; type 2 is a function, 1 an
    // object, 0 untyped.
    const std::vector<ElfSymbol> elf = {
        {"_Z10uart0_putsPKc", 0x0C100100, 0x20, 2, 1, 1},
        {"_Z10uart0_getsPc", 0x0C100200, 0x40, 2, 1, 1},
        {"_Z10uart0_getsPcj", 0x0C100180, 0x40, 2, 1, 1},
        {"thumb_fn", 0x0C100301, 0x10, 2, 1, 1},
        {"mclk", 0x0C104000, 4, 1, 1, 2},
        {"_image_end", 0x0C110000, 0, 0, 1, 3},
        {"helper", 0x0C100400, 8, 2, 0, 1},  // a local ...
        {"helper", 0x0C100500, 8, 2, 1, 1},  // ... and a global of the same name
        {"_ZN12_GLOBAL__N_17informeEv", 0x0C100600, 8, 2, 0, 1},  // two file-local functions
        {"_ZN12_GLOBAL__N_17informeEv", 0x0C100700, 8, 2, 0, 1},  // of one name
        {"$a", 0x0C100000, 0, 0, 0, 1},
        {"puts", 0, 0, 2, 1, 0},  // undefined
    };
    const Symbols s(elf);
    ASSERT_NE(s.find("uart0_puts"), nullptr);
    // Pointers are compared, so the spellings must lead to one entry and not to equal copies.
    EXPECT_EQ(s.find("uart0_puts"), s.find("_Z10uart0_putsPKc"));
    EXPECT_EQ(s.find("uart0_puts"), s.find("uart0_puts(char const*)"));
    EXPECT_EQ(s.find("uart0_puts")->params, 1);
    EXPECT_EQ(s.find("uart0_gets")->address, 0x0C100180u) << "overloads: the lowest address";
    ASSERT_EQ(s.overloads("uart0_gets").size(), 2u);
    // Overloads come in address order, not list order: 0x0C100180 with two parameters precedes
    // 0x0C100200 with one.
    EXPECT_EQ(s.overloads("uart0_gets")[1]->params, 1);
    EXPECT_EQ(s.overloads("uart0_gets")[0]->params, 2);
    EXPECT_TRUE(s.find("thumb_fn")->thumb);
    // Bit 0 of a function's ELF value marks Thumb code. It moves into the flag, so 0x0C100301
    // becomes 0x0C100300.
    EXPECT_EQ(s.find("thumb_fn")->address, 0x0C100300u);
    EXPECT_EQ(s.find("mclk")->kind, Symbol::Kind::Object);
    EXPECT_EQ(s.address_of("_image_end"), 0x0C110000u);
    EXPECT_EQ(s.find("helper")->address, 0x0C100500u) << "the global wins";
    EXPECT_EQ(s.find("$a"), nullptr);
    EXPECT_EQ(s.find("puts"), nullptr);
    EXPECT_THROW(s.address_of("nothing"), BoardError);
    EXPECT_EQ(s.find("_ZN12_GLOBAL__N_17informeEv")->plain, "(anonymous namespace)::informe");
    EXPECT_EQ(s.find("_ZN12_GLOBAL__N_17informeEv")->address, 0x0C100600u) << "the first";
    ASSERT_NE(s.containing(0x0C100704), nullptr) << "the second still holds its code";
    EXPECT_EQ(s.containing(0x0C100704)->address, 0x0C100700u);
    EXPECT_EQ(s.containing(0x0C100404)->address, 0x0C100400u) << "and so does the local helper";
    EXPECT_EQ(s.describe(0x0C100104), "uart0_puts+0x4");
    EXPECT_EQ(s.describe(0x0C104000), "mclk");
    // No symbol's range reaches this address, and _image_end, with size 0, does not claim what
    // follows it, so the bare number comes back.
    EXPECT_EQ(s.describe(0x0C180000), "0x0c180000");
}

TEST(CoreElf, CallsPickTheOverloadByArgumentCount) {
    MiniElf e;
    e.code = {0xEAFFFFFE,               // main: b .
              0xE3A00001, 0xE12FFF1E,   // f(int): return 1
              0xE3A00002, 0xE12FFF1E};  // f(int, int): return 2
    // Addresses follow the code words: main takes 4 bytes and each f two instructions, so the
    // second f starts at 4 + 8 = 12.
    e.symbols = {{"main", kMap.image_base, 4, 0x12, 1},
                 {"_Z1fi", kMap.image_base + 4, 8, 0x12, 1},
                 {"_Z1fii", kMap.image_base + 12, 8, 0x12, 1}};
    TempFile f(build(e));
    BoardConfig c;
    c.firmware = f.path();
    Board b(c);
    // The result tells which body ran; the argument values play no part.
    EXPECT_EQ(b.call("f", {CallArg::integer(7)}).r0, 1u);
    EXPECT_EQ(b.call("f", {CallArg::integer(7), CallArg::integer(8)}).r0, 2u);
    EXPECT_EQ(b.call("f(int, int)", {CallArg::integer(7)}).r0, 2u)
        << "a full name is taken as it is";
    // Neither f takes zero arguments, so the plain name cannot be resolved.
    EXPECT_THROW(b.call("f", {}), BoardError);
}

}  // namespace
}  // namespace sim
