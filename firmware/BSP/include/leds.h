// The board's two LEDs on port B pins 9 and 10 (lit while the pin is low).
#pragma once

#include "common_types.h"

inline constexpr uint8 LEFT_LED = 1;   // port B pin 9
inline constexpr uint8 RIGHT_LED = 2;  // port B pin 10

void leds_init(void);
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
// 1 (ON) if every LED of `led` is lit, else 0 (OFF).
uint8 led_status(uint8 led);
