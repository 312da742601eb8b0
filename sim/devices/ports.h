// I/O ports A-G of the S3C44B0X with the external interrupts EINT0-7 (EXTINT, EXTINTPND).
//
// Other models see pins, not registers: a pin configured as an output drives the level of
// its data bit; an input reads the level driven from outside (set_input), or high when
// nothing drives it (the board's pull-ups).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "../core/device.h"

namespace sim {

class Board;

enum class Port : unsigned { A = 0, B, C, D, E, F, G };

class Ports : public Device {
public:
    explicit Ports(Board& board);
    const char* name() const override { return "ports"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    // Levels the chip drives on a port's pins (data register bits of the output pins).
    std::uint32_t output_levels(Port p) const;
    // Mask of the port's pins that are outputs in its configuration register.
    std::uint32_t output_mask(Port p) const;
    // Level a board device drives into an input pin.  On port G pins that are EINT inputs
    // this runs the edge/level detection of EXTINT and raises the interrupt.
    void set_input(Port p, unsigned pin, bool level);
    // Level seen on a pin (what a read of the data register gives for it).
    bool pin_level(Port p, unsigned pin) const;

    // Called after every write of a data or configuration register, with the output
    // levels before and after (the L3 decoder, the LEDs, the touch-panel drive, the VCD).
    using OutputListener = std::function<void(Port p, std::uint32_t before, std::uint32_t after)>;
    void on_output(OutputListener fn);

    std::uint32_t extintpnd() const;
};

}  // namespace sim
