// Build-time configuration of the drivers.  Only the polled console is built; the other
// methods are named so that the configuration reads as a choice.
#pragma once

#include "common_types.h"

// Input/output methods of a driver.
inline constexpr uint8 POOLING = 1;
inline constexpr uint8 INTERRUPT = 2;
inline constexpr uint8 DMA = 3;

// Interrupt request shapes (used by the interrupt method only).
inline constexpr uint8 LEVEL = 1;
inline constexpr uint8 PULSE = 2;

inline constexpr uint32 UART0_BAUD_RATE = 115200;
inline constexpr uint8 UART0_IO_METHOD = POOLING;
inline constexpr uint8 UART0_INT_MODE = LEVEL;  // no effect while polling
inline constexpr uint32 UART0_FIFO_SIZE = 256;  // no effect while polling
