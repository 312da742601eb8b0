// The run loop's view of a board's devices.
//
// The core runs a CPU on a bus and a time line; which devices sit on that bus, where, and how
// they reach the CPU's interrupt and power lines is the board's affair (sim/board/).  The
// core asks the board's devices for these few things only, through this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "memory_map.h"
#include "sim_time.h"

namespace sim {

class Board;
class Part;

class Chip {
  public:
    virtual ~Chip() = default;

    // Builds the devices on `board`'s bus.  Called once the board holds this object, so that
    // the devices may reach each other through the board while they are built.
    // `fatal_report` is called when the firmware's fatal-error report appears on the console.
    virtual void attach(Board& board, std::function<void()> fatal_report) = 0;

    // What the board's resident monitor sets up in the chip before it loads the image: the
    // memory controller for the board's memories (the firmware never writes it).
    virtual void monitor_setup() {}

    // The reset pin: every device model of the chip back to its power-on state (the board's
    // parts outside the chip keep theirs).
    virtual void reset() = 0;

    // The core's interrupt inputs.
    virtual bool fiq_asserted() const = 0;
    virtual bool irq_asserted() const = 0;
    // Where an IRQ is dispatched: the RAM slot of the source in service when the interrupt
    // controller vectors, 0 when the IRQ goes through the one IRQ slot.
    virtual std::uint32_t irq_slot() const = 0;
    // The CPU enters the IRQ: the interrupt controller marks the source in service.
    virtual void irq_taken() = 0;

    // Power: while the CPU is idle it executes nothing; entering an exception wakes it.
    virtual bool cpu_idle() const = 0;
    virtual void wake_cpu() = 0;

    // Every part the board was built of, in the order of its description (Board::part finds
    // them by name or type).
    virtual std::span<Part* const> parts() const = 0;

    // The digit the board's display blinks since `since` (the fatal-error code), -1 if none.
    virtual int blinked_digit(Picos since) const = 0;
};

// The devices of the board this program models, not yet attached, and its memory map
// (sim/board/s3cev40.cpp).
std::unique_ptr<Chip> make_board_devices();
const MemoryMap& board_memory_map();

}  // namespace sim
