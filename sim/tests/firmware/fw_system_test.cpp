// The board-support core of the real firmware image on the virtual board: the start-up
// report, the state sys_init leaves, the 32 default handlers and the fatal-error blink,
// peripheral clock gating, the heap, the LEDs and the seven-segment display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "core/elf.h"
#include "devices/intc.h"
#include "devices/leds.h"
#include "devices/segs.h"
#include "devices/uart0.h"
#include "test_support.h"

namespace sim::test {
namespace {

constexpr const MemoryMap& kMap = kS3cev40Map;
constexpr std::uint32_t kImageBase = kMap.image_base;
constexpr std::uint32_t kSlots = kMap.slot_table;
constexpr std::uint32_t kRamSize = kMap.sdram.size;
constexpr std::uint32_t kFrameBufferBytes = 38400;

const std::uint32_t kIntcon = reg("INTCON"), kIntmod = reg("INTMOD"), kIntmsk = reg("INTMSK");
const std::uint32_t kClkcon = reg("CLKCON");
const std::uint32_t kPconb = reg("PCONB"), kPdatb = reg("PDATB");

// Lower case, without prefix or padding, which is how the firmware prints addresses: 0x0C000000
// becomes "c000000".
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

std::uint32_t symbol(Board& board, const std::string& name) {
    return board.symbols().address_of(name);
}

// peek and poke go over the bus and are used here for the chip's registers; words in RAM are
// handled with read_word and write_word.
std::uint32_t peek(Board& board, std::uint32_t addr) {
    return board.bus().read32(addr);
}
void poke(Board& board, std::uint32_t addr, std::uint32_t v) {
    board.bus().write32(addr, v);
}

// Takes integer arguments only. The result is r0, which means something only for functions that
// return a value; a call that does not return within a second is recorded as a failure and the
// test goes on.
std::uint32_t call(Board& board, const std::string& function,
                   std::vector<std::uint32_t> args = {}) {
    std::vector<CallArg> call_args;
    for (std::uint32_t a : args) call_args.push_back(CallArg::integer(a));
    const CallResult r = board.call(function, call_args, seconds(1));
    EXPECT_EQ(r.reason, StopReason::Returned) << function << " did not return";
    return r.r0;
}

// Blank lines are kept as empty strings, because the report is compared line by line by position.
// A last line without a line feed still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The pointer refers into `elf.sections`, so it is valid only while that image exists unchanged.
const ElfSection* section(const ElfImage& elf, const std::string& name) {
    for (const ElfSection& s : elf.sections)
        if (s.name == name) return &s;
    return nullptr;
}

// An absent section counts as size 0, so the sums below also hold for an image linked without it.
std::uint32_t section_size(const ElfImage& elf, const std::string& name) {
    const ElfSection* s = section(elf, name);
    return s == nullptr ? 0 : s->size;
}

// ---- Start-up report ------------------------------------------------------------------------

TEST(FwStartupReport, LinkFiguresMatchTheSections) {
    SKIP_WITHOUT_FIRMWARE();
    const ElfImage elf = read_elf(firmware_elf());
    // This board is never run: it only supplies the symbols, which are then compared with the
    // section table read from the ELF file.
    Board board(firmware_config());
    const std::uint32_t code_start = symbol(board, "_code_start");
    const std::uint32_t code_end = symbol(board, "_code_end");
    const std::uint32_t data_start = symbol(board, "_data_start");
    const std::uint32_t data_end = symbol(board, "_data_end");

    // The image's start, its first code byte, main and the ELF entry must be one address, since
    // main is where execution begins.
    EXPECT_EQ(symbol(board, "_image_start"), kImageBase);
    EXPECT_EQ(code_start, kImageBase);
    EXPECT_EQ(symbol(board, "main"), kImageBase);
    EXPECT_EQ(elf.entry, kImageBase);
    EXPECT_EQ(code_end - code_start, section_size(elf, ".text"));
    EXPECT_EQ(symbol(board, "_code_size"), code_end - code_start);
    // Code and data must touch: a gap between them would belong to neither size, and the total
    // would no longer describe the image.
    EXPECT_EQ(data_start, code_end);
    EXPECT_EQ(symbol(board, "_image_end"), data_end);

    // Constant, initialised and zeroed data; the frame buffer between them is not counted.
    const std::uint32_t frame = section_size(elf, ".lcdbuffer");
    // The frame buffer is either not linked at all or there in full; any other size would make the
    // subtraction below wrong.
    EXPECT_TRUE(frame == 0 || frame == kFrameBufferBytes) << frame;
    EXPECT_EQ(
        symbol(board, "_data_size"),
        section_size(elf, ".rodata") + section_size(elf, ".data") + section_size(elf, ".bss"));
    // The same figure reached another way, from the span of addresses instead of the section
    // sizes. Both agree only if no padding or further section lies between the data symbols.
    EXPECT_EQ(symbol(board, "_data_size"), data_end - data_start - frame);
    EXPECT_EQ(symbol(board, "_total_size"),
              symbol(board, "_code_size") + symbol(board, "_data_size"));
    // main is itself the entry point, so no code ahead of it could run constructors listed in this
    // section.
    EXPECT_EQ(section_size(elf, ".init_array"), 0u);
}

TEST(FwStartupReport, PrintsEveryLineInOrder) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // The sizes and addresses expected come from the image's own symbols, so the test follows the
    // firmware as it grows. The end symbols point one past the last byte, while the report names
    // the last byte itself, hence the - 1 in those lines.
    const std::uint32_t total = symbol(*board, "_total_size");
    const std::uint32_t code = symbol(*board, "_code_size");
    const std::uint32_t data = symbol(*board, "_data_size");
    // Kilobytes are cut, not rounded: 10000 bytes are printed as "9KB (10000 B)".
    auto size_line = [](const std::string& label, std::uint32_t size) {
        return label + std::to_string(size / 1024) + "KB (" + std::to_string(size) + " B)";
    };
    const std::string stars(43, '*');
    // Lines matched as patterns (the build's date, time and compiler) start with "~".
    const std::vector<std::string> expected = {
        stars,
        "",
        "Kolm Firmware 0.01",
        "~Compilado: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4} "
        "\\([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\)",
        "~- Compilador \\.{9} GCC [0-9]+\\.[0-9]+\\.[0-9]+",
        "- Plataforma ......... Embest S3CEV40",
        "- Procesador ......... S3C44B0X (ARM7TDMI)",
        "    Estado ........... ARM",
        "    Modo ............. SVC",
        "    Int. IRQ ......... Habilitadas",
        "    Int. FIQ ......... Deshabilitadas",
        "- Frecuencia ......... 64 MHz",
        "- Memoria Cache ...... desactivada",
        "- Memoria ROM ........ 2 MB",
        "- Memoria RAM ........ 8 MB",
        "- Consola ............ UART0 (por pooling)",
        "",
        "Memoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) +
            " B, " + std::to_string(std::uint64_t{total} * 100 / kRamSize) + "%)",
        size_line("- Programa ........... ", code),
        "    Dir. de inicio ... 0x" + hex(symbol(*board, "_code_start")),
        "    Dir. de fin ...... 0x" + hex(symbol(*board, "_code_end") - 1),
        size_line("- Datos globales ..... ", data),
        "    Dir. de inicio ... 0x" + hex(symbol(*board, "_data_start")),
        "    Dir. de fin ...... 0x" + hex(symbol(*board, "_data_end") - 1),
        "",
        stars,
    };
    const std::string& all = console(*board);
    // The firmware may already have printed more after the report, so the text is cut at the
    // report's end before the lines are counted.
    const std::size_t end = all.find(kReportEnd);
    ASSERT_NE(end, std::string::npos);
    const std::string out = all.substr(0, end + std::string(kReportEnd).size());
    EXPECT_EQ(out.find('\r'), std::string::npos) << "line ends are a line feed only";
    const std::vector<std::string> lines = lines_of(out);
    // The counts must match before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size()) << out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("report line " + std::to_string(i + 1));
        // Searching backwards from position 0 can only match at the start, so this is a
        // starts-with test; a "~" further along a line would not make it a pattern.
        if (expected[i].rfind('~', 0) == 0) {
            // The mark is removed first, and regex_match requires the pattern to cover the whole
            // line, not just a part of it.
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i].substr(1)))) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
}

