// Bridge DMA channel 0 (BDMA0), used by the IIS driver's DMA mode.
#pragma once

#include "common_types.h"

void bdma0_init(void);
void bdma0_open(void (*isr)(void));
void bdma0_close(void);
