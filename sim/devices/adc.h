// ADC of the S3C44B0X: 10 bits, eight multiplexed inputs (ADCCON, ADCPSR, ADCDAT).
//
// ADCCON: bit 6 end-of-conversion flag (read only), bit 5 sleep, bits 4..2 input select,
// bit 1 start by read, bit 0 start.  Timing follows the prescaler and the CPU clock at the
// start: one ADC clock is 2 x (ADCPSR + 1) CPU cycles, a conversion 16 ADC clocks.
//
// A conversion, started by writing bit 0 (or, with bit 1 set, by reading ADCDAT):
//   - begins one ADC clock later: the start bit clears, the flag clears and the selected
//     input is sampled (so until then the flag still shows the previous conversion);
//   - ends 16 ADC clocks after the start: ADCDAT takes the sample, the flag sets and the
//     converter requests its interrupt (source 0).
// A start while a conversion runs is ignored.  While asleep the converter does nothing: a
// start bit written then stays set, and the conversion begins once it wakes.  Going to sleep
// abandons a conversion that has not ended.
//
// Inputs are what board devices connect (the touch panel on AIN0 and AIN1).  An input that
// nothing drives at the moment of sampling floats: it reads a pseudo-random value, the same
// sequence on every run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "../core/device.h"
#include "../core/interrupt_line.h"
#include "../core/timeline.h"

namespace sim {

class Board;

class Adc : public Device {
  public:
    static constexpr unsigned kInputs = 8;
    static constexpr unsigned kClocksPerConversion = 16;
    static constexpr std::uint16_t kMaxValue = 1023;

    // The level on an input when it is sampled: a reading 0..1023, or nothing (floating).
    using Input = std::function<std::optional<std::uint16_t>()>;

    // `lines`: the conversion-done request.
    Adc(Board& board, const InterruptLines& lines);
    const char* name() const override { return "adc"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    void connect(unsigned input, Input source);

    // For tests: conversions ended since reset, and the length of one at the current
    // prescaler and CPU clock.
    std::uint64_t conversions() const { return conversions_; }
    Picos conversion_time() const;

  private:
    enum class Phase { Idle, Starting, Converting };

    void load_reset_values();
    void write_adccon(std::uint32_t value);
    Picos adc_clock() const;
    void start();
    void begin();
    void finish();
    void abandon();
    std::uint16_t sample(unsigned input);
    std::uint16_t floating();

    Board& board_;
    InterruptLine done_;
    std::uint32_t adccon_ = 0;  // bits 5..0 as written (bit 0 cleared when a conversion begins)
    bool flag_ = false;
    std::uint32_t adcpsr_ = 0;
    std::uint16_t adcdat_ = 0;
    Phase phase_ = Phase::Idle;
    std::uint16_t held_ = 0;  // the sample a running conversion took
    Picos started_ = 0;
    Timeline::EventId event_ = 0;
    std::array<Input, kInputs> inputs_{};
    std::uint32_t noise_state_ = 0;
    std::uint64_t conversions_ = 0;
};

}  // namespace sim