// ---- State after sys_init ----------------------------------------------------------------

struct RegisterValue {
    const char* name;
    std::uint32_t expected, bits;  // `bits`: the part of the register the chip keeps
};

TEST(FwSysInit, LeavesTheChipAsEveryDriverAssumes) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // Both sides are masked with `bits` when compared, so bits the chip does not keep cannot fail
    // a row. INTMSK is expected with all its bits set: start-up leaves every source masked, and a
    // driver has to open its own.
    const RegisterValue registers[] = {
        {"WTCON", 0, 0xFFFF},
        {"INTMSK", 0x07FFFFFF, 0x07FFFFFF},
        {"INTPND", 0, 0x03FFFFFF},
        {"INTMOD", 0, 0x03FFFFFF},
        {"INTCON", 0x1, 0x7},
        {"I_PMST", 0x1F1B, 0xFFFF},
        {"I_PSLV", 0x1B1B1B1B, 0xFFFFFFFF},
        {"LOCKTIME", 0xFFF, 0xFFF},
        {"PLLCON", 0x38021, 0xFFFFF},
        {"CLKCON", 0x7FF8, 0x7FFF},
        {"CLKSLOW", 0x8, 0x3F},
        {"SBUSCON", 0x8000001B, 0xFFFFFFFF},
        {"SYSCFG", 0, 0xFF},
        {"PCONA", 0xFE, 0x3FF},
        {"PCONB", 0x14F, 0x7FF},
        {"PCONC", 0x5FF555FF, 0xFFFFFFFF},
        {"PUPC", 0x94FB, 0xFFFF},
        {"PCOND", 0xAAAA, 0xFFFF},
        {"PUPD", 0xFF, 0xFF},
        {"PCONE", 0x255A9, 0x3FFFF},
        {"PUPE", 0x1FB | 0x6, 0x1FF},  // then uart0_init: pins 1, 2 pull-ups off
        {"PCONF", 0x251A, 0x3FFFFF},
        {"PUPF", 0x74, 0x1FF},
        {"PCONG", 0xF5FF, 0xFFFF},
        {"PUPG", 0x30, 0xFF},
        {"SPUCR", 0x7, 0x7},
        {"EXTINT", 0x22000220, 0x77777777},
        {"ULCON0", 0x3, 0x7F},
        {"UCON0", 0x5, 0x3FF},
        {"UMCON0", 0x0, 0x11},
        {"UBRDIV0", 33, 0xFFFF},
    };
    for (const RegisterValue& r : registers)
        EXPECT_EQ(peek(*board, reg(r.name)) & r.bits, r.expected & r.bits) << r.name;
    EXPECT_EQ(peek(*board, reg("UFCON0")) & 0x1, 0x1u) << "UFCON0: FIFOs on";

    EXPECT_EQ(read_word(*board, symbol(*board, "mclk")), 64000000u);
    // 0x53 is mode 0x13 with bit 6 (FIQ mask) set; bit 7 (IRQ mask) and bit 5 (Thumb) are clear.
    EXPECT_EQ(board->cpu().cpsr() & 0xFF, 0x53u) << "SVC, ARM state, IRQ open, FIQ masked";
    EXPECT_EQ(board->part<Segs>().latch(), 0xFF) << "display dark";
    EXPECT_TRUE(board->guard_reports().empty()) << "start-up wrote where it must not";
    // This runs firmware code on the board, so it comes after the checks of what start-up left
    // behind.
    EXPECT_EQ(call(*board, "segs_status"), 0xFFu);
}

