#include "board/s3cev40.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/board.h"
#include "core/bus.h"
#include "core/memory_layout.h"

namespace sim {

using namespace layout;

// clang-format off
const Placement kS3cev40Map[] = {
    // device      base        size    clock  interrupt sources
    {"intc",       0x01E00000, 0x40,   -1,    ""},
    {"clock",      0x01D80000, 0x10,   -1,    ""},
    {"watchdog",   0x01D30000, 0x0C,   -1,    "15 WDT"},
    {"ports",      0x01D20000, 0x58,   10,    "25-22 EINT0-3, 21 EINT4567"},
    {"uart0",      0x01D00000, 0x2C,    8,    ""},
    {"segs",       kSegsAddr,  1,      -1,    ""},
    {"keypad",     kKeypadAddr, 0x1000, -1,   ""},
    {"lcd",        Lcd::kBase,  Lcd::kSize,  Lcd::kClockBit,  ""},
    {"timers",     Timers::kBase, Timers::kSize, 3,  "13-8 TIMER0-5"},
    {"rtc",        Rtc::kBase,  Rtc::kSize,  11,    "20 TICK, 1 RTC alarm"},
    {"iis",        Iis::kBase,  Iis::kSize,  Iis::kClockBit,  ""},
    {"bdma",       Bdma::kBase, Bdma::kSize, Bdma::kClockBit, "17 BDMA0"},
    {"adc",        Adc::kBase,  Adc::kSize,  Adc::kClockBit,  "0 ADC"},
    {"memctl",     MemoryController::kBase, MemoryController::kSize, -1, ""},
};
// clang-format on
const std::size_t kS3cev40MapSize = sizeof kS3cev40Map / sizeof kS3cev40Map[0];

// The monitor's settings for this board at 64 MHz (15.6 ns a cycle).  Assumptions:
//   bank 0   16-bit boot flash of 90 ns: Tacc 6 cycles (94 ns), no page mode  BANKCON0 0x0400
//   bank 1-5 8-bit board latches and ports (seven-segment latch, keypad): left at the
//            power-on value, Tacc 14 cycles                               BANKCON1-5 0x0700
//   bank 6   8 MB SDRAM, one 16-bit 4M x 16 part with 256 columns: MT = SDRAM, Trcd 2
//            cycles, 8 column bits; CAS latency 2, burst length 1        BANKCON6 0x18000,
//                                                                        MRSRB6 0x20
//   bank 7   the same settings (nothing is fitted there)
//   BWSCON   16-bit banks 0, 6 and 7, 8-bit banks 1-5                       0x11000002
//   REFRESH  on, auto refresh, the shortest Trp and Trc, one row every 15.6 us (count
//            1051 = 2^11 + 1 - 64 MHz x 15.6 us)                                0x80041B
//   BANKSIZE SCLK only during accesses, banks 6/7 mapped as 8 MB                    0x16
const MemoryController::Values kS3cev40MemorySettings = {
    0x11000002, 0x0400,  0x0700,   0x0700, 0x0700, 0x0700, 0x0700,
    0x18000,    0x18000, 0x80041B, 0x16,   0x20,   0x20};

static_assert(Adc::kSource == 0 && Bdma::kInterruptSource == 17 && Watchdog::kSource == 15);

std::unique_ptr<Chip> make_board_devices() {
    return std::make_unique<S3cev40>();
}

void S3cev40::attach(Board& board, std::function<void()> fatal_report) {
    build(board);
    map(board);
    watch_console(std::move(fatal_report));
}

void S3cev40::build(Board& board) {
    // In the order of the map: each may ask the ones before it.
    intc = std::make_unique<InterruptController>(board);
    clock = std::make_unique<ClockPower>(board);
    watchdog = std::make_unique<Watchdog>(board);
    ports = std::make_unique<Ports>(board);
    uart0 = std::make_unique<Uart0>(board);
    segs = std::make_unique<Segs>(board);
    leds = std::make_unique<Leds>(board);
    lcd = std::make_unique<Lcd>(board);
    timers = std::make_unique<Timers>(board);
    rtc = std::make_unique<Rtc>(board);
    iis = std::make_unique<Iis>(board);
    bdma = std::make_unique<Bdma>(board);
    codec = std::make_unique<Uda1341ts>(board);  // a pin listener of the ports, not a bus device
    adc = std::make_unique<Adc>(board);
    touch_panel = std::make_unique<TouchPanel>(board);   // on the ports and the ADC's inputs
    buttons = std::make_unique<Buttons>(board);          // drives port G pins 6 and 7
    memctl = std::make_unique<MemoryController>(board);  // gives the cycle model its timing
}

std::vector<Device*> S3cev40::mapped_devices() {
    return {intc.get(), clock.get(), watchdog.get(), ports.get(),  uart0.get(),
            segs.get(), &keypad,     lcd.get(),      timers.get(), rtc.get(),
            iis.get(),  bdma.get(),  adc.get(),      memctl.get()};
}

// One part per device of the map, named as its row, then the board's parts that are not
// on the bus and the chip's plain registers.
std::vector<StatePart> S3cev40::state_parts() {
    std::vector<StatePart> parts;
    const std::vector<Device*> devices = mapped_devices();
    for (std::size_t i = 0; i < kS3cev40MapSize; ++i) {
        Device* d = devices[i];
        parts.push_back({kS3cev40Map[i].device, [d](StateIo& io) { d->state(io); }, {}});
    }
    parts.push_back({"plain", [this](StateIo& io) { plain.state(io); }, {}});
    parts.push_back({"leds", [this](StateIo& io) { leds->state(io); }, {}});
    parts.push_back({"codec", [this](StateIo& io) { codec->state(io); }, {}});
    parts.push_back({"touch_panel", [this](StateIo& io) { touch_panel->state(io); }, {}});
    parts.push_back({"buttons", [this](StateIo& io) { buttons->state(io); }, {}});
    return parts;
}

void S3cev40::map(Board& board) {
    Bus& bus = board.bus();
    const std::vector<Device*> devices = mapped_devices();
    if (devices.size() != kS3cev40MapSize) throw std::logic_error("the map and the devices differ");
    for (std::size_t i = 0; i < kS3cev40MapSize; ++i) {
        const Placement& p = kS3cev40Map[i];
        bus.map_device(p.base, p.size, devices[i], p.clock_bit);
    }
    bus.set_fallback(&plain);
    bus.set_clock_gate([this](unsigned bit) { return clock->enabled(bit); });
    // A write of CLKCON's idle bit stops the CPU at once.
    bus.set_after_cpu_write([this, &board] {
        if (clock->idle()) board.request_stop();
    });
}

void S3cev40::watch_console(std::function<void()> fatal_report) {
    static constexpr const char* kFatalBanner = "*** ERROR FATAL";
    uart0->on_transmit([this, report = std::move(fatal_report)](char) {
        const std::string& text = uart0->transmitted();
        const std::size_t n = std::strlen(kFatalBanner);
        if (text.size() >= n && text.compare(text.size() - n, n, kFatalBanner) == 0) report();
    });
}

void S3cev40::reset() {
    // Each chip device back to its power-on state, in the order they were built.
    intc->reset();
    clock->reset();
    watchdog->reset();
    ports->reset();
    uart0->reset();
    lcd->reset();
    timers->reset();
    rtc->reset();
    iis->reset();
    bdma->reset();
    adc->reset();
    memctl->reset();
    plain.reset();
}

void S3cev40::monitor_setup() {
    memctl->set_all(kS3cev40MemorySettings);
}

std::uint32_t S3cev40::irq_slot() const {
    if (!intc->vectored()) return 0;
    const int source = intc->irq_source();
    return source >= 0 ? source_slot_address(static_cast<unsigned>(source)) : 0;
}

int S3cev40::blinked_digit(Picos since) const {
    const auto& writes = segs->history();
    for (auto it = writes.rbegin(); it != writes.rend() && it->when >= since; ++it) {
        const int digit = Segs::digit_of(it->value);
        if (digit >= 0) return digit;
    }
    return -1;
}

// The board's devices, as the facade hands them out.
static S3cev40& devices(Board& board) {
    return static_cast<S3cev40&>(board.chip());
}

InterruptController& Board::intc() {
    return *devices(*this).intc;
}
ClockPower& Board::clock() {
    return *devices(*this).clock;
}
Watchdog& Board::watchdog() {
    return *devices(*this).watchdog;
}
Ports& Board::ports() {
    return *devices(*this).ports;
}
Uart0& Board::uart0() {
    return *devices(*this).uart0;
}
Segs& Board::segs() {
    return *devices(*this).segs;
}
Leds& Board::leds() {
    return *devices(*this).leds;
}
Lcd& Board::lcd() {
    return *devices(*this).lcd;
}
Timers& Board::timers() {
    return *devices(*this).timers;
}
Rtc& Board::rtc() {
    return *devices(*this).rtc;
}
Iis& Board::iis() {
    return *devices(*this).iis;
}
Bdma& Board::bdma() {
    return *devices(*this).bdma;
}
Uda1341ts& Board::codec() {
    return *devices(*this).codec;
}
Adc& Board::adc() {
    return *devices(*this).adc;
}
TouchPanel& Board::touch_panel() {
    return *devices(*this).touch_panel;
}
Buttons& Board::buttons() {
    return *devices(*this).buttons;
}

}  // namespace sim
