#include "uda1341ts.h"

#include "l3.h"

// The codec's L3 address and register types: an address byte is (ADDRESS << 2) | type.
static constexpr uint8 ADDRESS = 0x05;
static constexpr uint8 DATA0 = 0x0;
static constexpr uint8 DATA1 = 0x1;
static constexpr uint8 STATUS = 0x2;
static_assert(DATA1 == 1, "data 1 exists but the driver never addresses it");

// Data 0 prefixes of an extended address and of extended data.
static constexpr uint8 EA = 0x18 << 3;
static constexpr uint8 ED = 0x7 << 5;
static_assert(EA == 0xC0 && ED == 0xE0, "extended register prefixes");

static uint8 volume = 0;  // last volume set, 0-63
static uint8 state = 0;   // bit 0 DAC, bit 1 ADC powered

static void send(uint8 type, uint8 data) {
    L3_putByte(static_cast<uint8>((ADDRESS << 2) | type), L3_ADDR_MODE);
    L3_putByte(data, L3_DATA_MODE);
}

void uda1341ts_init(void) {
    L3_init();
    L3_putByte((ADDRESS << 2) | STATUS, L3_ADDR_MODE);
    L3_putByte(0x60, L3_DATA_MODE);  // status 0: reset, 256 fs, IIS format
    L3_putByte(0x20, L3_DATA_MODE);  // the same, reset released
    L3_putByte((ADDRESS << 2) | DATA0, L3_ADDR_MODE);
    L3_putByte(EA | 2, L3_DATA_MODE);  // extended register 2 ...
    L3_putByte(ED | 1, L3_DATA_MODE);  // ... mixer mode: input channel 1
    uda1341ts_setvol(VOL_MAX);
    uda1341ts_on(UDA_DAC);
    uda1341ts_on(UDA_ADC);
}

void uda1341ts_mute(uint8 on) {
    send(DATA0, on ? 0x84 : 0x80);
}

void uda1341ts_on(uint8 converter) {
    state |= converter;
    send(STATUS, 0xA0 | state);
}

void uda1341ts_off(uint8 converter) {
    state &= static_cast<uint8>(~converter);
    send(STATUS, 0xA0 | state);
}

uint8 uda1341ts_status(uint8 converter) {
    const uint8 bits = state & converter;
    return converter == UDA_ADC ? static_cast<uint8>(bits >> 1) : bits;
}

void uda1341ts_setvol(uint8 vol) {
    volume = vol & 0x3F;
    send(DATA0, static_cast<uint8>(0x3F - volume));
}

uint8 uda1341ts_getvol(void) {
    return volume;
}
