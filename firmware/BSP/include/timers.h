// PWM timers of the S3C44B0X: blocking delays, the 100 us stopwatch and timeout on timer 3,
// and the periodic or one-shot interrupt of timer 0.
//
// Timer 3 serves one use at a time (a delay, the stopwatch or a timeout): starting any of
// them reprograms it and ends the previous one.  Every timer-3 service and both delay kinds
// derive their counts from mclk.
#pragma once

#include "common_types.h"

// Modes of timer0_open_ms.
inline constexpr uint8 TIMER_ONE_SHOT = 0;
inline constexpr uint8 TIMER_INTERVAL = 1;

// Powers the timers, clears every timer and calibrates the software delay loop against
// timer 3.  A repeated call recalibrates.
void timers_init(void);

// Busy waits on timer 3 (n = 0 returns at once).
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

// Busy waits that count the calibrated loop; timer 3 is left alone.  Before timers_init
// they return at once.
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

// Stopwatch in ticks of 100 us: timer3_stop returns the ticks since timer3_start, at most
// 65535 (the count stops at 0 after 6.5535 s).
void timer3_start(void);
uint16 timer3_stop(void);

// Countdown of n ticks of 100 us; timer3_timeout is 1 once it has run out, else 0.
// A countdown of 0 ticks has run out at once.
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

// Installs isr for timer 0 and interrupts tps times per second (tps = 0: the handler is
// installed but timer 0 stays stopped, so no interrupt comes).
void timer0_open_tick(void (*isr)(void), uint16 tps);
// Installs isr and interrupts after ms milliseconds, once (TIMER_ONE_SHOT) or every ms
// milliseconds (TIMER_INTERVAL); ms up to 6553.
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
// Stops timer 0, masks its interrupt and puts the default handler back.
void timer0_close(void);
