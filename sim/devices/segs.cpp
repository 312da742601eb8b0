#include "segs.h"

#include <array>

#include "../core/board.h"
#include "ports.h"

namespace sim {

namespace {

// Latch patterns of the hexadecimal digits 0-F (a 0 bit lights a segment).
constexpr std::array<std::uint8_t, 16> kDigitPatterns{
    0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F, 0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

// Port B pin 6 in its function (PCONB bit 6 set): nGCS1, the latch's bank.
constexpr PconSetting kChipSelect = pcon_setting(Port::B, {6}, 1);
constexpr std::uint8_t kDark = 0xFF;

}  // namespace

Segs::Segs(Board& board) : board_(board) {}

void Segs::reset() {
    latch_ = kDark;
    history_.clear();
}

std::uint32_t Segs::read(std::uint32_t, unsigned size) {
    return size >= 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1;
}

void Segs::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    // The latch takes data lines 0-7, whatever the access width.
    (void)at;
    (void)size;
    // With port B pin 6 an output (its PCONB bit 0), nGCS1 never goes low.
    if (!board_.part<Ports>().selects(Port::B, kChipSelect)) return;
    latch_ = static_cast<std::uint8_t>(value);
    history_.push_back({board_.time().now(), latch_});
}

int Segs::digit_of(std::uint8_t pattern) {
    for (unsigned d = 0; d < kDigitPatterns.size(); ++d)
        if (kDigitPatterns[d] == pattern) return static_cast<int>(d);
    return -1;
}

int Segs::last_digit() const {
    return digit_of(latch_);
}

}  // namespace sim
