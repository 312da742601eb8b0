// UART0 of the S3C44B0X, as the console of the board, and the terminal at the other end of
// its cable (115200 baud, 8 data bits, no parity, 1 stop bit).
//
// 16-entry transmit and receive FIFOs (one entry each with UFCON0's FIFO enable off).  A
// character takes (1 start + data + parity + stop bits) x 16 x (UBRDIV0 + 1) / mclk on the line:
// 10 bit times for 8N1.  A written character stays in the transmit FIFO while it is being sent,
// and leaves it (reaching the line) when its last bit is out: the first one character time
// after it was written to an idle transmitter, each further one a character time later.
// Transmitting and receiving run only while UCON0 selects a mode for them.
//
// Pins and rates.  The characters reach the terminal only through TXD0 (port E pin 1 in
// function 2, PCONE bits 3:2 = 10), and the terminal's reach the receiver only through RXD0
// (pin 2, bits 5:4 = 10).  The terminal receives what the line carries: with the UART within
// 3 % of its rate and in 8N1 the characters sent, otherwise what its receiver makes of the
// waveform (SerialLine): other bytes, and SUB (0x1A) for each frame with a framing error, so
// a wrong setting shows as garbage on the console, never as correct text.  Each mismatch
// (pin, rate, format) is a board report when the firmware writes a character under it (or
// one arrives under it).
// transmitted() is the chip's side: every character that left the transmit FIFO;
// received() is the terminal's: what it decoded from the line, the text a person at the
// console reads (and what the console output and the script's console checks show).
//
// Receiving.  receive() queues characters at the terminal, which sends them one frame after
// another at its own rate, whether or not the firmware keeps up: a character that arrives
// with the receive FIFO full is lost and sets UERSTAT0's overrun bit (bit 0), a frame with a
// framing error sets bit 2; reading UERSTAT0 clears both.  Interrupt requests and the modem
// status are not modelled (UMSTAT0 reads 0).
//
// The status registers change only through events (a drain, an arrival) or the firmware's
// own accesses, so their stable_until is kNever.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../core/device.h"
#include "../core/timeline.h"
#include "serial_line.h"

namespace sim {

class Board;

class Uart0 : public Device {
  public:
    static constexpr unsigned kFifoDepth = 16;
    static constexpr std::uint64_t kTerminalBaud = 115200;
    static constexpr std::uint8_t kFramingErrorChar = 0x1A;  // SUB
    static constexpr std::uint32_t kOverrunBit = 1u << 0, kFrameErrorBit = 1u << 2;

    explicit Uart0(Board& board);
    const char* name() const override { return "uart0"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    // Sinks called with each character the terminal receives, at the instant it has it.
    void on_transmit(std::function<void(char)> fn);
    // Called with each frame as it starts on a line: TXD0 (transmit, while PCONE gives the pin
    // to the UART) or RXD0 (from the terminal), its start bit's instant, byte and format.
    using FrameListener =
        std::function<void(bool transmit, Picos start, std::uint8_t byte, const SerialFormat& f)>;
    void on_frame(FrameListener fn) { frame_listeners_.push_back(std::move(fn)); }
    // Everything the transmitter sent since power-on (the chip's side of the line).
    const std::string& transmitted() const { return transmitted_; }
    // Everything the terminal decoded from the line since power-on, at 115200 8N1: the
    // characters sent when the settings agree, else other bytes and SUB for framing errors.
    const std::string& received() const { return received_; }
    // Characters the terminal sends to the board's receiver.
    void receive(const std::string& text);

    // Duration of one character on the line with the current settings.
    Picos char_time() const;
    std::size_t tx_count() const { return tx_.size(); }
    std::size_t rx_count() const { return rx_.size(); }
    std::size_t rx_waiting() const { return line_.size(); }  // not yet sent by the terminal
    std::uint64_t overruns() const { return overruns_; }     // characters lost to a full FIFO
    // Why the transmitter's characters do not reach the terminal as sent ("" when they do).
    std::string tx_mismatch() const;
    std::string rx_mismatch() const;

    void state(StateIo& io) override;

  private:
    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    unsigned capacity() const;
    bool tx_enabled() const;
    bool rx_enabled() const;
    std::uint32_t fifo_status() const;
    std::uint32_t tr_status() const;
    SerialFormat format() const;
    std::string rate_or_format_mismatch() const;
    bool txd_on_pin() const;
    bool rxd_on_pin() const;
    void transmit(std::uint8_t ch);
    std::uint8_t take_received();
    void start_drain();
    void drain();
    void to_terminal(std::uint8_t ch, Picos started);
    void terminal_receives(char c);
    void flush_line();
    void start_arrival();
    void arrive();
    void store_received(std::uint8_t ch, bool framing_error);
    void report_once(const std::string& what, std::string& last);

    Board& board_;
    std::uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0, uerstat_ = 0;
    std::deque<std::uint8_t> tx_, rx_, line_;
    enum EventKind : std::uint32_t { kDrain, kArrival, kFlush };
    Timeline::Owner owner_ = 0;
    Timeline::EventId drain_ = 0, arrival_ = 0, flush_ = 0;
    bool draining_ = false, arriving_ = false;
    Picos tx_started_ = 0;  // when the character being sent began
    std::string transmitted_;
    std::string received_;
    std::vector<std::function<void(char)>> sinks_;
    std::vector<FrameListener> frame_listeners_;
    SerialLine to_terminal_line_, from_terminal_line_;
    std::string tx_reported_, rx_reported_;
    std::uint64_t overruns_ = 0;
};

}  // namespace sim
