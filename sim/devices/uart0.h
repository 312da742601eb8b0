// UART0 of the S3C44B0X, as the console of the board.
//
// 16-entry transmit and receive FIFOs (one entry each with UFCON0's FIFO enable off).  A
// character takes (1 start + data + parity + stop bits) x 16 x (UBRDIV0 + 1) / mclk on the line:
// 10 bit times for 8N1.  A written character stays in the transmit FIFO while it is being sent,
// and leaves it (reaching the sinks) when its last bit is out: the first one character time
// after it was written to an idle transmitter, each further one a character time later.
// Transmitting and receiving run only while UCON0 selects a mode for them.
//
// receive() puts characters on the line: one enters the receive FIFO per character time.  A
// real UART would overrun when the firmware does not read fast enough; here characters beyond
// a full FIFO wait on the host side and follow as room frees, so scripts can send long lines.
//
// The status registers change only through events (a drain, an arrival) or the firmware's
// own accesses, so their stable_until is kNever.  Interrupt requests and the error and modem
// status are not modelled (UERSTAT0 and UMSTAT0 read 0).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../core/device.h"
#include "../core/timeline.h"

namespace sim {

class Board;

class Uart0 : public Device {
  public:
    static constexpr unsigned kFifoDepth = 16;

    explicit Uart0(Board& board);
    const char* name() const override { return "uart0"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;

    // Sinks called with each character at the instant it has been transmitted.
    void on_transmit(std::function<void(char)> fn);
    // Everything transmitted since power-on.
    const std::string& transmitted() const { return transmitted_; }
    // Characters sent to the board's receiver.
    void receive(const std::string& text);

    // Duration of one character on the line with the current settings.
    Picos char_time() const;
    std::size_t tx_count() const { return tx_.size(); }
    std::size_t rx_count() const { return rx_.size(); }
    std::size_t rx_waiting() const { return line_.size(); }  // not yet in the FIFO

  private:
    std::uint32_t register_value(std::uint32_t offset) const;
    void write_register(std::uint32_t offset, std::uint32_t value);
    unsigned capacity() const;
    bool tx_enabled() const;
    bool rx_enabled() const;
    std::uint32_t fifo_status() const;
    std::uint32_t tr_status() const;
    void transmit(std::uint8_t ch);
    std::uint8_t take_received();
    void start_drain();
    void drain();
    void start_arrival();
    void arrive();

    Board& board_;
    std::uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0;
    std::deque<std::uint8_t> tx_, rx_, line_;
    Timeline::EventId drain_ = 0, arrival_ = 0;
    bool draining_ = false, arriving_ = false;
    std::string transmitted_;
    std::vector<std::function<void(char)>> sinks_;
};

}  // namespace sim
