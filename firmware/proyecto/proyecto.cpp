// Placeholder application: brings the board up, opens the console and idles.  The clock
// application replaces this file.
#include "common_types.h"
#include "system.h"
#include "uart.h"

// Application state read by the display code.
uint8 modo = 0;
volatile boolean alarmaActiva = FALSE;

// The monitor enters the image at its first byte: clock.ld puts .text.main there.
__attribute__((section(".text.main"))) int main(void) {
    sys_init();
    uart0_init();
    for (;;)
        NOP;
}
