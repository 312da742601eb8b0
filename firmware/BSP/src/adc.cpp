// ADC: sleep and clock handling, and the averaged, polled sample.

#include "adc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

// ADCCON bits.
constexpr uint32 ADCCON_FLAG = 1u << 6;  // conversion finished (read only)
constexpr uint32 ADCCON_SLEEP = 1u << 5;
constexpr unsigned ADCCON_MUX_SHIFT = 2;  // bits 4..2: input select
constexpr uint32 ADCCON_START = 1u << 0;  // cleared by the converter when the conversion begins

constexpr uint32 ADC_PRESCALER = 0x13;
constexpr uint32 ADC_CLOCKS = (1u << ADC) | (1u << BDMA);
constexpr uint16 ADC_SETTLE_MS = 10;
constexpr uint8 SAMPLES_PER_READING = 5;
constexpr uint32 ADCDAT_MASK = 0x3ff;

static_assert(ADC_CLOCKS == 0x1080, "converter and bridge clocks");

constinit uint8 state = OFF;

}  // namespace

void adc_init(void) {
    // The converter's registers take writes only while its clock runs.
    CLKCON |= ADC_CLOCKS;
    ADCPSR = ADC_PRESCALER;
    adc_off();
}

void adc_on(void) {
    power_on(ADC);
    ADCCON &= ~ADCCON_SLEEP;
    sw_delay_ms(ADC_SETTLE_MS);
    state = ON;
}

void adc_off(void) {
    // Asleep first: with its clock stopped the converter would ignore the write.
    ADCCON |= ADCCON_SLEEP;
    power_off(ADC);
    state = OFF;
}

uint8 adc_status(void) {
    return state;
}

uint16 adc_getSample(uint8 ch) {
    // The whole register is written: input selected, awake, no start-by-read, no start.
    ADCCON = static_cast<uint32>(ch) << ADCCON_MUX_SHIFT;
    sw_delay_ms(ADC_SETTLE_MS);

    uint32 sample = 0;
    for (uint8 i = 0; i < SAMPLES_PER_READING; i++) {
        ADCCON |= ADCCON_START;
        // The flag still shows the previous conversion until this one has begun, so it is
        // looked at only once the start bit has cleared.
        while (ADCCON & ADCCON_START)
            ;
        while (!(ADCCON & ADCCON_FLAG))
            ;
        sample += ADCDAT & ADCDAT_MASK;
    }
    return static_cast<uint16>(sample / SAMPLES_PER_READING);
}

void adc_open(void (*isr)(void)) {
    pISR_ADC = isr;
    I_ISPC = BIT_ADC;
    INTMSK &= ~(BIT_GLOBAL | BIT_ADC);
}

void adc_close(void) {
    INTMSK |= BIT_ADC;
    pISR_ADC = isr_ADC_dummy;
}
