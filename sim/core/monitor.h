// The resident monitor of the virtual board: what the ROM software of a real board does
// before and around the firmware.
//
// It loads the image's segments at their link addresses (zero-filling what the file does
// not hold) and the sound bank at 0x0C200000, gives each processor mode a stack between
// the end of the bank and the slot table, paints the stacks so that their high-water marks
// can be read later, and enters `main` in supervisor mode with IRQ and FIQ masked.
//
// Stacks, from the slot table down, each with an unused 4 KiB gap below it that the memory
// guard watches (a write there is a stack overflow):
//   SVC 64 KiB, IRQ 16 KiB, FIQ 4 KiB, ABT 4 KiB, UND 4 KiB, SYS 16 KiB.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "elf.h"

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

constexpr std::uint32_t kStackGap = 4u << 10;
constexpr std::uint32_t kStackPaint = 0xA5C3A5C3;

const std::array<StackArea, 6>& stacks();

// What SDRAM and the on-chip SRAM hold at power-on: not zeros, as the real memories do not,
// but a pattern drawn from `seed` (the same seed, the same bytes), so that a read of a
// variable or buffer that nobody initialised shows up.  The monitor's slot table is cleared,
// as the monitor does before the firmware fills it.  The image and the bank load over it.
void power_on_memory(MemoryBus& bus, std::uint64_t seed);
// Reads and checks the image (ELF errors, segments inside SDRAM and clear of the sound bank,
// something loading at 0x0C100000, the entry point and `main` there) and writes it to RAM.
ElfImage load_image(const std::string& path, MemoryBus& bus);
// Loads the sound bank file (at most 182 x 0x8000 bytes) at 0x0C200000.
void load_bank(const std::string& path, MemoryBus& bus);
// Paints the stacks, sets each mode's SP and enters `main` (SVC, IRQ and FIQ masked).
void start(Cpu& cpu, MemoryBus& bus, std::uint32_t entry);
// The guarded ranges: the image's read-only sections, the bank, the slot table's tail and
// the stack gaps.
void guard(MemoryGuard& guard, const ElfImage& image);
std::vector<StackMark> stack_marks(MemoryBus& bus, const MemoryGuard& guard);

}  // namespace monitor
}  // namespace sim
