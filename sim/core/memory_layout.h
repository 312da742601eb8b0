// Addresses of the S3CEV40 board's memory map and of the resident monitor's RAM areas.
#pragma once

#include <cstdint>

namespace sim::layout {

// Board ROM (the monitor's; nothing of the firmware runs there).
constexpr std::uint32_t kRomBase = 0x00000000;
constexpr std::uint32_t kRomSize = 2u << 20;

// On-chip peripheral registers, dispatched to the device models.
constexpr std::uint32_t kRegistersBase = 0x01C00000;
constexpr std::uint32_t kRegistersSize = 0x00400000;

// Board devices on external banks: the seven-segment latch and the keypad read port.
constexpr std::uint32_t kSegsAddr = 0x02140000;
constexpr std::uint32_t kKeypadAddr = 0x06000000;

// SDRAM and the on-chip SRAM (the 8 KB cache used as memory).
constexpr std::uint32_t kRamBase = 0x0C000000;
constexpr std::uint32_t kRamSize = 8u << 20;
constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
constexpr std::uint32_t kSramBase = 0x10000000;
constexpr std::uint32_t kSramSize = 8u << 10;

// SDRAM below the image, which the firmware never touches: the board keeps the strings of
// remote calls there, and the return address those calls come back to.
constexpr std::uint32_t kScratchBase = 0x0C000000;
constexpr std::uint32_t kScratchEnd = 0x0C100000;
constexpr std::uint32_t kCallReturn = kScratchEnd - 0x10;

constexpr std::uint32_t kImageBase = 0x0C100000;

// The syllable recordings: 182 slots of 0x8000 bytes.
constexpr std::uint32_t kBankBase = 0x0C200000;
constexpr std::uint32_t kBankSlotSize = 0x8000;
constexpr std::uint32_t kBankSlots = 182;
constexpr std::uint32_t kBankSize = kBankSlots * kBankSlotSize;
constexpr std::uint32_t kBankEnd = kBankBase + kBankSize;  // 0x0C7B0000

// The handler-address table through which the monitor dispatches every exception: 34 words.
constexpr std::uint32_t kSlotTable = 0x0C7FFF00;
constexpr std::uint32_t kSlotWords = 34;
constexpr std::uint32_t kSlotTableEnd = kSlotTable + 4 * kSlotWords;  // 0x0C7FFF88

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

constexpr std::uint32_t slot_address(unsigned slot) {
    return kSlotTable + 4 * slot;
}
constexpr std::uint32_t source_slot_address(unsigned source) {
    return slot_address(kSlotFirstSource + source);
}

static_assert(kBankEnd == 0x0C7B0000);
static_assert(source_slot_address(0) == 0x0C7FFF20 && source_slot_address(25) == 0x0C7FFF84);
static_assert(slot_address(kSlotFiq) == 0x0C7FFF1C);

// Processor modes (CPSR bits 4-0) and status bits.
constexpr std::uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                        kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumbBit = 1u << 5;
constexpr std::uint32_t kFiqMaskBit = 1u << 6;
constexpr std::uint32_t kIrqMaskBit = 1u << 7;

}  // namespace sim::layout
