// Bitmaps of the clock's icon tiles: eight pictures of 16x16 pixels.
//
// Bitmap n is elements n*16 .. n*16+15 of `icons`, one row per element from the top, bit 15
// the leftmost pixel; a set bit is ink.  Bitmaps 0-6 belong to the modes in mode order, 7 is
// the voice figure speaking.
#pragma once

#include "common_types.h"

inline constexpr uint32 ICON_COUNT = 8;
inline constexpr uint32 ICON_ROWS = 16;

extern const uint16 icons[];
