#include "board/s3cev40.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "core/board.h"
#include "core/bus.h"
#include "core/monitor.h"
#include "devices/adc.h"
#include "devices/bdma.h"
#include "devices/buttons.h"
#include "devices/clock_power.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/leds.h"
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

namespace {

// A part built from its row: a model with request lines takes them, one without must have none.
template <class T>
std::unique_ptr<Part> make(Board& board, const InterruptLines& lines) {
    if constexpr (std::is_constructible_v<T, Board&, const InterruptLines&>) {
        return std::make_unique<T>(board, lines);
    } else if constexpr (std::is_constructible_v<T, const InterruptLines&>) {
        return std::make_unique<T>(lines);
    } else {
        expect_lines(lines, 0, typeid(T).name());
        if constexpr (std::is_constructible_v<T, Board&>)
            return std::make_unique<T>(board);
        else
            return std::make_unique<T>();
    }
}

using P = Placed;

// The chip's peripheral bridge: the blocks in [kBridgeBase, kBridgeEnd) also depend on its
// clock, CLKCON bit 7 (without it their writes are lost and their reads give 0).
constexpr std::uint32_t kBridgeBase = 0x01D00000;
constexpr std::uint32_t kBridgeEnd = 0x01D80000;
constexpr int kBridgeClockBit = 7;

int bridge_bit_of(const DeviceRow& row) {
    return row.base >= kBridgeBase && row.base < kBridgeEnd ? kBridgeClockBit : -1;
}

// clang-format off
constexpr DeviceRow kRows[] = {
    // name         base              size              clock  interrupt sources             placed      model
    {"intc",        0x01E00000,       0x40,             -1,    {},                           P::Chip,     make<InterruptController>},
    {"clock",       0x01D80000,       0x10,             -1,    {},                           P::Chip,     make<ClockPower>},
    {"watchdog",    0x01D30000,       0x0C,             -1,    sources(15),                  P::Chip,     make<Watchdog>},
    {"ports",       0x01D20000,       0x58,             10,    sources(25, 24, 23, 22, 21),  P::Chip,     make<Ports>},  // EINT0-3, EINT4-7
    {"uart0",       0x01D00000,       0x2C,              8,    {},                           P::Chip,     make<Uart0>},
    {"segs",        kS3cev40SegsAddr, 1,                -1,    {},                           P::Board,    make<Segs>},
    {"keypad",      kS3cev40KeypadAddr, 0x1000,           -1,    {},                           P::Board,    make<KeypadPort>},
    {"leds",        0,                0,                -1,    {},                           P::Board,    make<Leds>},
    {"lcd",         0x01F00000,       0x48,              6,    {},                           P::Chip,     make<Lcd>},
    {"timers",      0x01D50000,       0x50,              3,    sources(13, 12, 11, 10, 9, 8), P::Chip,    make<Timers>},  // TIMER0-5
    {"rtc",         0x01D70040,       0x50,             11,    sources(20, 1),               P::Chip,     make<Rtc>},  // TICK, alarm
    {"iis",         0x01D18000,       0x14,             14,    {},                           P::Chip,     make<Iis>},
    {"bdma",        0x01F80000,       0x40,              7,    sources(17),                  P::Chip,     make<Bdma>},  // BDMA0
    {"codec",       0,                0,                -1,    {},                           P::Board,    make<Uda1341ts>},  // on port pins
    {"adc",         0x01D40000,       0x0C,             12,    sources(0),                   P::Chip,     make<Adc>},
    {"touch_panel", 0,                0,                -1,    {},                           P::Board,    make<TouchPanel>},  // ports, ADC inputs
    {"buttons",     0,                0,                -1,    {},                           P::Board,    make<Buttons>},  // port G pins 6, 7
    {"memctl",      0x01C80000,       0x34,             -1,    {},                           P::Chip,     make<MemoryController>},
    {"plain",       kS3cev40Map.registers.base,  kS3cev40Map.registers.size,  -1,    {},                           P::Fallback, make<PlainRegisters>},
};
// clang-format on

}  // namespace

const std::span<const DeviceRow> kS3cev40Devices{kRows};

// The blocks of the chip's register window, each from its base up to the next one's; the
// models' rows above cover the registers they model, and an access anywhere else in a block
// is reported under its name (uart1, sio, iic and zdma have no model at all).
// clang-format off
constexpr RegisterBlock kBlocks[] = {
    {"syscfg", 0x01C00000}, {"sbus", 0x01C40000},  {"memctl", 0x01C80000},
    {"uart0", 0x01D00000},  {"uart1", 0x01D04000}, {"sio", 0x01D14000},
    {"iis", 0x01D18000},    {"ports", 0x01D20000}, {"watchdog", 0x01D30000},
    {"adc", 0x01D40000},    {"timers", 0x01D50000}, {"iic", 0x01D60000},
    {"rtc", 0x01D70000},    {"clock", 0x01D80000}, {"intc", 0x01E00000},
    {"zdma", 0x01E80000},   {"lcd", 0x01F00000},   {"bdma", 0x01F80000},
};
// clang-format on

