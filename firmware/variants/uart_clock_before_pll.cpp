// A deliberately wrong variant of the firmware, built only for the virtual board's tests:
// its console driver (BSP/src/uart.cpp, compiled with mclk renamed to the variable below)
// computes UBRDIV0 from the crystal's 8 MHz, the clock before the PLL, while the CPU runs at
// 64 MHz.  The UART then sends at about 1 Mbaud; a terminal at 115200 baud receives garbage,
// and the tests check that the console expectations see exactly that.  Never loaded on a board.
#include "common_types.h"
#include "s3cev40.h"

constinit uint32 uart_mclk_before_pll = CLKIN;