// The offset is in bytes from the start of the slot table.
struct Slot {
    std::uint32_t offset;
    const char* handler;
};

// The entries run from 0x04 to 0x84 without 0x00 and 0x14, which the test checks separately. From
// 0x20 on the order is that of the interrupt sources: source n has its slot at 0x20 + 4 * n, so
// TIMER0, source 13, is at 0x54.
constexpr Slot kDefaultSlots[] = {
    {0x04, "isr_UNDEF_dummy"},  {0x08, "isr_SWI_dummy"},      {0x0C, "isr_PABORT_dummy"},
    {0x10, "isr_DABORT_dummy"}, {0x18, "isr_IRQ_dummy"},      {0x1C, "isr_FIQ_dummy"},
    {0x20, "isr_ADC_dummy"},    {0x24, "isr_RTC_dummy"},      {0x28, "isr_UTXD1_dummy"},
    {0x2C, "isr_UTXD0_dummy"},  {0x30, "isr_SIO_dummy"},      {0x34, "isr_IIC_dummy"},
    {0x38, "isr_URXD1_dummy"},  {0x3C, "isr_URXD0_dummy"},    {0x40, "isr_TIMER5_dummy"},
    {0x44, "isr_TIMER4_dummy"}, {0x48, "isr_TIMER3_dummy"},   {0x4C, "isr_TIMER2_dummy"},
    {0x50, "isr_TIMER1_dummy"}, {0x54, "isr_TIMER0_dummy"},   {0x58, "isr_UERR01_dummy"},
    {0x5C, "isr_WDT_dummy"},    {0x60, "isr_BDMA1_dummy"},    {0x64, "isr_BDMA0_dummy"},
    {0x68, "isr_ZDMA1_dummy"},  {0x6C, "isr_ZDMA0_dummy"},    {0x70, "isr_TICK_dummy"},
    {0x74, "isr_PB_dummy"},     {0x78, "isr_ETHERNET_dummy"}, {0x7C, "isr_TS_dummy"},
    {0x80, "isr_KEYPAD_dummy"}, {0x84, "isr_USB_dummy"},
};

