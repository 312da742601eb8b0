// LCD driver: controller set-up, pixels, lines, boxes, text and wallpaper.

#include "lcd.h"

#include "font8x16.h"
#include "power.h"
#include "s3c44b0x.h"

uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((section(".lcdbuffer"), aligned(4)));

namespace {

constinit uint8 state = OFF;

constexpr uint32 ROW_BYTES = LCD_WIDTH / 2;
constexpr uint32 ENVID = 0x1;

// Controller values: 4-bit single-scan panel, 16 grey levels, 320 pixels / 4 data lines.
constexpr uint32 PCOND_LCD_PINS = 0xaaaa;  // VD0-VD3, VCLK, VLINE, VM, VFRAME
constexpr uint32 PUPD_OFF = 0xff;
constexpr uint32 LCDCON2_VALUE = (79u << 10) | 239u;       // HOZVAL, LINEVAL; LINEBLANK 0
constexpr uint32 LCDSADDR1_GREY16 = 0x10000000;            // MODESEL 2
constexpr uint32 LCDSADDR2_BSWP = 0x20000000;              // lower address shown first
constexpr uint32 LCDSADDR3_VALUE = 0x50;                   // 80 half-words a row, no gap
constexpr uint32 LCDCON1_VALUE = (28u << 12) | (1u << 5);  // CLKVAL 28, DISMODE 4-bit single
constexpr uint32 HALFWORD_ADDRESS_BITS = 0x1fffff;         // address bits 21..1

static_assert(LCDCON2_VALUE == 0x13cef);
static_assert(LCDCON1_VALUE == 0x1c020);
static_assert(LCD_BUFFER_SIZE == 38400 && ROW_BYTES * LCD_HEIGHT == LCD_BUFFER_SIZE);

constexpr uint32 FRAME_BYTES = LCD_BUFFER_SIZE;

// The pixel write rule: in the pixel's byte, clear its nibble and OR in the colour.  Callers
// pass on-screen coordinates and colours 0-15.
#define LCD_PUTPIXEL(x, y, c)                                                                    \
    (lcd_buffer[(x) / 2 + (y)*ROW_BYTES] =                                                       \
         static_cast<uint8>((lcd_buffer[(x) / 2 + (y)*ROW_BYTES] & ~(0xF0 >> (4 * ((x) % 2)))) | \
                            ((c) << (4 * (1 - (x) % 2)))))

// Coordinates are 32-bit here so that x + column never wraps back onto the screen.
inline void put_pixel(uint32 x, uint32 y, uint8 c) {
    if (x < LCD_WIDTH && y < LCD_HEIGHT) LCD_PUTPIXEL(x, y, c & 0xF);
}

void hline(uint32 xleft, uint32 xright, uint32 y, uint8 color, uint32 width) {
    // Clipping the right end also keeps the loop finite for xright = 0xFFFF.
    uint32 last = xright < LCD_WIDTH ? xright : LCD_WIDTH - 1;
    while (width != 0) {
        width--;
        if (y >= LCD_HEIGHT) return;  // every further row is off the screen too
        for (uint32 x = xleft; x <= last; x++) put_pixel(x, y, color);
        y++;
    }
}

void vline(uint32 yup, uint32 ydown, uint32 x, uint8 color, uint32 width) {
    uint32 last = ydown < LCD_HEIGHT ? ydown : LCD_HEIGHT - 1;
    while (width != 0) {
        width--;
        if (x >= LCD_WIDTH) return;
        for (uint32 y = yup; y <= last; y++) put_pixel(x, y, color);
        x++;
    }
}

// One character cell, every font pixel a block of 2^shift x 2^shift: ink where the glyph's
// bit is set, WHITE elsewhere, so the whole cell is painted.
void put_glyph(uint32 x, uint32 y, uint8 color, char ch, uint32 shift) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return;  // the whole cell is off the screen
    const uint8* bitmap = &font[static_cast<uint8>(ch) * FONT_GLYPH_BYTES];
    for (uint32 line = 0; line < (16u << shift); line++) {
        uint8 bits = bitmap[line >> shift];
        for (uint32 row = 0; row < (8u << shift); row++)
            put_pixel(x + row, y + line, (bits & (0x80 >> (row >> shift))) ? color : WHITE);
    }
}

void put_string(uint32 x, uint32 y, uint8 color, const char* s, uint32 shift) {
    for (; *s != '\0' && x < LCD_WIDTH; s++) {
        put_glyph(x, y, color, *s, shift);
        x += 8u << shift;
    }
}

constexpr uint32 NORMAL = 0;  // 8x16 cells
constexpr uint32 DOUBLE = 1;  // 16x32 cells

