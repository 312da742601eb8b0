#include "iis.h"

#include "dma.h"
#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

// Mode chosen by the last iis_init; play and record do nothing in any other.
static uint8 iomode = 0;
// 1 while a DMA transfer may still be running; cleared by the end-of-transfer interrupt.
static volatile uint8 flag = 0;

// BDMA0 register values: half-word transfers between memory and the IIS FIFO.
static constexpr uint32 BDMA_MEM_INC_HALF = 0x50000000;    // source: memory, incremented
static constexpr uint32 BDMA_TO_IISFIF = 0x71D18010;       // fixed at IISFIF
static constexpr uint32 BDMA_MEM_DEST_INC = 0x90000000;    // destination: memory, incremented
static constexpr uint32 BDMA_CNT_ONE_SHOT = 0x44C00000;    // IIS request, interrupt at the end
static constexpr uint32 BDMA_CNT_AUTORELOAD = 0x44200000;  // IIS request, reload, no interrupt
static constexpr uint32 BDMA_CNT_ENABLE = 0x00100000;
static constexpr uint32 BDMA_CNT_MASK = 0x000FFFFF;

// Whole frames only: a frame is two 16-bit samples.
static inline uint32 whole_frames(uint32 length) {
    return length & ~3u;
}

// Polled and DMA modes: master, 16-bit channels, 256 fs master clock, 32 fs bit clock.
static constexpr uint32 IISMOD_FORMAT = IISMOD_MASTER | IISMOD_16BIT | IISMOD_256FS | IISMOD_32FS;
static constexpr uint32 IISPSR_DIV8 = iispsr(7, 7);

__attribute__((interrupt("IRQ"))) static void isr_bdma0(void) {
    IISCON &= ~IISCON_ENABLE;
    flag = 0;
    I_ISPC = BIT_BDMA0;
}

void iis_init(uint8 mode) {
    power_on(IIS);
    PCONC |= 0xFF;
    PUPC = (PUPC & ~0xFu) | 0xB;
    PCONE = (PCONE & ~0x30000u) | 0x20000;
    PUPE |= 0x100;

    if (mode == IIS_DMA) {
        IISPSR = IISPSR_DIV8;
        IISMOD = IISMOD_FORMAT;
        IISFCON = 0;
        IISCON = 0;
        bdma0_init();
        bdma0_open(isr_bdma0);
        flag = 0;
    } else if (mode == IIS_POLLING) {
        IISPSR = IISPSR_DIV8;
        IISMOD = IISMOD_FORMAT | IISMOD_TXRX;
        IISFCON = IISFCON_TX_FIFO_EN | IISFCON_RX_FIFO_EN;
        IISCON = IISCON_PSR_EN | IISCON_ENABLE;
    }
    iomode = mode;
}

void iis_putSample(int16 ch0, int16 ch1) {
    while (((IISFCON >> IISFCON_TX_COUNT_SHIFT) & 0xF) > 6) {
    }
    IISFIF = static_cast<uint16>(ch0);
    IISFIF = static_cast<uint16>(ch1);
}

void iis_getSample(int16* ch0, int16* ch1) {
    while ((IISFCON & IISFCON_RX_COUNT) <= 1) {
    }
    *ch0 = static_cast<int16>(IISFIF & 0xFFFF);
    *ch1 = static_cast<int16>(IISFIF & 0xFFFF);
}

static void start_dma(uint32 src, uint32 dst, uint32 count) {
    BDISRC0 = src;
    BDIDES0 = dst;
    BDCON0 = 0;
    BDICNT0 = count;
    BDICNT0 |= BDMA_CNT_ENABLE;
}

void iis_play(int16* buffer, uint32 length, uint8 loop) {
    length = whole_frames(length);
    if (iomode == IIS_DMA) {
        while (flag != 0) {
        }
        start_dma(reinterpret_cast<uint32>(buffer) | BDMA_MEM_INC_HALF, BDMA_TO_IISFIF,
                  (length & BDMA_CNT_MASK) | (loop ? BDMA_CNT_AUTORELOAD : BDMA_CNT_ONE_SHOT));
        IISMOD = (IISMOD & ~IISMOD_MODE) | IISMOD_TX;
        IISFCON = IISFCON_TX_DMA | IISFCON_TX_FIFO_EN;
        // The flag goes up before the interface starts: a buffer that fits in the FIFO
        // reaches its terminal count as soon as the interface asks for data, and the end
        // interrupt must find the flag up to bring it down.
        flag = 1;
        IISCON = IISCON_TX_DMA | IISCON_PSR_EN | IISCON_ENABLE;
    } else if (iomode == IIS_POLLING) {
        for (uint32 i = 0; i < length / 2; i += 2) iis_putSample(buffer[i], buffer[i + 1]);
    }
}

void iis_rec(int16* buffer, uint32 length) {
    length = whole_frames(length);
    if (iomode == IIS_DMA) {
        while (flag != 0) {
        }
        start_dma(BDMA_TO_IISFIF, reinterpret_cast<uint32>(buffer) | BDMA_MEM_DEST_INC,
                  (length & BDMA_CNT_MASK) | BDMA_CNT_ONE_SHOT);
        IISMOD = (IISMOD & ~IISMOD_MODE) | IISMOD_RX;
        IISFCON = IISFCON_RX_DMA | IISFCON_RX_FIFO_EN;
        IISCON = IISCON_RX_DMA | IISCON_PSR_EN | IISCON_ENABLE;
        flag = 1;
    } else if (iomode == IIS_POLLING) {
        for (uint32 i = 0; i < length / 2; i += 2) {
            int16 ch0, ch1;
            iis_getSample(&ch0, &ch1);
            buffer[i] = ch0;
            buffer[i + 1] = ch1;
        }
    }
}

void iis_pause(void) {
    IISCON &= ~IISCON_ENABLE;
    flag = 0;
}

void iis_continue(void) {
    IISCON |= IISCON_ENABLE;
    flag = 1;
}

uint8 iis_status(void) {
    return flag;
}

void iis_playwawFile(uint8* fileAddr) {
    // The tag and its 4-byte size must both lie inside the file's bound.
    constexpr uint32 last_tag = IIS_WAV_MAXSIZE - 8;
    uint32 pos = 0;
    while (pos <= last_tag && !(fileAddr[pos] == 'd' && fileAddr[pos + 1] == 'a' &&
                                fileAddr[pos + 2] == 't' && fileAddr[pos + 3] == 'a')) {
        pos++;
    }
    if (pos > last_tag) return;

    uint32 size = fileAddr[pos + 4] + 256u * fileAddr[pos + 5] + 65536u * fileAddr[pos + 6] +
                  16777216u * fileAddr[pos + 7];
    const uint32 room = IIS_WAV_MAXSIZE - (pos + 8);
    if (size > room) size = room;
    iis_play(reinterpret_cast<int16*>(fileAddr + pos + 8), size, 0);
}
