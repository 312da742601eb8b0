// The seven-segment display: one hexadecimal digit on a write-only latch.
#pragma once

#include "common_types.h"

inline constexpr uint8 SEGS_OFF = 0xFF;

void segs_init(void);
void segs_off(void);
// Shows the low 4 bits of n as a hexadecimal digit.
void segs_putchar(uint8 n);
// The digit shown (0-15) or SEGS_OFF.
uint8 segs_status(void);
