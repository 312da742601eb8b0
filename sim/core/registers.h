// The register table of a device model: one row per register, the single place where its
// name, place, width, power-on value and writable bits are declared, with its side effects
// said beside them.
//
// The bus reads the table to check every access (an access narrower than the register, or
// at an address inside it, is a board report; an offset with no row is an unmodelled
// register, reported too, reading 0), and the MMIO trace names registers from it.  Each
// model takes its power-on values and write masks from its rows, so a test can hold the
// model to its table.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

struct Register {
    enum Access : std::uint8_t { RW, RO, WO };
    const char* name;
    std::uint32_t offset;  // from the device's base
    std::uint8_t width;    // 1, 2 or 4 bytes; wider accesses see it in their low lanes
    Access access;
    std::uint32_t reset;     // power-on value as read
    std::uint32_t writable;  // bits a write changes
    const char* effect;      // side effects of an access ("" for a plain register)
};

using RegisterTable = std::span<const Register>;

// The row at `offset`, or nullptr.
inline const Register* find_register(RegisterTable table, std::uint32_t offset) {
    for (const Register& r : table)
        if (offset >= r.offset && offset < r.offset + 4) return &r;
    return nullptr;
}

// The row named `name` (tests, the trace), or nullptr.
const Register* find_register(RegisterTable table, const char* name);

}  // namespace sim
