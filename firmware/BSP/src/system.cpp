// Start-up of the chip, the default handler of every vector slot, the start-up report, the
// heap and idle mode.  Also the three memory routines the compiler may call on its own.
#include "system.h"

#include "common_conf.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "uart.h"

// ---- Clocks -----------------------------------------------------------------------------------

uint32 mclk = CLKIN;
static uint32 clk_normal = CLKIN;
static uint32 clk_slow = CLKIN;

// PLLCON = MDIV << 12 | PDIV << 4 | SDIV; Fout = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV).
static constexpr uint32 PLL_MDIV = 0x38, PLL_PDIV = 2, PLL_SDIV = 1;
static constexpr uint32 PLLCON_64MHZ = (PLL_MDIV << 12) | (PLL_PDIV << 4) | PLL_SDIV;
static constexpr uint32 CLK_NORMAL_HZ = (PLL_MDIV + 8) * CLKIN / ((PLL_PDIV + 2) << PLL_SDIV);
static_assert(PLLCON_64MHZ == 0x38021 && CLK_NORMAL_HZ == 64000000);

// CLKSLOW = 8: slow clock Fin / (2 * 8), slow mode off.
static constexpr uint32 CLKSLOW_DIVIDER = 8;
static constexpr uint32 CLK_SLOW_HZ = CLKIN / (2 * CLKSLOW_DIVIDER);
static_assert(CLK_SLOW_HZ == 500000);

// ---- Link-time values: the symbols' addresses are the values -------------------------------

extern "C" {
extern const uint8 _image_start[], _code_start[], _code_end[], _code_size[];
extern const uint8 _data_start[], _data_end[], _data_size[], _image_end[], _total_size[];
}

static uint32 link_value(const uint8* symbol) {
    return reinterpret_cast<uint32>(symbol);
}

// ---- Fatal error ------------------------------------------------------------------------------

// One half of a blink: a 32-bit counter in memory counted from 0 while it is at most 99999.
static void blink_delay(void) {
    volatile uint32 count = 0;
    while (count <= 99999) count = count + 1;
}

// Reports the fault on the console, then blinks `code` on the display with both LEDs until
// reset.  Runs in the exception's mode with IRQs masked, so nothing interrupts it.
[[noreturn]] static void fatalerror(uint8 code, const char* msg, uint32 addr) {
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    uart0_puts("\n*** DIRECCION: 0x");
    uart0_puthex(addr);

    PCONB = 0x14F;  // LED pins back to outputs, whatever a driver left there
    for (;;) {
        segs_putchar(code);
        PDATB = 0;  // both LEDs on: every port-B output low
        blink_delay();
        SEGS = SEGS_OFF;  // dark, but the display module still remembers `code`
        PDATB = 0x600;    // both LEDs off (pins 9 and 10 high)
        blink_delay();
    }
}

// ---- Default handlers -------------------------------------------------------------------------
// Each is compiled as the handler of its exception kind.  As fatalerror never returns, the
// handler has no epilogue and LR still holds what the processor saved on entry, which
// __builtin_return_address(0) yields; each handler subtracts what its kind needs to name the
// instruction concerned (the board tests check every one of them).

#define ENTRY_LR() reinterpret_cast<uint32>(__builtin_return_address(0))

#define DEFAULT_HANDLER(kind, name, code, lr_offset)                                  \
    SYSTEM_HANDLER(kind) void isr_##name##_dummy(void) {                              \
        fatalerror(code, "ejecutando isr_" #name "_dummy", ENTRY_LR() - (lr_offset)); \
    }

