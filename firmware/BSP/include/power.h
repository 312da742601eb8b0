// Peripheral clock gating.  A device number is the bit of its clock in CLKCON.
#pragma once

#include "common_types.h"

inline constexpr uint8 TIMER = 3;
inline constexpr uint8 ZDMA = 4;
inline constexpr uint8 SIO = 5;
inline constexpr uint8 LCD = 6;
inline constexpr uint8 BDMA = 7;  // also the bridge clock the other peripherals need
inline constexpr uint8 UART0 = 8;
inline constexpr uint8 UART1 = 9;
inline constexpr uint8 GPIO = 10;
inline constexpr uint8 RTC = 11;
inline constexpr uint8 ADC = 12;
inline constexpr uint8 IIC = 13;
inline constexpr uint8 IIS = 14;

// Switches the device's clock on, with the clocks it depends on.  0-2 and >14: no change.
void power_on(uint8 device);
// Switches the device's clock off, and the bridge clock once no peripheral needs it.
void power_off(uint8 device);
// Bit `device` of CLKCON: 1 on, 0 off (0 for numbers of 32 and above).
uint8 power_status(uint8 device);
