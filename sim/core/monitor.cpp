/*
 * Brings the virtual board's memory and processor to the state the firmware starts from, and later
 * reports how much of each stack was used. The random fill has to come before the image and the
 * bank are loaded, or it would wipe them out. Images and banks that break the memory map's rules
 * are refused with a BoardError. Painting, guarding and measuring the stacks all take their bounds
 * from stacks(), so the three agree on where each stack and its gap lie. The high-water marks mean
 * something only once start() has painted the stacks.
 */
#include "monitor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cpu.h"
#include "memory_bus.h"
#include "memory_guard.h"

namespace sim::monitor {

namespace {

using namespace arm;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}
std::string hex_short(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

void check_segments(const ElfImage& img, const MemoryMap& map, const std::string& path) {
    const std::uint32_t image_base = map.image_base;
    const Region& bank = map.sound_bank;
    bool covers_entry_address = false;
    for (const ElfSegment& s : img.segments) {
        // The sum is taken in 64 bits, so that a segment running past the top of the address space
        // gives a large end and fails the SDRAM check instead of wrapping to a small one.
        const std::uint64_t end = std::uint64_t(s.vaddr) + s.memsz;
        if (s.vaddr < map.sdram.base || end > map.sdram.end()) {
            throw BoardError(path + ": segment " + hex(s.vaddr) + "-" +
                             hex(std::uint32_t(end - 1)) + " lies outside SDRAM");
        }
        // Both ranges are half-open: a segment that ends exactly at the bank's base, or starts
        // exactly at its end, passes.
        if (s.vaddr < bank.end() && end > bank.base) {
            throw BoardError(path + ": segment " + hex(s.vaddr) + "-" +
                             hex(std::uint32_t(end - 1)) + " overlaps the sound bank at " +
                             hex(bank.base));
        }
        // A segment with no bytes in the file does not count, since it would put only zeros at the
        // image base.
        if (image_base >= s.vaddr && image_base < end && !s.data.empty())
            covers_entry_address = true;
    }
    if (!covers_entry_address) throw BoardError(path + ": nothing loads at " + hex(image_base));
    if (img.entry != image_base) {
        throw BoardError(path + ": entry point " + hex(img.entry) + " is not " + hex(image_base));
    }
    for (const ElfSymbol& sym : img.symbols) {
        // An image without a main symbol passes, as does one where main is undefined (section
        // index 0). Bit 0, which marks a Thumb function, is ignored in the comparison.
        if (sym.name == "main" && sym.shndx != 0 && (sym.value & ~1u) != image_base) {
            throw BoardError(path + ": main is at " + hex(sym.value) + ", not at " +
                             hex(image_base));
        }
    }
}

// The memory guard watches the sections that the image's headers say hold code and
// constant data: each one must lie in what the segments load, or the headers lie.
void check_sections(const ElfImage& img, const std::string& path) {
    for (std::size_t i = 0; i < img.sections.size(); ++i) {
        const ElfSection& sec = img.sections[i];
        if ((sec.flags & kShfAlloc) == 0 || sec.size == 0) continue;
        const std::uint64_t end = std::uint64_t(sec.addr) + sec.size;
        bool loaded = false;
        // One segment must hold the whole section: a section that straddles two adjacent segments
        // is refused.
        for (const ElfSegment& seg : img.segments)
            loaded |= sec.addr >= seg.vaddr && end <= std::uint64_t(seg.vaddr) + seg.memsz;
        if (loaded) continue;
        const std::string name =
            sec.name.empty() ? "section " + std::to_string(i) : "section " + sec.name;
        throw BoardError(path + ": " + name + " at " + hex(sec.addr) + "-" +
                         hex(std::uint32_t(end - 1)) + " lies outside the loaded segments");
    }
}

}  // namespace

void power_on_memory(MemoryBus& bus, std::uint64_t seed) {
    // splitmix64: every seed, 0 included, gives a full-period, well-mixed stream.
    std::uint64_t state = seed;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    auto fill = [&](std::uint32_t base, std::uint32_t size) {
        // The region's size must be a multiple of 8, because the buffer holds size / 8 words while
        // size bytes are written from it.
        std::vector<std::uint64_t> words(size / 8);
        for (std::uint64_t& w : words) w = next();
        bus.write_ram(base, words.data(), size);
    };
    const MemoryMap& map = bus.memory_map();
    // Both fills draw on one stream, so their order is part of what a seed means: swapping them
    // would change the bytes that every seed gives.
    fill(map.sdram.base, map.sdram.size);
    fill(map.sram.base, map.sram.size);
    // Clears from the slot table to the end of SDRAM, and so must follow the fill that covers the
    // same bytes.
    const std::vector<std::uint8_t> cleared(map.sdram.end() - map.slot_table, 0);
    bus.write_ram(map.slot_table, cleared.data(), cleared.size());
}

ElfImage load_image(const std::string& path, MemoryBus& bus) {
    ElfImage img = read_elf(path);
    // Both checks run before the first write, so a refused image leaves RAM as it was.
    check_segments(img, bus.memory_map(), path);
    check_sections(img, path);
    for (const ElfSegment& s : img.segments) {
        std::vector<std::uint8_t> bytes = s.data;
        // Adds the zeros that the file leaves out: 0x100 bytes of data with a memsz of 0x180 get
        // 0x80 zeros after them.
        bytes.resize(s.memsz, 0);
        bus.write_ram(s.vaddr, bytes.data(), bytes.size());
    }
    return img;
}

void load_bank(const std::string& path, MemoryBus& bus) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BoardError(path + ": cannot open (" + std::strerror(errno) + ")");
    const MemoryMap& map = bus.memory_map();
    const Region& bank = map.sound_bank;
    // One byte more than fits tells an oversized file without reading all of it.
    std::vector<char> bytes(bank.size + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // only badbit counts as an error.
    if (in.bad()) throw BoardError(path + ": read error");
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > bank.size) {
        throw BoardError(path + ": sound bank larger than " +
                         std::to_string(bank.size / map.bank_slot_size) + " slots of " +
                         hex_short(map.bank_slot_size) + " bytes (" + std::to_string(bank.size) +
                         " bytes)");
    }
    // Only the bytes read are written; RAM past the end of a short bank keeps what it held.
    bus.write_ram(bank.base, bytes.data(), n);
}