TEST(FwSysInit, FillsEverySlotButResetAndReservedWithItsDefaultHandler) {
    SKIP_WITHOUT_FIRMWARE();
    // The board is created here and not taken from booted_board(), because the marks have to be in
    // RAM before the firmware starts to fill the table.
    Board board(firmware_config());
    // Marks in the two words the firmware must leave alone, to see that nothing wrote them.
    write_word(board, kSlots + 0x00, 0xA5A5A5A5);
    write_word(board, kSlots + 0x14, 0x5A5A5A5A);
    // The slots can be read only once start-up has passed the point where it fills them; the end
    // of the report shows that it has.
    ASSERT_TRUE(run_until_console(board, kReportEnd, seconds(2)));

    for (const Slot& s : kDefaultSlots)
        EXPECT_EQ(read_word(board, kSlots + s.offset), symbol(board, s.handler)) << s.handler;
    EXPECT_EQ(read_word(board, kSlots + 0x00), 0xA5A5A5A5u) << "pISR_RESET";
    EXPECT_EQ(read_word(board, kSlots + 0x14), 0x5A5A5A5Au) << "reserved word";
}

// ---- Default handlers ----------------------------------------------------------------------

enum class Trigger { Source, Fault, NonVectoredIrq, Fiq };

// `trigger` decides which of the other fields count: raise() reads `fault` for Trigger::Fault
// only, so the value it has in the interrupt rows is just a filler.
struct HandlerCase {
    const char* handler;
    Trigger trigger;
    int source;     // Source, NonVectoredIrq, Fiq: the interrupt source raised
    Fault fault;    // Fault: the exception the next instruction takes
    int code;       // digit the display blinks
    int pc_offset;  // reported address - address of the instruction where it was taken
};

// GoogleTest finds this by the argument's type and prints the handler's name for the parameter in
// its messages.
std::ostream& operator<<(std::ostream& os, const HandlerCase& c) {
    return os << c.handler;
}

// An interrupt is taken before the instruction at pc has run, so the reported address is that
// instruction's own and the offset is 0.
HandlerCase source(const char* handler, int n, int code) {
    return {handler, Trigger::Source, n, Fault::Undefined, code, 0};
}
// The offset differs by exception: for an SWI or an undefined instruction at 0x0C001000 the report
// says 0x0C001004, while for the aborts it names the instruction itself.
HandlerCase fault(const char* handler, Fault f, int code, int pc_offset) {
    return {handler, Trigger::Fault, -1, f, code, pc_offset};
}

// Many handlers share a digit, e.g. all six timers and the watchdog blink 14, so only the printed
// name tells them apart. The IRQ and FIQ rows both raise source 13, which on the vectored path
// would end in isr_TIMER0_dummy with code 14; seeing 2 or 3 instead proves that the other path was
// taken.
const HandlerCase kHandlerCases[] = {
    fault("isr_SWI_dummy", Fault::Swi, 0, 4),  // the instruction after the SWI
    fault("isr_UNDEF_dummy", Fault::Undefined, 1, 4),
    {"isr_IRQ_dummy", Trigger::NonVectoredIrq, 13, Fault::Undefined, 2, 0},
    {"isr_FIQ_dummy", Trigger::Fiq, 13, Fault::Undefined, 3, 0},
    fault("isr_PABORT_dummy", Fault::PrefetchAbort, 4, 0),  // the aborted instruction
    fault("isr_DABORT_dummy", Fault::DataAbort, 5, 0),
    source("isr_ADC_dummy", 0, 11),
    source("isr_RTC_dummy", 1, 10),
    source("isr_UTXD1_dummy", 2, 12),
    source("isr_UTXD0_dummy", 3, 9),
    source("isr_SIO_dummy", 4, 15),
    source("isr_IIC_dummy", 5, 12),
    source("isr_URXD1_dummy", 6, 12),
    source("isr_URXD0_dummy", 7, 8),
    source("isr_TIMER5_dummy", 8, 14),
    source("isr_TIMER4_dummy", 9, 14),
    source("isr_TIMER3_dummy", 10, 14),
    source("isr_TIMER2_dummy", 11, 14),
    source("isr_TIMER1_dummy", 12, 14),
    source("isr_TIMER0_dummy", 13, 14),
    source("isr_UERR01_dummy", 14, 12),
    source("isr_WDT_dummy", 15, 14),
    source("isr_BDMA1_dummy", 16, 13),
    source("isr_BDMA0_dummy", 17, 13),
    source("isr_ZDMA1_dummy", 18, 13),
    source("isr_ZDMA0_dummy", 19, 13),
    source("isr_TICK_dummy", 20, 10),
    source("isr_PB_dummy", 21, 6),
    source("isr_ETHERNET_dummy", 22, 15),
    source("isr_TS_dummy", 23, 11),
    source("isr_KEYPAD_dummy", 24, 7),
    source("isr_USB_dummy", 25, 15),
};

