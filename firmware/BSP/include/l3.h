// L3 control bus of the codec, driven by software on port pins: L3MODE on PB4, L3CLOCK on PB5,
// L3DATA on PA9.  Port B also carries the two LEDs, whose levels every write here preserves.
#pragma once

#include "common_types.h"

inline constexpr uint8 L3_ADDR_MODE = 0;
inline constexpr uint8 L3_DATA_MODE = 1;

void L3_init(void);
// Sends one byte, least significant bit first, with L3MODE at `mode`.
void L3_putByte(uint8 byte, uint8 mode);
