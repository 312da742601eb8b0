// Push buttons: levels read straight from PDATG, debounced waits, timing and time limits on
// timer 3, and the EINT4567 interrupt.

#include "pbs.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 BOTH_PINS = PB_LEFT | PB_RIGHT;  // 0xc0
constexpr uint32 PCONG_EINT6_EINT7 = 0xf000;      // function 3 on pins 6 and 7
constexpr uint32 EXTINT_EINT6_EINT7_FIELDS = 0xff000000;
constexpr uint32 EXTINT_EINT6_EINT7_FALLING = 0x22000000;
constexpr uint16 TICKS_PER_MS = 10;  // timer 3 counts 100 us ticks

static_assert(BOTH_PINS == 0xc0);

// A pressed button reads 0, so only both bits high, 0xc0, means that neither is down.
bool none_held() {
    return (PDATG & BOTH_PINS) == BOTH_PINS;
}

void wait_while_none_held() {
    while (none_held())
        ;
}

void wait_while_any_held() {
    while (!none_held())
        ;
}

}  // namespace

void pbs_init(void) {
    power_on(GPIO);
    PCONG |= PCONG_EINT6_EINT7;
    PUPG &= ~BOTH_PINS;  // 0 turns a pull-up on
    // The other lines' trigger fields keep their settings.
    EXTINT = (EXTINT & ~EXTINT_EINT6_EINT7_FIELDS) | EXTINT_EINT6_EINT7_FALLING;
    // Calibrates sw_delay_ms, whose debounce waits would otherwise last zero iterations; it also
    // stops all six timers.
    timers_init();
}

// Left wins when both are down.
uint8 pb_scan(void) {
    if (!(PDATG & PB_LEFT)) return PB_LEFT;
    if (!(PDATG & PB_RIGHT)) return PB_RIGHT;
    return PB_FAILURE;
}

uint8 pb_status(uint8 scancode) {
    return (PDATG & scancode) == 0 ? PB_DOWN : PB_UP;
}

void pb_wait_keydown(uint8 scancode) {
    while (PDATG & scancode)
        ;
    sw_delay_ms(PB_KEYDOWN_DELAY);
}

// Waits for a press first, so a call made with the button already up blocks until it is pressed
// and released.
void pb_wait_keyup(uint8 scancode) {
    pb_wait_keydown(scancode);
    while (!(PDATG & scancode))
        ;
    sw_delay_ms(PB_KEYUP_DELAY);
}

void pb_wait_any_keydown(void) {
    wait_while_none_held();
    sw_delay_ms(PB_KEYDOWN_DELAY);
}

void pb_wait_any_keyup(void) {
    pb_wait_any_keydown();
    wait_while_any_held();
    sw_delay_ms(PB_KEYUP_DELAY);
}

uint8 pb_getchar(void) {
    wait_while_none_held();
    sw_delay_ms(PB_KEYDOWN_DELAY);
    // Read after the debounce delay, so a press shorter than that yields PB_FAILURE.
    const uint8 scancode = pb_scan();
    wait_while_any_held();
    sw_delay_ms(PB_KEYUP_DELAY);
    return scancode;
}

uint8 pb_getchartime(uint16* ms) {
    wait_while_none_held();
    // Started before the debounce delay so that the delay counts as held time; 2500 ticks give 250
    // ms.
    timer3_start();
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const uint8 scancode = pb_scan();
    wait_while_any_held();
    *ms = timer3_stop() / TICKS_PER_MS;
    sw_delay_ms(PB_KEYUP_DELAY);
    return scancode;
}

uint8 pb_timeout_getchar(uint16 ms) {
    // One limit spans press, debounce and release; ms up to 6553 fits the 16-bit count.
    timer3_start_timeout(static_cast<uint16>(ms * TICKS_PER_MS));
    while (none_held() && !timer3_timeout())
        ;
    // Expiry wins over a press seen at the same moment.
    if (timer3_timeout()) return PB_TIMEOUT;
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const uint8 scancode = pb_scan();
    while (!none_held() && !timer3_timeout())
        ;
    if (timer3_timeout()) return PB_TIMEOUT;
    sw_delay_ms(PB_KEYUP_DELAY);
    return scancode;
}

void pbs_open(void (*isr)(void)) {
    pISR_PB = isr;
    // Stale requests are cleared, pin level first, before unmasking, so an old press does not
    // enter isr.
    EXTINTPND = BIT_RIGHTPB | BIT_LEFTPB;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
}

void pbs_close(void) {
    // Masked before the default handler returns, since that one ends in fatalerror.
    INTMSK |= BIT_PB;
    pISR_PB = isr_PB_dummy;
}
