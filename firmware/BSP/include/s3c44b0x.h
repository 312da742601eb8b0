// Registers and interrupt bits of the Samsung S3C44B0X (little-endian configuration).
//
// Every register is a 32-bit word reached through a volatile access at its fixed address;
// each name below is an lvalue, so `INTMSK |= BIT_TICK;` is one read-modify-write.
#pragma once

#include "common_types.h"

#define S3C44B0X_REG(addr) (*reinterpret_cast<volatile uint32*>(addr))

// ---- System configuration, bus priority -------------------------------------------------
#define SYSCFG S3C44B0X_REG(0x01C00000)    // cache and write buffer
#define NCACHBE0 S3C44B0X_REG(0x01C00004)  // non-cacheable area 0
#define NCACHBE1 S3C44B0X_REG(0x01C00008)  // non-cacheable area 1
#define SBUSCON S3C44B0X_REG(0x01C40000)   // system bus priority

// ---- Memory controller (owned by the resident monitor; never written here) --------------
#define BWSCON S3C44B0X_REG(0x01C80000)
#define BANKCON0 S3C44B0X_REG(0x01C80004)
#define BANKCON1 S3C44B0X_REG(0x01C80008)
#define BANKCON2 S3C44B0X_REG(0x01C8000C)
#define BANKCON3 S3C44B0X_REG(0x01C80010)
#define BANKCON4 S3C44B0X_REG(0x01C80014)
#define BANKCON5 S3C44B0X_REG(0x01C80018)
#define BANKCON6 S3C44B0X_REG(0x01C8001C)
#define BANKCON7 S3C44B0X_REG(0x01C80020)
#define REFRESH S3C44B0X_REG(0x01C80024)
#define BANKSIZE S3C44B0X_REG(0x01C80028)
#define MRSRB6 S3C44B0X_REG(0x01C8002C)
#define MRSRB7 S3C44B0X_REG(0x01C80030)

// ---- UART0 and UART1 ---------------------------------------------------------------------
#define ULCON0 S3C44B0X_REG(0x01D00000)    // line control
#define UCON0 S3C44B0X_REG(0x01D00004)     // control
#define UFCON0 S3C44B0X_REG(0x01D00008)    // FIFO control
#define UMCON0 S3C44B0X_REG(0x01D0000C)    // modem control
#define UTRSTAT0 S3C44B0X_REG(0x01D00010)  // transmit/receive status
#define UERSTAT0 S3C44B0X_REG(0x01D00014)  // receive error status
#define UFSTAT0 S3C44B0X_REG(0x01D00018)   // FIFO status
#define UMSTAT0 S3C44B0X_REG(0x01D0001C)   // modem status
#define UTXH0 S3C44B0X_REG(0x01D00020)     // transmit holding
#define URXH0 S3C44B0X_REG(0x01D00024)     // receive buffer
#define UBRDIV0 S3C44B0X_REG(0x01D00028)   // baud-rate divisor

// Fields of both UARTs' registers.
static constexpr uint32 ULCON_WORD_8BITS = 3u << 0;   // word length (bits 1-0)
static constexpr uint32 ULCON_STOP_1 = 0u << 2;       // one stop bit
static constexpr uint32 ULCON_PARITY_NONE = 0u << 3;  // parity (bits 5-3)
static constexpr uint32 ULCON_NORMAL = 0u << 6;       // not infrared
static constexpr uint32 UCON_RX_POLL = 1u << 0;  // receive mode (bits 1-0): interrupt or polling
static constexpr uint32 UCON_TX_POLL = 1u << 2;  // transmit mode (bits 3-2): interrupt or polling
static constexpr uint32 UFCON_FIFO_EN = 1u << 0;
static constexpr uint32 UMCON_AFC = 1u << 4;  // auto flow control

