/*
 * Holds the LCD controller's register values and works out, when asked, what the panel shows. A
 * write only stores bits and checks whether the panel could show the result; no picture is kept.
 * frame(), level() and output_enabled() each decode the registers anew through layout(), and
 * Layout::byte_of() turns a pixel position into a RAM address. mismatch() serves both the board
 * reports and layout(), so a setting it names also blanks the picture.
 */
#include "lcd.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "../core/board.h"
#include "clock_power.h"
#include "ports.h"

namespace sim {

namespace {

enum Offset : std::uint32_t {
    LCDCON1 = 0x00,
    LCDCON2 = 0x04,
    LCDSADDR1 = 0x08,
    LCDSADDR2 = 0x0C,
    LCDSADDR3 = 0x10,
    LCDCON3 = 0x40,
};

constexpr Field kCon1Fields[] = {{"ENVID", 0, 1},    {"INVVD", 1, 1},    {"INVFRAME", 2, 1},
                                 {"INVLINE", 3, 1},  {"INVCLK", 4, 1},   {"DISMODE", 5, 2},
                                 {"MMODE", 7, 1},    {"WDLY", 8, 2},     {"WLH", 10, 2},
                                 {"CLKVAL", 12, 10}, {"LINECNT", 22, 10}};
// These aliases pick fields by position, so inserting a field into a table can shift them without
// a compile error.
constexpr const Field &kEnvid = kCon1Fields[0], &kDismode = kCon1Fields[5], &kWdly = kCon1Fields[7],
                      &kWlh = kCon1Fields[8], &kClkval = kCon1Fields[9];
constexpr Field kCon2Fields[] = {{"LINEVAL", 0, 10}, {"HOZVAL", 10, 11}, {"LINEBLANK", 21, 11}};
constexpr const Field &kLineval = kCon2Fields[0], &kHozval = kCon2Fields[1],
                      &kLineblank = kCon2Fields[2];
constexpr Field kSaddr1Fields[] = {{"LCDBASEU", 0, 21}, {"LCDBANK", 21, 6}, {"MODESEL", 27, 2}};
constexpr const Field &kBaseUpper = kSaddr1Fields[0], &kBank = kSaddr1Fields[1],
                      &kModesel = kSaddr1Fields[2];
constexpr Field kSaddr2Fields[] = {{"LCDBASEL", 0, 21}, {"MVAL", 21, 8}, {"BSWP", 29, 1}};
constexpr const Field &kBaseLower = kSaddr2Fields[0], &kByteSwap = kSaddr2Fields[2];
constexpr Field kSaddr3Fields[] = {{"PAGEWIDTH", 0, 9}, {"OFFSIZE", 9, 11}};
constexpr const Field &kPagewidth = kSaddr3Fields[0], &kOffsize = kSaddr3Fields[1];
constexpr Field kRedlutFields[] = {{"REDVAL", 0, 24}};
constexpr Field kGreenlutFields[] = {{"GREENVAL", 0, 24}};
constexpr Field kBluelutFields[] = {{"BLUEVAL", 0, 16}};
constexpr Field kPattern16Fields[] = {{"PATTERN", 0, 16}};
constexpr Field kPattern20Fields[] = {{"PATTERN", 0, 20}};
constexpr Field kPattern12Fields[] = {{"PATTERN", 0, 12}};
constexpr Field kPattern28Fields[] = {{"PATTERN", 0, 28}};
constexpr Field kCon3Fields[] = {{"SELFREF", 0, 1}};
constexpr Field kDithmodeFields[] = {{"DITHMODE", 0, 19}};

// Row i must describe the register at offset 4 x i, because write() takes the writable mask by
// index. Bits outside a mask stay at their reset value: LCDCON1's 0x003FFFFF covers bits 0-21, so
// LINECNT in bits 22-31 stays 0.
constexpr Register kRegisters[Lcd::kSize / 4] = {
    {"LCDCON1", 0x00, 4, Register::RW, 0, 0x003FFFFF, "ENVID: output on; LINECNT reads 0",
     kCon1Fields},
    {"LCDCON2", 0x04, 4, Register::RW, 0, 0xFFFFFFFF, "LINEBLANK, HOZVAL, LINEVAL", kCon2Fields},
    {"LCDSADDR1", 0x08, 4, Register::RW, 0, 0x1FFFFFFF, "MODESEL, LCDBANK, LCDBASEU",
     kSaddr1Fields},
    {"LCDSADDR2", 0x0C, 4, Register::RW, 0, 0x3FFFFFFF, "BSWP, MVAL, LCDBASEL", kSaddr2Fields},
    {"LCDSADDR3", 0x10, 4, Register::RW, 0, 0x000FFFFF, "OFFSIZE, PAGEWIDTH", kSaddr3Fields},
    {"REDLUT", 0x14, 4, Register::RW, 0, 0x00FFFFFF, "", kRedlutFields},
    {"GREENLUT", 0x18, 4, Register::RW, 0, 0x00FFFFFF, "", kGreenlutFields},
    {"BLUELUT", 0x1C, 4, Register::RW, 0, 0x0000FFFF, "", kBluelutFields},
    {"DP1_2", 0x20, 4, Register::RW, 0xA5A5, 0xFFFF, "", kPattern16Fields},
    {"DP4_7", 0x24, 4, Register::RW, 0xBA5DA65, 0xFFFFFFF, "", kPattern28Fields},
    {"DP3_5", 0x28, 4, Register::RW, 0xA5A5F, 0xFFFFF, "", kPattern20Fields},
    {"DP2_3", 0x2C, 4, Register::RW, 0xD6B, 0xFFF, "", kPattern12Fields},
    {"DP5_7", 0x30, 4, Register::RW, 0xEB7B5ED, 0xFFFFFFF, "", kPattern28Fields},
    {"DP3_4", 0x34, 4, Register::RW, 0x7DBE, 0xFFFF, "", kPattern16Fields},
    {"DP4_5", 0x38, 4, Register::RW, 0x7EBDF, 0xFFFFF, "", kPattern20Fields},
    {"DP6_7", 0x3C, 4, Register::RW, 0x7FDFBFE, 0xFFFFFFF, "", kPattern28Fields},
    {"LCDCON3", 0x40, 4, Register::RW, 0, 0x1, "SELFREF", kCon3Fields},
    {"DITHMODE", 0x44, 4, Register::RW, 0, 0x7FFFF, "", kDithmodeFields},
};

// PCOND: VD0-VD3, VCLK, VLINE, VM, VFRAME on port D pins 0-7, each in function 2.
constexpr PconSetting kLcdPins = pcon_setting(Port::D, {0, 1, 2, 3, 4, 5, 6, 7}, 2);
// VCLK = mclk / (2 x CLKVAL): CLKVAL 0 and 1 give no usable clock.
constexpr unsigned kMinClkval = 2;

constexpr unsigned kModeGrey16 = 2;
constexpr unsigned kDisplay4BitSingle = 1;
constexpr unsigned kDisplay8BitSingle = 2;

}  // namespace

// Where the pixels of the panel come from, decoded from the registers.
struct Lcd::Layout {
    bool on = false;
    unsigned width = 0, height = 0;  // pixels driven, limited to the panel
    std::uint32_t start = 0;         // address of pixel (0, 0)
    std::uint32_t end = 0;           // first address after the frame
    std::uint32_t row_stride = 0;    // bytes from one row to the next
    std::uint32_t row_bytes = 0;     // bytes of pixel data in a row (PAGEWIDTH)
    bool swap = false;               // BSWP: the byte at the lower address is shown first

