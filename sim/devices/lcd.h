// LCD controller of the S3C44B0X driving the board's 320x240, 16-grey panel.
//
// The model keeps the controller's registers and renders, on request, the frame they point
// at: the frame buffer is read from RAM through Bus::read_ram at the moment of the request
// (the DMA refresh is not timed).  Modelled: 16-grey mode (MODESEL 2) on a 4- or 8-bit
// single-scan panel (DISMODE 1 or 2), frame start from LCDBANK/LCDBASEU, frame end from
// LCDBASEL, byte swap (BSWP), HOZVAL/LINEVAL for the size driven, PAGEWIDTH/OFFSIZE for the
// row layout, ENVID.  The panel shows white wherever the controller drives nothing: output
// disabled, the LCD clock gated off, the port D pins not in their LCD function (PCOND),
// CLKVAL below 2, another MODESEL or DISMODE, outside HOZVAL x LINEVAL,
// past PAGEWIDTH in a row, at or past the frame end, or where RAM is not mapped.  LINECNT
// (LCDCON1 bits 31..22) reads 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../core/device.h"

namespace sim {

class Board;

class Lcd : public Device {
  public:
    static constexpr std::uint32_t kSize = 0x48;  // LCDCON1 .. DITHMODE
    static constexpr unsigned kWidth = 320;       // the panel
    static constexpr unsigned kHeight = 240;

    explicit Lcd(Board& board);
    const char* name() const override { return "lcd"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;
    // Why the panel cannot show what the controller drives ("" when it can): its pins not in
    // their LCD function (PCOND), no pixel clock (CLKVAL).
    std::string mismatch() const;

    // The panel as it shows now: kWidth x kHeight grey levels, row by row from the top left,
    // 0 white .. 15 black.
    std::vector<std::uint8_t> frame() const;
    // One pixel of the panel (0 for a position off the panel).
    std::uint8_t level(unsigned x, unsigned y) const;
    // Whether the controller drives the panel at all (see the list above).
    bool output_enabled() const;

  private:
    struct Layout;
    Layout layout() const;
    void power_on_values();

    Board& board_;
    std::array<std::uint32_t, kSize / 4> regs_{};
};

}  // namespace sim