// Raises the case's exception at the next instruction; returns that instruction's address.
std::uint32_t raise(Board& board, const HandlerCase& c) {
    const std::uint32_t bit = 1u << c.source;
    switch (c.trigger) {
        case Trigger::Fault:
            board.inject_fault(c.fault);
            break;
        case Trigger::Source:  // unmask only this source, as a driver's open would
            // A 0 bit lets a source through, so the source's bit and the global bit are cleared
            // while the other bits stay 1. With only one source open, no other can reach its
            // handler first.
            poke(board, kIntmsk, ~(bit | InterruptController::kGlobalBit) & 0x07FFFFFF);
            board.part<InterruptController>().request(c.source);
            break;
        case Trigger::NonVectoredIrq:  // every IRQ through pISR_IRQ
            // Setting bit 2 turns vectored interrupts off, so INTCON goes from the 0x1 of start-up
            // to 0x5.
            poke(board, kIntcon, peek(board, kIntcon) | 0x4);
            poke(board, kIntmsk, ~(bit | InterruptController::kGlobalBit) & 0x07FFFFFF);
            board.part<InterruptController>().request(c.source);
            break;
        case Trigger::Fiq:  // the source as FIQ, FIQ line and processor mask opened
            // The source has to be routed to FIQ before it is requested, or it would be taken as
            // an ordinary IRQ.
            poke(board, kIntmod, bit);
            // Bit 0 masks the FIQ line when set, as start-up leaves it, so it is cleared here.
            poke(board, kIntcon, peek(board, kIntcon) & ~0x1u);
            poke(board, kIntmsk, ~(bit | InterruptController::kGlobalBit) & 0x07FFFFFF);
            // Bit 6 of the CPSR is the processor's own FIQ mask. Start-up leaves it set, and the
            // request would stay pending without this step.
            board.cpu().set_cpsr(board.cpu().cpsr() & ~0x40u);
            board.part<InterruptController>().request(c.source);
            break;
    }
    // Nothing above executes an instruction, so pc still points at the one where the exception
    // will be taken.
    return board.cpu().pc();
}

// Each row boots a board of its own, since a default handler ends in the endless blink and leaves
// nothing to go on with.
class FwDefaultHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(FwDefaultHandler, ReportsItsNameAndAddressAndBlinksItsCode) {
    SKIP_WITHOUT_FIRMWARE();
    const HandlerCase& c = GetParam();
    auto board = booted_board();
    const std::size_t before = console(*board).size();
    const std::uint32_t at = raise(*board, c);
    // The address is worked out from the pc at the moment of the exception, so it holds wherever
    // the firmware happened to be after booting.
    const std::string report = std::string("\n\n*** ERROR FATAL: ejecutando ") + c.handler +
                               "\n*** DIRECCION: 0x" + hex(at + c.pc_offset);

    // The first run stops when the board turns fatal; the report's rest follows after.
    run_until_console(*board, report, seconds(1), before);
    EXPECT_TRUE(run_until_console(*board, report, seconds(1), before))
        << "expected" << report << "\nconsole after the fault:\n"
        << console(*board).substr(before);
    // The search above accepts the report anywhere after `before`; this requires it to be the very
    // first thing printed.
    EXPECT_EQ(console(*board).substr(before, report.size()), report);
    // The digit appears after the text, so the board has to run on. The test is for >= 0 because 0
    // is a valid code, that of the SWI handler.
    board->run_until([&] { return board->fatal_code() >= 0; }, seconds(1));
    EXPECT_TRUE(board->fatal());
    EXPECT_EQ(board->fatal_code(), c.code);
}

INSTANTIATE_TEST_SUITE_P(AllSlots, FwDefaultHandler, ::testing::ValuesIn(kHandlerCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. "isr_ADC_dummy" has 13 characters; dropping the 4 of
                             // "isr_" and the 6 of "_dummy" leaves the 3 of "ADC".
                             std::string name = info.param.handler;
                             return name.substr(4, name.size() - 10);  // isr_X_dummy -> X
                         });

