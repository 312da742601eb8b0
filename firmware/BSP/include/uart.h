// UART0 console: 115200 baud, 8N1, polled, line feed only.
#pragma once

#include "common_types.h"

// Capacity, terminating NUL included, that uart0_gets(s) without a size assumes.
inline constexpr uint32 UART0_LINE_SIZE = 256;

void   uart0_init(void);
void   uart0_putchar(char ch);
char   uart0_getchar(void);
void   uart0_puts(const char* s);
void   uart0_putint(int32 i);
void   uart0_puthex(uint32 i);
// Receives a line (without its line feed) into s, NUL-terminated, storing at most size - 1
// characters; the rest of a longer line is read and dropped up to its line feed, so the next
// read starts on a fresh line.  size 0 stores nothing.
void   uart0_gets(char* s, uint32 size);
// The same for a buffer of UART0_LINE_SIZE (256) bytes: lines up to 255 characters whole.
void   uart0_gets(char* s);
int32  uart0_getint(void);
uint32 uart0_gethex(void);
