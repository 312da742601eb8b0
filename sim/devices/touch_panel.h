// The board's resistive touch panel over the LCD, read through the ADC.
//
// The firmware drives the plates from port E pins 7..4; the pattern on those pins decides
// what the panel connects:
//   0110 (0x60)  X plate driven: AIN1 reads the pen's X position;
//   1001 (0x90)  Y plate driven: AIN0 reads the pen's Y position;
//   1011 (0xb0)  idle: a touch pulls the pen-detect line, port G pin 2, low (EINT2).
// In every other case (another pattern, pins not configured as outputs, no pen on the panel)
// the ADC inputs float and the pen-detect line stays high.  The line is driven through
// Ports::set_input, so a change to low makes the EINT2 edge.
//
// Raw readings are a board property, not the identity: by default X runs from 90 at the
// left edge to 940 at the right one, Y from 110 at the bottom to 920 at the top, linear in
// between (a pixel reads the value at its centre).
//
// As on a real panel, a reading is neither instant nor clean:
//   - settling: the plates and the filter capacitance on the inputs form an RC network, so
//     when the drive pattern or the pen changes, each input moves from the level it had
//     towards its new one exponentially with time constant `settle` (a plate that is not
//     being measured discharges towards 0).  A conversion started right after the drive
//     pins change reads a value far from the pen's; after 10 time constants it is within a
//     count of it;
//   - noise: each conversion is moved by up to `noise` counts either way, from a seeded
//     pseudo-random sequence, so runs repeat.
// Both are in emulated time, so they hold at any emulation speed.
#pragma once

#include <cstdint>
#include <optional>

#include "../core/device.h"
#include "../core/sim_time.h"

namespace sim {

class Board;
enum class Port : unsigned;

struct TouchPanelSettings {
    unsigned x_left = 90, x_right = 940;   // raw X at the left and right edges
    unsigned y_bottom = 110, y_top = 920;  // raw Y at the bottom and top edges
    unsigned noise = 2;                    // counts either way on each conversion
    Picos settle = micros(250);            // time constant of the inputs (0: at once)
    std::uint32_t seed = 0x9E3779B9;       // of the noise (0 is taken as 1)

    // A panel that reads exactly and at once.
    static TouchPanelSettings ideal() {
        TouchPanelSettings s;
        s.noise = 0;
        s.settle = 0;
        return s;
    }
};

class TouchPanel : public Part {
  public:
    static constexpr unsigned kPenDetectPin = 2;  // port G
    static constexpr unsigned kXInput = 1;        // AIN1
    static constexpr unsigned kYInput = 0;        // AIN0
    static constexpr unsigned kWidth = 320, kHeight = 240;
    static constexpr std::uint32_t kDriveMask = 0xF0;
    static constexpr std::uint32_t kMeasureX = 0x60, kMeasureY = 0x90, kIdle = 0xB0;

    // Connects to the ports (drive pins, pen detect) and to the ADC's inputs 0 and 1.
    explicit TouchPanel(Board& board);
    const char* name() const override { return "touch_panel"; }

    void set_settings(const TouchPanelSettings& s);
    const TouchPanelSettings& settings() const { return settings_; }

    // The pen on pixel (x, y) (clamped to the screen), or directly on the given raw readings
    // (to feed the firmware exact values); pen_up lifts it.  With the pen down, either moves
    // it (a drag).
    void pen_down(unsigned x, unsigned y);
    void pen_down_raw(std::uint16_t vx, std::uint16_t vy);
    void pen_up();
    bool pen_is_down() const { return down_; }

    // A touch on the time line: the pen goes down on (x, y) at `at` and up `held` later.
    void schedule_touch(Picos at, unsigned x, unsigned y, Picos held);
    // The pen is down, or a scheduled touch has not ended yet.
    bool busy() const { return down_ || scheduled_ != 0; }

    // Noiseless readings of a pixel's column and row.
    std::uint16_t raw_x(unsigned x) const;
    std::uint16_t raw_y(unsigned y) const;

    // Touches since power-on, and when the pen was last lifted (kNever before that).
    std::uint64_t touches() const { return touches_; }
    Picos last_release() const { return last_release_; }

  private:
    // One ADC input's RC level: `from` at `since`, moving towards `target`.
    struct Input {
        double from = 0, target = 0;
        Picos since = 0;
    };

    std::uint32_t drive() const;
    void update_pen_detect();
    void drive_changed();
    // The levels the inputs move towards now, taken from where they stand.
    void retarget();
    double level(const Input& in, Picos t) const;
    std::optional<std::uint16_t> reading(std::uint32_t pattern, const Input& in);
    int noise();

    Board& board_;
    TouchPanelSettings settings_{};
    bool down_ = false;
    std::uint16_t vx_ = 0, vy_ = 0;  // raw readings under the pen
    Input x_in_, y_in_;              // AIN1, AIN0
    std::uint32_t last_drive_ = 0;
    unsigned scheduled_ = 0;  // scheduled touches not yet ended
    std::uint64_t touches_ = 0;
    Picos last_release_ = kNever;
    std::uint32_t noise_state_ = 0x9E3779B9;
};

}  // namespace sim