TEST(FwFatalError, BlinksTheDigitAndBothLedsTogetherInTheExceptionMode) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    raise(*board, source("isr_ZDMA0_dummy", 19, 13));
    board->run_until([&] { return board->fatal_code() >= 0; }, seconds(1));
    ASSERT_TRUE(board->fatal());
    // The histories also hold the writes made during start-up and those that led here, so only
    // entries from these positions on belong to the blink.
    const std::size_t segs_from = board->part<Segs>().history().size();
    const std::size_t leds_from = board->part<Leds>().history().size();
    // A half blink is 100000 passes of a loop in SDRAM, some 85 ms under the cycle model.
    board->run_for(millis(1000));

    // The latch alternates between d (0x91) and dark; the LEDs light and go dark with it.
    const auto& writes = board->part<Segs>().history();
    // With about 85 ms for each half blink, a second holds some 11 changes; asking for 6 leaves
    // room for changes in the cycle model.
    ASSERT_GE(writes.size() - segs_from, 6u) << "no blink within 1 s";
    // Each write is compared with the one before it, so the loop starts at the second write of the
    // period.
    for (std::size_t i = segs_from + 1; i < writes.size(); ++i) {
        ASSERT_TRUE(writes[i].value == 0x91 || writes[i].value == 0xFF) << int(writes[i].value);
        EXPECT_NE(writes[i].value, writes[i - 1].value) << "write " << i;
    }
    const auto& leds = board->part<Leds>().history();
    ASSERT_GE(leds.size() - leds_from, 6u);
    // Starts at the first change, unlike the loop above, because the two LEDs must agree there
    // too; only the comparison with the previous change has to wait for the second.
    for (std::size_t i = leds_from; i < leds.size(); ++i) {
        EXPECT_EQ(leds[i].left, leds[i].right) << "change " << i;
        if (i > leds_from) {
            EXPECT_NE(leds[i].left, leds[i - 1].left) << "change " << i;
        }
    }
    // The blink drives the LEDs and the display without changing the port's set-up: PCONB still
    // has the value sys_init gave it.
    EXPECT_EQ(peek(*board, kPconb) & 0x7FF, 0x14Fu);
    // The mask keeps the mode and the IRQ bit: 0x92 is mode 0x12 with bit 7 set. The FIQ and Thumb
    // bits are left out of the comparison.
    EXPECT_EQ(board->cpu().cpsr() & 0x9F, 0x92u) << "still in IRQ mode with IRQs masked";
    // The latch may be dark at this instant, so the code comes from the firmware's own record. The
    // call comes last because it runs code on the board that was blinking.
    EXPECT_EQ(call(*board, "segs_status"), 13u) << "the module still remembers the code";
}

// ---- Peripheral clocks ---------------------------------------------------------------------

enum class PowerOp { On, Off, Status };

struct PowerCase {
    PowerOp op;
    std::uint32_t device, clkcon_before, expected;  // CLKCON after, or the status result
};

// Used through PrintToString for the trace of each case, e.g. "power_off(3) with CLKCON 0x488".
std::ostream& operator<<(std::ostream& os, const PowerCase& c) {
    return os << (c.op == PowerOp::On    ? "power_on("
                  : c.op == PowerOp::Off ? "power_off("
                                         : "power_status(")
              << c.device << ") with CLKCON 0x" << std::hex << c.clkcon_before;
}

TEST(FwPower, SwitchesEachGroupWithTheClocksItNeeds) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // Bit n of CLKCON belongs to device n; bit 10 is the GPIO clock and bit 7 the bridge.
    // power_on(14) from 0 thus gives 0x4000 + 0x400 + 0x80 = 0x4480. power_off(3) from 0x0488
    // leaves 0x0480, as GPIO still needs the bridge, while power_off(14) from 0x4080 leaves 0, as
    // nothing does.
    const PowerCase cases[] = {
        // group 1: device, GPIO and bridge on; off drops the bridge once nothing needs it
        {PowerOp::On, 14, 0, 0x4480},
        {PowerOp::On, 3, 0, 0x0488},
        {PowerOp::On, 8, 0x0008, 0x0588},
        {PowerOp::Off, 3, 0x0488, 0x0480},
        {PowerOp::Off, 14, 0x4080, 0x0000},
        {PowerOp::Off, 8, 0x1180, 0x1080},
        // group 2: only its own bit, both ways, even while others need the bridge
        {PowerOp::On, 7, 0, 0x0080},
        {PowerOp::On, 4, 0, 0x0010},
        {PowerOp::Off, 7, 0x4488, 0x4408},
        {PowerOp::Off, 4, 0x0090, 0x0080},
        // group 3: device and bridge on; off as group 1
        {PowerOp::On, 11, 0, 0x0880},
        {PowerOp::On, 10, 0, 0x0480},
        {PowerOp::Off, 10, 0x0480, 0x0000},
        {PowerOp::Off, 11, 0x1880, 0x1080},
        {PowerOp::Off, 11, 0x0C80, 0x0480},
        // numbers that name no device change nothing
        {PowerOp::On, 0, 0x0400, 0x0400},
        {PowerOp::On, 2, 0x0400, 0x0400},
        {PowerOp::On, 15, 0x0400, 0x0400},
        {PowerOp::On, 255, 0, 0},
        {PowerOp::Off, 1, 0x7FF8, 0x7FF8},
        {PowerOp::Off, 15, 0x7FF8, 0x7FF8},
        {PowerOp::Off, 200, 0x7FF8, 0x7FF8},
        // status: the bit itself, 0 from 32 on
        {PowerOp::Status, 14, 0x4000, 1},
        {PowerOp::Status, 14, 0x3FF8, 0},
        {PowerOp::Status, 3, 0x0008, 1},
        {PowerOp::Status, 7, 0x7F78, 0},
        {PowerOp::Status, 32, 0x7FF8, 0},
        {PowerOp::Status, 255, 0x7FF8, 0},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // The whole register is set for each case, so no result depends on the cases before it.
        poke(*board, kClkcon, c.clkcon_before);
        if (c.op == PowerOp::Status) {
            EXPECT_EQ(call(*board, "power_status", {c.device}), c.expected);
            // Asking for the status must leave the clocks as they were.
            EXPECT_EQ(peek(*board, kClkcon), c.clkcon_before);
        } else {
            call(*board, c.op == PowerOp::On ? "power_on" : "power_off", {c.device});
            EXPECT_EQ(peek(*board, kClkcon) & 0x7FFF, c.expected);
        }
    }
}

