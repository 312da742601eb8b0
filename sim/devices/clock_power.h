// Clock and power manager: PLLCON (the CPU clock follows it), CLKCON gating, CLKSLOW, LOCKTIME.
//
// At power-on PLLCON holds the chip's reset value 0x38080, but the CPU runs straight from the
// 8 MHz crystal: the PLL output is taken into use when software first writes PLLCON (as the
// resident monitor leaves the board, and as the firmware's own mclk = 8 MHz assumes).  From
// then on the CPU clock is Fout = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV), or, with CLKSLOW's
// SLOW_BIT set, Fin / (2 x SLOW_VAL) (Fin when SLOW_VAL is 0).  A new clock applies at once;
// LOCKTIME is stored but the PLL lock delay is not modelled.
//
// CLKCON bit 2 (IDLE) stops the CPU until an interrupt; the interrupt controller calls wake()
// when it asserts an IRQ or FIQ.  The stop and slow-idle bits (0, 1) are stored only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/device.h"

namespace sim {

class Board;

class ClockPower : public Device {
  public:
    static constexpr std::uint64_t kCrystalHz = 8'000'000;
    static constexpr unsigned kIdleBit = 2;

    explicit ClockPower(Board& board);
    const char* name() const override { return "clock"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    // CPU clock in Hz from PLLCON and the 8 MHz crystal (or the slow clock when CLKSLOW
    // selects slow mode).  Updates the time line whenever it changes.
    std::uint64_t cpu_hz() const;
    // Whether the clock of CLKCON bit `bit` (3-14, the power device numbers) is on.  A gated
    // device ignores register writes.  Bits outside 3-14 gate nothing and report true.
    bool enabled(unsigned bit) const;
    std::uint32_t clkcon() const;

    // Idle mode (CLKCON bit 2): the CPU executes nothing until wake().
    bool idle() const;
    void wake();

    // Called with the new frequency after every change of the CPU clock (devices that count
    // at mclk re-anchor their counts).
    void on_clock_change(std::function<void(std::uint64_t hz)> fn);

    // The registers and the clock in use; the time line's clock comes back with the time
    // line, the devices' own timings with each device.
    void state(StateIo& io) override {
        io(pllcon_, clkcon_, clkslow_, locktime_, pll_in_use_, applied_hz_);
    }

  private:
    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    void load_reset_values();
    std::uint64_t compute_hz() const;
    void apply_clock();  // tells the time line and listeners when the frequency changed

    Board& board_;
    std::uint32_t pllcon_ = 0, clkcon_ = 0, clkslow_ = 0, locktime_ = 0;
    bool pll_in_use_ = false;
    std::uint64_t applied_hz_ = kCrystalHz;
    std::vector<std::function<void(std::uint64_t)>> listeners_;
};

}  // namespace sim
