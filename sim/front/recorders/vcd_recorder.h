// Port pins as a VCD file (--vcd): the codec's L3 bus and the two LEDs.
//
// Signals, by the levels on the pins: l3mode (PB4), l3clock (PB5), l3data (PA9), led_left
// (PB9) and led_right (PB10), the LEDs being lit while low.  The time scale is 1 ps, the
// resolution of the board's time line; the values at the start are dumped at time 0 and
// every change after a write of a port register follows at its instant.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "core/board.h"

namespace sim::front {

class VcdRecorder {
  public:
    // Creates the file and writes its header; throws BoardError if it cannot.
    VcdRecorder(Board& board, const std::string& path);
    ~VcdRecorder();
    VcdRecorder(const VcdRecorder&) = delete;
    VcdRecorder& operator=(const VcdRecorder&) = delete;

    // Closes the file; false, with the reason, if it could not be written.
    bool finish(std::string* error);
    // Writes out what is buffered (whole lines: changes are written a line at a time).
    void flush();

  private:
    static constexpr std::size_t kSignalCount = 5;
    std::array<bool, kSignalCount> levels() const;
    void sample();
    void stamp();

    Board& board_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::array<bool, kSignalCount> last_{};
    bool finished_ = false;
    bool stamped_ = false;
    Picos last_stamp_ = 0;
};

}  // namespace sim::front
