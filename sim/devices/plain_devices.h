// Two trivial devices of the board's map that no other model covers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/device.h"

namespace sim {

// Register blocks of the chip that nobody models (SYSCFG, SBUSCON, the memory controller,
// SIO, IIC, ZDMA, UART1, ...): each word reads back what was last written to it (0 at
// power-on), so that set-up code writing and checking them runs; nothing else happens.
class PlainRegisters : public Device {
  public:
    const char* name() const override { return "plain"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override { words_.clear(); }

    // The words written, in address order (the map's order is not the same in every run).
    void state(StateIo& io) override {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> words(words_.begin(), words_.end());
        std::sort(words.begin(), words.end());
        io(words);
        if (io.loading()) words_ = {words.begin(), words.end()};
    }

  private:
    std::unordered_map<std::uint32_t, std::uint32_t> words_;  // by word address
};

// The keypad read port at 0x06000000: no key is ever down, so every read gives all ones.
class KeypadPort : public Device {
  public:
    const char* name() const override { return "keypad"; }
    std::uint32_t read(std::uint32_t, unsigned size) override {
        return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
};

}  // namespace sim