    // Address of the byte that holds pixel (x, y); 0 when nothing is driven there.
    std::uint32_t byte_of(unsigned x, unsigned y) const {
        if (!on || x >= width || y >= height || x / 2 >= row_bytes) return 0;
        // With a stride of 160, pixel (5, 1) lies at start + 162; without the swap the byte
        // fetched is start + 161 when start is a multiple of 4.
        std::uint32_t addr = start + y * row_stride + x / 2;
        // The end is tested before the byte order is applied, so the cut follows the order in
        // which pixels are shown.
        if (addr >= end) return 0;
        // Without the swap the controller shows each word's bytes from the most significant
        // (the highest address, on this little-endian bus) down.
        return swap ? addr : addr ^ 3u;
    }
};

Lcd::Lcd(Board& board) : board_(board) {
    power_on_values();
}

void Lcd::reset() {
    power_on_values();
    // Forgetting the last report lets the same bad rate be reported again after a reset.
    rate_reported_.clear();
}

void Lcd::power_on_values() {
    reset_registers(kRegisters, regs_);
}

RegisterTable Lcd::registers() const {
    return kRegisters;
}

// Pins are checked before the clock, so only the first obstacle is named; callers test the result
// with empty().
std::string Lcd::mismatch() const {
    if (!board_.part<Ports>().selects(Port::D, kLcdPins))
        return "PCOND does not select the LCD pins (VD0-VD3, VCLK, VLINE, VM, VFRAME): the panel "
               "shows nothing";
    if (kClkval.of(regs_[LCDCON1 / 4]) < kMinClkval)
        return "LCDCON1.CLKVAL=" + std::to_string(kClkval.of(regs_[LCDCON1 / 4])) +
               " is below 2 and gives no pixel clock: the panel shows nothing";
    return {};
}

double Lcd::frame_rate() const {
    const std::uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
    const unsigned clkval = kClkval.of(con1);
    // CLKVAL 0 would divide by zero below. check_frame_rate() does not get here with such a value,
    // since mismatch() catches it first.
    if (clkval < kMinClkval) return 0;
    const double mclk = static_cast<double>(board_.part<ClockPower>().cpu_hz());
    const double vclk = mclk / (2.0 * clkval);
    const unsigned wlh = 4 * (kWlh.of(con1) + 1), wdly = 4 * (kWdly.of(con1) + 1);
    const unsigned lineblank = 8 * kLineblank.of(con2);
    // Pixels are timed in VCLK and the pauses in mclk. At 64 MHz, CLKVAL 28 and HOZVAL 79 give 80
    // clocks of 0.875 us, 70 us in all, and WLH and WDLY codes of 0 add 8 mclk cycles, 0.125 us.
    const double line = (kHozval.of(con2) + 1) / vclk + (wlh + wdly + lineblank) / mclk;
    return 1.0 / (line * (kLineval.of(con2) + 1));
}

void Lcd::check_frame_rate() {
    // Returning early leaves rate_reported_ as it was, so switching the output off and on at an
    // unchanged bad rate gives no second report.
    if (kEnvid.of(regs_[LCDCON1 / 4]) == 0 || !mismatch().empty()) return;
    const double hz = frame_rate();
    std::string what;
    if (hz < kMinSteadyHz || hz > kMaxSteadyHz) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "a frame rate of %.1f Hz (CLKVAL %u at mclk %llu Hz, LCDCON2 0x%08x): the "
                      "panel shows a steady picture at %.0f-%.0f Hz",
                      hz, static_cast<unsigned>(kClkval.of(regs_[LCDCON1 / 4])),
                      static_cast<unsigned long long>(board_.part<ClockPower>().cpu_hz()),
                      static_cast<unsigned>(regs_[LCDCON2 / 4]), kMinSteadyHz, kMaxSteadyHz);
        what = buf;
    }
    // The whole text is compared, so a new CLKVAL, clock or LCDCON2 value is reported even at a
    // similar rate. A rate inside the band stores the empty string, after which the earlier text
    // counts as new again.
    if (what == rate_reported_) return;
    rate_reported_ = what;
    if (!what.empty()) board_.report(name(), what);
}

