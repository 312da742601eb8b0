/*
 * Finds rows and fields by linear search through a register table, then uses them to fill in
 * power-on values and to turn register values into REGISTER.FIELD text. The lookups hand back
 * pointers into the table's own rows, so they copy nothing and stay valid only while the table
 * does.
 */
#include "registers.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

const Register* find_register(RegisterTable table, const char* name) {
    for (const Register& r : table)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

const Field* find_field(const Register& reg, const char* name) {
    for (const Field& f : reg.fields)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// Splits at the first dot, so "ULCON0.PARITY" looks up row ULCON0 and then its field PARITY. The
// outputs are written only on success; on false the caller's pointers keep what they held.
bool find_field(RegisterTable table, const std::string& qualified, const Register** reg,
                const Field** field) {
    const std::size_t dot = qualified.find('.');
    if (dot == std::string::npos) return false;
    const Register* r = find_register(table, qualified.substr(0, dot).c_str());
    const Field* f = r != nullptr ? find_field(*r, qualified.substr(dot + 1).c_str()) : nullptr;
    if (f == nullptr) return false;
    *reg = r;
    *field = f;
    return true;
}

void reset_registers(RegisterTable table, std::initializer_list<StoredRegister> stored) {
    for (const StoredRegister& s : stored) {
        const Register* r = find_register(table, s.offset);
        // A missing row is a programming error, not a board report; entries earlier in the list
        // have already been reset by then.
        if (r == nullptr) throw std::logic_error("reset of a register its table does not have");
        s.value = r->reset;
    }
}

void reset_registers(RegisterTable table, std::span<std::uint32_t> words) {
    // Row offset 0x0C fills words[3]. Words without a row keep their value, and rows beyond the
    // span are skipped.
    for (const Register& r : table)
        if (r.offset / 4 < words.size()) words[r.offset / 4] = r.reset;
}

std::string describe_written_fields(const Register& reg, std::uint32_t written,
                                    const std::uint32_t* before) {
    std::string text;
    char buf[16];
    for (const Field& f : reg.fields) {
        if ((f.mask() & reg.writable) == 0) continue;  // read-only: a write leaves it
        const std::uint32_t now = f.of(written);
        // With `before`, a field rewritten with its old value is left out.
        if (before != nullptr ? now == f.of(*before) : now == 0) continue;
        std::snprintf(buf, sizeof buf, "=%u", static_cast<unsigned>(now));
        if (!text.empty()) text += ' ';
        text += std::string(reg.name) + "." + f.name + buf;
    }
    return text;
}

std::string describe_fields(const Register& reg, std::uint32_t value) {
    char buf[32];
    if (reg.fields.empty()) {
        std::snprintf(buf, sizeof buf, "=0x%x", static_cast<unsigned>(value));
        return reg.name + std::string(buf);
    }
    std::string text;
    for (const Field& f : reg.fields) {
        std::snprintf(buf, sizeof buf, "=%u", static_cast<unsigned>(f.of(value)));
        if (!text.empty()) text += ' ';
        text += std::string(reg.name) + "." + f.name + buf;
    }
    return text;
}

}  // namespace sim
