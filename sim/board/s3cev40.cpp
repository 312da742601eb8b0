#include "board/s3cev40.h"

#include <cstring>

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
};
// clang-format on
const std::size_t kS3cev40MapSize = sizeof kS3cev40Map / sizeof kS3cev40Map[0];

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
    touch_panel = std::make_unique<TouchPanel>(board);  // on the ports and the ADC's inputs
    buttons = std::make_unique<Buttons>(board);         // drives port G pins 6 and 7
}

void S3cev40::map(Board& board) {
    Bus& bus = board.bus();
    Device* const devices[] = {intc.get(), clock.get(), watchdog.get(), ports.get(),  uart0.get(),
                               segs.get(), &keypad,     lcd.get(),      timers.get(), rtc.get(),
                               iis.get(),  bdma.get(),  adc.get()};
    static_assert(sizeof devices / sizeof devices[0] == sizeof kS3cev40Map / sizeof kS3cev40Map[0]);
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
    plain.reset();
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
