// UDA1341TS audio codec as the board wires it: settings arrive over the L3 bus, which the
// firmware drives by software on port pins (L3MODE on PB4, L3CLOCK on PB5, L3DATA on PA9).
//
// The decoder watches the output pins: a bit is taken from L3DATA on each rising edge of
// L3CLOCK, least significant bit first; eight bits make a byte, which is an address byte
// while L3MODE is low and a data byte while it is high.  A change of L3MODE starts a new byte.
// An address byte is (device address << 2) | register type; data bytes go to the register
// last addressed, and only while the address was the codec's (5).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/device.h"
#include "../core/sim_time.h"

namespace sim {

class Board;
enum class Port : unsigned;

class Uda1341ts : public Part {
  public:
    static constexpr unsigned kDeviceAddress = 5;

    struct L3Byte {
        Picos when;
        bool address;  // address byte (L3MODE low) or data byte
        std::uint8_t value;
    };

    // Subscribes to board.part<Ports>(): construct after Ports.
    explicit Uda1341ts(Board& board);
    const char* name() const override { return "codec"; }

    // Register state as the codec holds it.
    std::uint8_t volume_register() const { return volume_; }  // 6-bit attenuation, 0 loudest
    bool muted() const { return mute_; }
    bool dac_powered() const { return (power_ & 1) != 0; }
    bool adc_powered() const { return (power_ & 2) != 0; }
    std::uint8_t status0() const { return status0_; }
    std::uint8_t status1() const { return status1_; }
    std::uint8_t extended(unsigned reg) const { return reg < 8 ? ext_[reg] : 0; }
    unsigned resets() const { return resets_; }

    // Gain the codec applies to the samples it plays: 1.0 for attenuation 0 and 1, then
    // -1 dB per step; 62 and 63, mute, or the DAC powered off give 0.
    double gain() const;
    // Gain in dB for an attenuation register value (-infinity as a very negative number).
    static double attenuation_db(std::uint8_t reg);

    // Every byte decoded so far, in order.
    const std::vector<L3Byte>& bytes() const { return bytes_; }

    // Called before a data byte for the codec changes its registers (the audio recorder
    // works off the samples played under the old settings first).
    void on_change(std::function<void()> fn) { change_listeners_.push_back(std::move(fn)); }

  private:
    void on_pins(Port p);
    void take_byte(bool address, std::uint8_t value);
    void data0(std::uint8_t value);
    void status(std::uint8_t value);
    void reset_registers();

    Board& board_;
    bool clock_ = true, mode_ = true;
    unsigned bits_ = 0;
    std::uint8_t shift_ = 0;
    bool addressed_ = false;
    unsigned reg_type_ = 0;
    unsigned ext_addr_ = 0;

    std::uint8_t volume_ = 0, status0_ = 0, status1_ = 0;
    bool mute_ = false;
    unsigned power_ = 0;
    std::uint8_t ext_[8] = {};
    unsigned resets_ = 0;
    std::vector<L3Byte> bytes_;
    std::vector<std::function<void()>> change_listeners_;
};

}  // namespace sim
