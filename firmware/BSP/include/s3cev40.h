// The Embest S3CEV40 board: memory map, RAM vector slots, board names of interrupt lines,
// debounce delays.
#pragma once

#include "common_types.h"
#include "s3c44b0x.h"

inline constexpr char CPU[] = "S3C44B0X";
inline constexpr uint32 CLKIN = 8000000;  // crystal, Hz

// ---- Memory map ------------------------------------------------------------------------------
inline constexpr uint32 ROM_START_ADDRESS = 0x00000000;
inline constexpr uint32 ROM_END_ADDRESS = 0x001FFFFF;
inline constexpr uint32 ROM_SIZE = ROM_END_ADDRESS - ROM_START_ADDRESS + 1;

inline constexpr uint32 DEVICES_START = 0x01C00000;
inline constexpr uint32 DEVICES_END = 0x0BFFFFFF;

// Write-only latch of the seven-segment display; a 0 bit lights a segment.
#define SEGS (*reinterpret_cast<volatile uint8*>(0x02140000))
// Keypad read port (not used by this firmware).
#define KEYPAD_ADDR (reinterpret_cast<volatile uint8*>(0x06000000))

inline constexpr uint32 RAM_START_ADDRESS = 0x0C000000;
inline constexpr uint32 RAM_END_ADDRESS = 0x0C7FFFFF;
inline constexpr uint32 RAM_SIZE = RAM_END_ADDRESS - RAM_START_ADDRESS + 1;

inline constexpr uint32 SP_START_ADDRESS = 0x10000000;
inline constexpr uint32 SP_END_ADDRESS = 0x100001FF;
inline constexpr uint32 SP_SIZE = SP_END_ADDRESS - SP_START_ADDRESS + 1;

inline constexpr uint32 CACHE_LRU_START = 0x10004000;
inline constexpr uint32 CACHE_LRU_END = 0x100047FF;

static_assert(ROM_SIZE == 2 * 1024 * 1024 && RAM_SIZE == 8 * 1024 * 1024 && SP_SIZE == 512);

// ---- Debounce delays, ms ---------------------------------------------------------------------
inline constexpr uint16 KEYPAD_KEYDOWN_DELAY = 30;
inline constexpr uint16 KEYPAD_KEYUP_DELAY = 100;
inline constexpr uint16 PB_KEYDOWN_DELAY = 30;
inline constexpr uint16 PB_KEYUP_DELAY = 100;
inline constexpr uint16 TS_DOWN_DELAY = 30;
inline constexpr uint16 TS_UP_DELAY = 100;

// ---- Board names of the external interrupt sources -------------------------------------------
inline constexpr uint32 BIT_PB = BIT_EINT4567;  // push buttons (and IDE lines)
inline constexpr uint32 BIT_ETHERNET = BIT_EINT3;
inline constexpr uint32 BIT_TS = BIT_EINT2;  // touch screen pen detect
inline constexpr uint32 BIT_KEYPAD = BIT_EINT1;
inline constexpr uint32 BIT_USB = BIT_EINT0;

// Board names of the EXTINTPND bits.
inline constexpr uint32 BIT_IDE_DMACK = BIT_EINT4;
inline constexpr uint32 BIT_IDE_INTRQ = BIT_EINT5;
inline constexpr uint32 BIT_LEFTPB = BIT_EINT6;
inline constexpr uint32 BIT_RIGHTPB = BIT_EINT7;

// ---- RAM vector slots --------------------------------------------------------------------------
// The resident monitor dispatches every exception through these 34 words; an IRQ from source
// n (vectored mode) goes to the handler in ISR_STARTADDRESS + 0x20 + 4n.  Each name is an
// lvalue of handler-pointer type: `pISR_TICK = isr_tick;`.
typedef void (*isr_t)(void);

inline constexpr uint32 ISR_STARTADDRESS = 0x0C7FFF00;
inline constexpr uint32 ISR_SLOT_COUNT = 34;

#define ISR_SLOT(offset) (*reinterpret_cast<isr_t volatile*>(ISR_STARTADDRESS + (offset)))

#define pISR_RESET ISR_SLOT(0x00)  // never written by the firmware
#define pISR_UNDEF ISR_SLOT(0x04)
#define pISR_SWI ISR_SLOT(0x08)
#define pISR_PABORT ISR_SLOT(0x0C)
#define pISR_DABORT ISR_SLOT(0x10)
#define pISR_RESERVED ISR_SLOT(0x14)  // never written by the firmware
#define pISR_IRQ ISR_SLOT(0x18)
#define pISR_FIQ ISR_SLOT(0x1C)
#define pISR_ADC ISR_SLOT(0x20)
#define pISR_RTC ISR_SLOT(0x24)
#define pISR_UTXD1 ISR_SLOT(0x28)
#define pISR_UTXD0 ISR_SLOT(0x2C)
#define pISR_SIO ISR_SLOT(0x30)
#define pISR_IIC ISR_SLOT(0x34)
#define pISR_URXD1 ISR_SLOT(0x38)
#define pISR_URXD0 ISR_SLOT(0x3C)
#define pISR_TIMER5 ISR_SLOT(0x40)
#define pISR_TIMER4 ISR_SLOT(0x44)
#define pISR_TIMER3 ISR_SLOT(0x48)
#define pISR_TIMER2 ISR_SLOT(0x4C)
#define pISR_TIMER1 ISR_SLOT(0x50)
#define pISR_TIMER0 ISR_SLOT(0x54)
#define pISR_UERR01 ISR_SLOT(0x58)
#define pISR_WDT ISR_SLOT(0x5C)
#define pISR_BDMA1 ISR_SLOT(0x60)
#define pISR_BDMA0 ISR_SLOT(0x64)
#define pISR_ZDMA1 ISR_SLOT(0x68)
#define pISR_ZDMA0 ISR_SLOT(0x6C)
#define pISR_TICK ISR_SLOT(0x70)
#define pISR_PB ISR_SLOT(0x74)
#define pISR_ETHERNET ISR_SLOT(0x78)
#define pISR_TS ISR_SLOT(0x7C)
#define pISR_KEYPAD ISR_SLOT(0x80)
#define pISR_USB ISR_SLOT(0x84)

// Chip names of the same source slots.
#define pISR_EINT4567 pISR_PB
#define pISR_EINT3 pISR_ETHERNET
#define pISR_EINT2 pISR_TS
#define pISR_EINT1 pISR_KEYPAD
#define pISR_EINT0 pISR_USB
