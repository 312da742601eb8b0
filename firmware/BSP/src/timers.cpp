// PWM timers: timer-3 delays, stopwatch and timeout, the calibrated software delay, and the
// timer-0 interrupt.
//
// A timer is loaded by writing its TCON field with only the manual-update bit (the count
// buffer goes into the counter), then with the start bit and no manual update.  Writing a
// timer's TCON field replaces all four of its bits and leaves the other timers alone.

#include "timers.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

namespace {

// TCON field bits of one timer (shifted by the timer's field position).
constexpr uint32 TCON_START = 0x1;
constexpr uint32 TCON_MANUAL_UPDATE = 0x2;
constexpr uint32 TCON_AUTO_RELOAD = 0x8;
constexpr uint32 TCON_FIELD = 0xF;

constexpr unsigned TCON_TIMER0 = 0;
constexpr unsigned TCON_TIMER3 = 16;

// Prescaler fields in TCFG0 and divider fields in TCFG1 of timers 0 and 3.
constexpr unsigned TCFG0_PRESCALER01 = 0;  // bits 7-0
constexpr unsigned TCFG0_PRESCALER23 = 8;  // bits 15-8
constexpr unsigned TCFG1_MUX0 = 0;         // bits 3-0
constexpr unsigned TCFG1_MUX3 = 12;        // bits 15-12

// Divider codes: code k divides by 2^(k+1).
constexpr uint32 DIV_2 = 0;
constexpr uint32 DIV_16 = 3;
constexpr uint32 DIV_32 = 4;

// Timer-0 clock choices by rate, the clock that the 64 MHz system clock gives.
struct TickRange {
    uint16 max_tps;    // highest rate of the range
    uint32 prescaler;  // TCFG0 bits 7-0 (divides by prescaler + 1)
    uint32 divider;    // TCFG1 bits 3-0
    uint32 clock_hz;   // resulting timer clock, the dividend of TCNTB0
};

constexpr TickRange TICK_RANGES[] = {
    {10, 0x31, DIV_32, 40000},
    {100, 0x04, DIV_32, 400000},
    {1000, 0x00, DIV_16, 4000000},
    {MAX_UINT16, 0x00, DIV_2, 32000000},
};
static_assert(64000000 / (0x31 + 1) / 32 == 40000 && 64000000 / (0x04 + 1) / 32 == 400000 &&
                  64000000 / 16 == 4000000 && 64000000 / 2 == 32000000,
              "tick clocks are the 64 MHz system clock divided down");
// The smallest rate of each range keeps TCNTB0 within 16 bits (40000 / 1, 400000 / 11, ...).
static_assert(40000 <= MAX_UINT16 && 400000 / 11 <= MAX_UINT16 && 4000000 / 101 <= MAX_UINT16 &&
                  32000000 / 1001 <= MAX_UINT16,
              "every tick count fits TCNTB0");

constexpr uint32 TIMER_MS_PRESCALER = 0xC7;  // 64 MHz / 200 / 32 = 10 kHz

// Software delay calibration: iterations per second and per millisecond.
constinit uint32 loop_s = 0;
constinit uint32 loop_ms = 0;

constexpr uint32 CALIBRATION_LOOPS = 1000000;

void set_field(volatile uint32& reg, unsigned shift, uint32 width_mask, uint32 value) {
    reg = (reg & ~(width_mask << shift)) | ((value & width_mask) << shift);
}

void tcon_field(unsigned shift, uint32 bits) {
    set_field(TCON, shift, TCON_FIELD, bits);
}

// The one delay loop of the module: the counter lives in memory (volatile), so each
// iteration reads, decrements, writes, reads and tests it.  Calibration and both software
// delays run this same code, so they cost the same per iteration.
__attribute__((noinline)) void sw_delay_loop(uint32 iterations) {
    volatile uint32 counter = iterations;
    while (counter != 0) counter = counter - 1;
}

// Loads timer 3 with `count` and starts it once (no auto reload).
void timer3_load_one_shot(uint16 count) {
    TCNTB3 = count;
    tcon_field(TCON_TIMER3, TCON_MANUAL_UPDATE);
    tcon_field(TCON_TIMER3, TCON_START);
}

// Timer 3 at 10 kHz (100 us ticks) counting down from `count`.  The wait for the loaded
// count is skipped for a zero count, which never reads as loaded and would hang it.
void timer3_start_10khz(uint16 count) {
    set_field(TCFG0, TCFG0_PRESCALER23, 0xFF, mclk / 320000 - 1);
    set_field(TCFG1, TCFG1_MUX3, 0xF, DIV_32);
    timer3_load_one_shot(count);
    if (count == 0) return;
    while (TCNTO3 == 0)
        ;
}

// n runs of timer 3 from `count` down to 0 at the clock already chosen in TCFG0/TCFG1.
void timer3_wait_runs(uint16 n, uint16 count) {
    for (uint16 i = 0; i < n; i++) {
        timer3_load_one_shot(count);
        while (TCNTO3 == 0)
            ;
        while (TCNTO3 != 0)
            ;
    }
}

void sw_delay_init() {
    timer3_start();
    sw_delay_loop(CALIBRATION_LOOPS);
    uint32 ticks = timer3_stop();
    // A zero reading is impossible with a running timer (the loop takes far longer than one
    // tick); it is kept from dividing by zero all the same.
    if (ticks == 0) ticks = 1;
    // 10^6 iterations took ticks x 10^-4 s.
    loop_s = static_cast<uint32>(10000000000ull / ticks);
    loop_ms = loop_s / 1000;
}

// Steps shared by both timer-0 openings: clocks, handler, interrupt source.
void timer0_open_source(void (*isr)(void)) {
    CLKCON |= (1u << BDMA) | (1u << TIMER);
    pISR_TIMER0 = isr;
    I_ISPC = BIT_TIMER0;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER0);
}

