// UDA1341TS audio codec, set up over the L3 bus.  The driver mirrors the volume and the power
// of the converters, since L3 cannot be read back.
#pragma once

#include "common_types.h"

inline constexpr uint8 UDA_DAC = 1;
inline constexpr uint8 UDA_ADC = 2;

inline constexpr uint8 VOL_MAX = 0x3F;
inline constexpr uint8 VOL_MED = 0x20;
inline constexpr uint8 VOL_MIN = 0x0;

inline constexpr uint8 MUTE_ON = 1;
inline constexpr uint8 MUTE_OFF = 0;

void uda1341ts_init(void);
void uda1341ts_mute(uint8 on);
void uda1341ts_on(uint8 converter);
void uda1341ts_off(uint8 converter);
uint8 uda1341ts_status(uint8 converter);
// 0 (VOL_MIN, silent) to 63 (VOL_MAX); higher values keep their low six bits.
void uda1341ts_setvol(uint8 vol);
uint8 uda1341ts_getvol(void);
