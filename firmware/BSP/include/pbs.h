// The board's two push buttons, on port G pins 6 (left) and 7 (right), active low, with
// the falling-edge interrupts EINT6 and EINT7 behind source EINT4567.
//
// The driver keeps no state: every answer is the pins' level at that moment.  The waits poll
// the port without pause and debounce with fixed delays (PB_KEYDOWN_DELAY after a press is
// seen, PB_KEYUP_DELAY after a release).
#pragma once

#include "common_types.h"

// A scancode is the mask of the button's pin in PDATG.
inline constexpr uint8 PB_LEFT = 1u << 6;
inline constexpr uint8 PB_RIGHT = 1u << 7;
inline constexpr uint8 PB_FAILURE = 0xff;  // no button found pressed
inline constexpr uint8 PB_TIMEOUT = 0xfe;  // the time limit ran out
inline constexpr uint8 PB_DOWN = 1;
inline constexpr uint8 PB_UP = 0;

// Pins, pull-ups and falling-edge detection; initialises the timers too.
void pbs_init(void);

// The button held now (left wins when both are), or PB_FAILURE; no waiting.
uint8 pb_scan(void);
// PB_DOWN if every button of `scancode` is held now, else PB_UP.
uint8 pb_status(uint8 scancode);

// Waits for the press (then PB_KEYDOWN_DELAY), or for the press and the release (then
// PB_KEYUP_DELAY), of one button or of either.
void pb_wait_keydown(uint8 scancode);
void pb_wait_keyup(uint8 scancode);
void pb_wait_any_keydown(void);
void pb_wait_any_keyup(void);

// One whole press and release: the button pressed (PB_FAILURE for a press released within
// the down debounce delay).
uint8 pb_getchar(void);
// The same, and the press's length in ms in *ms (timer 3: at most 6553 ms).
uint8 pb_getchartime(uint16* ms);
// The same as pb_getchar within ms milliseconds (at most 6553), press and release together;
// PB_TIMEOUT otherwise.
uint8 pb_timeout_getchar(uint16 ms);

// Installs isr for the button interrupt and unmasks it; pbs_close masks it and puts the
// default handler back.  The handler clears both lines' bits in EXTINTPND, then BIT_PB.
void pbs_open(void (*isr)(void));
void pbs_close(void);
