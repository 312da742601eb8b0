// Watchdog timer of the S3C44B0X: WTCON, WTDAT, WTCNT.
//
// WTCNT counts down at mclk / (prescaler + 1) / division while WTCON's enable bit is set.
// It is computed from the time when read; its expiry is one event on the time line.  On
// expiry WTCNT reloads from WTDAT; with the interrupt bit set it requests BIT_WDT (source 15);
// with the reset bit set it pulls the chip's reset (Board::request_reset: the board restarts
// at main) and records the instant.  The power-on state (WTCON 0x8021) counts with the reset
// enabled, so firmware that does not stop the watchdog in time is reset, as on the board.
//
// A reload value of 0 counts as 0x10000 ticks, so that an expiry cannot re-fire at the same
// instant for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/device.h"
#include "../core/interrupt_line.h"
#include "../core/timeline.h"

namespace sim {

class Board;

class Watchdog : public Device {
  public:
    // Schedules the power-on expiry: needs board.time() and board.part<ClockPower>() usable
    // (construct after ClockPower). `lines`: the time-out request (used in interrupt mode).
    Watchdog(Board& board, const InterruptLines& lines);
    const char* name() const override { return "watchdog"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    Picos stable_until(std::uint32_t addr) override;
    void reset() override;
    RegisterTable registers() const override;

    // Instants at which the watchdog expired with its reset enabled (kept over the resets).
    const std::vector<Picos>& resets() const { return resets_; }
    // Called at each such expiry (the board may report or stop).
    void on_reset(std::function<void()> fn);

    std::uint32_t wtcon() const { return wtcon_; }
    std::uint32_t count() const;  // WTCNT now

  private:
    void load_reset_values();
    bool running() const;
    Picos tick() const;  // duration of one count at the current clock and settings
    void freeze();       // stores the current count as the new anchor
    void retime();       // the CPU clock changed
    void reschedule();
    void expire(Picos when);

    Board& board_;
    InterruptLine timeout_;
    std::uint32_t wtcon_ = 0, wtdat_ = 0;
    std::uint32_t anchor_count_ = 0;  // WTCNT at anchor_time_
    Picos anchor_time_ = 0;
    Picos tick_ = 1;
    Timeline::EventId expiry_ = 0;
    std::vector<Picos> resets_;
    std::vector<std::function<void()>> reset_listeners_;
};

}  // namespace sim
