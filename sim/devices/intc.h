// Interrupt controller of the S3C44B0X (INTCON, INTPND, INTMOD, INTMSK, I_ISPC, ...).
#pragma once

#include <cstdint>

#include "../core/device.h"

namespace sim {

class Board;

class InterruptController : public Device {
public:
    explicit InterruptController(Board& board);
    const char* name() const override { return "intc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    // A device's request on source n (0-25): sets INTPND bit n.  A masked source stays
    // pending, as on the chip.
    void request(unsigned source);

    // For the CPU: an IRQ (or FIQ) request that the controller passes to the core now
    // (pending, unmasked, BIT_GLOBAL clear, IRQ line enabled in INTCON).
    bool irq_asserted() const;
    bool fiq_asserted() const;
    // Source to dispatch in vectored mode: the highest-priority asserted IRQ source
    // (-1 if none).  The handler slot is 0x0C7FFF20 + 4 * source.
    int irq_source() const;
    bool vectored() const;

    std::uint32_t pending() const;   // INTPND
    std::uint32_t mask() const;      // INTMSK
};

}  // namespace sim