std::uint32_t Lcd::read(std::uint32_t at, unsigned size) {
    return lane_read(regs_[(at / 4) % regs_.size()], at, size);
}

void Lcd::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::size_t index = (at / 4) % regs_.size();
    std::uint32_t& reg = regs_[index];
    const std::uint32_t mask = kRegisters[index].writable;
    // A narrow write is merged into the old word first; the mask then lets only writable bits
    // through.
    reg = (reg & ~mask) | (lane_write(reg, value, at, size) & mask);
    // The output is switched on: the panel must be able to show it.
    if (index == LCDCON1 / 4 && kEnvid.of(reg) != 0) {
        const std::string what = mismatch();
        if (!what.empty()) board_.report(name(), what);
    }
    if (index == LCDCON1 / 4 || index == LCDCON2 / 4) check_frame_rate();
}

Lcd::Layout Lcd::layout() const {
    Layout l;
    const std::uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
    const std::uint32_t saddr1 = regs_[LCDSADDR1 / 4], saddr2 = regs_[LCDSADDR2 / 4];
    const std::uint32_t saddr3 = regs_[LCDSADDR3 / 4];
    const unsigned dismode = kDismode.of(con1);
    // If one condition fails, byte_of() gives 0 for every pixel; the other members are still
    // filled in, so callers must not use them without checking this one.
    l.on = kEnvid.of(con1) != 0 && board_.bus().clock_running(*this) && mismatch().empty() &&
           kModesel.of(saddr1) == kModeGrey16 &&
           (dismode == kDisplay4BitSingle || dismode == kDisplay8BitSingle);
    const unsigned data_lines = dismode == kDisplay8BitSingle ? 8 : 4;
    // Each of the HOZVAL + 1 clocks moves 4 or 8 pixels: 79 on 4 lines or 39 on 8 lines gives 320.
    // The limit also keeps frame() inside its buffer, which it indexes with positions below width
    // and height.
    l.width = std::min<unsigned>((kHozval.of(con2) + 1) * data_lines, kWidth);
    l.height = std::min<unsigned>(kLineval.of(con2) + 1, kHeight);
    // LCDBANK is address bits 27-22 of the frame, LCDBASEU and LCDBASEL bits 21-1.
    const std::uint32_t bank = kBank.of(saddr1) << 22;
    // The base fields count halfwords, so LCDBASEU 0x1000 is byte offset 0x2000 in its 4 MB bank.
    l.start = bank | (kBaseUpper.of(saddr1) << 1);
    l.end = bank | (kBaseLower.of(saddr2) << 1);
    // PAGEWIDTH and OFFSIZE count halfwords too: 80 and 10 give 160 bytes of pixels and a stride
    // of 180.
    l.row_bytes = 2 * kPagewidth.of(saddr3);
    l.row_stride = 2 * (kPagewidth.of(saddr3) + kOffsize.of(saddr3));
    l.swap = kByteSwap.of(saddr2) != 0;
    return l;
}