DEFAULT_HANDLER("SWI", SWI, 0, 0)      // the instruction after the SWI
DEFAULT_HANDLER("UNDEF", UNDEF, 1, 0)  // the instruction after the undefined one
DEFAULT_HANDLER("IRQ", IRQ, 2, 4)
DEFAULT_HANDLER("FIQ", FIQ, 3, 4)
DEFAULT_HANDLER("ABORT", PABORT, 4, 4)  // the aborted instruction
DEFAULT_HANDLER("ABORT", DABORT, 5, 8)  // the instruction whose access aborted
DEFAULT_HANDLER("IRQ", ADC, 11, 4)      // sources: the instruction about to execute
DEFAULT_HANDLER("IRQ", RTC, 10, 4)
DEFAULT_HANDLER("IRQ", UTXD1, 12, 4)
DEFAULT_HANDLER("IRQ", UTXD0, 9, 4)
DEFAULT_HANDLER("IRQ", SIO, 15, 4)
DEFAULT_HANDLER("IRQ", IIC, 12, 4)
DEFAULT_HANDLER("IRQ", URXD1, 12, 4)
DEFAULT_HANDLER("IRQ", URXD0, 8, 4)
DEFAULT_HANDLER("IRQ", TIMER5, 14, 4)
DEFAULT_HANDLER("IRQ", TIMER4, 14, 4)
DEFAULT_HANDLER("IRQ", TIMER3, 14, 4)
DEFAULT_HANDLER("IRQ", TIMER2, 14, 4)
DEFAULT_HANDLER("IRQ", TIMER1, 14, 4)
DEFAULT_HANDLER("IRQ", TIMER0, 14, 4)
DEFAULT_HANDLER("IRQ", UERR01, 12, 4)
DEFAULT_HANDLER("IRQ", WDT, 14, 4)
DEFAULT_HANDLER("IRQ", BDMA1, 13, 4)
DEFAULT_HANDLER("IRQ", BDMA0, 13, 4)
DEFAULT_HANDLER("IRQ", ZDMA1, 13, 4)
DEFAULT_HANDLER("IRQ", ZDMA0, 13, 4)
DEFAULT_HANDLER("IRQ", TICK, 10, 4)
DEFAULT_HANDLER("IRQ", PB, 6, 4)
DEFAULT_HANDLER("IRQ", ETHERNET, 15, 4)
DEFAULT_HANDLER("IRQ", TS, 11, 4)
DEFAULT_HANDLER("IRQ", KEYPAD, 7, 4)
DEFAULT_HANDLER("IRQ", USB, 15, 4)

// The default handler of each of the 34 slots, in slot order; the reset slot and the reserved
// word are never written.
static constexpr isr_t default_handlers[ISR_SLOT_COUNT] = {
    nullptr,          isr_UNDEF_dummy,  isr_SWI_dummy,      isr_PABORT_dummy,
    isr_DABORT_dummy, nullptr,          isr_IRQ_dummy,      isr_FIQ_dummy,
    isr_ADC_dummy,    isr_RTC_dummy,    isr_UTXD1_dummy,    isr_UTXD0_dummy,
    isr_SIO_dummy,    isr_IIC_dummy,    isr_URXD1_dummy,    isr_URXD0_dummy,
    isr_TIMER5_dummy, isr_TIMER4_dummy, isr_TIMER3_dummy,   isr_TIMER2_dummy,
    isr_TIMER1_dummy, isr_TIMER0_dummy, isr_UERR01_dummy,   isr_WDT_dummy,
    isr_BDMA1_dummy,  isr_BDMA0_dummy,  isr_ZDMA1_dummy,    isr_ZDMA0_dummy,
    isr_TICK_dummy,   isr_PB_dummy,     isr_ETHERNET_dummy, isr_TS_dummy,
    isr_KEYPAD_dummy, isr_USB_dummy,
};
static_assert(default_handlers[8 + 0] == isr_ADC_dummy &&
              default_handlers[8 + 25] == isr_USB_dummy);

static void install_dummy_isr(void) {
    for (uint32 slot = 0; slot < ISR_SLOT_COUNT; ++slot)
        if (default_handlers[slot] != nullptr) ISR_SLOT(4 * slot) = default_handlers[slot];
}

// ---- Ports ------------------------------------------------------------------------------------

// Configuration, pull-up and external-interrupt values of one pass over the ports.
struct port_setting {
    uint32 pcona, pconb;
    uint32 pconc, pupc, pcond, pupd, pcone, pupe, pconf, pupf, pcong, pupg;
    uint32 spucr, extint;
};

// A safe intermediate state: ports C, D, E, G outputs, pull-ups off, every line falling edge.
static constexpr port_setting preliminary_ports = {
    0xFE,       0x14F,  0x55555555, 0xFFFFFFFF, 0x5555,     0xFFFFFFFF, 0x15555,
    0xFFFFFFFF, 0x2555, 0xFFFFFFFF, 0x5555,     0xFFFFFFFF, 0x7,        0x22222222,
};