#define ULCON1 S3C44B0X_REG(0x01D04000)
#define UCON1 S3C44B0X_REG(0x01D04004)
#define UFCON1 S3C44B0X_REG(0x01D04008)
#define UMCON1 S3C44B0X_REG(0x01D0400C)
#define UTRSTAT1 S3C44B0X_REG(0x01D04010)
#define UERSTAT1 S3C44B0X_REG(0x01D04014)
#define UFSTAT1 S3C44B0X_REG(0x01D04018)
#define UMSTAT1 S3C44B0X_REG(0x01D0401C)
#define UTXH1 S3C44B0X_REG(0x01D04020)
#define URXH1 S3C44B0X_REG(0x01D04024)
#define UBRDIV1 S3C44B0X_REG(0x01D04028)

// ---- SIO -----------------------------------------------------------------------------------
#define SIOCON S3C44B0X_REG(0x01D14000)
#define SIODAT S3C44B0X_REG(0x01D14004)
#define SBRDR S3C44B0X_REG(0x01D14008)
#define ITVCNT S3C44B0X_REG(0x01D1400C)
#define DCNTZ S3C44B0X_REG(0x01D14010)

// ---- IIS -----------------------------------------------------------------------------------
#define IISCON S3C44B0X_REG(0x01D18000)
#define IISMOD S3C44B0X_REG(0x01D18004)
#define IISPSR S3C44B0X_REG(0x01D18008)
#define IISFCON S3C44B0X_REG(0x01D1800C)
#define IISFIF S3C44B0X_REG(0x01D18010)

// Fields of the IIS registers.
static constexpr uint32 IISCON_ENABLE = 1u << 0;    // the interface runs
static constexpr uint32 IISCON_PSR_EN = 1u << 1;    // the prescaler runs
static constexpr uint32 IISCON_RX_DMA = 1u << 4;    // receive DMA requests
static constexpr uint32 IISCON_TX_DMA = 1u << 5;    // transmit DMA requests
static constexpr uint32 IISMOD_MASTER = 0u << 8;    // (1: slave)
static constexpr uint32 IISMOD_MODE = 3u << 6;      // transmit/receive mode field:
static constexpr uint32 IISMOD_RX = 1u << 6;        //   receive only
static constexpr uint32 IISMOD_TX = 2u << 6;        //   transmit only
static constexpr uint32 IISMOD_TXRX = 3u << 6;      //   both
static constexpr uint32 IISMOD_16BIT = 1u << 3;     // 16 serial bits a channel
static constexpr uint32 IISMOD_256FS = 0u << 2;     // master clock 256 fs
static constexpr uint32 IISMOD_32FS = 1u << 0;      // serial bit clock 32 fs (bits 1-0)
static constexpr uint32 IISFCON_TX_DMA = 1u << 11;  // transmit FIFO fed by DMA
static constexpr uint32 IISFCON_RX_DMA = 1u << 10;  // receive FIFO read by DMA
static constexpr uint32 IISFCON_TX_FIFO_EN = 1u << 9;
static constexpr uint32 IISFCON_RX_FIFO_EN = 1u << 8;
static constexpr uint32 IISFCON_TX_COUNT_SHIFT = 4;  // transmit FIFO count (bits 7-4)
static constexpr uint32 IISFCON_RX_COUNT = 0xFu;     // receive FIFO count (bits 3-0)
// IISPSR: prescaler A (bits 7-4, the master clock) and B (bits 3-0), each dividing by N + 1.
static constexpr uint32 iispsr(uint32 a, uint32 b) {
    return a << 4 | b;
}

