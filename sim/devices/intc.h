// Interrupt controller of the S3C44B0X (INTCON, INTPND, INTMOD, INTMSK, I_ISPC, ...).
//
// Priority: a fixed order, the higher source number first: EINT0 (25) is served before
// EINT1 (24) and so on down to ADC (0).  This is the chip's order with its priority registers
// at their reset values (and at the values sys_init writes); I_PSLV and I_PMST are stored and
// read back but do not change the order, and a write of other values is a board report that
// says so.  I_CSLV and I_CMST read their power-on values.  I_ISPR holds the one source in service:
// the one the CPU took (acknowledge()), until I_ISPC clears it.
//
// Two kinds of request:
//  - request(n): an edge, latched in INTPND until I_ISPC (or F_ISPC) clears it;
//  - set_level(n, true/false): a request held by a device line (a level-triggered external
//    interrupt).  While held, the INTPND bit is set and a clear through I_ISPC does not stick.
//
// Whenever the request the controller passes to the core may have changed (a request, a write
// of INTMSK, INTMOD, INTCON, I_ISPC or F_ISPC) it asks the board to stop the CPU at the next
// instruction, so that an IRQ that became asserted is taken promptly.  An asserted IRQ or FIQ
// also ends the idle mode of the clock manager.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/device.h"
#include "../core/interrupt_line.h"

namespace sim {

class Board;

class InterruptController : public Device, public InterruptInputs {
  public:
    static constexpr unsigned kSources = 26;  // sources 0-25
    static constexpr std::uint32_t kSourceMask = 0x03FFFFFF;
    static constexpr std::uint32_t kGlobalBit = 1u << 26;  // BIT_GLOBAL in INTMSK

    explicit InterruptController(Board& board);
    const char* name() const override { return "intc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    // The CPU takes the IRQ: the source dispatched becomes the one in service (I_ISPR),
    // until I_ISPC clears it.
    void acknowledge();

    // A device's request on source n (0-25): sets INTPND bit n.  A masked source stays
    // pending, as on the chip.  Out-of-range sources are ignored.
    void request(unsigned source) override;
    // A held (level) request on source n: asserted while `active`.
    void set_level(unsigned source, bool active) override;

    // For the CPU: an IRQ (or FIQ) request that the controller passes to the core now
    // (pending, unmasked, BIT_GLOBAL clear, IRQ line enabled in INTCON).
    bool irq_asserted() const;
    bool fiq_asserted() const;
    // Source to dispatch in vectored mode: the highest-priority asserted IRQ source
    // (-1 if none).  The board's monitor dispatches it through that source's slot.
    int irq_source() const;
    bool vectored() const;

    // Called whenever a request, the mask or the mode may have changed (the VCD's lines).
    void on_change(std::function<void()> fn) { change_listeners_.push_back(std::move(fn)); }

    std::uint32_t pending() const;                    // INTPND
    std::uint32_t mask() const;                       // INTMSK
    std::uint32_t mode() const { return intmod_; }    // INTMOD (1 = FIQ)
    std::uint32_t intcon() const { return intcon_; }  // INTCON

    void state(StateIo& io) override {
        io(intcon_, latched_, held_, intmod_, intmsk_, in_service_, i_pslv_, i_pmst_, i_cslv_,
           i_cmst_);
    }

  private:
    std::vector<std::function<void()>> change_listeners_;
    void load_reset_values();
    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    std::uint32_t irq_candidates() const;  // pending, unmasked IRQ-mode sources
    std::uint32_t fiq_candidates() const;
    void changed();  // the asserted request may differ: stop the CPU, end idle mode
    void check_priorities();

    Board& board_;
    std::uint32_t intcon_ = 0;
    std::uint32_t latched_ = 0;  // edge requests not yet cleared
    std::uint32_t held_ = 0;     // level requests currently active
    std::uint32_t intmod_ = 0;
    std::uint32_t intmsk_ = 0;
    std::uint32_t in_service_ = 0;  // I_ISPR
    std::uint32_t i_pslv_ = 0, i_pmst_ = 0, i_cslv_ = 0, i_cmst_ = 0;
};

}  // namespace sim