bool Lcd::output_enabled() const {
    return layout().on;
}

std::vector<std::uint8_t> Lcd::frame() const {
    std::vector<std::uint8_t> levels(kWidth * kHeight, 0);
    const Layout l = layout();
    if (!l.on) return levels;
    // One block read per row (its bytes and, for the swap, the rest of its last word); a
    // row that runs into unmapped memory is read byte by byte.
    std::vector<std::uint8_t> row(kWidth / 2 + 8);
    for (unsigned y = 0; y < l.height; y++) {
        // Rounding down to a word keeps addr - first from going below zero when bytes are reversed
        // within a word. The row's start is even, so this adds at most 2 bytes, and 160 bytes of
        // pixels with their last word still fit the 168-byte buffer.
        const std::uint32_t first = (l.start + y * l.row_stride) & ~3u;
        const bool whole_row = board_.bus().read_ram(first, row.data(), row.size());
        for (unsigned x = 0; x < l.width; x++) {
            const std::uint32_t addr = l.byte_of(x, y);
            if (addr == 0) continue;
            std::uint8_t byte = 0;
            if (whole_row && addr - first < row.size())
                byte = row[addr - first];
            else if (!board_.bus().read_ram(addr, &byte, 1))
                continue;
            // The left pixel of a pair is in the high half: 0x3C gives level 3, then 12.
            levels[y * kWidth + x] = x % 2 == 0 ? byte >> 4 : byte & 0xF;
        }
    }
    return levels;
}

std::uint8_t Lcd::level(unsigned x, unsigned y) const {
    // Yields what frame() holds at this position, for one byte read from RAM.
    const std::uint32_t addr = layout().byte_of(x, y);
    std::uint8_t byte = 0;
    if (addr == 0 || !board_.bus().read_ram(addr, &byte, 1)) return 0;
    return x % 2 == 0 ? byte >> 4 : byte & 0xF;
}

}  // namespace sim