// ---- I/O ports -------------------------------------------------------------------------------
#define PCONA S3C44B0X_REG(0x01D20000)
#define PDATA S3C44B0X_REG(0x01D20004)
#define PCONB S3C44B0X_REG(0x01D20008)
#define PDATB S3C44B0X_REG(0x01D2000C)
#define PCONC S3C44B0X_REG(0x01D20010)
#define PDATC S3C44B0X_REG(0x01D20014)
#define PUPC S3C44B0X_REG(0x01D20018)
#define PCOND S3C44B0X_REG(0x01D2001C)
#define PDATD S3C44B0X_REG(0x01D20020)
#define PUPD S3C44B0X_REG(0x01D20024)
#define PCONE S3C44B0X_REG(0x01D20028)
#define PDATE S3C44B0X_REG(0x01D2002C)
#define PUPE S3C44B0X_REG(0x01D20030)
#define PCONF S3C44B0X_REG(0x01D20034)
#define PDATF S3C44B0X_REG(0x01D20038)
#define PUPF S3C44B0X_REG(0x01D2003C)
#define PCONG S3C44B0X_REG(0x01D20040)
#define PDATG S3C44B0X_REG(0x01D20044)
#define PUPG S3C44B0X_REG(0x01D20048)
#define SPUCR S3C44B0X_REG(0x01D2004C)      // special pull-ups (data bus, memory signals)
#define EXTINT S3C44B0X_REG(0x01D20050)     // EINT0-7 trigger modes, one 4-bit group each
#define EXTINTPND S3C44B0X_REG(0x01D20054)  // EINT4-7 pending bits; write 1 to clear

// ---- Watchdog ------------------------------------------------------------------------------
#define WTCON S3C44B0X_REG(0x01D30000)
#define WTDAT S3C44B0X_REG(0x01D30004)
#define WTCNT S3C44B0X_REG(0x01D30008)

// ---- ADC -----------------------------------------------------------------------------------
#define ADCCON S3C44B0X_REG(0x01D40000)
#define ADCPSR S3C44B0X_REG(0x01D40004)
#define ADCDAT S3C44B0X_REG(0x01D40008)

// ---- PWM timers ------------------------------------------------------------------------------
#define TCFG0 S3C44B0X_REG(0x01D50000)
#define TCFG1 S3C44B0X_REG(0x01D50004)
#define TCON S3C44B0X_REG(0x01D50008)
#define TCNTB0 S3C44B0X_REG(0x01D5000C)
#define TCMPB0 S3C44B0X_REG(0x01D50010)
#define TCNTO0 S3C44B0X_REG(0x01D50014)
#define TCNTB1 S3C44B0X_REG(0x01D50018)
#define TCMPB1 S3C44B0X_REG(0x01D5001C)
#define TCNTO1 S3C44B0X_REG(0x01D50020)
#define TCNTB2 S3C44B0X_REG(0x01D50024)
#define TCMPB2 S3C44B0X_REG(0x01D50028)
#define TCNTO2 S3C44B0X_REG(0x01D5002C)
#define TCNTB3 S3C44B0X_REG(0x01D50030)
#define TCMPB3 S3C44B0X_REG(0x01D50034)
#define TCNTO3 S3C44B0X_REG(0x01D50038)
#define TCNTB4 S3C44B0X_REG(0x01D5003C)
#define TCMPB4 S3C44B0X_REG(0x01D50040)
#define TCNTO4 S3C44B0X_REG(0x01D50044)
#define TCNTB5 S3C44B0X_REG(0x01D50048)
#define TCNTO5 S3C44B0X_REG(0x01D5004C)

// ---- IIC -----------------------------------------------------------------------------------
#define IICCON S3C44B0X_REG(0x01D60000)
#define IICSTAT S3C44B0X_REG(0x01D60004)
#define IICADD S3C44B0X_REG(0x01D60008)
#define IICDS S3C44B0X_REG(0x01D6000C)

// ---- Real-time clock ---------------------------------------------------------------------
#define RTCCON S3C44B0X_REG(0x01D70040)  // bit 0: access enable of the BCD registers
#define RTCALM S3C44B0X_REG(0x01D70050)
#define ALMSEC S3C44B0X_REG(0x01D70054)
#define ALMMIN S3C44B0X_REG(0x01D70058)
#define ALMHOUR S3C44B0X_REG(0x01D7005C)
#define ALMDAY S3C44B0X_REG(0x01D70060)
#define ALMMON S3C44B0X_REG(0x01D70064)
#define ALMYEAR S3C44B0X_REG(0x01D70068)
#define RTCRST S3C44B0X_REG(0x01D7006C)
#define BCDSEC S3C44B0X_REG(0x01D70070)
#define BCDMIN S3C44B0X_REG(0x01D70074)
#define BCDHOUR S3C44B0X_REG(0x01D70078)
#define BCDDAY S3C44B0X_REG(0x01D7007C)   // day of the month
#define BCDDATE S3C44B0X_REG(0x01D70080)  // day of the week
#define BCDMON S3C44B0X_REG(0x01D70084)
#define BCDYEAR S3C44B0X_REG(0x01D70088)
#define TICNT S3C44B0X_REG(0x01D7008C)

