// The seven-segment display behind the write-only latch SEGS.  The latch cannot be read back,
// so the digit shown is remembered in `state`.
#include "segs.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

// Latch pattern of each hexadecimal digit; a 0 bit lights a segment (bit 7 top, 6 upper
// right, 5 lower right, 4 decimal point, 3 bottom, 2 lower left, 1 middle, 0 upper left).
static constexpr uint8 hex2segs[16] = {
    0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,  // 0-7
    0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78,  // 8, 9, A, b, C, d, E, F
};

static_assert(sizeof(hex2segs) == 16);

static constexpr bool no_pattern_lights_the_point() {
    for (uint8 pattern : hex2segs)
        if ((pattern & 0x10) == 0) return false;
    return true;
}
static_assert(no_pattern_lights_the_point());

constexpr uint32 LATCH_CHIP_SELECT = 1u << 6;  // port B pin 6: chip select of the latch's bank

static uint8 state = SEGS_OFF;

void segs_init(void) {
    power_on(GPIO);
    PCONB |= LATCH_CHIP_SELECT;
    segs_off();
}

void segs_off(void) {
    state = SEGS_OFF;
    SEGS = state;
}

void segs_putchar(uint8 n) {
    state = n & 0x0F;
    SEGS = hex2segs[state];
}

uint8 segs_status(void) {
    return state;
}
