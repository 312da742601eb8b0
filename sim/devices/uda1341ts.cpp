/*
 * Decodes the control bytes that firmware clocks out on port pins and keeps the volume, mute and
 * power settings they carry. Port B changes feed on_pins(), which gathers bits into bytes;
 * take_byte() then sends each data byte to the register group chosen by the last address byte.
 * gain() turns the result into a linear factor.
 */
#include "uda1341ts.h"

#include <cmath>

#include "../core/board.h"
#include "ports.h"

namespace sim {

namespace {
constexpr unsigned kModePin = 4;   // PB4
constexpr unsigned kClockPin = 5;  // PB5
constexpr unsigned kDataPin = 9;   // PA9
constexpr unsigned kTypeData0 = 0, kTypeStatus = 2;
}  // namespace

Uda1341ts::Uda1341ts(Board& board) : board_(board) {
    reset_registers();
    board_.part<Ports>().on_output([this](Port p, std::uint32_t, std::uint32_t) { on_pins(p); });
}

void Uda1341ts::reset_registers() {
    volume_ = 0;
    mute_ = false;
    status0_ = 0;
    for (auto& e : ext_) e = 0;
}

void Uda1341ts::on_pins(Port p) {
    if (p != Port::B) return;  // clock and mode live on port B; data is sampled on their edges
    const Ports& ports = board_.part<Ports>();
    const std::uint32_t b = ports.output_levels(Port::B);
    const bool mode = (b >> kModePin) & 1;
    const bool clock = (b >> kClockPin) & 1;
    // A change of mode drops a partial byte, so address and data bits never mix.
    if (mode != mode_) {
        bits_ = 0;
        shift_ = 0;
    }
    if (clock && !clock_) {
        const bool bit = (ports.output_levels(Port::A) >> kDataPin) & 1;
        // Bits arrive lowest first: the first one sampled becomes bit 0.
        shift_ = static_cast<std::uint8_t>(shift_ | (bit << bits_));
        if (++bits_ == 8) {
            take_byte(!mode, shift_);
            bits_ = 0;
            shift_ = 0;
        }
    }
    mode_ = mode;
    clock_ = clock;
}

void Uda1341ts::take_byte(bool address, std::uint8_t value) {
    bytes_.push_back(L3Byte{board_.time().now(), address, value});
    if (address) {
        addressed_ = (value >> 2) == kDeviceAddress;
        reg_type_ = value & 3;
        return;
    }
    if (!addressed_) return;
    // Listeners run before the byte takes effect, so they still see the old settings.
    for (auto& fn : change_listeners_) fn();
    if (reg_type_ == kTypeData0)
        data0(value);
    else if (reg_type_ == kTypeStatus)
        status(value);
}

void Uda1341ts::data0(std::uint8_t value) {
    switch (value >> 6) {
        case 0:
            volume_ = value & 0x3F;
            break;
        case 1:
            break;  // bass boost and treble: not modelled in the output
        case 2:
            mute_ = (value & 0x04) != 0;
            break;
        default:
            if ((value & 0xE0) == 0xC0)
                ext_addr_ = value & 7;  // extended address
            else if ((value & 0xE0) == 0xE0)
                ext_[ext_addr_] = value & 0x1F;  // extended data
            break;
    }
}

// Bit 7 selects the second status register. Otherwise bit 6 resets the registers first, and
// status0_ is stored afterwards so that the reset does not wipe it.
void Uda1341ts::status(std::uint8_t value) {
    if (value & 0x80) {
        status1_ = value;
        power_ = value & 3;
        return;
    }
    if (value & 0x40) {
        reset_registers();
        ++resets_;
    }
    status0_ = value;
}

// Steps of 1 dB: 0 and 1 give 0 dB, 21 gives -20 dB, a gain of 0.1, and 61 gives -60 dB.
double Uda1341ts::attenuation_db(std::uint8_t reg) {
    reg &= 0x3F;
    if (reg >= 62) return -1000.0;
    return reg <= 1 ? 0.0 : -static_cast<double>(reg - 1);
}

double Uda1341ts::gain() const {
    if (mute_ || !dac_powered() || volume_ >= 62) return 0.0;
    return std::pow(10.0, attenuation_db(volume_) / 20.0);
}

}  // namespace sim
