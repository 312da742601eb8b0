// Spanish text-to-speech: text in ISO 8859-1 in, one pre-recorded syllable after another out
// through the audio interface.
#pragma once

#include "common_types.h"

// Size of each of the engine's two working texts (simplified and phonetic), NUL included.
// A text whose working forms would not fit is cut after its last space, comma or full stop
// that fits, so that the words spoken are whole.  When what fits holds no such break, it is
// kept whole and its last word is cut where the room ends: 1998 dashes (characters that
// say nothing) and "ce" say "k".
inline constexpr uint32 TXT_MAXLEN = 2000;

// The 182 syllable sounds, one byte each; a value is also the syllable's sound-bank slot.
// The members are listed in sintesisVoz.cpp: their one- and two-letter names (a, ba, ...)
// stay out of every file that only wants to speak.
enum syllableId_t : uint8;

// Speaks texto and returns once the last syllable has been handed to the audio interface
// (in polling mode: once its last samples are in the transmit FIFO).
void iis_textToSpeech(char* texto);
