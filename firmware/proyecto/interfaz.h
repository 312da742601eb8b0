// The clock's drawing layer: the screen layout, the icon tiles and the triple-size text.
//
// The screen has black bands along its edges, a central box where the modes show their values
// in 24x48 cells, and seven 36x48 tiles, one per mode.  A tile holds its 16x16 icon doubled to
// 32x32 at (x+2, y+2), its four-letter caption at (x+2, y+32) and a 2-pixel frame along its
// edge: black when its mode is selected, white (invisible) otherwise.
#pragma once

#include "common_types.h"

// Tile and bitmap numbers, in mode order; bitmap 7 is the voice figure while speaking.
inline constexpr uint8 VOLUMEN_ICO = 0;
inline constexpr uint8 TEMPORIZADOR_ICO = 1;
inline constexpr uint8 CRONOMETRO_ICO = 2;
inline constexpr uint8 HORA_ICO = 3;
inline constexpr uint8 FECHA_ICO = 4;
inline constexpr uint8 ALARMA_ICO = 5;
inline constexpr uint8 VOZ_ICO = 6;
inline constexpr uint8 HABLANDO_ICO = 7;
inline constexpr uint8 NUM_ICONOS = 7;  // tiles on the screen

// The light greys of the layout: the disarmed bell, dimmed icons and fields not being edited
// (2); a stopped count (3).
inline constexpr uint8 GRIS_APAGADO = 2;
inline constexpr uint8 GRIS_DETENIDO = 3;

inline constexpr uint16 ICONO_ANCHO = 36;  // tile width, frame included
inline constexpr uint16 ICONO_ALTO = 48;   // tile height

// Application state (defined by the main program): the selected mode and the alarm.
extern uint8 modo;
extern volatile boolean alarmaActiva;

// Caption i (four characters and a NUL) starts at descripciones + 5*i.
extern const char descripciones[];
// Top-left corner of tile i: x at element 2*i, y at 2*i + 1.
extern const uint16 posiciones[];

// Clears the screen and draws the bands, the central box and every tile, the tile of `modo`
// selected (no tile when modo is above 6).
void dibujarInterfaz(void);
// A tile in normal form with frame colour `color` (BLACK selected, WHITE not).
void dibujaIcono(uint16 x, uint16 y, uint8 color, uint8 icon, const char* desc);
// A tile in dimmed form: grey icon (the bell black while the alarm is armed), no frame.
void apagaIcono(uint16 x, uint16 y, uint8 icon, const char* desc);
// Bitmap `ch` (0-7) doubled to a 32x32 square at (x, y), background painted WHITE.  Other
// numbers draw nothing.
void puticon(uint16 x, uint16 y, uint8 color, char ch);
// Text at triple size: 24x48 cells, every font pixel a 3x3 block, each cell fully painted.
void dibujar_x3(uint16 x, uint16 y, uint8 color, const char* s);
// The number in decimal at triple size, with a leading 0 below 10.
void dibujar_x3_Numeros(uint16 x, uint16 y, uint8 color, uint8 i);
