// The clock's drawing layer: layout, tiles, doubled icons and triple-size text.
//
// Drawing goes pixel by pixel through the LCD driver, which clips at the screen edges.  The
// routines here only make sure that a corner far off the screen cannot wrap round onto it.

#include "interfaz.h"

#include "font8x16.h"
#include "iconos.h"
#include "lcd.h"

const char descripciones[] = "VOL \0TEMP\0CRON\0HORA\0FECH\0ALRM\0VOZ ";
static_assert(sizeof(descripciones) == 5 * NUM_ICONOS, "seven captions of 4 characters + NUL");

const uint16 posiciones[2 * NUM_ICONOS] = {
    179, 4,    // VOL  top edge, right of centre
    7,   60,   // TEMP left column, upper
    7,   119,  // CRON left column, lower
    276, 60,   // HORA right column, upper
    276, 119,  // FECH right column, lower
    101, 4,    // ALRM top edge, left of centre
    139, 178,  // VOZ  bottom edge, centre
};

namespace {

constexpr uint32 X3_CELL_WIDTH = 24;
constexpr uint32 X3_CELL_HEIGHT = 48;

bool off_screen(uint32 x, uint32 y) {
    return x >= LCD_WIDTH || y >= LCD_HEIGHT;
}

// The bell shows whether the alarm is armed: black when armed, light grey when not.
uint8 bell_ink() {
    return alarmaActiva ? BLACK : GRIS_APAGADO;
}

void draw_tile(uint16 x, uint16 y, uint8 frame, uint8 ink, uint8 icon, const char* desc) {
    if (off_screen(x, y)) return;  // the whole tile lies off the screen
    // Later drawing covers earlier: the icon's last rows and the frame overlap the caption.
    lcd_puts(x + 2, y + 32, BLACK, desc);
    puticon(x + 2, y + 2, ink, static_cast<char>(icon));
    lcd_draw_box(x, y, x + ICONO_ANCHO - 1, y + ICONO_ALTO - 1, frame, 2);
}

// One 24x48 cell: every font pixel a 3x3 block, ink or WHITE, so the whole cell is painted.
void draw_x3_cell(uint32 left, uint32 top, uint8 color, uint8 code) {
    const uint8* glyph = &font[code * FONT_GLYPH_BYTES];
    for (uint32 line = 0; line < X3_CELL_HEIGHT; line++) {
        uint8 bits = glyph[line / 3];
        for (uint32 column = 0; column < X3_CELL_WIDTH; column++)
            lcd_putpixel(left + column, top + line,
                         (bits & (0x80 >> (column / 3))) ? color : WHITE);
    }
}

}  // namespace

void puticon(uint16 x, uint16 y, uint8 color, char ch) {
    uint32 n = static_cast<uint8>(ch);
    if (n >= ICON_COUNT || off_screen(x, y)) return;
    const uint16* bitmap = &icons[n * ICON_ROWS];
    for (uint32 line = 0; line < 32; line++) {
        for (uint32 column = 0; column < 32; column++) {
            bool ink = bitmap[line / 2] & (0x8000 >> (column / 2));
            lcd_putpixel(x + column, y + line, ink ? color : WHITE);
        }
    }
}

void dibujaIcono(uint16 x, uint16 y, uint8 color, uint8 icon, const char* desc) {
    draw_tile(x, y, color, icon == ALARMA_ICO ? bell_ink() : BLACK, icon, desc);
}

void apagaIcono(uint16 x, uint16 y, uint8 icon, const char* desc) {
    draw_tile(x, y, WHITE, icon == ALARMA_ICO ? bell_ink() : GRIS_APAGADO, icon, desc);
}

void dibujar_x3(uint16 x, uint16 y, uint8 color, const char* s) {
    // Cells right of the edge or below the bottom are not visible: the loop stops there.
    for (uint32 left = x; *s != '\0' && left < LCD_WIDTH && y < LCD_HEIGHT; s++) {
        draw_x3_cell(left, y, color, static_cast<uint8>(*s));
        left += X3_CELL_WIDTH;
    }
}

void dibujar_x3_Numeros(uint16 x, uint16 y, uint8 color, uint8 i) {
    static char buf[12];
    char* p = buf + 11;
    *p = '\0';
    uint32 value = i;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (i <= 9) *--p = '0';
    dibujar_x3(x, y, color, p);
}

void dibujarInterfaz(void) {
    lcd_clear();
    lcd_draw_hline(0, LCD_WIDTH - 1, 0, BLACK, 4);     // top band, rows 0-3
    lcd_draw_hline(0, LCD_WIDTH - 1, 226, BLACK, 13);  // bottom band, rows 226-238
    lcd_draw_vline(0, LCD_HEIGHT - 1, 0, BLACK, 7);    // left band, columns 0-6
    lcd_draw_vline(0, LCD_HEIGHT - 1, 312, BLACK, 8);  // right band, columns 312-319
    lcd_draw_box(43, 52, 275, 177, BLACK, 2);          // central box
    for (uint8 i = 0; i < NUM_ICONOS; i++)
        dibujaIcono(posiciones[2 * i], posiciones[2 * i + 1], i == modo ? BLACK : WHITE, i,
                    descripciones + 5 * i);
}