// ---- Heap -------------------------------------------------------------------------------

TEST(FwGetmem, HandsOutWordAlignedBlocksThatNeverOverlap) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    const std::uint32_t image_end = symbol(*board, "_image_end");
    const std::uint32_t heap_base = symbol(*board, "heap_base");
    EXPECT_EQ(read_word(*board, heap_base), image_end) << "the heap starts at the image's end";
    // This call needs the heap pointer as start-up left it, so it comes before the loop, which
    // overwrites that pointer.
    EXPECT_EQ(call(*board, "getmem", {8}), (image_end + 3) & ~3u);

    struct Step {
        std::uint32_t heap_before, nbytes, block, heap_after;
    };
    const std::uint32_t h = kImageBase + 0x20000;  // a heap pointer past the image
    // Only the start of a block is rounded up; the pointer is left at block + nbytes. One byte at
    // 0x80 leaves 0x81, and it is the next call that rounds this to 0x84, so the first two rows
    // together show two neighbouring blocks that do not overlap.
    const Step steps[] = {
        {h + 0x7D, 1, h + 0x80, h + 0x81},  // raised to a multiple of 4
        {h + 0x81, 4, h + 0x84, h + 0x88},  // the next block lies after the first
        {h + 0x88, 0, h + 0x88, h + 0x88},  // aligned already: unchanged
        {h + 0x89, 0, h + 0x8C, h + 0x8C},  // getmem(0) moves the heap to the multiple
        {h, 0x10000, h, h + 0x10000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("getmem(" + std::to_string(s.nbytes) + ") at 0x" + hex(s.heap_before));
        // Sets the pointer directly, so each row starts from its own position whatever the calls
        // before it took.
        write_word(*board, heap_base, s.heap_before);
        EXPECT_EQ(call(*board, "getmem", {s.nbytes}), s.block);
        EXPECT_EQ(read_word(*board, heap_base), s.heap_after);
    }
}

// ---- Memory routines the compiler may call ------------------------------------------------

TEST(FwMemoryRoutines, CopyFillAndMoveOverlappingRanges) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    constexpr std::uint32_t kArea = kMap.scratch.base + 0xE0000;
    const std::string initial = "0123456789abcdef";
    struct Case {
        const char* function;
        std::uint32_t dest, src_or_value, n;  // dest and src as offsets into the area
        const char* after;
    };
    // In the first memmove a copy from the front would read bytes it had already overwritten and
    // give "0101010101abcdef". memset gets 0x178, of which the low byte 0x78 is "x". The rows with
    // equal addresses or a length of 0 must leave the text as it was.
    const Case cases[] = {
        {"memcpy", 0, 10, 4, "abcd456789abcdef"},
        {"memmove", 2, 0, 8, "0101234567abcdef"},  // destination above the source: from the end
        {"memmove", 0, 2, 8, "2345678989abcdef"},  // backwards overlap
        {"memmove", 4, 4, 3, "0123456789abcdef"},
        {"memset", 3, 0x178, 5, "012xxxxx89abcdef"},  // the value is cut to a byte
        {"memset", 3, 'z', 0, "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " -> " + c.after);
        // The text is written afresh for each case, so `after` can be read as the effect of a
        // single call.
        ASSERT_TRUE(board->bus().write_ram(kArea, initial.data(), initial.size()));
        // The second argument of memset is a value, not an address, so the base of the area must
        // not be added. Converting one side to std::string makes this compare the characters and
        // not the pointers.
        const std::uint32_t second =
            c.function == std::string("memset") ? c.src_or_value : kArea + c.src_or_value;
        // All three functions return their destination, as the C standard requires.
        EXPECT_EQ(call(*board, c.function, {kArea + c.dest, second, c.n}), kArea + c.dest);
        std::string after(initial.size(), '?');
        ASSERT_TRUE(board->bus().read_ram(kArea, after.data(), after.size()));
        EXPECT_EQ(after, c.after);
    }
}

// ---- LEDs and the seven-segment display ----------------------------------------------------

