// Touch panel: plate drive patterns, averaged readings, the conversion to pixels with the
// calibration measured at start-up, the blocking reads and the EINT2 interrupt.

#include "ts.h"

#include "adc.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

// Drive patterns of port E pins 7..4, written to the whole PDATE.
constexpr uint32 DRIVE_MEASURE_X = 0x60;
constexpr uint32 DRIVE_MEASURE_Y = 0x90;
constexpr uint32 DRIVE_IDLE = 0xb0;  // pen detection

constexpr uint32 PEN_DETECT = 1u << 2;  // PDATG: 0 while touched (in the idle pattern)

constexpr uint32 CLKCON_ADC_GPIO_BDMA = 0x1480;
constexpr uint32 PCONE_PINS_4_7 = 0xff00;
constexpr uint32 PCONE_PINS_4_7_OUTPUT = 0x5500;
constexpr uint32 PUPE_PINS_4_7 = 0xf0;  // 1 turns a pull-up off
constexpr uint32 PCONG_EINT2 = 0x30;
constexpr uint32 EXTINT_EINT2_FIELD = 0x700;
constexpr uint32 EXTINT_EINT2_FALLING = 0x200;

constexpr uint16 TICKS_PER_MS = 10;  // timer 3 counts 100 us ticks

// The calibration's marks and prompts.
constexpr uint16 CROSS_X = LCD_WIDTH / 2;
constexpr uint16 CROSS_Y = LCD_HEIGHT / 2;
constexpr uint16 PROMPT_X = 10;
constexpr uint16 TITLE_Y = 200;
constexpr uint16 PROMPT_Y = 216;
constexpr uint16 CORNER_MARK = 4;  // side of the corner squares

constexpr char TITLE[] = "Calibrando la pantalla tactil...";
constexpr char PROMPT_UPPER_LEFT[] = "Pulse la esquina superior izquierda:";
// Trailing blanks erase what the previous, longer prompt and its "OK" left on the line.
constexpr char PROMPT_LOWER_RIGHT[] = "Pulse la esquina inferior derecha:     ";
constexpr char PROMPT_CROSS[] = "Pulse sobre la cruz:                  ";
constexpr char OK[] = "OK";
constexpr uint16 OK_UPPER_LEFT_X = 304;
constexpr uint16 OK_LOWER_RIGHT_X = 288;
constexpr uint16 OK_CROSS_X = 178;

// Each "OK" sits a little after the end of its prompt's text.
static_assert(OK_UPPER_LEFT_X > PROMPT_X + 8 * 36 && OK_LOWER_RIGHT_X > PROMPT_X + 8 * 34 &&
              OK_CROSS_X > PROMPT_X + 8 * 20);
// Each prompt blanks the previous step's line, its "OK" included (the last cell of the
// lower-right prompt runs off the screen and is clipped).
static_assert(PROMPT_X + 8 * (sizeof PROMPT_LOWER_RIGHT - 1) >= OK_UPPER_LEFT_X + 8 * 2);
static_assert(PROMPT_X + 8 * (sizeof PROMPT_CROSS - 1) >= OK_LOWER_RIGHT_X + 8 * 2);

// Calibration: raw readings at the corners.  X grows to the right, Y upwards.
constinit uint16 Vxmin = 0;
constinit uint16 Vxmax = 0;
constinit uint16 Vymin = 0;
constinit uint16 Vymax = 0;

constinit uint8 state = OFF;

bool touched() {
    return (PDATG & PEN_DETECT) == 0;
}

void wait_for_touch() {
    while (!touched())
        ;
}

void wait_for_release() {
    while (touched())
        ;
}

void ts_scan(uint16* Vx, uint16* Vy) {
    PDATE = DRIVE_MEASURE_X;
    *Vx = adc_getSample(ADC_AIN1);
    PDATE = DRIVE_MEASURE_Y;
    *Vy = adc_getSample(ADC_AIN0);
    PDATE = DRIVE_IDLE;
}

// Raw readings to pixels, clamped to the screen.  The range tests come first, so a
// calibration whose maximum does not exceed its minimum maps everything to an edge and never
// divides by zero.
void ts_sample2coord(uint16 Vx, uint16 Vy, uint16* x, uint16* y) {
    if (Vx < Vxmin)
        *x = 0;
    else if (Vx >= Vxmax)
        *x = LCD_WIDTH - 1;
    else
        *x = static_cast<uint16>(static_cast<uint32>(Vx - Vxmin) * LCD_WIDTH / (Vxmax - Vxmin));

    if (Vy < Vymin)
        *y = LCD_HEIGHT - 1;
    else if (Vy >= Vymax)
        *y = 0;
    else
        *y = static_cast<uint16>(LCD_HEIGHT - 1 -
                                 static_cast<uint32>(Vy - Vymin) * LCD_HEIGHT / (Vymax - Vymin));
}

// One calibration touch: raw readings taken after the down delay, return after the release.
void touch_raw(uint16* Vx, uint16* Vy) {
    wait_for_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(Vx, Vy);
    wait_for_release();
    sw_delay_ms(TS_UP_DELAY);
}

