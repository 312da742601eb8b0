// One direction of a serial cable: what a receiver makes of the frames a transmitter puts on
// the line, each side at its own bit rate and frame format.
//
// The line is a level over time (high when idle).  The transmitter adds frames (start bit,
// data bits LSB first, optional parity, stop bits); the receiver does what a UART does: on a
// falling edge it samples the middle of each of its own bit times, drops a start bit that
// is high again by then (noise), takes the data bits, and calls a stop bit that reads low a
// framing error.  When both sides agree the receiver gets the bytes sent; when their rates
// differ by more than a few per cent it gets other bytes and framing errors, exactly those
// that the waveform gives.  A receiver's frame may need the line beyond the last frame
// sent: idle_until() says the line stayed high up to an instant.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "../core/sim_time.h"
#include "../core/state_io.h"

namespace sim {

struct SerialFormat {
    Picos bit = 1;  // duration of one bit
    unsigned data_bits = 8;
    bool parity = false;  // one parity bit (the receiver does not check it)
    bool odd = false;
    unsigned stop_bits = 1;
    Picos frame() const { return bit * (1 + data_bits + (parity ? 1 : 0) + stop_bits); }
    void state(StateIo& io) { io(bit, data_bits, parity, odd, stop_bits); }
};

class SerialLine {
  public:
    // Receives each byte the receiver assembles, and whether its stop bit was missing.
    using Sink = std::function<void(std::uint8_t byte, bool framing_error)>;

    explicit SerialLine(Sink sink) : sink_(std::move(sink)) {}
    void set_receiver(const SerialFormat& f) { rx_ = f; }
    // A frame of `byte` in format `f`, its start bit beginning at `start` (not before the
    // end of the frame sent last).
    void send(Picos start, std::uint8_t byte, const SerialFormat& f);
    // The line was idle (high) up to `t`.
    void idle_until(Picos t);
    // The instant up to which the line must be known for the receiver's frame under way to
    // complete (0 when none is under way).
    Picos needed_until() const;
    void clear();

    // The receiver's format and the line's levels still to be decoded (a snapshot).
    void state(StateIo& io) { io(rx_, edges_, known_, cursor_); }

  private:
    void level(Picos at, bool high);
    bool level_at(Picos t) const;
    void decode();

    Sink sink_;
    SerialFormat rx_;
    std::deque<std::pair<Picos, bool>> edges_;  // (instant, level from then on), alternating
    Picos known_ = 0;                           // the line is known up to here
    Picos cursor_ = 0;                          // the receiver looks for a start bit from here
};

}  // namespace sim
