// Bridge DMA of the S3C44B0X (BDMA0 and BDMA1), as the IIS uses it.
//
// Per channel: BDCONn (command and status), BDISRCn (unit size, source address mode and
// address), BDIDESn (direction, destination address mode and address), BDICNTn (request
// source, interrupt mode, auto reload, enable, byte count), and the current source,
// destination and count (BDCSRCn, BDCDESn, BDCCNTn, read only).
//
// Channel 0 moves one unit (byte, half-word or word, BDISRC bits 31:30) each time the
// device selected in BDICNT bits 31:30 asks; the IIS (01) is the one device modelled.  The
// unit is read from the current source and written to the current destination through the
// bus, so a register address reaches its device.  Addresses then step by the unit size as
// their mode says (01 up, 10 down, 11 fixed).  When the count has run out (terminal count):
// with BDICNT bits 23:22 = 11 the channel requests BIT_BDMA0 (source 17); with auto reload
// (bit 21) it starts again from the initial registers, otherwise it clears its enable bit.
// A transfer of 0 bytes reaches its terminal count at the first request.
//
// BDCON bits 5:4 read 01 while a transfer is under way and 10 once one has reached its
// terminal count; writing command 11 (bits 1:0) cancels the transfer, 10 pauses it until
// another command is written.  Channel 1's registers are stored and read back; nothing asks
// it for transfers on this board.
#pragma once

#include <array>
#include <cstdint>

#include "../core/device.h"
#include "../core/interrupt_line.h"

namespace sim {

class Board;

class Bdma : public Device {
  public:
    static constexpr unsigned kRequestIis = 1;  // BDICNT bits 31:30

    // `lines`: channel 0's terminal-count request.
    Bdma(Board& board, const InterruptLines& lines);
    const char* name() const override { return "bdma"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    // Whether channel 0 would serve a request of the IIS now.
    bool serves_iis() const;
    // A request of the IIS: channel 0 moves one unit if it serves the IIS.  True if it did
    // something (a unit moved, or a transfer of 0 bytes ended).
    bool request_iis();

    // For tests: terminal counts reached by channel 0, and units it moved.
    std::uint64_t terminal_counts() const { return terminal_counts_; }
    std::uint64_t units_moved() const { return units_moved_; }

  private:
    struct Channel {
        std::uint32_t con = 0, isrc = 0, ides = 0, icnt = 0;
        std::uint32_t csrc = 0, cdes = 0, ccnt = 0;  // current address fields and count
        bool reached_tc = false;
    };

    std::uint32_t register_value(const Channel& ch, std::uint32_t offset) const;
    void write_register(Channel& ch, std::uint32_t offset, std::uint32_t value);
    void load(Channel& ch);
    void terminal_count(Channel& ch);
    static bool enabled(const Channel& ch);

    Board& board_;
    InterruptLine terminal_count_;
    std::array<Channel, 2> ch_{};
    std::uint64_t terminal_counts_ = 0, units_moved_ = 0;
};

}  // namespace sim
