// UART0 console: 115200 baud, 8N1, polled, line feed only.
#pragma once

#include "common_types.h"

// Capacity, terminating NUL included, that uart0_gets assumes of its buffer.
inline constexpr uint32 UART0_LINE_SIZE = 256;

void uart0_init(void);
void uart0_putchar(char ch);
char uart0_getchar(void);
void uart0_puts(const char* s);
void uart0_putint(int32 i);
void uart0_puthex(uint32 i);
// Receives a line (without its line feed) into s, NUL-terminated, storing at most size - 1
// characters; the rest of a longer line is read and dropped up to its line feed, so the next
// read starts on a fresh line.  size 0 stores nothing.
void uart0_getline(char* s, uint32 size);
// uart0_getline into a buffer of UART0_LINE_SIZE (256) bytes, which s must point to: lines up
// to 255 characters arrive whole.  (A separate name rather than an overload, so that a
// debugger or the virtual board's `call` finds exactly one function by name.)
void uart0_gets(char* s);
int32 uart0_getint(void);
uint32 uart0_gethex(void);
