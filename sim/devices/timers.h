// PWM timers 0-5 of the S3C44B0X (TCFG0, TCFG1, TCON, TCNTBn, TCMPBn, TCNTOn).
//
// Timer clock = CPU clock / (prescaler + 1) / divider: TCFG0 holds the prescalers of the
// pairs 0-1, 2-3 and 4-5; TCFG1 a 4-bit divider code per timer, code k dividing by 2^(k+1)
// for k = 0-3 and every code from 4 up dividing by 32 (the external clock inputs are not
// modelled).  A running timer follows changes of TCFG0, TCFG1 and of the CPU clock from the
// instant of the change.
//
// Counting: manual update loads TCNTBn and TCMPBn into the counter (which holds while the
// bit stays set).  Once started, the count drops by one per timer clock; when it reaches 0
// the timer requests its interrupt (timer n on source 13 - n); with auto reload the next
// clock loads TCNTBn again, so a period lasts TCNTBn + 1 clocks, otherwise the count stays
// at 0.  A timer started with a count of 0 and no auto reload never interrupts.  Clearing
// the start bit freezes the count, setting it again resumes from there.  The output
// inverter and the dead zone are stored only (no output pins are modelled).
//
// Nothing runs per clock: underflows are events on the time line, TCNTOn is computed from
// the current time when read, and stable_until(TCNTOn) is the instant of the next change.
#pragma once

#include <array>
#include <cstdint>

#include "../core/device.h"
#include "../core/interrupt_line.h"
#include "../core/timeline.h"

namespace sim {

class Board;

class Timers : public Device {
  public:
    static constexpr unsigned kCount = 6;

    // `lines`: the underflow requests of timers 0-5, in that order.
    Timers(Board& board, const InterruptLines& lines);
    const char* name() const override { return "timers"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    Picos stable_until(std::uint32_t addr) override;
    void reset() override;
    RegisterTable registers() const override;

    // For tests and the figures: the count TCNTOn shows now, the length of one timer clock
    // (0 while the timer is not counting), and the underflows since reset.
    std::uint16_t count(unsigned timer) const;
    Picos clock_period(unsigned timer) const;
    std::uint64_t underflows(unsigned timer) const;

    void state(StateIo& io) override {
        io(tcfg0_, tcfg1_, tcon_);
        for (Channel& ch : ch_)
            io(ch.cntb, ch.cmpb, ch.cmp, ch.counting, ch.count, ch.anchor, ch.clock, ch.event,
               ch.event_time, ch.underflows);
    }

  private:
    struct Channel {
        std::uint16_t cntb = 0, cmpb = 0;  // buffers
        std::uint16_t cmp = 0;             // compare value loaded by manual update
        bool counting = false;             // started and not held by manual update
        std::uint16_t count = 0;           // counter value at `anchor`
        Picos anchor = 0;                  // a clock edge (or the start instant)
        Picos clock = 0;                   // one timer clock while counting
        Timeline::EventId event = 0;       // next underflow, 0 if none
        Picos event_time = kNever;
        std::uint64_t underflows = 0;
    };

    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    void write_tcon(std::uint32_t value);
    void write_config(std::uint32_t& reg, std::uint32_t value);
    void cpu_clock_changed();
    void settle_all();
    void apply_clocks();

    bool auto_reload(unsigned timer) const;
    Picos configured_clock(unsigned timer) const;
    std::uint16_t count_at(const Channel& ch, unsigned timer, Picos t) const;
    void catch_up(unsigned timer);
    void rebase(unsigned timer);
    void schedule_next(unsigned timer);
    void underflow(unsigned timer, Picos when);
    void cancel_event(Channel& ch);

    Board& board_;
    InterruptLines underflow_;
    std::uint32_t tcfg0_ = 0, tcfg1_ = 0, tcon_ = 0;
    std::array<Channel, kCount> ch_{};
    Timeline::Owner owner_ = 0;  // events: a timer's underflow, the argument its number
};

}  // namespace sim
