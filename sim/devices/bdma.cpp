#include "bdma.h"

#include "../core/board.h"
#include "iis.h"

namespace sim {

namespace {

enum Offset : std::uint32_t {
    BDCON = 0x00,
    BDISRC = 0x04,
    BDIDES = 0x08,
    BDICNT = 0x0C,
    BDCSRC = 0x10,
    BDCDES = 0x14,
    BDCCNT = 0x18
};
constexpr std::uint32_t kChannelStride = 0x20;

constexpr std::uint32_t kAddressField = 0x0FFFFFFF;
constexpr std::uint32_t kCountField = 0x000FFFFF;
constexpr std::uint32_t kEnable = 1u << 20;
constexpr std::uint32_t kAutoReload = 1u << 21;
constexpr unsigned kIntsShift = 22;  // BDICNT bits 23:22
constexpr unsigned kIntsAtTerminalCount = 3;
constexpr unsigned kRequestShift = 30;  // BDICNT bits 31:30

// BDCON
constexpr std::uint32_t kCommandMask = 0x3;
constexpr std::uint32_t kCommandPause = 0x2, kCommandCancel = 0x3;
constexpr std::uint32_t kStatusRunning = 1u << 4, kStatusTerminalCount = 2u << 4;
constexpr std::uint32_t kConWritable = 0xCF;  // bits 5:4 are status

constexpr Register kRegisters[] = {
    {"BDCON0", 0x00, 4, Register::RW, 0x0, kConWritable, "bits 5-4: status (read-only)"},
    {"BDISRC0", 0x04, 4, Register::RW, 0x0, 0xFFFFFFFF, "source: size, direction, address"},
    {"BDIDES0", 0x08, 4, Register::RW, 0x0, 0xFFFFFFFF, "destination: mode, direction, address"},
    {"BDICNT0", 0x0C, 4, Register::RW, 0x0, 0xFFFFFFFF,
     "request, handshake, interrupt, count; bit 20 starts"},
    {"BDCSRC0", 0x10, 4, Register::RO, 0x0, 0, "current source"},
    {"BDCDES0", 0x14, 4, Register::RO, 0x0, 0, "current destination"},
    {"BDCCNT0", 0x18, 4, Register::RO, 0x0, 0, "current count"},
    {"BDCON1", 0x20, 4, Register::RW, 0x0, kConWritable, "bits 5-4: status (read-only)"},
    {"BDISRC1", 0x24, 4, Register::RW, 0x0, 0xFFFFFFFF, "source: size, direction, address"},
    {"BDIDES1", 0x28, 4, Register::RW, 0x0, 0xFFFFFFFF, "destination: mode, direction, address"},
    {"BDICNT1", 0x2C, 4, Register::RW, 0x0, 0xFFFFFFFF,
     "request, handshake, interrupt, count; bit 20 starts"},
    {"BDCSRC1", 0x30, 4, Register::RO, 0x0, 0, "current source"},
    {"BDCDES1", 0x34, 4, Register::RO, 0x0, 0, "current destination"},
    {"BDCCNT1", 0x38, 4, Register::RO, 0x0, 0, "current count"},
};

// Address modes (BDISRC bits 29:28, BDIDES bits 29:28).
constexpr unsigned kModeUp = 1, kModeDown = 2;

unsigned unit_size(std::uint32_t isrc) {
    switch (isrc >> 30) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 4;
    }
}

std::uint32_t step(std::uint32_t address, std::uint32_t reg, unsigned size) {
    const unsigned mode = (reg >> 28) & 3;
    if (mode == kModeUp)
        address += size;
    else if (mode == kModeDown)
        address -= size;
    return address & kAddressField;
}

}  // namespace

RegisterTable Bdma::registers() const {
    return kRegisters;
}

Bdma::Bdma(Board& board, const InterruptLines& lines)
    : board_(board), terminal_count_(expect_lines(lines, 1, "bdma")[0]) {}