// ---- Clock and power manager -------------------------------------------------------------
#define PLLCON S3C44B0X_REG(0x01D80000)
#define CLKCON S3C44B0X_REG(0x01D80004)  // bits 0-2 stop/slow-idle/idle, 3-14 clock gates
#define CLKSLOW S3C44B0X_REG(0x01D80008)
#define LOCKTIME S3C44B0X_REG(0x01D8000C)

static constexpr uint32 CLKCON_IDLE = 1u << 2;   // enter idle mode
static constexpr uint32 CLKCON_BDMA = 1u << 7;   // the bridge DMA's clock (and the bridge's)
static constexpr uint32 CLKCON_GPIO = 1u << 10;  // the I/O ports' clock

// ---- Interrupt controller ----------------------------------------------------------------
#define INTCON S3C44B0X_REG(0x01E00000)
#define INTPND S3C44B0X_REG(0x01E00004)
#define INTMOD S3C44B0X_REG(0x01E00008)
#define INTMSK S3C44B0X_REG(0x01E0000C)
#define I_PSLV S3C44B0X_REG(0x01E00010)
#define I_PMST S3C44B0X_REG(0x01E00014)
#define I_CSLV S3C44B0X_REG(0x01E00018)
#define I_CMST S3C44B0X_REG(0x01E0001C)
#define I_ISPR S3C44B0X_REG(0x01E00020)
#define I_ISPC S3C44B0X_REG(0x01E00024)  // write 1 bits to clear IRQ pending bits
#define F_ISPR S3C44B0X_REG(0x01E00038)
#define F_ISPC S3C44B0X_REG(0x01E0003C)

// ---- General DMA (ZDMA) ------------------------------------------------------------------
#define ZDCON0 S3C44B0X_REG(0x01E80000)
#define ZDISRC0 S3C44B0X_REG(0x01E80004)
#define ZDIDES0 S3C44B0X_REG(0x01E80008)
#define ZDICNT0 S3C44B0X_REG(0x01E8000C)
#define ZDCSRC0 S3C44B0X_REG(0x01E80010)
#define ZDCDES0 S3C44B0X_REG(0x01E80014)
#define ZDCCNT0 S3C44B0X_REG(0x01E80018)
#define ZDCON1 S3C44B0X_REG(0x01E80020)
#define ZDISRC1 S3C44B0X_REG(0x01E80024)
#define ZDIDES1 S3C44B0X_REG(0x01E80028)
#define ZDICNT1 S3C44B0X_REG(0x01E8002C)
#define ZDCSRC1 S3C44B0X_REG(0x01E80030)
#define ZDCDES1 S3C44B0X_REG(0x01E80034)
#define ZDCCNT1 S3C44B0X_REG(0x01E80038)

// ---- LCD controller ----------------------------------------------------------------------
#define LCDCON1 S3C44B0X_REG(0x01F00000)
#define LCDCON2 S3C44B0X_REG(0x01F00004)
#define LCDSADDR1 S3C44B0X_REG(0x01F00008)
#define LCDSADDR2 S3C44B0X_REG(0x01F0000C)
#define LCDSADDR3 S3C44B0X_REG(0x01F00010)
#define REDLUT S3C44B0X_REG(0x01F00014)
#define GREENLUT S3C44B0X_REG(0x01F00018)
#define BLUELUT S3C44B0X_REG(0x01F0001C)
#define DP1_2 S3C44B0X_REG(0x01F00020)
#define DP4_7 S3C44B0X_REG(0x01F00024)
#define DP3_5 S3C44B0X_REG(0x01F00028)
#define DP2_3 S3C44B0X_REG(0x01F0002C)
#define DP5_7 S3C44B0X_REG(0x01F00030)
#define DP3_4 S3C44B0X_REG(0x01F00034)
#define DP4_5 S3C44B0X_REG(0x01F00038)
#define DP6_7 S3C44B0X_REG(0x01F0003C)
#define LCDCON3 S3C44B0X_REG(0x01F00040)
#define DITHMODE S3C44B0X_REG(0x01F00044)

