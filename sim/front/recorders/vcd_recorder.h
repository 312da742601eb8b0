// The board's pins as a VCD file (--vcd), for a waveform viewer or a logic analyser's
// protocol decoders.
//
// Signals, in one scope per group (--vcd-pins picks the groups; all by default), each the
// level on the wire (1 high):
//   uart     txd0 (PE1, while PCONE gives it to the UART) and rxd0 (the terminal's side),
//            idle high, every frame at bit level: start bit, data LSB first, parity, stop
//   iis      lrck, the frame clock, low for the left channel; --vcd-detail bits adds sclk
//            and sdo, the bit clock and the data as the IIS (or MSB-justified) format puts
//            them on the wire, data changing on the falling edge.  Only the slots that carry
//            a sample are drawn: between utterances the clocks stay still.
//   l3       l3mode (PB4), l3clock (PB5), l3data (PA9): the codec's control bus
//   leds     led_left (PB9), led_right (PB10), lit while low
//   buttons  button_left, button_right: the contacts as they close and bounce (low while
//            closed, port G pins 6 and 7)
//   pen      pen_detect: the touch panel's pen line (port G pin 2), low while the pen is down
//   segs     seg_a .. seg_g, seg_dp: the seven-segment latch's lines, lit while low
//   irq      one line per interrupt source, high while its request is pending (INTPND), and
//            irq, fiq: the controller's requests to the core
// The time scale is 1 ns; the values at the start are dumped at the first instant and every
// change follows at its instant.  Changes reach the file in time order: a UART frame is known
// when it starts, an IIS slot when the interface has worked it off, so the recorder keeps
// them until the board has run past them.  Every signal is one wire, as a logic analyser's
// VCD reader (sigrok's) takes no vectors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/board.h"

namespace sim {
struct SerialFormat;
}

namespace sim::front {

enum class VcdDetail { Frames, Bits };

struct VcdSettings {
    std::vector<std::string> groups;  // empty: every group
    VcdDetail detail = VcdDetail::Frames;
};

// The group names --vcd-pins takes, in the file's order.
const std::vector<std::string>& vcd_group_names();

class VcdRecorder {
  public:
    // Creates the file and writes its header; throws BoardError if it cannot (or a group
    // name is unknown).
    VcdRecorder(Board& board, const std::string& path, const VcdSettings& settings = {});
    ~VcdRecorder();
    VcdRecorder(const VcdRecorder&) = delete;
    VcdRecorder& operator=(const VcdRecorder&) = delete;

    // Writes what is pending and closes the file; false, with the reason, if it could not be
    // written.
    bool finish(std::string* error);

  private:
    struct Signal {
        std::string scope, name;
        std::string id;
        std::uint32_t value;  // as last written to the file
    };
    struct Change {
        Picos at;
        std::uint32_t signal;
        std::uint32_t value;
    };

    bool wanted(const std::string& group) const;
    int add(const std::string& scope, const std::string& name, std::uint32_t initial);
    void set(int signal, Picos at, std::uint32_t value);
    void watch_uart();
    void watch_iis();
    void watch_ports();
    void watch_segs();
    void watch_irq();
    void frame(int line, Picos start, std::uint8_t byte, const SerialFormat& f);
    void slot(Picos when, unsigned channel, std::int16_t value);
    void close_slots();
    void pull_segs();
    void catch_up();
    void flush(Picos upto);
    void write_header();

    Board& board_;
    std::string path_;
    VcdSettings settings_;
    std::FILE* file_ = nullptr;
    std::vector<Signal> signals_;
    std::vector<Change> pending_;
    bool finished_ = false;
    bool stamped_ = false;
    Picos last_stamp_ = 0;  // in ns

    int txd_ = -1, rxd_ = -1;
    int lrck_ = -1, sclk_ = -1, sdo_ = -1;
    Picos slots_end_ = 0;  // end of the last slot drawn (0: none)
    unsigned last_channel_ = 0;
    bool carry_ = false;  // the IIS format's LSB, sent in the next slot's first bit
    struct PortPin {
        int signal;
        int port;
        unsigned pin;
    };
    std::vector<PortPin> outputs_, inputs_;
    int seg_first_ = -1;
    std::size_t segs_seen_ = 0;
    int irq_first_ = -1;
};

}  // namespace sim::front
