// Script expectations on what the clock application shows and keeps: triple-size text on
// the LCD, the codec's volume, the real-time clock's registers.
#pragma once

#include "front/script.h"

namespace sim::front {

// expect-x3 X Y "TEXT" LEVEL   the 24x48 cells from (X, Y) show TEXT at triple size, ink
//                              LEVEL on white, drawn with the firmware's own font
// expect-volume LEVEL          the codec plays at volume LEVEL (0-63, 63 loudest): its
//                              volume register holds the attenuation 63 - LEVEL
// expect-rtc FIELD MIN [MAX]   the clock register FIELD (sec, min, hour, day, wday, month,
//                              year as 0-99) reads MIN, or MIN to MAX
void register_clock_commands(CommandTable& table);

}  // namespace sim::front
