// Start-up, default exception handlers, processor-state facilities, heap and idle.
#pragma once

#include "common_types.h"
#include "s3cev40.h"

// Mode field values of the processor status word.
inline constexpr uint32 USRMODE = 0x10;
inline constexpr uint32 FIQMODE = 0x11;
inline constexpr uint32 IRQMODE = 0x12;
inline constexpr uint32 SVCMODE = 0x13;
inline constexpr uint32 ABTMODE = 0x17;
inline constexpr uint32 UNDMODE = 0x1B;
inline constexpr uint32 SYSMODE = 0x1F;

// The current CPU clock in Hz: CLKIN as loaded, 64 MHz after sys_init.
extern uint32 mclk;

// Brings the chip to the state every driver assumes (64 MHz, supervisor mode, every source
// masked, every slot holding its default handler, ports set, display dark, console open)
// and prints the start-up report.
void sys_init(void);

// Bump allocator above the image: a block of nbytes starting at a multiple of 4.  Nothing is
// ever given back and nothing is checked.
void* getmem(uint32 nbytes);

// Idle mode: the CPU clock stops until an interrupt arrives; peripherals keep running.
void sleep(void);

// ---- Default handlers ------------------------------------------------------------------------
// One per slot; each reports its fault on the console and blinks its code forever.  Drivers
// put them back into the slot when they close a source.
#if defined(__arm__)
#define SYSTEM_HANDLER(kind) __attribute__((interrupt(kind)))
#else
#define SYSTEM_HANDLER(kind)
#endif

SYSTEM_HANDLER("SWI") void isr_SWI_dummy(void);
SYSTEM_HANDLER("UNDEF") void isr_UNDEF_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_IRQ_dummy(void);
SYSTEM_HANDLER("FIQ") void isr_FIQ_dummy(void);
SYSTEM_HANDLER("ABORT") void isr_PABORT_dummy(void);
SYSTEM_HANDLER("ABORT") void isr_DABORT_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_ADC_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_RTC_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_UTXD1_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_UTXD0_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_SIO_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_IIC_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_URXD1_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_URXD0_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER5_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER4_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER3_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER2_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER1_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TIMER0_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_UERR01_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_WDT_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_BDMA1_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_BDMA0_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_ZDMA1_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_ZDMA0_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TICK_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_PB_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_ETHERNET_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_TS_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_KEYPAD_dummy(void);
SYSTEM_HANDLER("IRQ") void isr_USB_dummy(void);

// ---- Processor-state facilities (ARM state only) -------------------------------------------

#define NOP asm volatile("mov r0, r0")

// Compiler memory barrier: no instruction, but no memory access moves across it.
#define MEMBAR asm volatile("" ::: "memory")

// INT_DISABLE saves the status word and masks IRQ and FIQ; the matching INT_ENABLE (in the
// same block) writes the saved control byte back, restoring masks and mode.  The word is kept
// in a local of the enclosing function, not pushed by hand below the stack pointer: compiled
// code addresses its locals relative to sp, so moving sp behind the compiler's back would
// shift every local used between the two.
#define INT_DISABLE                                               \
    uint32 int_saved_status_;                                     \
    do {                                                          \
        uint32 int_masked_status_;                                \
        asm volatile(                                             \
            "mrs %0, cpsr\n\t"                                    \
            "orr %1, %0, #0xc0\n\t"                               \
            "msr cpsr_c, %1"                                      \
            : "=&r"(int_saved_status_), "=&r"(int_masked_status_) \
            :                                                     \
            : "memory");                                          \
    } while (0)

#define INT_ENABLE asm volatile("msr cpsr_c, %0" : : "r"(int_saved_status_) : "memory")

// Inside an IRQ handler only: save SPSR_irq on the IRQ stack, move to system mode with IRQ
// and FIQ open (control byte 0x1F) and save LR_sys on the system stack; IRQ_NESTING_DISABLE
// undoes it in reverse (back to IRQ mode with IRQ masked, control byte 0x92).  Between the two
// the code runs on the system stack, so it must not use locals the handler keeps on its IRQ
// stack.  No handler of this firmware nests.
#define IRQ_NESTING_ENABLE      \
    asm volatile(               \
        "mrs lr, spsr\n\t"      \
        "stmfd sp!, {lr}\n\t"   \
        "msr cpsr_c, #0x1f\n\t" \
        "stmfd sp!, {lr}"       \
        :                       \
        :                       \
        : "lr", "memory")

#define IRQ_NESTING_DISABLE     \
    asm volatile(               \
        "ldmfd sp!, {lr}\n\t"   \
        "msr cpsr_c, #0x92\n\t" \
        "ldmfd sp!, {lr}\n\t"   \
        "msr spsr_cxsf, lr"     \
        :                       \
        :                       \
        : "lr", "memory")

// Replaces the 5-bit mode field of the status word.
#define SET_OPMODE(mode)                             \
    do {                                             \
        uint32 opmode_status_;                       \
        asm volatile(                                \
            "mrs %0, cpsr\n\t"                       \
            "bic %0, %0, #0x1f\n\t"                  \
            "orr %0, %0, %1\n\t"                     \
            "msr cpsr_c, %0"                         \
            : "=&r"(opmode_status_)                  \
            : "r"(static_cast<uint32>(mode) & 0x1Fu) \
            : "memory");                             \
    } while (0)

// Sets the IRQ mask bit (bit 7) to value: 1 masks, 0 unmasks.
#define SET_IRQFLAG(value)                         \
    do {                                           \
        uint32 irqflag_status_;                    \
        asm volatile(                              \
            "mrs %0, cpsr\n\t"                     \
            "bic %0, %0, #0x80\n\t"                \
            "orr %0, %0, %1, lsl #7\n\t"           \
            "msr cpsr_c, %0"                       \
            : "=&r"(irqflag_status_)               \
            : "r"(static_cast<uint32>(value) & 1u) \
            : "memory");                           \
    } while (0)

// Sets the FIQ mask bit (bit 6) to value: 1 masks, 0 unmasks.
#define SET_FIQFLAG(value)                         \
    do {                                           \
        uint32 fiqflag_status_;                    \
        asm volatile(                              \
            "mrs %0, cpsr\n\t"                     \
            "bic %0, %0, #0x40\n\t"                \
            "orr %0, %0, %1, lsl #6\n\t"           \
            "msr cpsr_c, %0"                       \
            : "=&r"(fiqflag_status_)               \
            : "r"(static_cast<uint32>(value) & 1u) \
            : "memory");                           \
    } while (0)

// Spin lock on the byte at mutex: atomically swap 1 in, repeat while the old value was 1.
#define LOCK_MUTEX(mutex)                      \
    do {                                       \
        uint32 mutex_old_;                     \
        do {                                   \
            asm volatile("swpb %0, %1, [%2]"   \
                         : "=&r"(mutex_old_)   \
                         : "r"(1u), "r"(mutex) \
                         : "memory");          \
        } while (mutex_old_ == 1);             \
    } while (0)

#define UNLOCK_MUTEX(mutex)                            \
    do {                                               \
        MEMBAR;                                        \
        *reinterpret_cast<volatile uint8*>(mutex) = 0; \
    } while (0)