// The board's wiring: port B chip selects and LED/L3 outputs, port D the LCD, port E the
// UART0 pins, port G the external interrupt inputs EINT0-3, 6, 7.
static constexpr port_setting board_ports = {
    0xFE,  0x14F,  0x5FF555FF, 0x94FB, 0xAAAA, 0xFF, 0x255A9,
    0x1FB, 0x251A, 0x74,       0xF5FF, 0x30,   0x7,  0x22000220,
};

// Data before configuration in every port, so that pins becoming outputs start high.
static void write_ports(const port_setting& p) {
    constexpr uint32 ALL_HIGH = 0xFFFFFFFF;
    PDATA = ALL_HIGH;
    PCONA = p.pcona;
    PDATB = ALL_HIGH;
    PCONB = p.pconb;
    PDATC = ALL_HIGH;
    PCONC = p.pconc;
    PUPC = p.pupc;
    PDATD = ALL_HIGH;
    PCOND = p.pcond;
    PUPD = p.pupd;
    PDATE = ALL_HIGH;
    PCONE = p.pcone;
    PUPE = p.pupe;
    PDATF = ALL_HIGH;
    PCONF = p.pconf;
    PUPF = p.pupf;
    PDATG = ALL_HIGH;
    PCONG = p.pcong;
    PUPG = p.pupg;
    SPUCR = p.spucr;
    EXTINT = p.extint;
}

static void port_init(void) {
    write_ports(preliminary_ports);
    write_ports(board_ports);
}

// ---- Start-up report --------------------------------------------------------------------------

#define SYSTEM_STRINGIFY_(x) #x
#define SYSTEM_STRINGIFY(x) SYSTEM_STRINGIFY_(x)

static constexpr char COMPILER_NAME[] = "GCC";
static constexpr char COMPILER_VERSION[] = SYSTEM_STRINGIFY(__GNUC__) "." SYSTEM_STRINGIFY(
    __GNUC_MINOR__) "." SYSTEM_STRINGIFY(__GNUC_PATCHLEVEL__);

static uint32 read_cpsr(void) {
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    return psr;
}

static const char* mode_name(uint32 mode) {
    switch (mode) {
        case USRMODE:
            return "USR";
        case FIQMODE:
            return "FIQ";
        case IRQMODE:
            return "IRQ";
        case SVCMODE:
            return "SVC";
        case ABTMODE:
            return "ABT";
        case UNDMODE:
            return "UND";
        case SYSMODE:
            return "SYS";
        default:
            return "";
    }
}

static const char* cache_name(uint32 syscfg) {
    switch ((syscfg >> 1) & 0x3) {
        case 0:
            return "desactivada";
        case 1:
            return "4 KB";
        case 3:
            return "8 KB";
        default:
            return "";
    }
}

static const char* masked_name(uint32 psr, uint32 bit) {
    return (psr & bit) ? "Deshabilitadas" : "Habilitadas";
}

