// Emulated time of the virtual board.
//
// Time is kept in picoseconds so that one CPU cycle at every clock the PLL can make
// (15625 ps at 64 MHz, 125000 ps at 8 MHz) is an exact integer, which keeps runs
// deterministic.  2^64 ps is more than 200 days of emulated time.
#pragma once

#include <cstdint>
#include <limits>

namespace sim {

using Picos = std::uint64_t;

constexpr Picos kNever = std::numeric_limits<Picos>::max();
constexpr Picos kPicosPerNano = 1000;
constexpr Picos kPicosPerMicro = 1000 * kPicosPerNano;
constexpr Picos kPicosPerMilli = 1000 * kPicosPerMicro;
constexpr Picos kPicosPerSecond = 1000 * kPicosPerMilli;

constexpr Picos micros(std::uint64_t n) {
    return n * kPicosPerMicro;
}
constexpr Picos millis(std::uint64_t n) {
    return n * kPicosPerMilli;
}
constexpr Picos seconds(std::uint64_t n) {
    return n * kPicosPerSecond;
}

// Period in picoseconds of a clock of `hz` (rounded to nearest).
constexpr Picos period_of(std::uint64_t hz) {
    return (kPicosPerSecond + hz / 2) / hz;
}

inline double to_seconds(Picos t) {
    return static_cast<double>(t) / 1e12;
}

}  // namespace sim