// ---- Bridge DMA (BDMA) -------------------------------------------------------------------
#define BDCON0 S3C44B0X_REG(0x01F80000)
#define BDISRC0 S3C44B0X_REG(0x01F80004)
#define BDIDES0 S3C44B0X_REG(0x01F80008)
#define BDICNT0 S3C44B0X_REG(0x01F8000C)
#define BDCSRC0 S3C44B0X_REG(0x01F80010)
#define BDCDES0 S3C44B0X_REG(0x01F80014)
#define BDCCNT0 S3C44B0X_REG(0x01F80018)
#define BDCON1 S3C44B0X_REG(0x01F80020)
#define BDISRC1 S3C44B0X_REG(0x01F80024)
#define BDIDES1 S3C44B0X_REG(0x01F80028)
#define BDICNT1 S3C44B0X_REG(0x01F8002C)
#define BDCSRC1 S3C44B0X_REG(0x01F80030)
#define BDCDES1 S3C44B0X_REG(0x01F80034)
#define BDCCNT1 S3C44B0X_REG(0x01F80038)

// ---- Interrupt sources: bit n is the same in INTPND, INTMSK, INTMOD and I_ISPC ------------
inline constexpr uint32 BIT_ADC = 1u << 0;
inline constexpr uint32 BIT_RTC = 1u << 1;
inline constexpr uint32 BIT_UTXD1 = 1u << 2;
inline constexpr uint32 BIT_UTXD0 = 1u << 3;
inline constexpr uint32 BIT_SIO = 1u << 4;
inline constexpr uint32 BIT_IIC = 1u << 5;
inline constexpr uint32 BIT_URXD1 = 1u << 6;
inline constexpr uint32 BIT_URXD0 = 1u << 7;
inline constexpr uint32 BIT_TIMER5 = 1u << 8;
inline constexpr uint32 BIT_TIMER4 = 1u << 9;
inline constexpr uint32 BIT_TIMER3 = 1u << 10;
inline constexpr uint32 BIT_TIMER2 = 1u << 11;
inline constexpr uint32 BIT_TIMER1 = 1u << 12;
inline constexpr uint32 BIT_TIMER0 = 1u << 13;
inline constexpr uint32 BIT_UERR01 = 1u << 14;
inline constexpr uint32 BIT_WDT = 1u << 15;
inline constexpr uint32 BIT_BDMA1 = 1u << 16;
inline constexpr uint32 BIT_BDMA0 = 1u << 17;
inline constexpr uint32 BIT_ZDMA1 = 1u << 18;
inline constexpr uint32 BIT_ZDMA0 = 1u << 19;
inline constexpr uint32 BIT_TICK = 1u << 20;
inline constexpr uint32 BIT_EINT4567 = 1u << 21;
inline constexpr uint32 BIT_EINT3 = 1u << 22;
inline constexpr uint32 BIT_EINT2 = 1u << 23;
inline constexpr uint32 BIT_EINT1 = 1u << 24;
inline constexpr uint32 BIT_EINT0 = 1u << 25;
inline constexpr uint32 BIT_GLOBAL = 1u << 26;  // INTMSK only: masks every source

// ---- EXTINTPND: the four lines behind BIT_EINT4567 ----------------------------------------
inline constexpr uint32 BIT_EINT4 = 1u << 0;
// These values belong to EXTINTPND alone. This one equals BIT_RTC, so writing it to I_ISPC would
// clear the clock's request instead.
inline constexpr uint32 BIT_EINT5 = 1u << 1;
// The bit is the line number less 4, unlike the port: the left button is 0x04 here but 0x40 in
// PDATG.
inline constexpr uint32 BIT_EINT6 = 1u << 2;
inline constexpr uint32 BIT_EINT7 = 1u << 3;
