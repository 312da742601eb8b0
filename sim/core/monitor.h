// The resident monitor of the virtual board: what the ROM software of a real board does
// before and around the firmware.
//
// It loads the image's segments at their link addresses (zero-filling what the file does
// not hold) and the sound bank where the board's memory map puts them, gives each processor
// mode a stack between the end of the bank and the slot table, paints the stacks so that
// their high-water marks can be read later, and enters `main` in supervisor mode with IRQ
// and FIQ masked.  Its areas are the board's (MemoryMap, memory_map.h).
//
// Stacks, from the slot table down, each with an unused 4 KiB gap below it that the memory
// guard watches (a write there is a stack overflow):
//   SVC 64 KiB, IRQ 16 KiB, FIQ 4 KiB, ABT 4 KiB, UND 4 KiB, SYS 16 KiB.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "arm.h"
#include "board.h"
#include "elf.h"
#include "memory_map.h"

namespace sim {

class Cpu;
class MemoryBus;
class MemoryGuard;

struct StackArea {
    const char* name;
    std::uint32_t mode;
    std::uint32_t top,
        bottom;  // the stack is [bottom, top); the gap is [bottom - kStackGap, bottom)
};

namespace monitor {

// The slots of the handler-address table (MemoryMap::slot_table), one word each.
enum Slot : unsigned {
    kSlotReset = 0,
    kSlotUndef = 1,
    kSlotSwi = 2,
    kSlotPabort = 3,
    kSlotDabort = 4,
    kSlotIrq = 6,
    kSlotFiq = 7,
    kSlotFirstSource = 8,  // source n of the interrupt controller uses slot 8 + n
};
constexpr std::uint32_t kSlotWords = 34;

constexpr std::uint32_t slot_address(const MemoryMap& map, unsigned slot) {
    return map.slot_table + 4 * slot;
}
constexpr std::uint32_t source_slot_address(const MemoryMap& map, unsigned source) {
    return slot_address(map, kSlotFirstSource + source);
}
constexpr std::uint32_t slot_table_end(const MemoryMap& map) {
    return slot_address(map, kSlotWords);
}

constexpr std::uint32_t kStackGap = 4u << 10;
constexpr std::uint32_t kStackPaint = 0xA5C3A5C3;

// The stacks below `map`'s slot table, SVC first.
constexpr std::array<StackArea, 6> stacks(const MemoryMap& map) {
    constexpr std::array<std::uint32_t, 6> kSizes = {64u << 10, 16u << 10, 4u << 10,
                                                     4u << 10,  4u << 10,  16u << 10};
    std::array<StackArea, 6> s = {
        StackArea{"SVC", arm::kModeSvc, 0, 0}, StackArea{"IRQ", arm::kModeIrq, 0, 0},
        StackArea{"FIQ", arm::kModeFiq, 0, 0}, StackArea{"ABT", arm::kModeAbt, 0, 0},
        StackArea{"UND", arm::kModeUnd, 0, 0}, StackArea{"SYS", arm::kModeSys, 0, 0}};
    std::uint32_t top = map.slot_table;
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i].top = top;
        s[i].bottom = top - kSizes[i];
        top = s[i].bottom - kStackGap;
    }
    return s;
}
// Whether the stacks and their gaps stay clear of the sound bank.
constexpr bool stacks_fit(const MemoryMap& map) {
    return stacks(map)[5].bottom - kStackGap >= map.sound_bank.end();
}

// What SDRAM and the on-chip SRAM hold at power-on: not zeros, as the real memories do not,
// but a pattern drawn from `seed` (the same seed, the same bytes), so that a read of a
// variable or buffer that nobody initialised shows up.  The monitor's slot table is cleared,
// as the monitor does before the firmware fills it.  The image and the bank load over it.
void power_on_memory(MemoryBus& bus, std::uint64_t seed);
// Reads and checks the image (ELF errors, segments inside SDRAM and clear of the sound bank,
// something loading at the map's image base, the entry point and `main` there) and writes
// it to RAM.
ElfImage load_image(const std::string& path, MemoryBus& bus);
// Loads the sound bank file (at most the map's sound bank size) at its base.
void load_bank(const std::string& path, MemoryBus& bus);
// Paints the stacks, sets each mode's SP and enters `main` (SVC, IRQ and FIQ masked).
void start(Cpu& cpu, MemoryBus& bus, std::uint32_t entry);
// The guarded ranges: the image's read-only sections, the bank, the slot table's tail and
// the stack gaps.
void guard(MemoryGuard& guard, const MemoryMap& map, const ElfImage& image);
std::vector<StackMark> stack_marks(MemoryBus& bus, const MemoryGuard& guard);

}  // namespace monitor
}  // namespace sim
