// The two LEDs on port B pins 9 and 10; a LED is lit while its pin is low.  Their state lives
// only in PDATB, which the L3 bus driver and the fatal-error blink also write.
#include "leds.h"

#include "power.h"
#include "s3c44b0x.h"

static constexpr uint32 pin_mask(uint8 led) {
    return static_cast<uint32>(led) << 9;
}

static_assert(pin_mask(LEFT_LED) == (1u << 9) && pin_mask(RIGHT_LED) == (1u << 10));

void leds_init(void) {
    power_on(GPIO);
    PCONB &= ~(pin_mask(LEFT_LED) | pin_mask(RIGHT_LED));  // both pins plain outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

void led_on(uint8 led) {
    PDATB &= ~pin_mask(led);
}

void led_off(uint8 led) {
    PDATB |= pin_mask(led);
}

void led_toggle(uint8 led) {
    PDATB ^= pin_mask(led);
}

uint8 led_status(uint8 led) {
    return (PDATB & pin_mask(led)) == 0 ? ON : OFF;
}
