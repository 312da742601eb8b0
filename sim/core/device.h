// The parts a board is built of, and the memory-mapped devices among them.
#pragma once

#include <cstdint>

#include "registers.h"
#include "sim_time.h"

namespace sim {

// Device registers are 32-bit words; a narrower access sees or replaces only its byte lanes.
// `offset` is the access's offset within the device's block (blocks are word-aligned).
inline std::uint32_t lane_read(std::uint32_t word, std::uint32_t offset, unsigned size) {
    const unsigned shift = 8 * (offset & 3);
    return size >= 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
}

inline std::uint32_t lane_write(std::uint32_t old, std::uint32_t value, std::uint32_t offset,
                                unsigned size) {
    if (size >= 4) return value;
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t lanes = ((1u << (8 * size)) - 1) << shift;
    return (old & ~lanes) | ((value << shift) & lanes);
}

// One part of the board, built from a row of the board's description: a device on the bus,
// or a part outside it (a codec on port pins, the touch panel, the buttons).  The front ends
// find parts by name or by type (Board::part).
class Part {
  public:
    virtual ~Part() = default;
    Part() = default;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    // Short lower-case name, used by the MMIO trace and error messages ("intc", "uart0"); the
    // same as the name of the part's row in the board's description.
    virtual const char* name() const = 0;

    // Back to the power-on state.
    virtual void reset() {}
};

class Device : public Part {
  public:
    // Bus accesses.  `offset` is the offset of the access within the device's block, so that
    // a model knows nothing of where the board places it; `size` is 1, 2 or 4 bytes.
    // Registers are computed from the current time when read (Timeline::now() is exact in the
    // middle of a quantum).
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;

    // Idle fast-forward: the emulated time up to which a read at `offset` keeps returning the
    // value it returns now, provided the CPU writes nothing.  kNever means "until a scheduled
    // event changes it".  Registers whose value drifts with time without an event (a timer's
    // count) return the instant of their next change.
    virtual Picos stable_until(std::uint32_t offset) {
        (void)offset;
        return kNever;
    }

    // Whether a read at `offset` changes nothing in the device (a status register, not a FIFO
    // that a read takes from): the idle fast-forward may then skip polling passes across the
    // register's changes and read it once, at the instant of the last pass.
    virtual bool read_is_pure(std::uint32_t offset) const {
        (void)offset;
        return false;
    }

    // The device's register table (empty: the bus passes every access through unchecked).
    virtual RegisterTable registers() const { return {}; }

    // For a device without a register table that stands for several blocks (the window's
    // fallback): the name of the block to report a CPU access at `offset` under when no
    // register is there (it then reads 0 and drops writes), nullptr when one is.
    virtual const char* no_register_at(std::uint32_t offset) const {
        (void)offset;
        return nullptr;
    }
};

}  // namespace sim
