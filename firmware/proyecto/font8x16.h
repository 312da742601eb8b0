// The 8x16 font shared by the LCD driver's text and the clock's triple-size digits.
//
// Glyph n (the character code taken as unsigned) is bytes n*16 .. n*16+15 of `font`, one byte
// per row from the top, bit 7 the leftmost pixel; a set bit is ink.  Every glyph keeps rows 0,
// 14 and 15 and column 7 blank (only '%' uses column 7), so cells placed side by side or one
// under the other never touch.
#pragma once

#include "common_types.h"

inline constexpr uint32 FONT_GLYPHS = 256;
inline constexpr uint32 FONT_GLYPH_BYTES = 16;

extern const uint8 font[];
