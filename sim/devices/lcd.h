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
//
// Frame rate.  The controller scans the panel at
//     1 / ((LINEVAL + 1) x ((HOZVAL + 1) / VCLK + (WLH + WDLY + 8 x LINEBLANK) / mclk)),
// with VCLK = mclk / (2 x CLKVAL) and WLH, WDLY 4, 8, 12 or 16 mclk cycles (fields 0-3): the
// clock's settings (CLKVAL 28, HOZVAL 79, LINEVAL 239, WLH = WDLY = 0 at 64 MHz) give 59.5 Hz.
// The panel shows a steady picture between kMinSteadyHz and kMaxSteadyHz.  Below 50 Hz it
// flickers: its 16 grey levels are made by frame-rate control (each pixel dark in a share
// of the frames), and that on and off becomes visible below about 50 changes a second, the
// flicker threshold of the eye that mains lighting is built around.  Above 120 Hz (twice the
// rate of the usual settings) the line time gets shorter than a passive STN panel's row
// drivers are made for, and the contrast fades; the limit is this model's assumption for the
// board's panel, whose own figure is not at hand.  The picture is still rendered either way;
// a rate outside the band is a board report when the output is switched on, or its timing
// written while it is on.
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
    static constexpr double kMinSteadyHz = 50.0, kMaxSteadyHz = 120.0;

    explicit Lcd(Board& board);
    const char* name() const override { return "lcd"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;
    // Why the panel cannot show what the controller drives ("" when it can): its pins not in
    // their LCD function (PCOND), no pixel clock (CLKVAL).
    std::string mismatch() const;
    // The frame rate the registers and the CPU clock give (0 without a pixel clock).
    double frame_rate() const;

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
    void check_frame_rate();

    Board& board_;
    std::array<std::uint32_t, kSize / 4> regs_{};
    std::string rate_reported_;  // the last frame-rate report, so that it is said once
};

}  // namespace sim