// Registers no model covers that set-up code writes (and may read back): the cache and
// write-buffer configuration, the non-cacheable areas, the bus masters' priorities.
constexpr PlainRegister kPlainRegisters[] = {
    {"SYSCFG", 0x01C00000},
    {"NCACHBE0", 0x01C00004},
    {"NCACHBE1", 0x01C00008},
    {"SBUSCON", 0x01C40000},
};

const std::span<const RegisterBlock> kS3cev40Blocks{kBlocks};
const std::span<const PlainRegister> kS3cev40PlainRegisters{kPlainRegisters};

const DeviceRow* find_device_row(std::string_view name) {
    for (const DeviceRow& row : kS3cev40Devices)
        if (name == row.name) return &row;
    return nullptr;
}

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

const MemoryMap& board_memory_map() {
    return kS3cev40Map;
}

std::unique_ptr<Chip> make_board_devices() {
    return std::make_unique<S3cev40>();
}

void S3cev40::attach(Board& board, std::function<void()> fatal_report) {
    build(board);
    map(board);
    watch_console(std::move(fatal_report));
}

void S3cev40::build(Board& board) {
    for (const DeviceRow& row : kS3cev40Devices) {
        std::unique_ptr<Part> part = row.make(board, lines_of(row));
        if (std::string_view(part->name()) != row.name)
            throw std::logic_error(std::string("the board's row ") + row.name + " built " +
                                   part->name());
        parts_.push_back(part.get());  // visible to the parts built after it
        owned_.push_back(std::move(part));
    }
    board.part<PlainRegisters>().describe(kS3cev40Map.registers.base, kS3cev40Blocks,
                                          kS3cev40PlainRegisters);
    intc_ = &board.part<InterruptController>();
    clock_ = &board.part<ClockPower>();
    uart0_ = &board.part<Uart0>();
    segs_ = &board.part<Segs>();
    memctl_ = &board.part<MemoryController>();
}

// The row's sources as lines into the interrupt controller (built before any row that has
// sources).
InterruptLines S3cev40::lines_of(const DeviceRow& row) const {
    InterruptLines lines;
    if (row.interrupts.count == 0) return lines;
    InterruptInputs* inputs = nullptr;
    for (Part* p : parts_)
        if ((inputs = dynamic_cast<InterruptInputs*>(p)) != nullptr) break;
    if (inputs == nullptr)
        throw std::logic_error(std::string("the board's row ") + row.name +
                               " comes before the interrupt controller");
    for (std::uint8_t i = 0; i < row.interrupts.count; ++i)
        lines.emplace_back(*inputs, row.interrupts.source[i]);
    return lines;
}

void S3cev40::map(Board& board) {
    Bus& bus = board.bus();
    for (std::size_t i = 0; i < kS3cev40Devices.size(); ++i) {
        const DeviceRow& row = kS3cev40Devices[i];
        if (row.size == 0) continue;
        auto* dev = dynamic_cast<Device*>(parts_[i]);
        if (dev == nullptr)
            throw std::logic_error(std::string("the board's row ") + row.name +
                                   " places a part that is no bus device");
        if (row.placed == Placed::Fallback)
            bus.set_fallback(dev);
        else
            bus.map_device(row.base, row.size, dev, row.clock_bit, bridge_bit_of(row));
    }
    bus.set_clock_gate([this](unsigned bit) { return clock_->enabled(bit); });
    // A write of CLKCON's idle bit stops the CPU at once.
    bus.set_after_cpu_write([this, &board] {
        if (clock_->idle()) board.request_stop();
    });
}

void S3cev40::watch_console(std::function<void()> fatal_report) {
    static constexpr const char* kFatalBanner = "*** ERROR FATAL";
    uart0_->on_transmit([this, report = std::move(fatal_report)](char) {
        const std::string& text = uart0_->transmitted();
        const std::size_t n = std::strlen(kFatalBanner);
        if (text.size() >= n && text.compare(text.size() - n, n, kFatalBanner) == 0) report();
    });
}

void S3cev40::reset() {
    // Each chip device back to its power-on state, in the order they were built.
    for (std::size_t i = 0; i < kS3cev40Devices.size(); ++i)
        if (kS3cev40Devices[i].placed != Placed::Board) parts_[i]->reset();
}

void S3cev40::monitor_setup() {
    memctl_->set_all(kS3cev40MemorySettings);
}

std::uint32_t S3cev40::irq_slot() const {
    if (!intc_->vectored()) return 0;
    const int source = intc_->irq_source();
    return source >= 0 ? monitor::source_slot_address(kS3cev40Map, static_cast<unsigned>(source))
                       : 0;
}

int S3cev40::blinked_digit(Picos since) const {
    const auto& writes = segs_->history();
    for (auto it = writes.rbegin(); it != writes.rend() && it->when >= since; ++it) {
        const int digit = Segs::digit_of(it->value);
        if (digit >= 0) return digit;
    }
    return -1;
}

bool S3cev40::fiq_asserted() const {
    return intc_->fiq_asserted();
}
bool S3cev40::irq_asserted() const {
    return intc_->irq_asserted();
}
void S3cev40::irq_taken() {
    intc_->acknowledge();
}
bool S3cev40::cpu_idle() const {
    return clock_->idle();
}
void S3cev40::wake_cpu() {
    clock_->wake();
}

}  // namespace sim