TEST(FwLeds, EachOperationTouchesOnlyItsPinsOfPortB) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // The numbers are bits of a mask, so 3 addresses both LEDs. Left is on pin 9 (0x200) and right
    // on pin 10 (0x400).
    constexpr std::uint32_t kLeft = 1, kRight = 2, kBoth = 3;
    constexpr std::uint32_t kPins = 0x600;
    // Other port-B outputs (the L3 pins 4, 5) held at a mixed level: they must not change.
    poke(*board, kPdatb, 0x7FF & ~0x20u);
    // Read back from the register and not taken from the value written, so the later comparisons
    // rest on what the port really holds.
    const std::uint32_t others = peek(*board, kPdatb) & ~kPins;

    struct Step {
        const char* op;
        std::uint32_t led, pins_after;  // PDATB bits 10, 9 after the step (0 = lit)
    };
    // The steps build on one another, starting from both LEDs dark (0x600): led_on(left) clears
    // 0x200 and leaves 0x400, led_on(right) then leaves 0. Toggling both at 0x200 swaps them to
    // 0x400. The order of the rows must therefore be kept.
    const Step steps[] = {
        {"led_on", kLeft, 0x400},     {"led_on", kRight, 0x000},    {"led_off", kLeft, 0x200},
        {"led_toggle", kBoth, 0x400}, {"led_toggle", kLeft, 0x600}, {"led_on", kBoth, 0x000},
        {"led_off", kBoth, 0x600},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.op) + "(" + std::to_string(s.led) + ")");
        call(*board, s.op, {s.led});
        const std::uint32_t pdatb = peek(*board, kPdatb);
        EXPECT_EQ(pdatb & kPins, s.pins_after);
        EXPECT_EQ(pdatb & ~kPins, others);
        const bool left_lit = (s.pins_after & 0x200) == 0, right_lit = (s.pins_after & 0x400) == 0;
        EXPECT_EQ(board->part<Leds>().left_on(), left_lit);
        EXPECT_EQ(board->part<Leds>().right_on(), right_lit);
        EXPECT_EQ(call(*board, "led_status", {kLeft}), left_lit ? 1u : 0u);
        EXPECT_EQ(call(*board, "led_status", {kRight}), right_lit ? 1u : 0u);
        // For both LEDs together the status is 1 only when both are lit; one alone gives 0.
        EXPECT_EQ(call(*board, "led_status", {kBoth}), left_lit && right_lit ? 1u : 0u);
    }
}

TEST(FwLeds, InitMakesThePinsOutputsAndBothDark) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // All the bits are set beforehand so that the check can see exactly which ones leds_init
    // clears: bits 9 and 10 and no others, leaving 0x1FF.
    poke(*board, kPconb, 0x7FF);  // pins 9, 10 on their bus function
    // A 0 lights an LED, so both start lit and the darkness checked below must come from
    // leds_init.
    poke(*board, kPdatb, 0);
    call(*board, "leds_init");
    EXPECT_EQ(peek(*board, kPconb) & 0x7FF, 0x7FFu & ~0x600u);
    EXPECT_EQ(peek(*board, kPdatb) & 0x600, 0x600u);
    EXPECT_FALSE(board->part<Leds>().left_on());
    EXPECT_FALSE(board->part<Leds>().right_on());
}

TEST(FwSegs, ShowsEveryHexDigitAndRemembersIt) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // Indexed by digit. Entry 13 is the 0x91 that the fatal-error test sees when the display
    // blinks d.
    const std::uint8_t patterns[16] = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                       0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};
    // The last two values are larger than a digit, and only their low four bits count: 0x1A shows
    // A and 0xFF shows F.
    for (std::uint32_t n :
         {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 0x1Au, 0xFFu}) {
        SCOPED_TRACE("segs_putchar(" + std::to_string(n) + ")");
        call(*board, "segs_putchar", {n});
        EXPECT_EQ(board->part<Segs>().latch(), patterns[n & 0xF]);
        EXPECT_EQ(Segs::digit_of(board->part<Segs>().latch()), int(n & 0xF))
            << "as the display shows it";
        // The firmware keeps the digit after the cut, so 0x1A is remembered as 10.
        EXPECT_EQ(call(*board, "segs_status"), n & 0xF);
    }
    call(*board, "segs_off");
    EXPECT_EQ(board->part<Segs>().latch(), 0xFF);
    // A dark display is reported as 0xFF, which cannot be mistaken for one of the digits 0 to 15.
    EXPECT_EQ(call(*board, "segs_status"), 0xFFu);
}

TEST(FwSegs, InitSelectsTheLatchBankAndDarkensIt) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // A digit is shown first, because the display is already dark after booting and segs_init
    // would otherwise have nothing to change.
    call(*board, "segs_putchar", {8});
    // 0x10F is the start-up value 0x14F without bit 6, so the check below passes only if segs_init
    // sets that bit again and keeps the others.
    poke(*board, kPconb, 0x10F);  // pin 6 off its chip-select function
    call(*board, "segs_init");
    EXPECT_EQ(peek(*board, kPconb) & 0x7FF, 0x14Fu);
    EXPECT_EQ(board->part<Segs>().latch(), 0xFF);
    EXPECT_EQ(call(*board, "segs_status"), 0xFFu);
}

}  // namespace
}  // namespace sim::test
