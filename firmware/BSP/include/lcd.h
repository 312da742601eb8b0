// LCD driver: the 320x240, 16-grey panel, its frame buffer and the drawing on it.
//
// The controller refreshes the panel from `lcd_buffer` by its own DMA, so anything drawn is
// shown at the next refresh; there is no flush.  Pixel (x, y) is the nibble of byte
// x/2 + y*160: the high nibble for even x, the low one for odd x.  Level 0 is white, 15 black.
//
// Clipping: every operation ignores the pixels that fall off the screen (x > 319 or y > 239,
// counted without wrap-around: a line or a string running past an edge stops there), and
// drawing colours are taken modulo 16.  lcd_getpixel off the screen reads WHITE.  So no
// operation ever writes outside lcd_buffer, whatever its arguments.
#pragma once

#include "common_types.h"

inline constexpr uint16 LCD_WIDTH = 320;
inline constexpr uint16 LCD_HEIGHT = 240;
inline constexpr uint32 LCD_BUFFER_SIZE = LCD_WIDTH * LCD_HEIGHT / 2;

inline constexpr uint8 BLACK = 0xf;
inline constexpr uint8 WHITE = 0x0;
inline constexpr uint8 LIGHTGRAY = 0x5;
inline constexpr uint8 DARKGRAY = 0xa;

// The frame buffer: word aligned, inside one 4 MB block (the controller keeps address bits
// 27..22 fixed for a whole frame), all white at load.
extern uint8 lcd_buffer[LCD_BUFFER_SIZE];

// Powers and programs the controller with its output disabled; the buffer is not touched.
void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
// ON while the video output is enabled, OFF otherwise.
uint8 lcd_status(void);

// Every pixel WHITE.
void lcd_clear(void);
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);
// Row y from xleft to xright inclusive, repeated on `width` rows going down.
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
// Column x from yup to ydown inclusive, repeated on `width` columns going right.
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
// Rectangle outline `width` pixels thick, growing inwards from the given rectangle.  When the
// rings meet in the middle the box is filled and drawing stops: nothing is drawn outside the
// given rectangle.
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

// Text in the 8x16 font: each character paints its whole cell, ink `color` on WHITE.  No
// character is interpreted (a line feed draws its blank cell) and nothing wraps.
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
// The same at double size: 16x32 cells, every font pixel a 2x2 block.
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

// Whole screen from an uncompressed, bottom-up 320x240 BMP at 4 bits per pixel lying complete
// in memory.  Only the pixel-data offset (bytes 10-13) is read from the header; each image
// value v shows as level 15 - v.
void lcd_putWallpaper(const uint8* bmp);
// The same for an image of `size` bytes: the screen is left as it was, and FALSE returned,
// when the image is too short to hold its header field and 38400 bytes of pixels at its
// offset, so nothing beyond the image is read.  TRUE when the screen was filled.
boolean lcd_putWallpaper_bounded(const uint8* bmp, uint32 size);
