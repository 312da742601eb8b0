// The board's seven-segment display: an 8-bit write-only latch on an external bank.
//
// A 0 bit lights a segment (0xFF is dark).  The latch sits in the memory bank selected by
// nGCS1, which is port B pin 6's bus function: while PCONB puts that pin elsewhere, writes do
// not reach the latch.  The latch drives no data bus, so reads see the bus floating high: 0xFF.
// The latch is taken to power up dark (0xFF).
#pragma once

#include <cstdint>
#include <vector>

#include "../core/device.h"

namespace sim {

class Board;

class Segs : public Device {
  public:
    struct Write {
        Picos when;
        std::uint8_t value;
    };

    explicit Segs(Board& board);
    const char* name() const override { return "segs"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    std::uint8_t latch() const { return latch_; }
    // The hexadecimal digit (0-15) whose pattern the latch holds; -1 for anything else
    // (dark, or a pattern that is no digit).
    int last_digit() const;
    static int digit_of(std::uint8_t pattern);
    // Every write that reached the latch, in order.
    const std::vector<Write>& history() const { return history_; }

    void state(StateIo& io) override {
        io(latch_);
        io.each(history_, [&io](Write& w) { io(w.when, w.value); });
    }

  private:
    Board& board_;
    std::uint8_t latch_ = 0xFF;
    std::vector<Write> history_;
};

}  // namespace sim
