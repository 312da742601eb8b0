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
#include <initializer_list>
#include <span>
#include <string>

namespace sim {

// One field of a register: `width` bits from bit `lsb`, as the chip's manual names them.  Models
// read and write their settings through their fields, and reports name them as
// REGISTER.FIELD (ULCON0.PARITY).
struct Field {
    const char* name;
    std::uint8_t lsb, width;

    constexpr std::uint32_t mask() const {
        return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << lsb;
    }
    // The field's value in `reg`.
    constexpr std::uint32_t of(std::uint32_t reg) const { return (reg & mask()) >> lsb; }
    // `reg` with the field set to `value`.
    constexpr std::uint32_t with(std::uint32_t reg, std::uint32_t value) const {
        return (reg & ~mask()) | ((value << lsb) & mask());
    }
};

using FieldList = std::span<const Field>;

struct Register {
    enum Access : std::uint8_t { RW, RO, WO };
    const char* name;
    std::uint32_t offset;  // from the device's base
    std::uint8_t width;    // 1, 2 or 4 bytes; wider accesses see it in their low lanes
    Access access;
    std::uint32_t reset;     // power-on value as read
    std::uint32_t writable;  // bits a write changes
    const char* effect;      // side effects of an access ("" for a plain register)
    FieldList fields = {};   // its fields, from the lowest bit (empty: not described yet)
    // A read changes the device (takes from a FIFO, clears bits, starts a conversion, counts):
    // only the CPU's own reads may then read it.
    bool read_changes = false;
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

// The field of `reg` named `name`, or nullptr.
const Field* find_field(const Register& reg, const char* name);
// "ULCON0.PARITY": the register and its field in `table`; false when either is missing.
bool find_field(RegisterTable table, const std::string& qualified, const Register** reg,
                const Field** field);
// A model's stored copy of the register at `offset`, for reset_registers.
struct StoredRegister {
    std::uint32_t offset;
    std::uint32_t& value;
};

// Power-on: each stored register takes its row's reset value.
void reset_registers(RegisterTable table, std::initializer_list<StoredRegister> stored);
// The same for a model that keeps its registers as words, word i at offset 4 i.
void reset_registers(RegisterTable table, std::span<std::uint32_t> words);

// What a write of `written` sets in `reg`, as a report names it ("ULCON0.PARITY=4"): the fields
// with writable bits whose value differs from `*before`, the register's value before the write;
// without one (a write-only register, or one that cannot be read without changing the device)
// the fields written as other than 0.  "" when there is none, or the register has no fields.
std::string describe_written_fields(const Register& reg, std::uint32_t written,
                                    const std::uint32_t* before);

// The value's fields as a report names them: "ULCON0.WORD=3 ULCON0.STOP=0 ..." (the register's
// name and the value in hex when it has no fields).
std::string describe_fields(const Register& reg, std::uint32_t value);

}  // namespace sim
