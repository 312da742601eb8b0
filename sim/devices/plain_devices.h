// Two devices of the board's map that no other model covers: the register window's rest and
// the keypad port.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/device.h"

namespace sim {

// A block of the chip's register window, from its base up to the next block's base.
struct RegisterBlock {
    const char* name;  // as board reports name it: "uart1", or the model's name ("uart0")
    std::uint32_t base;
};

// A register of the chip that no model covers and that the firmware may set up: it reads back
// what was last written to it (0 at power-on) and does nothing else.
struct PlainRegister {
    const char* name;
    std::uint32_t addr;
};

// The register window where no model is mapped: the blocks nobody models (UART1, SIO, IIC,
// ZDMA, ...), the offsets past a model's last register, the space between blocks.  Only the
// plain registers are there; any other CPU access is a board report "no register there" under
// its block's name ("bus" before the first block), and it reads 0 and drops writes, as an
// offset of a modelled block where it has no register.  The board says which blocks and
// registers there are (describe()), with offsets from the window's base.
class PlainRegisters : public Device {
  public:
    const char* name() const override { return "plain"; }
    std::uint32_t read(std::uint32_t at, unsigned size) override;
    void write(std::uint32_t at, std::uint32_t value, unsigned size) override;
    void reset() override { words_.clear(); }
    const char* no_register_at(std::uint32_t at) const override;

    // The blocks in the order of their bases and the plain registers, at offsets from `base`.
    void describe(std::uint32_t base, std::span<const RegisterBlock> blocks,
                  std::span<const PlainRegister> registers);

    // The words written, in address order (the map's order is not the same in every run).
    void state(StateIo& io) override {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> words(words_.begin(), words_.end());
        std::sort(words.begin(), words.end());
        io(words);
        if (io.loading()) words_ = {words.begin(), words.end()};
    }

  private:
    bool plain(std::uint32_t at) const;

    std::uint32_t base_ = 0;
    std::span<const RegisterBlock> blocks_;
    std::span<const PlainRegister> registers_;
    std::unordered_map<std::uint32_t, std::uint32_t> words_;  // by word offset
};

// The keypad read port (a page on an external bank): no key is ever down, so every read gives
// all ones.
class KeypadPort : public Device {
  public:
    const char* name() const override { return "keypad"; }
    std::uint32_t read(std::uint32_t, unsigned size) override {
        return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
};

}  // namespace sim
