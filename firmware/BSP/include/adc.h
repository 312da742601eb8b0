// The S3C44B0X's 10-bit analogue-to-digital converter, eight multiplexed inputs, polled.
//
// Its one client is the touch-screen driver, which reads the panel's plates on inputs 1 (X)
// and 0 (Y) between ts_on and ts_off.
#pragma once

#include "common_types.h"

inline constexpr uint8 ADC_AIN0 = 0;
inline constexpr uint8 ADC_AIN1 = 1;
inline constexpr uint8 ADC_AIN2 = 2;
inline constexpr uint8 ADC_AIN3 = 3;
inline constexpr uint8 ADC_AIN4 = 4;
inline constexpr uint8 ADC_AIN5 = 5;
inline constexpr uint8 ADC_AIN6 = 6;
inline constexpr uint8 ADC_AIN7 = 7;

// Clocks the converter long enough to set its prescaler, then leaves it asleep and unclocked
// (OFF).
void adc_init(void);
// Clock on, converter awake, 10 ms to settle; ON.
void adc_on(void);
// Converter asleep, then its clock off; OFF.
void adc_off(void);
uint8 adc_status(void);

// Mean of five conversions of input ch (ADC_AIN0..ADC_AIN7), 0..1023, after a 10 ms settling
// delay for the input change.  The converter must be on; this is not checked.
uint16 adc_getSample(uint8 ch);

// Installs isr for the end-of-conversion interrupt and unmasks it; adc_close masks it and
// puts the default handler back.
void adc_open(void (*isr)(void));
void adc_close(void);
