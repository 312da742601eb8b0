// Where a board's memories, its register window and its resident monitor's areas are.
//
// The core maps, times, loads, guards and snapshots memory from this description and holds
// no address of its own: the board's description (sim/board/) fills it in, and
// board_memory_map() (chip.h) hands it to the core when the board is built.  What the
// architecture fixes (the exception vectors at 0, the mode and status bits: arm.h) is not
// part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

// The bytes [base, base + size) (a region never reaches the top of the address space).
struct Region {
    std::uint32_t base = 0, size = 0;

    constexpr std::uint32_t end() const { return base + size; }
    constexpr bool contains(std::uint32_t addr) const { return addr - base < size; }
    // Whether all of [addr, addr + n) lies inside.
    constexpr bool contains(std::uint32_t addr, std::size_t n) const {
        return addr >= base && addr - base <= size && n <= size - (addr - base);
    }
};

struct MemoryMap {
    // Memories the CPU executes from and keeps data in.
    Region rom;    // the board's boot flash: read and execute only, erased (0xFF) here
    Region sdram;  // where the image, its data, the stacks and the sound bank live
    Region sram;   // the chip's on-chip SRAM
    // The chip's register window: every access goes to the device mapped there, or to the
    // fallback for the blocks no model covers.
    Region registers;
    // Pages of the board's devices outside the chip (latches, ports on external banks).
    std::span<const Region> device_pages;
    // The memory controller's external banks: bank n starts at n * bank_size, each with its
    // own bus width and wait states; the SRAM's base ends them.
    std::uint32_t bank_size = 0;

    // The resident monitor's areas, all in SDRAM.
    Region scratch;             // free for the strings of remote calls
    std::uint32_t call_return;  // where remote calls return to (inside scratch)
    std::uint32_t image_base;   // where the image loads and main is entered
    Region sound_bank;          // the syllable recordings, slots of bank_slot_size bytes
    std::uint32_t bank_slot_size = 0;
    // The handler-address table through which the monitor dispatches every exception (the
    // slots: monitor.h); the stacks are below it.
    std::uint32_t slot_table = 0;
};

}  // namespace sim