void timer0_stop() {
    TCNTB0 = 0;
    TCMPB0 = 0;
    tcon_field(TCON_TIMER0, TCON_MANUAL_UPDATE);
    tcon_field(TCON_TIMER0, 0);
}

const TickRange& tick_range(uint16 tps) {
    unsigned i = 0;
    while (tps > TICK_RANGES[i].max_tps) i++;
    return TICK_RANGES[i];
}

}  // namespace

void timers_init(void) {
    power_on(TIMER);

    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;

    TCON = 0x02222202;  // manual update of all six timers
    TCON = 0;           // all stopped

    sw_delay_init();
}

void timer3_delay_ms(uint16 n) {
    set_field(TCFG0, TCFG0_PRESCALER23, 0xFF, 0);           // prescaler 1
    set_field(TCFG1, TCFG1_MUX3, 0xF, DIV_2);               // mclk / 2
    timer3_wait_runs(n, static_cast<uint16>(mclk / 2000));  // 1 ms per run
}

void timer3_delay_s(uint16 n) {
    set_field(TCFG0, TCFG0_PRESCALER23, 0xFF, 0x3F);       // divide by 64
    set_field(TCFG1, TCFG1_MUX3, 0xF, DIV_32);             // then by 32: mclk / 2048
    timer3_wait_runs(n, static_cast<uint16>(mclk >> 11));  // 1 s per run
}

void sw_delay_ms(uint16 n) {
    sw_delay_loop(n * loop_ms);
}

void sw_delay_s(uint16 n) {
    sw_delay_loop(n * loop_s);
}

void timer3_start(void) {
    timer3_start_10khz(0xFFFF);
}

uint16 timer3_stop(void) {
    TCON &= ~(TCON_START << TCON_TIMER3);
    return static_cast<uint16>(0xFFFF - TCNTO3);
}

void timer3_start_timeout(uint16 n) {
    timer3_start_10khz(n);
}

uint16 timer3_timeout(void) {
    return TCNTO3 == 0 ? 1 : 0;
}

void timer0_open_tick(void (*isr)(void), uint16 tps) {
    timer0_open_source(isr);
    // No rate, no clock: the handler is installed but timer 0 stays stopped, so it neither
    // interrupts nor counts (a zero count with auto reload would interrupt on every tick).
    if (tps == 0) {
        timer0_stop();
        return;
    }
    const TickRange& range = tick_range(tps);
    set_field(TCFG0, TCFG0_PRESCALER01, 0xFF, range.prescaler);
    set_field(TCFG1, TCFG1_MUX0, 0xF, range.divider);
    TCNTB0 = range.clock_hz / tps;
    tcon_field(TCON_TIMER0, TCON_MANUAL_UPDATE | TCON_AUTO_RELOAD);
    tcon_field(TCON_TIMER0, TCON_START | TCON_AUTO_RELOAD);
}

void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode) {
    timer0_open_source(isr);
    set_field(TCFG0, TCFG0_PRESCALER01, 0xFF, TIMER_MS_PRESCALER);
    set_field(TCFG1, TCFG1_MUX0, 0xF, DIV_32);
    TCNTB0 = static_cast<uint16>(ms * 10);
    tcon_field(TCON_TIMER0, mode * TCON_AUTO_RELOAD + TCON_MANUAL_UPDATE);
    tcon_field(TCON_TIMER0, mode * TCON_AUTO_RELOAD + TCON_START);
}

void timer0_close(void) {
    timer0_stop();
    INTMSK |= BIT_TIMER0;
    pISR_TIMER0 = isr_TIMER0_dummy;
}
