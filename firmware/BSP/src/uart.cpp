// UART0 as a polled console: 115200 baud, 8 data bits, no parity, 1 stop bit.  Line end is a
// single line feed both ways; nothing is echoed, nothing is buffered beyond the chip's FIFOs.
#include "uart.h"

#include "common_conf.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

static_assert(UART0_IO_METHOD == POOLING, "only the polled console is built");

static constexpr uint32 TX_FIFO_FULL = 1u << 9;  // UFSTAT0
static constexpr uint32 RX_FIFO_COUNT = 0xF;     // UFSTAT0 bits 3-0
static constexpr uint32 RX_FIFO_FULL = 1u << 8;  // UFSTAT0: the count wraps to 0 at 16
static constexpr uint32 UART0_PINS = 0x3C;       // PCONE fields of port E pins 1 and 2
static constexpr uint32 UART0_PINS_FUNCTION2 = 0x28;

void uart0_init(void) {
    power_on(UART0);
    PCONE = (PCONE & ~UART0_PINS) | UART0_PINS_FUNCTION2;  // pins 1, 2: TXD0, RXD0
    PUPE |= 0x6;                                           // their pull-ups off
    UFCON0 = UFCON_FIFO_EN;
    UMCON0 = 0;  // no flow control (no UMCON_AFC)
    ULCON0 = ULCON_WORD_8BITS | ULCON_STOP_1 | ULCON_PARITY_NONE | ULCON_NORMAL;
    UBRDIV0 = ((mclk / 16) / UART0_BAUD_RATE - 1) & 0xFFFF;
    UCON0 = UCON_RX_POLL | UCON_TX_POLL;  // every other option off
}

void uart0_putchar(char ch) {
    while (UFSTAT0 & TX_FIFO_FULL) {
    }
    UTXH0 = static_cast<uint8>(ch);
}

// A full receive FIFO (16 characters) shows a count of 0 with the full bit set; testing the
// count alone would wait forever once input has piled up.
char uart0_getchar(void) {
    while ((UFSTAT0 & (RX_FIFO_COUNT | RX_FIFO_FULL)) == 0) {
    }
    return static_cast<char>(URXH0 & 0xFF);
}

void uart0_puts(const char* s) {
    while (*s != '\0') uart0_putchar(*s++);
}

void uart0_putint(int32 i) {
    // Digits are produced backwards from the end of the buffer.  A negative number is
    // converted as it is (remainders <= 0), so -2147483648 needs no negation that overflows.
    char buf[12];
    char* p = buf + sizeof buf - 1;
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
    uart0_puts(p);
}

void uart0_puthex(uint32 i) {
    char buf[9];
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    do {
        const uint32 digit = i & 0xF;
        *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        i >>= 4;
    } while (i != 0);
    uart0_puts(p);
}

void uart0_getline(char* s, uint32 size) {
    uint32 stored = 0;
    for (;;) {
        const char ch = uart0_getchar();
        if (ch == '\n') break;
        if (stored + 1 < size)  // keep room for the NUL; the rest of the line is dropped
            s[stored++] = ch;
    }
    if (size > 0) s[stored] = '\0';
}

void uart0_gets(char* s) {
    uart0_getline(s, UART0_LINE_SIZE);
}

// Arithmetic of the number readers is unsigned 32-bit, so that overlong or unvalidated input
// wraps instead of overflowing a signed value.
static uint32 code_of(char ch) {
    return static_cast<uint8>(ch);
}

int32 uart0_getint(void) {
    char line[UART0_LINE_SIZE];
    uart0_getline(line, sizeof line);

    const char* p = line;
    const bool negative = (*p == '-');
    if (negative) ++p;
    uint32 value = 0;
    for (; *p != '\0'; ++p)
        value = value * 10 + (code_of(*p) - code_of('0'));  // characters are not validated
    return static_cast<int32>(negative ? 0u - value : value);
}

static uint32 hex_digit(char ch) {
    const uint32 code = code_of(ch);
    if (ch >= 'A' && ch <= 'F') return code - 55;
    if (ch >= 'a' && ch <= 'f') return code - 87;
    return code - code_of('0');  // not validated: any other character counts with code - 48
}

uint32 uart0_gethex(void) {
    char line[UART0_LINE_SIZE];
    uart0_getline(line, sizeof line);

    uint32 value = 0;
    for (const char* p = line; *p != '\0'; ++p) value = value * 16 + hex_digit(*p);
    return value;
}