void start(Cpu& cpu, MemoryBus& bus, std::uint32_t entry) {
    for (const StackArea& s : stacks(bus.memory_map())) {
        const std::vector<std::uint32_t> paint((s.top - s.bottom) / 4, kStackPaint);
        bus.write_ram(s.bottom, paint.data(), paint.size() * 4);
        // SP is banked by mode, so the mode has to be switched before SP is set, or the value
        // would land in another mode's register.
        cpu.set_cpsr(s.mode | kIrqMaskBit | kFiqMaskBit);
        cpu.set_reg(UC_ARM_REG_SP, s.top);
    }
    cpu.set_cpsr(kModeSvc | kIrqMaskBit | kFiqMaskBit);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) cpu.set_reg(r, 0);
    // Should main ever return, it lands in the erased ROM and the firmware's
    // undefined-instruction handler reports it.
    cpu.set_reg(UC_ARM_REG_LR, bus.memory_map().rom.base);
    cpu.set_pc(entry);
}

void guard(MemoryGuard& g, const MemoryMap& map, const ElfImage& img) {
    for (const ElfSection& s : img.sections) {
        // Writable sections change in normal running, and a NOBITS section has no contents in the
        // file to protect.
        if ((s.flags & kShfAlloc) == 0 || (s.flags & kShfWrite) != 0 || s.type == kShtNobits)
            continue;
        const bool code = (s.flags & kShfExec) != 0;
        g.watch(s.addr, s.addr + s.size, code ? "code" : "constant data", code);
    }
    g.watch(map.sound_bank.base, map.sound_bank.end(), "sound bank");
    // The table's 34 words take 136 bytes, so the watch starts at slot_table + 0x88 and leaves the
    // slots themselves writable.
    g.watch(slot_table_end(map), map.sdram.end(), "slot table");
    for (const StackArea& s : stacks(map)) {
        g.watch(s.bottom - kStackGap, s.bottom,
                std::string("below ") + s.name + " stack");  // see stack_marks
    }
}

std::vector<StackMark> stack_marks(MemoryBus& bus, const MemoryGuard& guard) {
    std::vector<StackMark> out;
    for (const StackArea& s : stacks(bus.memory_map())) {
        std::vector<std::uint32_t> words((s.top - s.bottom) / 4);
        bus.read_ram(s.bottom, words.data(), words.size() * 4);
        // Stacks grow down, so the lowest word that lost its paint marks the deepest use. If word
        // 4000 of the IRQ stack's 4096 is the first changed, 96 words or 384 bytes were used; an
        // untouched stack gives 0. A deepest word that happens to equal the paint goes uncounted.
        std::size_t first_used = words.size();
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] != kStackPaint) {
                first_used = i;
                break;
            }
        }
        const auto used = static_cast<std::uint32_t>((words.size() - first_used) * 4);
        out.push_back(StackMark{s.name, s.top, s.bottom, used,
                                guard.writes_into(std::string("below ") + s.name + " stack")});
    }
    return out;
}

}  // namespace sim::monitor
