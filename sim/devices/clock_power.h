// Clock and power manager: PLLCON (the CPU clock follows it), CLKCON gating, CLKSLOW, LOCKTIME.
#pragma once

#include <cstdint>

#include "../core/device.h"

namespace sim {

class Board;

class ClockPower : public Device {
public:
    explicit ClockPower(Board& board);
    const char* name() const override { return "clock"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    // CPU clock in Hz from PLLCON and the 8 MHz crystal (or the slow clock when CLKSLOW
    // selects slow mode).  Updates the time line whenever it changes.
    std::uint64_t cpu_hz() const;
    // Whether the clock of CLKCON bit `bit` (3-14, the power device numbers) is on.  A gated
    // device ignores register writes.
    bool enabled(unsigned bit) const;
    std::uint32_t clkcon() const;
};

}  // namespace sim
