// A memory-mapped device of the virtual board.
#pragma once

#include <cstdint>

#include "registers.h"
#include "sim_time.h"

namespace sim {

// Device registers are 32-bit words; a narrower access sees or replaces only its byte lanes.
inline std::uint32_t lane_read(std::uint32_t word, std::uint32_t addr, unsigned size) {
    const unsigned shift = 8 * (addr & 3);
    return size >= 4 ? word : (word >> shift) & ((1u << (8 * size)) - 1);
}

inline std::uint32_t lane_write(std::uint32_t old, std::uint32_t value, std::uint32_t addr,
                                unsigned size) {
    if (size >= 4) return value;
    const unsigned shift = 8 * (addr & 3);
    const std::uint32_t lanes = ((1u << (8 * size)) - 1) << shift;
    return (old & ~lanes) | ((value << shift) & lanes);
}

class Device {
  public:
    virtual ~Device() = default;
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Short lower-case name, used by the MMIO trace and error messages ("intc", "uart0").
    virtual const char* name() const = 0;

    // Bus accesses.  `addr` is the absolute bus address; `size` is 1, 2 or 4 bytes.
    // Registers are computed from the current time when read (Timeline::now() is exact
    // in the middle of a quantum).
    virtual std::uint32_t read(std::uint32_t addr, unsigned size) = 0;
    virtual void write(std::uint32_t addr, std::uint32_t value, unsigned size) = 0;

    // Idle fast-forward: the emulated time up to which a read of `addr` keeps returning the
    // value it returns now, provided the CPU writes nothing.  kNever means "until a scheduled
    // event changes it".  Registers whose value drifts with time without an event (a timer's
    // count) return the instant of their next change.
    virtual Picos stable_until(std::uint32_t addr) {
        (void)addr;
        return kNever;
    }

    // Whether a read of `addr` changes nothing in the device (a status register, not a FIFO
    // that a read takes from): the idle fast-forward may then skip polling passes across the
    // register's changes and read it once, at the instant of the last pass.
    virtual bool read_is_pure(std::uint32_t addr) const {
        (void)addr;
        return false;
    }

    // Back to the power-on state.
    virtual void reset() {}

    // The device's register table (empty: the bus passes every access through unchecked).
    virtual RegisterTable registers() const { return {}; }
};

}  // namespace sim
