// The resistive touch panel over the LCD: plates driven from port E pins 4-7 and read on
// ADC inputs 1 (X) and 0 (Y); in the idle drive pattern a touch pulls the pen-detect line,
// port G pin 2 (EINT2, falling edge), low.
//
// ts_init calibrates the panel interactively on the LCD (two corners, then a check on a
// centre cross, repeated until the check hits) and leaves the driver off.  The reading
// operations need the driver on (ts_on); they block, polling the pen-detect line, with the
// debounce delays TS_DOWN_DELAY after the touch is seen and TS_UP_DELAY after the release.
// Positions are screen pixels, x 0..319 to the right and y 0..239 downwards.
#pragma once

#include "common_types.h"

inline constexpr uint8 TS_OK = 1;
inline constexpr uint8 TS_TIMEOUT = 0xfe;
// Half length of the calibration cross's arms, and the error the check touch may have, px.
inline constexpr uint16 PX_ERROR = 5;

// Pins, LCD and ADC set up, the interactive calibration, driver off.
void ts_init(void);
void ts_on(void);
void ts_off(void);
uint8 ts_status(void);

// Waits for a touch (then TS_DOWN_DELAY), or for a touch and its release (then TS_UP_DELAY).
void ts_wait_down(void);
void ts_wait_up(void);
// Waits for a touch, measures it, and returns after the release.
void ts_getpos(uint16* x, uint16* y);
// The same, and how long the touch lasted in ms in *ms (timer 3: at most 6553 ms).
void ts_getpostime(uint16* x, uint16* y, uint16* ms);
// The same as ts_getpos within ms milliseconds (at most 6553), touch and release together:
// TS_OK, or TS_TIMEOUT (with *x and *y 0 when no touch came, the measured position when it
// was not released in time).
uint8 ts_timeout_getpos(uint16* x, uint16* y, uint16 ms);

// Installs isr for the pen-down interrupt and unmasks it; ts_close masks it and puts the
// default handler back.
void ts_open(void (*isr)(void));
void ts_close(void);
