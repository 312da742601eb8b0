// The firmware's symbols: name -> address and size, and address -> the function or object
// that holds it (for traces and reports).
//
// The firmware is C++, so its ELF names are mangled (_Z10uart0_putsPKc).  A symbol is found
// by its ELF name, by its full demangled name ("uart0_puts(char const*)") or by its plain
// name ("uart0_puts"); a plain name that several overloads share finds the one at the lowest
// address, and overloads() lists them all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "elf.h"

namespace sim {

struct Symbol {
    enum class Kind { Function, Object, Other };
    std::string name;           // as in the ELF file
    std::string demangled;      // "uart0_puts(char const*)"; the ELF name when not mangled
    std::string plain;          // "uart0_puts": the demangled name without parameters
    std::uint32_t address = 0;  // without the Thumb bit
    std::uint32_t size = 0;
    Kind kind = Kind::Other;
    bool thumb = false;  // a Thumb function (its ELF value has bit 0 set)
    int params = -1;     // parameters in the demangled signature; -1 when unknown (C names)
};

class Symbols {
  public:
    Symbols() = default;
    // Keeps named functions, objects and untyped symbols (the link-time addresses such as
    // _image_end); drops section, file, undefined and ARM mapping symbols ($a, $d, $t).
    // When an ELF name occurs twice (local symbols of different files) the global one wins,
    // else the first; the others are found by address (containing) only.
    explicit Symbols(const std::vector<ElfSymbol>& elf_symbols);
    // The indexes point into the name table: moves keep them valid, copies would not.
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;
    Symbols(Symbols&&) = default;
    Symbols& operator=(Symbols&&) = default;

    const Symbol* find(const std::string& name) const;
    // Every symbol whose plain name is `plain`, lowest address first.
    std::vector<const Symbol*> overloads(const std::string& plain) const;
    // Address of `name`; throws BoardError "unknown symbol NAME".
    std::uint32_t address_of(const std::string& name) const;
    // The function or object whose [address, address + size) holds `addr`, or nullptr.
    const Symbol* containing(std::uint32_t addr) const;
    // "name+0x1c", "name", or the bare address in hex, "0x" and eight digits (plain names).
    std::string describe(std::uint32_t addr) const;
    bool empty() const { return by_name_.empty(); }
    std::size_t size() const { return by_name_.size(); }

  private:
    std::unordered_map<std::string, Symbol> by_name_;
    std::unordered_map<std::string, const Symbol*> by_demangled_;
    std::unordered_map<std::string, std::vector<const Symbol*>> by_plain_;
    std::map<std::uint32_t, std::vector<const Symbol*>> by_address_;  // sized symbols only
    std::vector<std::unique_ptr<Symbol>> shadowed_;                   // the names' other symbols
};

}  // namespace sim
