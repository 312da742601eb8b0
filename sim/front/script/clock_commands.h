// Script expectations on what the clock application shows, says and keeps: triple-size text
// on the LCD, the codec's volume, the real-time clock's registers, how often the console has
// printed a trace, a stretch of silence.
#pragma once

#include "front/script/script.h"

namespace sim::front {

// expect-x3 X Y "TEXT" LEVEL   the 24x48 cells from (X, Y) show TEXT at triple size, ink
//                              LEVEL on white, drawn with the firmware's own font
// expect-volume LEVEL          the codec plays at volume LEVEL (0-63, 63 loudest): its
//                              volume register holds the attenuation 63 - LEVEL
// expect-rtc FIELD MIN [MAX]   the clock register FIELD (sec, min, hour, day, wday, month,
//                              year as 0-99) reads MIN, or MIN to MAX
// expect-uart-count "TEXT" N   the whole console text holds TEXT exactly N times (N 0: a
//                              trace that must not appear)
// expect-silence T             the board runs for T and nothing is played meanwhile: no
//                              utterance is playing at either end or ends in between
void register_clock_commands(CommandTable& table);

}  // namespace sim::front