void draw_corner_mark(uint16 xleft, uint16 ytop, uint8 color) {
    for (uint16 y = ytop; y < ytop + CORNER_MARK; y++)
        lcd_draw_hline(xleft, xleft + CORNER_MARK - 1, y, color, 1);
}

void draw_cross(uint8 color) {
    lcd_draw_hline(CROSS_X - PX_ERROR, CROSS_X + PX_ERROR, CROSS_Y, color, 1);
    lcd_draw_vline(CROSS_Y - PX_ERROR, CROSS_Y + PX_ERROR, CROSS_X, color, 1);
}

bool near_cross(uint16 x, uint16 y) {
    return x >= CROSS_X - PX_ERROR && x <= CROSS_X + PX_ERROR && y >= CROSS_Y - PX_ERROR &&
           y <= CROSS_Y + PX_ERROR;
}

// One attempt: both corners measured, then the check touch on the cross; true if it hit.
bool calibration_attempt() {
    lcd_clear();
    lcd_puts(PROMPT_X, TITLE_Y, BLACK, TITLE);

    lcd_puts(PROMPT_X, PROMPT_Y, BLACK, PROMPT_UPPER_LEFT);
    draw_corner_mark(0, 0, BLACK);
    touch_raw(&Vxmin, &Vymax);
    draw_corner_mark(0, 0, WHITE);
    lcd_puts(OK_UPPER_LEFT_X, PROMPT_Y, BLACK, OK);

    lcd_puts(PROMPT_X, PROMPT_Y, BLACK, PROMPT_LOWER_RIGHT);
    draw_corner_mark(LCD_WIDTH - CORNER_MARK, LCD_HEIGHT - CORNER_MARK, BLACK);
    touch_raw(&Vxmax, &Vymin);
    draw_corner_mark(LCD_WIDTH - CORNER_MARK, LCD_HEIGHT - CORNER_MARK, WHITE);
    lcd_puts(OK_LOWER_RIGHT_X, PROMPT_Y, BLACK, OK);

    lcd_puts(PROMPT_X, PROMPT_Y, BLACK, PROMPT_CROSS);
    draw_cross(BLACK);
    uint16 Vx, Vy, x, y;
    touch_raw(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, &x, &y);
    draw_cross(WHITE);
    lcd_puts(OK_CROSS_X, PROMPT_Y, BLACK, OK);

    return near_cross(x, y);
}

void ts_calibrate() {
    lcd_on();
    while (!calibration_attempt())
        ;
    lcd_clear();
    lcd_off();
}

}  // namespace

void ts_init(void) {
    CLKCON |= CLKCON_ADC_GPIO_BDMA;
    PCONE = (PCONE & ~PCONE_PINS_4_7) | PCONE_PINS_4_7_OUTPUT;
    PUPE |= PUPE_PINS_4_7;
    PCONG |= PCONG_EINT2;
    EXTINT = (EXTINT & ~EXTINT_EINT2_FIELD) | EXTINT_EINT2_FALLING;
    lcd_init();
    adc_init();
    PDATE = DRIVE_IDLE;
    ts_on();
    ts_calibrate();
    ts_off();
}

void ts_on(void) {
    adc_on();
    state = ON;
}

void ts_off(void) {
    adc_off();
    state = OFF;
}

uint8 ts_status(void) {
    return state;
}

void ts_wait_down(void) {
    wait_for_touch();
    sw_delay_ms(TS_DOWN_DELAY);
}

void ts_wait_up(void) {
    ts_wait_down();
    wait_for_release();
    sw_delay_ms(TS_UP_DELAY);
}

void ts_getpos(uint16* x, uint16* y) {
    uint16 Vx, Vy;
    wait_for_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_for_release();
    sw_delay_ms(TS_UP_DELAY);
}

void ts_getpostime(uint16* x, uint16* y, uint16* ms) {
    uint16 Vx, Vy;
    wait_for_touch();
    timer3_start();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_for_release();
    *ms = timer3_stop() / TICKS_PER_MS;
    sw_delay_ms(TS_UP_DELAY);
}

uint8 ts_timeout_getpos(uint16* x, uint16* y, uint16 ms) {
    *x = 0;
    *y = 0;
    timer3_start_timeout(static_cast<uint16>(ms * TICKS_PER_MS));
    while (!touched() && !timer3_timeout())
        ;
    if (timer3_timeout()) return TS_TIMEOUT;
    uint16 Vx, Vy;
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    while (touched() && !timer3_timeout())
        ;
    if (timer3_timeout()) return TS_TIMEOUT;
    sw_delay_ms(TS_UP_DELAY);
    return TS_OK;
}

void ts_open(void (*isr)(void)) {
    pISR_TS = isr;
    I_ISPC = BIT_TS;
    INTMSK &= ~(BIT_GLOBAL | BIT_TS);
}

void ts_close(void) {
    INTMSK |= BIT_TS;
    pISR_TS = isr_TS_dummy;
}
