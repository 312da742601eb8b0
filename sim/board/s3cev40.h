// The S3CEV40 board: which devices it has, where they sit on the S3C44B0X's bus, which
// interrupt sources they request and which CLKCON bit clocks them.
//
// The core (sim/core) runs a CPU on a bus and a time line and knows the devices only through
// the Device and Chip interfaces; this file puts this board's devices there.  The devices'
// behaviour is in sim/devices, one model per file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/chip.h"
#include "devices/adc.h"
#include "devices/bdma.h"
#include "devices/buttons.h"
#include "devices/clock_power.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/leds.h"
#include "devices/memory_controller.h"
#include "devices/plain_devices.h"
#include "devices/ports.h"
#include "devices/rtc.h"
#include "devices/segs.h"
#include "devices/timers.h"
#include "devices/touch_panel.h"
#include "devices/uart0.h"
#include "devices/uda1341ts.h"
#include "devices/watchdog.h"

namespace sim {

// One register block of the chip, or one device of the board, on the bus.
struct Placement {
    const char* device;        // the model's name
    std::uint32_t base, size;  // bus addresses [base, base + size)
    int clock_bit;             // CLKCON bit that clocks it, -1 for none
    const char* interrupts;    // the interrupt sources it requests (numbers of INTPND bits)
};

// The board's map, in the order the devices are built (the clock asks the intc, the
// watchdog the clock, the LEDs and the latch the ports, the codec listens to the ports).
extern const Placement kS3cev40Map[];
extern const std::size_t kS3cev40MapSize;

// The memory controller as the board's monitor sets it at power-on (see s3cev40.cpp).
extern const MemoryController::Values kS3cev40MemorySettings;

class S3cev40 : public Chip {
  public:
    void attach(Board& board, std::function<void()> fatal_report) override;
    void reset() override;
    void monitor_setup() override;
    bool fiq_asserted() const override { return intc->fiq_asserted(); }
    bool irq_asserted() const override { return intc->irq_asserted(); }
    std::uint32_t irq_slot() const override;
    void irq_taken() override { intc->acknowledge(); }
    bool cpu_idle() const override { return clock->idle(); }
    void wake_cpu() override { clock->wake(); }
    int blinked_digit(Picos since) const override;
    std::vector<StatePart> state_parts() override;

    // The chip's devices.
    std::unique_ptr<InterruptController> intc;
    std::unique_ptr<ClockPower> clock;
    std::unique_ptr<Watchdog> watchdog;
    std::unique_ptr<Ports> ports;
    std::unique_ptr<Uart0> uart0;
    std::unique_ptr<Lcd> lcd;
    std::unique_ptr<Timers> timers;
    std::unique_ptr<Rtc> rtc;
    std::unique_ptr<Iis> iis;
    std::unique_ptr<Bdma> bdma;
    std::unique_ptr<Adc> adc;
    std::unique_ptr<MemoryController> memctl;
    PlainRegisters plain;  // the chip's register blocks that no model covers

    // The board's parts outside the chip.
    std::unique_ptr<Segs> segs;
    std::unique_ptr<Leds> leds;
    std::unique_ptr<Uda1341ts> codec;
    std::unique_ptr<TouchPanel> touch_panel;
    std::unique_ptr<Buttons> buttons;
    KeypadPort keypad;

  private:
    void build(Board& board);
    void map(Board& board);
    // The devices on the bus, in the order of the map.
    std::vector<Device*> mapped_devices();
    void watch_console(std::function<void()> fatal_report);
};

}  // namespace sim