// Decimal digits backwards into buf (12 chars); returns the first.  A negative value is never
// negated, so the most negative int32 converts too.
char* decimal(char* buf, int32 i) {
    char* p = buf + 11;
    *p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

// Lower-case hexadecimal digits backwards into buf (9 chars), no leading zeros.
char* hexadecimal(char* buf, uint32 i) {
    char* p = buf + 8;
    *p = '\0';
    do {
        uint32 c = i & 0xF;
        *--p = static_cast<char>(c <= 9 ? '0' + c : 'a' + (c - 10));
        i >>= 4;
    } while (i != 0);
    return p;
}

uint32 bmp_pixel_offset(const uint8* bmp) {
    return bmp[10] + bmp[11] * 256u + bmp[12] * 65536u + bmp[13] * 16777216u;
}

// Bottom-up rows to top-down screen rows, each byte complemented (image value v -> 15 - v).
void copy_wallpaper(const uint8* pixels) {
    uint16 yDst = LCD_HEIGHT - 1;
    for (uint16 ySrc = 0; ySrc < LCD_HEIGHT; ySrc++) {
        uint16 offsetSrc = static_cast<uint16>(ySrc * ROW_BYTES);
        uint16 offsetDst = static_cast<uint16>(yDst * ROW_BYTES);
        for (uint16 x = 0; x < ROW_BYTES; x++)
            lcd_buffer[offsetDst + x] = static_cast<uint8>(~pixels[offsetSrc + x]);
        yDst--;
    }
}

}  // namespace

void lcd_init(void) {
    power_on(LCD);
    PCOND = PCOND_LCD_PINS;
    PUPD = PUPD_OFF;
    DITHMODE = 0x12210;
    DP1_2 = 0xa5a5;
    DP4_7 = 0xba5da65;
    DP3_5 = 0xa5a5f;
    DP2_3 = 0xd6b;
    DP5_7 = 0xeb7b5ed;
    DP3_4 = 0x7dbe;
    DP4_5 = 0x7ebdf;
    DP6_7 = 0x7fdfbfe;
    REDLUT = 0;
    GREENLUT = 0;
    BLUELUT = 0;
    LCDCON2 = LCDCON2_VALUE;
    LCDCON3 = 0;
    uint32 start = reinterpret_cast<uint32>(lcd_buffer);
    LCDSADDR1 = LCDSADDR1_GREY16 | (start >> 1);
    LCDSADDR2 = LCDSADDR2_BSWP | (((start + FRAME_BYTES) >> 1) & HALFWORD_ADDRESS_BITS);
    LCDSADDR3 = LCDSADDR3_VALUE;
    LCDCON1 = LCDCON1_VALUE;
    lcd_off();
}

void lcd_on(void) {
    LCDCON1 = LCDCON1 | ENVID;
    state = ON;
}

void lcd_off(void) {
    LCDCON1 = LCDCON1 & ~ENVID;
    state = OFF;
}

uint8 lcd_status(void) {
    return state;
}

void lcd_clear(void) {
    // Through a volatile pointer: byte by byte, and no call to a memset the image lacks.
    volatile uint8* p = lcd_buffer;
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; i++) p[i] = WHITE;
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c) {
    put_pixel(x, y, c);
}

uint8 lcd_getpixel(uint16 x, uint16 y) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return WHITE;
    return (lcd_buffer[x / 2 + y * ROW_BYTES] >> (4 * (1 - x % 2))) & 0xF;
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
    hline(xleft, xright, y, color, width);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
    vline(yup, ydown, x, color, width);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color,
                  uint16 width) {
    // Signed, so that the right side moving left of 0 ends the rings instead of wrapping.
    int32 left = xleft, right = xright, up = yup, down = ydown;
    while (width != 0) {
        width--;
        if (left > right || up > down)
            return;  // the rings have met: everything inside is already border
        hline(left, right, up, color, 1);
        hline(left, right, down, color, 1);
        vline(up, down, left, color, 1);
        vline(up, down, right, color, 1);
        left++;
        right--;
        up++;
        down--;
    }
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) {
    put_glyph(x, y, color, ch, NORMAL);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s) {
    put_string(x, y, color, s, NORMAL);
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
    static char buf[12];
    put_string(x, y, color, decimal(buf, i), NORMAL);
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
    static char buf[9];
    put_string(x, y, color, hexadecimal(buf, i), NORMAL);
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) {
    put_glyph(x, y, color, ch, DOUBLE);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s) {
    put_string(x, y, color, s, DOUBLE);
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i) {
    static char buf[12];
    put_string(x, y, color, decimal(buf, i), DOUBLE);
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i) {
    static char buf[9];
    put_string(x, y, color, hexadecimal(buf, i), DOUBLE);
}

void lcd_putWallpaper(const uint8* bmp) {
    copy_wallpaper(bmp + bmp_pixel_offset(bmp));
}

boolean lcd_putWallpaper_bounded(const uint8* bmp, uint32 size) {
    constexpr uint32 OFFSET_FIELD_END = 14;
    if (size < OFFSET_FIELD_END) return FALSE;
    uint32 offset = bmp_pixel_offset(bmp);
    if (offset > size || size - offset < FRAME_BYTES) return FALSE;
    copy_wallpaper(bmp + offset);
    return TRUE;
}