void Bdma::reset() {
    ch_ = {};
    terminal_counts_ = units_moved_ = 0;
}

bool Bdma::enabled(const Channel& ch) {
    return (ch.icnt & kEnable) != 0;
}

bool Bdma::serves_iis() const {
    const Channel& ch = ch_[0];
    return enabled(ch) && (ch.icnt >> kRequestShift) == kRequestIis &&
           (ch.con & kCommandMask) != kCommandPause;
}

bool Bdma::request_iis() {
    if (!serves_iis()) return false;
    Channel& ch = ch_[0];
    if (ch.ccnt == 0) {
        terminal_count(ch);
        return true;
    }
    const unsigned size = unit_size(ch.isrc);
    Bus& bus = board_.bus();
    bus.write(ch.cdes, bus.read(ch.csrc, size), size);
    ++units_moved_;
    ch.csrc = step(ch.csrc, ch.isrc, size);
    ch.cdes = step(ch.cdes, ch.ides, size);
    ch.ccnt = ch.ccnt > size ? ch.ccnt - size : 0;
    if (ch.ccnt == 0) terminal_count(ch);
    return true;
}

void Bdma::terminal_count(Channel& ch) {
    ++terminal_counts_;
    ch.reached_tc = true;
    if (((ch.icnt >> kIntsShift) & 3) == kIntsAtTerminalCount) {
        terminal_count_.raise();
    }
    if (ch.icnt & kAutoReload)
        load(ch);
    else
        ch.icnt &= ~kEnable;
}

// Current registers from the initial ones, at the start of a transfer and at each reload.
void Bdma::load(Channel& ch) {
    ch.csrc = ch.isrc & kAddressField;
    ch.cdes = ch.ides & kAddressField;
    ch.ccnt = ch.icnt & kCountField;
}

std::uint32_t Bdma::read(std::uint32_t offset, unsigned size) {
    (void)size;
    const unsigned n = offset / kChannelStride;
    if (n >= ch_.size()) return 0;
    return register_value(ch_[n], offset % kChannelStride);
}

std::uint32_t Bdma::register_value(const Channel& ch, std::uint32_t offset) const {
    switch (offset) {
        case BDCON: {
            std::uint32_t status = 0;
            if (enabled(ch))
                status = kStatusRunning;
            else if (ch.reached_tc)
                status = kStatusTerminalCount;
            return (ch.con & kConWritable) | status;
        }
        case BDISRC:
            return ch.isrc;
        case BDIDES:
            return ch.ides;
        case BDICNT:
            return ch.icnt;
        case BDCSRC:
            return (ch.isrc & ~kAddressField) | ch.csrc;
        case BDCDES:
            return (ch.ides & ~kAddressField) | ch.cdes;
        case BDCCNT:
            return (ch.icnt & ~kCountField) | ch.ccnt;
        default:
            return 0;
    }
}

void Bdma::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    (void)size;
    const unsigned n = offset / kChannelStride;
    if (n >= ch_.size()) return;
    // The IIS works off its slots under the old settings before they change.
    if (n == 0) board_.part<Iis>().sync();
    write_register(ch_[n], offset % kChannelStride, value);
}

void Bdma::write_register(Channel& ch, std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case BDCON:
            ch.con = value & kConWritable;
            if ((value & kCommandMask) == kCommandCancel) ch.icnt &= ~kEnable;
            break;
        case BDISRC:
            ch.isrc = value;
            break;
        case BDIDES:
            ch.ides = value;
            break;
        case BDICNT: {
            const bool starts = !enabled(ch) && (value & kEnable);
            ch.icnt = value;
            if (starts) {
                load(ch);
                ch.reached_tc = false;
            }
            break;
        }
        default:
            return;  // the current registers are read only
    }
    if (&ch == &ch_[0]) board_.part<Iis>().dma_changed();
}

}  // namespace sim
