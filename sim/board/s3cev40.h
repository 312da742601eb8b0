// The S3CEV40 board: its memory map, which devices it has, where they sit on the S3C44B0X's
// bus, which interrupt sources they request and which CLKCON bit clocks them.
//
// The core (sim/core) runs a CPU on a bus and a time line and knows the devices only through
// the Device and Chip interfaces; this file puts this board's devices there.  The devices'
// behaviour is in sim/devices, one model per file.  Adding a device is its model's files and
// one row of kS3cev40Devices (s3cev40.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/chip.h"
#include "core/device.h"
#include "core/interrupt_line.h"
#include "core/memory_map.h"
#include "core/monitor.h"
#include "devices/memory_controller.h"
#include "devices/plain_devices.h"

namespace sim {

class InterruptController;
class ClockPower;
class Uart0;
class Segs;

// The board's memory map.  The S3C44B0X puts its registers in a 4 MB window and its 8 KB of
// on-chip SRAM (the cache used as memory) at 0x10000000; the memory controller's external
// banks are 32 MB each: bank 0 holds the boot flash (the monitor's ROM), banks 1-5 the
// board's latches and ports, bank 6 the 8 MB SDRAM.
inline constexpr std::uint32_t kS3cev40SegsAddr = 0x02140000;    // seven-segment latch, bank 1
inline constexpr std::uint32_t kS3cev40KeypadAddr = 0x06000000;  // keypad read port, bank 3
inline constexpr Region kS3cev40DevicePages[] = {{kS3cev40SegsAddr, 0x1000},
                                                 {kS3cev40KeypadAddr, 0x1000}};

// The monitor's areas in SDRAM: scratch below the image, which the firmware never touches
// (the strings of remote calls, and the return address those calls come back to); the image
// at its link address; the 182 syllable slots of 0x8000 bytes; the stacks below the
// handler-address table at the top.
inline constexpr MemoryMap kS3cev40Map{
    .rom = {0x00000000, 2u << 20},
    .sdram = {0x0C000000, 8u << 20},
    .sram = {0x10000000, 8u << 10},
    .registers = {0x01C00000, 0x00400000},
    .device_pages = kS3cev40DevicePages,
    .bank_size = 32u << 20,
    .scratch = {0x0C000000, 0x00100000},
    .call_return = 0x0C100000 - 0x10,
    .image_base = 0x0C100000,
    .sound_bank = {0x0C200000, 182 * 0x8000},
    .bank_slot_size = 0x8000,
    .slot_table = 0x0C7FFF00,
};

static_assert(kS3cev40Map.sound_bank.end() == 0x0C7B0000);
static_assert(monitor::stacks_fit(kS3cev40Map), "stacks run into the sound bank");
static_assert(monitor::slot_table_end(kS3cev40Map) <= kS3cev40Map.sdram.end());
static_assert(kS3cev40Map.scratch.contains(kS3cev40Map.call_return, 4));

// The interrupt sources of a device's request lines, in the order its model takes them.
struct InterruptSources {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 6> source{};
};

template <class... N>
constexpr InterruptSources sources(N... n) {
    static_assert(sizeof...(n) <= 6);
    return InterruptSources{static_cast<std::uint8_t>(sizeof...(n)),
                            {static_cast<std::uint8_t>(n)...}};
}

// How a part sits on the board.
enum class Placed : std::uint8_t {
    Chip,      // a register block of the chip: back to power-on with the chip's reset pin
    Board,     // a part of the board outside the chip: keeps its state over a reset
    Fallback,  // the chip's register blocks that no other row covers (reset with the chip)
};

// One device of the board: everything that says where it is and how it is wired.
struct DeviceRow {
    const char* name;          // the model's name (Part::name)
    std::uint32_t base, size;  // bus addresses [base, base + size); size 0: not on the bus
    int clock_bit;             // CLKCON bit that clocks it, -1 for none
    InterruptSources interrupts;
    Placed placed;
    std::unique_ptr<Part> (*make)(Board& board, const InterruptLines& lines);
};

// The board's devices, in the order they are built: each may ask the ones before it (the
// clock asks the intc, the watchdog the clock, the LEDs and the latch the ports).
extern const std::span<const DeviceRow> kS3cev40Devices;
// The row named `name`, or nullptr.
const DeviceRow* find_device_row(std::string_view name);

// The blocks of the chip's register window by name, in the order of their bases, and the
// registers no model covers that read back what was written (see s3cev40.cpp); the rest of
// the window where no row is mapped has no register (a board report under the block's name).
extern const std::span<const RegisterBlock> kS3cev40Blocks;
extern const std::span<const PlainRegister> kS3cev40PlainRegisters;

// The memory controller as the board's monitor sets it at power-on (see s3cev40.cpp).
extern const MemoryController::Values kS3cev40MemorySettings;

class S3cev40 : public Chip {
  public:
    void attach(Board& board, std::function<void()> fatal_report) override;
    void reset() override;
    void monitor_setup() override;
    bool fiq_asserted() const override;
    bool irq_asserted() const override;
    std::uint32_t irq_slot() const override;
    void irq_taken() override;
    bool cpu_idle() const override;
    void wake_cpu() override;
    std::span<Part* const> parts() const override { return parts_; }
    int blinked_digit(Picos since) const override;

  private:
    void build(Board& board);
    void map(Board& board);
    void watch_console(std::function<void()> fatal_report);
    InterruptLines lines_of(const DeviceRow& row) const;

    std::vector<std::unique_ptr<Part>> owned_;  // in the order of kS3cev40Devices
    std::vector<Part*> parts_;
    // The parts the run loop asks on every step.
    InterruptController* intc_ = nullptr;
    ClockPower* clock_ = nullptr;
    Uart0* uart0_ = nullptr;
    Segs* segs_ = nullptr;
    MemoryController* memctl_ = nullptr;
};

}  // namespace sim
