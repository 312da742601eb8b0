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

// BDCON: the command (01, 10 pause, 11 cancel), the status (read-only), the request modes.
constexpr Field kConFields[] = {{"CMD", 0, 2}, {"QDS", 2, 2}, {"STE", 4, 2}, {"QSC", 6, 2}};
constexpr const Field &kCommand = kConFields[0], &kStatus = kConFields[2];
constexpr std::uint32_t kCommandPause = 2, kCommandCancel = 3;
constexpr std::uint32_t kStatusRunning = 1, kStatusTerminalCount = 2;
constexpr std::uint32_t kConWritable = 0xCF;  // bits 5:4 are the status
// BDISRC, BDIDES (and the current BDCSRC, BDCDES): the address, its direction (01 up,
// 10 down), and the unit size (source) or the transfer direction (destination).
constexpr Field kSrcFields[] = {{"ADDR", 0, 28}, {"DAL", 28, 2}, {"DST", 30, 2}};
constexpr Field kDesFields[] = {{"ADDR", 0, 28}, {"DAL", 28, 2}, {"TDM", 30, 2}};
constexpr const Field &kAddress = kSrcFields[0], &kDirection = kSrcFields[1],
                      &kUnitSize = kSrcFields[2];
constexpr unsigned kModeUp = 1, kModeDown = 2;
// BDICNT (and the current BDCCNT): the count in bytes, enable, auto-reload, interrupt mode
// (11: at the terminal count), transfer mode, request source.
constexpr Field kCntFields[] = {{"COUNT", 0, 20}, {"EN", 20, 1},  {"AR", 21, 1},
                                {"INTS", 22, 2},  {"TMD", 26, 2}, {"QSC", 30, 2}};
constexpr const Field &kCount = kCntFields[0], &kEnable = kCntFields[1],
                      &kAutoReload = kCntFields[2], &kInterrupts = kCntFields[3],
                      &kRequestSource = kCntFields[5];
constexpr unsigned kIntsAtTerminalCount = 3;

constexpr Register kRegisters[] = {
    {"BDCON0", 0x00, 4, Register::RW, 0x0, kConWritable, "bits 5-4: status (read-only)",
     kConFields},
    {"BDISRC0", 0x04, 4, Register::RW, 0x0, 0xFFFFFFFF, "source: size, direction, address",
     kSrcFields},
    {"BDIDES0", 0x08, 4, Register::RW, 0x0, 0xFFFFFFFF, "destination: mode, direction, address",
     kDesFields},
    {"BDICNT0", 0x0C, 4, Register::RW, 0x0, 0xFFFFFFFF,
     "request, handshake, interrupt, count; bit 20 starts", kCntFields},
    {"BDCSRC0", 0x10, 4, Register::RO, 0x0, 0, "current source", kSrcFields},
    {"BDCDES0", 0x14, 4, Register::RO, 0x0, 0, "current destination", kDesFields},
    {"BDCCNT0", 0x18, 4, Register::RO, 0x0, 0, "current count", kCntFields},
    {"BDCON1", 0x20, 4, Register::RW, 0x0, kConWritable, "bits 5-4: status (read-only)",
     kConFields},
    {"BDISRC1", 0x24, 4, Register::RW, 0x0, 0xFFFFFFFF, "source: size, direction, address",
     kSrcFields},
    {"BDIDES1", 0x28, 4, Register::RW, 0x0, 0xFFFFFFFF, "destination: mode, direction, address",
     kDesFields},
    {"BDICNT1", 0x2C, 4, Register::RW, 0x0, 0xFFFFFFFF,
     "request, handshake, interrupt, count; bit 20 starts", kCntFields},
    {"BDCSRC1", 0x30, 4, Register::RO, 0x0, 0, "current source", kSrcFields},
    {"BDCDES1", 0x34, 4, Register::RO, 0x0, 0, "current destination", kDesFields},
    {"BDCCNT1", 0x38, 4, Register::RO, 0x0, 0, "current count", kCntFields},
};

unsigned unit_size(std::uint32_t isrc) {
    switch (kUnitSize.of(isrc)) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 4;
    }
}

std::uint32_t step(std::uint32_t address, std::uint32_t reg, unsigned size) {
    const unsigned mode = kDirection.of(reg);
    if (mode == kModeUp)
        address += size;
    else if (mode == kModeDown)
        address -= size;
    return kAddress.of(address);
}

}  // namespace

RegisterTable Bdma::registers() const {
    return kRegisters;
}

Bdma::Bdma(Board& board, const InterruptLines& lines)
    : board_(board), terminal_count_(expect_lines(lines, 1, "bdma")[0]) {}

void Bdma::reset() {
    ch_ = {};
    for (std::uint32_t n = 0; n < ch_.size(); ++n) {
        Channel& c = ch_[n];
        const std::uint32_t at = n * kChannelStride;
        reset_registers(kRegisters, {{at + BDCON, c.con},
                                     {at + BDISRC, c.isrc},
                                     {at + BDIDES, c.ides},
                                     {at + BDICNT, c.icnt}});
    }
    terminal_counts_ = units_moved_ = 0;
}

bool Bdma::enabled(const Channel& ch) {
    return kEnable.of(ch.icnt) != 0;
}

bool Bdma::serves_iis() const {
    const Channel& ch = ch_[0];
    return enabled(ch) && kRequestSource.of(ch.icnt) == kRequestIis &&
           kCommand.of(ch.con) != kCommandPause;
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
    if (kInterrupts.of(ch.icnt) == kIntsAtTerminalCount) {
        terminal_count_.raise();
    }
    if (kAutoReload.of(ch.icnt) != 0)
        load(ch);
    else
        ch.icnt = kEnable.with(ch.icnt, 0);
}

// Current registers from the initial ones, at the start of a transfer and at each reload.
void Bdma::load(Channel& ch) {
    ch.csrc = kAddress.of(ch.isrc);
    ch.cdes = kAddress.of(ch.ides);
    ch.ccnt = kCount.of(ch.icnt);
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
            return kStatus.with(ch.con & kConWritable, status);
        }
        case BDISRC:
            return ch.isrc;
        case BDIDES:
            return ch.ides;
        case BDICNT:
            return ch.icnt;
        case BDCSRC:
            return kAddress.with(ch.isrc, ch.csrc);
        case BDCDES:
            return kAddress.with(ch.ides, ch.cdes);
        case BDCCNT:
            return kCount.with(ch.icnt, ch.ccnt);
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
            if (kCommand.of(value) == kCommandCancel) ch.icnt = kEnable.with(ch.icnt, 0);
            break;
        case BDISRC:
            ch.isrc = value;
            break;
        case BDIDES:
            ch.ides = value;
            break;
        case BDICNT: {
            const bool starts = !enabled(ch) && kEnable.of(value) != 0;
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
