#include "l3.h"

#include "leds.h"
#include "s3c44b0x.h"

// A short pause between clock edges.  The counter is volatile so that the optimiser keeps it.
static inline void SHORT_DELAY(void) {
    volatile int8 i = 0;
    while (i < 4) i = static_cast<int8>(i + 1);
}

// Current levels of the LED pins (1 = high = dark), placed at their PDATB bits, so that every
// PDATB write here leaves the LEDs as they were.
static uint32 led_bits(void) {
    const uint32 ld = led_status(RIGHT_LED) ? 0 : 1;
    const uint32 li = led_status(LEFT_LED) ? 0 : 1;
    return (ld << 10) | (li << 9);
}

void L3_init(void) {
    const uint32 leds = led_bits();
    CLKCON |= CLKCON_GPIO | CLKCON_BDMA;
    PCONA &= ~0x200u;
    PCONB &= ~0x30u;
    PDATB = leds | 0x30;
}

void L3_putByte(uint8 byte, uint8 mode) {
    const uint32 leds = led_bits();
    const uint32 mode_bit = static_cast<uint32>(mode) << 4;

    PDATB = leds | 0x20 | mode_bit;
    SHORT_DELAY();
    for (uint32 i = 0; i < 8; i++) {
        PDATB = leds | mode_bit;
        // Bit i lands on PA9, the port's last pin; the higher bits fall beyond the port.
        PDATA = (static_cast<uint32>(byte) >> i) << 9;
        SHORT_DELAY();
        PDATB = leds | 0x20 | mode_bit;
        SHORT_DELAY();
    }
    PDATB = leds | 0x30;
}
