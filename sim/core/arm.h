// What the ARM architecture fixes: the processor modes (CPSR bits 4-0) and the CPSR's
// state and mask bits.
#pragma once

#include <cstdint>

namespace sim::arm {

constexpr std::uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                        kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumbBit = 1u << 5;
constexpr std::uint32_t kFiqMaskBit = 1u << 6;
constexpr std::uint32_t kIrqMaskBit = 1u << 7;

}  // namespace sim::arm
