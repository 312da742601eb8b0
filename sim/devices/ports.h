// I/O ports A-G of the S3C44B0X with the external interrupts EINT0-7 (EXTINT, EXTINTPND).
//
// Other models see pins, not registers: a pin configured as an output drives the level of
// its data bit; an input reads the level driven from outside (set_input), or high when
// nothing drives it (the board's pull-ups).  Pins on a bus or other alternative function read
// like inputs.
//
// External interrupts: port G pin n (0-7) is EINTn while PCONG gives it function 3.  EXTINT
// holds a 3-bit mode per line in 4-bit groups: 000 low level, 001 high level, 01x falling
// edge, 10x rising edge, 11x both edges.  EINT0-3 request sources 25-22; EINT4-7 set
// EXTINTPND bits 0-3, and source 21 requests while any of them is set (clear EXTINTPND
// first, then I_ISPC, or the request comes back).  Edges are seen on changes of the level driven
// into the pin (set_input); reconfiguring a pin does not make an edge.  A level-mode line
// requests for as long as its level holds: its INTPND bit (and for EINT4-7 its EXTINTPND bit)
// comes back at once after a clear while the level is still there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "../core/device.h"
#include "../core/interrupt_line.h"

namespace sim {

class Board;

enum class Port : unsigned { A = 0, B, C, D, E, F, G };

// Where a pin's function lies in its port's PCON: ports A and B have a bit a pin, C-G two bits,
// F5-F8 three (from bit 10).
constexpr Field pcon_field(Port p, unsigned pin, const char* name = "") {
    if (p == Port::A || p == Port::B) return {name, static_cast<std::uint8_t>(pin), 1};
    if (p == Port::F && pin >= 5) return {name, static_cast<std::uint8_t>(10 + 3 * (pin - 5)), 3};
    return {name, static_cast<std::uint8_t>(2 * pin), 2};
}

// The PCON bits, and their value, that give each of `pins` of a port the function `function`.
struct PconSetting {
    std::uint32_t mask = 0, value = 0;
};
constexpr PconSetting pcon_setting(Port p, std::initializer_list<unsigned> pins,
                                   unsigned function) {
    PconSetting s;
    for (unsigned pin : pins) {
        const Field f = pcon_field(p, pin);
        s.mask |= f.mask();
        s.value = f.with(s.value, function);
    }
    return s;
}

class Ports : public Device {
  public:
    static constexpr unsigned kPorts = 7;

    // `lines`: the requests of EINT0, EINT1, EINT2, EINT3 and the one of EINT4-7, in that order.
    explicit Ports(const InterruptLines& lines);
    const char* name() const override { return "ports"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    // Levels the chip drives on a port's pins (data register bits of the output pins).
    std::uint32_t output_levels(Port p) const;
    // Mask of the port's pins that are outputs in its configuration register.
    std::uint32_t output_mask(Port p) const;
    // The port's configuration register (PCONx).
    std::uint32_t pcon(Port p) const;
    // The function field of `pin` in the port's PCON (0 for a pin the port does not have).
    unsigned function(Port p, unsigned pin) const;
    // Whether the port's PCON holds `setting` (pcon_setting: pins in a function).
    bool selects(Port p, PconSetting setting) const {
        return (pcon(p) & setting.mask) == setting.value;
    }
    // Level a board device drives into an input pin.  On port G pins that are EINT inputs
    // this runs the edge/level detection of EXTINT and raises the interrupt.
    void set_input(Port p, unsigned pin, bool level);
    // Level seen on a pin (what a read of the data register gives for it).
    bool pin_level(Port p, unsigned pin) const;

    // Called after every write of a data or configuration register, with the output
    // levels before and after (the L3 decoder, the LEDs, the touch-panel drive, the VCD).
    using OutputListener = std::function<void(Port p, std::uint32_t before, std::uint32_t after)>;
    void on_output(OutputListener fn);

    // Called with every level a board device drives into a pin (the buttons' contacts, the
    // pen line), as it drives it, changed or not (the VCD).
    using InputListener = std::function<void(Port p, unsigned pin, bool level)>;
    void on_input(InputListener fn) { input_listeners_.push_back(std::move(fn)); }

    std::uint32_t extintpnd() const;

    void state(StateIo& io) override {
        for (PortRegs& r : ports_) io(r.pcon, r.pdat, r.pup, r.external);
        io(spucr_, extint_, extintpnd_, level_held_);
    }

  private:
    struct PortRegs {
        std::uint32_t pcon = 0, pdat = 0, pup = 0;
        std::uint32_t external = 0;  // levels driven from outside
    };

    void load_reset_values();
    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    std::uint32_t data_value(Port p) const;
    bool is_eint(unsigned line) const;
    unsigned eint_mode(unsigned line) const;
    bool level_active(unsigned line) const;
    void detect_edge(unsigned line, bool before, bool after);
    void raise(unsigned line);
    void update_levels();  // re-evaluates every level-mode line
    void notify(Port p, std::uint32_t before);

    InterruptLines eint_;  // EINT0-3, then EINT4-7
    std::array<PortRegs, kPorts> ports_{};
    std::uint32_t spucr_ = 0, extint_ = 0;
    std::uint32_t extintpnd_ = 0;   // latched EINT4-7 requests
    std::uint32_t level_held_ = 0;  // level-mode lines 0-7 currently requesting
    std::vector<OutputListener> listeners_;
    std::vector<InputListener> input_listeners_;
};

}  // namespace sim
