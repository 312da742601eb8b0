// IIS audio interface of the S3C44B0X feeding the codec: 16-bit two-channel frames at
// 31 250 frames/s (64 MHz / 8 codec clock = 256 fs), moved by the processor (polling) or by
// bridge DMA channel 0.
#pragma once

#include "common_types.h"

inline constexpr uint8 IIS_DMA = 1;
inline constexpr uint8 IIS_POLLING = 2;

// Largest WAV file the player looks into: one slot of the sound bank.  The search for the
// "data" tag and the samples played stay inside this many bytes from the file's start.
inline constexpr uint32 IIS_WAV_MAXSIZE = 0x8000;

void iis_init(uint8 mode);
void iis_putSample(int16 ch0, int16 ch1);
void iis_getSample(int16* ch0, int16* ch1);
// `length` is in bytes of interleaved samples; only whole frames (multiples of 4 bytes) are
// moved.  `loop` (DMA mode only) repeats the buffer until iis_pause.
void iis_play(int16* buffer, uint32 length, uint8 loop);
void iis_rec(int16* buffer, uint32 length);
void iis_pause(void);
void iis_continue(void);
uint8 iis_status(void);
// Plays the WAV file at fileAddr (one shot).  A file with no "data" tag in its first
// IIS_WAV_MAXSIZE bytes plays nothing; a data size running past that bound is cut to it.
void iis_playwawFile(uint8* fileAddr);