// "<label><size / 1024>KB (<size> B)"
static void put_size(const char* label, uint32 size) {
    uart0_puts(label);
    uart0_putint(static_cast<int32>(size / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(size));
    uart0_puts(" B)");
}

static void put_hex_line(const char* label, uint32 value) {
    uart0_puts(label);
    uart0_puthex(value);
}

static void show_sys_info(void) {
    static_assert(UART0_IO_METHOD == POOLING);
    const uint32 total_size = link_value(_total_size);

    uart0_puts("*******************************************\n");
    uart0_puts("\nKolm Firmware 0.01");
    uart0_puts("\nCompilado: ");
    uart0_puts(__DATE__ " (" __TIME__ ")");
    uart0_puts("\n- Compilador ......... ");
    uart0_puts(COMPILER_NAME);
    uart0_puts(" ");
    uart0_puts(COMPILER_VERSION);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- Procesador ......... ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");

    const uint32 psr = read_cpsr();  // one reading serves the four processor lines
    uart0_puts("\n    Estado ........... ");
    uart0_puts((psr & 0x20) ? "Thumb" : "ARM");
    uart0_puts("\n    Modo ............. ");
    uart0_puts(mode_name(psr & 0x1F));
    uart0_puts("\n    Int. IRQ ......... ");
    uart0_puts(masked_name(psr, 0x80));
    uart0_puts("\n    Int. FIQ ......... ");
    uart0_puts(masked_name(psr, 0x40));

    uart0_puts("\n- Frecuencia ......... ");
    uart0_putint(static_cast<int32>(mclk / 1000000));
    uart0_puts(" MHz");
    uart0_puts("\n- Memoria Cache ...... ");
    uart0_puts(cache_name(SYSCFG));
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint(static_cast<int32>(ROM_SIZE / 1048576));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint(static_cast<int32>(RAM_SIZE / 1048576));
    uart0_puts(" MB");
    uart0_puts("\n- Consola ............ UART0 (");
    uart0_puts("por pooling)\n");

    uart0_puts("\nMemoria total usada: ");
    uart0_putint(static_cast<int32>(total_size / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(total_size));
    uart0_puts(" B, ");
    uart0_putint(static_cast<int32>(total_size * 100 / RAM_SIZE));
    uart0_puts("%)");

    put_size("\n- Programa ........... ", link_value(_code_size));
    put_hex_line("\n    Dir. de inicio ... 0x", link_value(_code_start));
    put_hex_line("\n    Dir. de fin ...... 0x", link_value(_code_end) - 1);
    put_size("\n- Datos globales ..... ", link_value(_data_size));
    put_hex_line("\n    Dir. de inicio ... 0x", link_value(_data_start));
    put_hex_line("\n    Dir. de fin ...... 0x", link_value(_data_end) - 1);
    uart0_puts("\n\n*******************************************\n");
}

// ---- Start-up -------------------------------------------------------------------------------

void sys_init(void) {
    WTCON = 0;            // watchdog off
    INTMSK = 0xFFFFFFFF;  // every source masked, BIT_GLOBAL included

    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0);  // IRQs reach the processor (each source is still masked)
    SET_FIQFLAG(1);

    LOCKTIME = 0xFFF;
    PLLCON = PLLCON_64MHZ;
    clk_normal = CLK_NORMAL_HZ;
    CLKSLOW = CLKSLOW_DIVIDER;
    clk_slow = CLK_SLOW_HZ;
    CLKCON = 0x7FF8;  // every peripheral clock on; idle, slow-idle and stop off
    mclk = clk_normal;

    SBUSCON = 0x8000001B;  // fixed bus-master priority
    SYSCFG = 0;            // cache off (its 8 KB serve as SRAM), write buffer off
    I_PMST = 0x1F1B;
    I_PSLV = 0x1B1B1B1B;
    INTMOD = 0;  // every source an IRQ

    install_dummy_isr();
    EXTINTPND = 0xFFFFFFFF;
    I_ISPC = 0xFFFFFFFF;
    INTCON = 0x1;  // vectored IRQ mode, IRQ line on, FIQ line off

    port_init();
    segs_init();
    uart0_init();
    show_sys_info();
}

// ---- Heap and idle --------------------------------------------------------------------------

static uint8* heap_base = const_cast<uint8*>(_image_end);

void* getmem(uint32 nbytes) {
    const uint32 p = (reinterpret_cast<uint32>(heap_base) + 3) & ~3u;
    heap_base = reinterpret_cast<uint8*>(p + nbytes);
    return reinterpret_cast<void*>(p);
}

void sleep(void) {
    CLKCON |= CLKCON_IDLE;
}

// ---- Memory routines --------------------------------------------------------------------------
// -ffreestanding and -nostdlib leave no C library, yet GCC may still emit calls to these for
// structure copies and recognised loops.  Loop recognition is switched off inside them so
// that they cannot turn into calls to themselves.

#define SYSTEM_NO_LOOP_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

SYSTEM_NO_LOOP_CALLS void* memcpy(void* dest, const void* src, unsigned int n) {
    auto* d = static_cast<uint8*>(dest);
    const auto* s = static_cast<const uint8*>(src);
    while (n-- != 0) *d++ = *s++;
    return dest;
}

SYSTEM_NO_LOOP_CALLS void* memmove(void* dest, const void* src, unsigned int n) {
    auto* d = static_cast<uint8*>(dest);
    const auto* s = static_cast<const uint8*>(src);
    if (d < s) {
        while (n-- != 0) *d++ = *s++;
    } else {
        while (n-- != 0) d[n] = s[n];
    }
    return dest;
}

SYSTEM_NO_LOOP_CALLS void* memset(void* dest, int value, unsigned int n) {
    auto* d = static_cast<uint8*>(dest);
    while (n-- != 0) *d++ = static_cast<uint8>(value);
    return dest;
}

}  // extern "C"
