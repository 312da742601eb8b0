// The firmware on a board no kinder than the silicon: the watchdog's reset, RAM at power-on,
// the bus's checks of widths, unmodelled registers and clock gating, the LCD's pins, and
// --strict stopping on any board report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board/s3cev40.h"
#include "core/board.h"
#include "devices/iis.h"
#include "devices/lcd.h"
#include "devices/uart0.h"
#include "test_support.h"
#include "tests/audio_support.h"
#include "tests/test_support.h"

namespace {

constexpr const sim::MemoryMap& kMap = sim::kS3cev40Map;

using namespace sim;
using sim::test::booted_board;
using sim::test::console;
using sim::test::kReportEnd;

const std::uint32_t WTCON = sim::test::reg("WTCON"), WTCNT = sim::test::reg("WTCNT");
const std::uint32_t CLKCON = sim::test::reg("CLKCON"), INTMSK = sim::test::reg("INTMSK");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
const std::uint32_t PCOND = sim::test::reg("PCOND"), UBRDIV0 = sim::test::reg("UBRDIV0");
constexpr std::uint32_t kScratchWord = kMap.scratch.base + 0xF8000;
// Where the tests' programs go (scratch RAM).
constexpr std::uint32_t kProgram = kMap.scratch.base + 0x10000;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A watchdog left running with its reset enabled restarts the board at main; one stopped
// (as sys_init stops it) does not.
TEST(WatchdogReset, RestartsTheMonitorAndMainWithRamKept) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* what;
        std::uint32_t wtcon;
        bool resets;
    };
    const Case cases[] = {{"reset enabled, counting", 0x8021, true},
                          {"counting, reset off (interrupt only)", 0x8024, false},
                          {"stopped", 0x8001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = booted_board();
        ASSERT_TRUE(board);
        test::write_word(*board, kScratchWord, 0x600DF00D);
        ASSERT_EQ(count(console(*board), kReportEnd), 1u);
        board->bus().write32(WTCNT, 0x100);  // 0x100 ticks of 258 us at 64 MHz / 129 / 16
        board->bus().write32(WTCON, c.wtcon);
        const StopReason r = board->run_for(millis(200));
        if (!c.resets) {
            EXPECT_EQ(r, StopReason::Deadline);
            EXPECT_EQ(board->resets(), 0u);
            continue;
        }
        EXPECT_EQ(r, StopReason::Reset);
        EXPECT_EQ(board->resets(), 1u);
        EXPECT_TRUE(test::run_until_console(*board, kReportEnd, seconds(5), console(*board).size()))
            << "the start-up report again";
        EXPECT_EQ(count(console(*board), kReportEnd), 2u);
        EXPECT_EQ(test::read_word(*board, kScratchWord), 0x600DF00Du) << "RAM keeps what it had";
        EXPECT_EQ(board->bus().read32(WTCON) & 0x20, 0u) << "sys_init stopped it again";
    }
}

TEST(WatchdogReset, AScriptExpectsItOrEndsWithStatus3) {
    SKIP_WITHOUT_FIRMWARE();
    const std::string arm = "poke " + test::address_text(WTCNT) + " 0x100\npoke " +
                            test::address_text(WTCON) + " 0x8021\n";
    {
        auto board = booted_board();
        const test::ScriptOutcome o = test::run_script_text(*board, arm + "wait 1s\n");
        EXPECT_EQ(o.status, 3) << o.err;
        EXPECT_NE(o.err.find("case.sim:3: the watchdog reset the board"), std::string::npos)
            << o.err;
    }
    {
        auto board = booted_board();
        const test::ScriptOutcome o = test::run_script_text(
            *board, arm + "wait 1s\nexpect-reset\nwait-uart \"" +
                        std::string("*******************************************") +
                        "\" 5s\nreport\n");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("resets 1\n"), std::string::npos) << o.out;
    }
    {
        auto board = booted_board();
        const test::ScriptOutcome o = test::run_script_text(*board, "expect-reset 300ms\n");
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("no watchdog reset within 300ms"), std::string::npos) << o.err;
    }
}

// SDRAM outside the image holds a seeded pattern, not zeros; the image and its zeroed data
// load over it.
TEST(PowerOnMemory, RamHoldsASeededPatternOutsideTheImage) {
    SKIP_WITHOUT_FIRMWARE();
    BoardConfig config = test::firmware_config();
    Board a(config), b(config);
    config.memory_seed = 7;
    Board c(config);
    unsigned zeros = 0, same = 0, differ = 0;
    const std::uint32_t first = kMap.scratch.base + 0x20000;
    for (std::uint32_t addr = first; addr < first + 4096; addr += 4) {
        const std::uint32_t v = test::read_word(a, addr);
        zeros += v == 0;
        same += v == test::read_word(b, addr);
        differ += v != test::read_word(c, addr);
    }
    EXPECT_LT(zeros, 4u);
    EXPECT_EQ(same, 1024u) << "the same seed, the same bytes";
    EXPECT_GT(differ, 1000u) << "another seed, other bytes";
    EXPECT_NE(test::read_word(a, kMap.sound_bank.end()), 0u) << "below the stacks, above the bank";
    EXPECT_NE(test::read_word(a, kMap.sram.base), 0u) << "the on-chip SRAM too";
    EXPECT_EQ(test::read_word(a, kMap.slot_table + 4), 0u) << "the monitor's slot table";
    EXPECT_EQ(test::read_word(a, kMap.image_base), test::read_word(c, kMap.image_base));
}

// A byte store into a word register puts the byte on every lane of the bus; an offset
// without a register reads 0 whatever was written; both are board reports.
TEST(BusChecks, NarrowAndUnmodelledAccessesActAsOnTheChipAndAreReported) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    ASSERT_TRUE(board);
    const std::size_t before = board->reports().size();
    test::write_code(*board, kProgram,
                     {0xE59F0008,  // ldr r0, [pc, #8]
                      0xE3A010AB,  // mov r1, #0xAB
                      0xE5C01000,  // strb r1, [r0]
                      0xE12FFF1E,  // bx lr
                      INTMSK + 1});
    const std::uint32_t old_mask = board->bus().read32(INTMSK);
    ASSERT_EQ(board->call_address(kProgram, {}).reason, StopReason::Returned);
    EXPECT_EQ(board->bus().read32(INTMSK), 0x03ABABABu)
        << "not merged by lane: 0x" << std::hex << old_mask;
    ASSERT_EQ(board->reports().size(), before + 1);
    EXPECT_EQ(board->reports().back().source, "intc");
    EXPECT_EQ(board->reports().back().what, "STRB at 0x01e0000d into INTMSK, a 32-bit register");
    EXPECT_EQ(board->reports().back().pc, kProgram + 8);
    board->bus().write32(INTMSK, old_mask);

    test::write_code(*board, kProgram + 0x100,
                     {0xE59F0010,       // ldr r0, [pc, #16]
                      0xE3A01055,       // mov r1, #0x55
                      0xE5801000,       // str r1, [r0]
                      0xE5900000,       // ldr r0, [r0]
                      0xE12FFF1E,       // bx lr
                      0, I_ISPC + 4});  // between I_ISPC and F_ISPR
    const CallResult r = board->call_address(kProgram + 0x100, {});
    ASSERT_EQ(r.reason, StopReason::Returned);
    EXPECT_EQ(r.r0, 0u) << "an unmodelled register does not read back what was written";
    ASSERT_EQ(board->reports().size(), before + 3);
    EXPECT_NE(board->reports()[before + 1].what.find("no register there"), std::string::npos);
}

// The register window where no model has a register: blocks nobody models, offsets past a
// model's last register, the space between blocks.  The CPU's store and load there are
// reported under the block's name, the load reads 0; the plain registers read back.
TEST(BusChecks, AccessesWhereNoModelHasARegisterAreReportedUnderTheirBlock) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    ASSERT_TRUE(board);
    struct Case {
        std::uint32_t addr;
        const char* block;  // nullptr: a plain register, which reads back
    };
    const Case cases[] = {
        {test::reg("UBRDIV0") + 4, "uart0"},
        {test::block("uart1"), "uart1"},           // ULCON1
        {test::block("uart1") + 0x8000, "uart1"},  // between UART1 and SIO
        {test::block("sio"), "sio"},               // SIOCON
        {test::block("iic"), "iic"},               // IICCON
        {test::block("zdma"), "zdma"},             // ZDCON0
        {test::block("rtc"), "rtc"},               // below RTCCON
        {test::reg("IISFIF") + 4, "iis"},
        {test::reg("SBUSCON"), nullptr},
        {test::reg("NCACHBE0"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        const std::size_t before = board->reports().size();
        test::write_code(*board, kProgram + 0x200,
                         {0xE59F0010,  // ldr r0, [pc, #16]
                          0xE3A01055,  // mov r1, #0x55
                          0xE5801000,  // str r1, [r0]
                          0xE5900000,  // ldr r0, [r0]
                          0xE12FFF1E,  // bx lr
                          0, c.addr});
        const CallResult r = board->call_address(kProgram + 0x200, {});
        ASSERT_EQ(r.reason, StopReason::Returned);
        if (c.block == nullptr) {
            EXPECT_EQ(r.r0, 0x55u);
            EXPECT_EQ(board->reports().size(), before);
            continue;
        }
        EXPECT_EQ(r.r0, 0u) << "the write is dropped, the read gives 0";
        ASSERT_EQ(board->reports().size(), before + 2);
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08x", c.addr);
        const BoardReport& write = board->reports()[before];
        const BoardReport& read = board->reports()[before + 1];
        EXPECT_EQ(write.source, c.block);
        EXPECT_EQ(write.what, std::string("write of ") + addr + ", no register there (unmodelled)");
        EXPECT_EQ(write.pc, 0x0C010208u);
        EXPECT_EQ(read.source, c.block);
        EXPECT_EQ(read.what, std::string("read of ") + addr + ", no register there (unmodelled)");
        // A debugger's or a script's look is no access of the firmware's: not reported.
        EXPECT_EQ(board->bus().read32(c.addr), 0u);
        EXPECT_EQ(board->reports().size(), before + 2);
    }
}

// With the bridge clock (CLKCON bit 7) off, UART0 takes no character and the console stays
// silent; with it on, the text comes out.
TEST(BusChecks, TheBridgeClockGatesThePeripheralsBehindIt) {
    SKIP_WITHOUT_FIRMWARE();
    for (const std::uint32_t clkcon : {0x7FF8u, 0x7F78u}) {
        SCOPED_TRACE(clkcon);
        auto board = booted_board();
        ASSERT_TRUE(board);
        const std::size_t before = board->reports().size();
        board->bus().write32(CLKCON, clkcon);
        const std::size_t from = console(*board).size();
        const bool bridge = (clkcon & 0x80) != 0;
        // A gated UART reads 0: "FIFO not full", so the driver does not wait.
        ASSERT_EQ(board->call("uart0_puts", {CallArg::string("gated?\n")}).reason,
                  StopReason::Returned);
        board->run_for(millis(5));
        EXPECT_EQ(console(*board).find("gated?", from) != std::string::npos, bridge);
        EXPECT_EQ(board->reports().size() > before, !bridge);
        if (!bridge) {
            EXPECT_NE(board->reports()[before].what.find("clock is off (CLKCON bit 7)"),
                      std::string::npos)
                << board->reports()[before].what;
        }
    }
}

TEST(LcdPins, ThePanelShowsOnlyWithTheLcdPinsSelected) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    ASSERT_TRUE(board);
    ASSERT_EQ(board->call("lcd_on", {}).reason, StopReason::Returned);
    ASSERT_TRUE(board->part<Lcd>().output_enabled());
    ASSERT_EQ(board->call("lcd_off", {}).reason, StopReason::Returned);
    board->bus().write32(PCOND, 0);
    const std::size_t before = board->reports().size();
    ASSERT_EQ(board->call("lcd_on", {}).reason, StopReason::Returned);
    EXPECT_FALSE(board->part<Lcd>().output_enabled());
    ASSERT_EQ(board->reports().size(), before + 1);
    EXPECT_NE(board->reports().back().what.find("PCOND"), std::string::npos);
    board->bus().write32(PCOND, 0xAAAA);
    EXPECT_TRUE(board->part<Lcd>().output_enabled());
}

// A board stopped before the clock's start-up, with the codec and the interface set up by
// their drivers for polled play.
std::unique_ptr<Board> audio_board() {
    auto board = audio_test::parked_board();
    for (const auto& [fn, args] : std::vector<std::pair<std::string, std::vector<CallArg>>>{
             {"uda1341ts_init", {}}, {"iis_init", {CallArg::integer(2)}}}) {
        if (board->call(fn, args).reason != StopReason::Returned) return nullptr;
    }
    return board;
}

// --strict stops on any board report, not only the memory guard's.
TEST(Strict, StopsOnABoardReport) {
    SKIP_WITHOUT_FIRMWARE();
    BoardConfig config = test::firmware_config();
    config.strict = true;
    auto board = booted_board(config);
    ASSERT_TRUE(board);
    board->bus().write32(UBRDIV0, 3);
    const CallResult r = board->call("uart0_puts", {CallArg::string("x")});
    const StopReason s = r.reason == StopReason::Guard ? r.reason : board->run_for(millis(5));
    EXPECT_EQ(s, StopReason::Guard);
    ASSERT_FALSE(board->reports().empty());
    EXPECT_EQ(board->reports().back().source, "uart0");
}

}  // namespace

namespace {

// The codec hears the interface only through its pins and only when the formats and clocks
// agree: the firmware's drivers' setting plays the samples as sent; each wrong setting
// gives silence or distortion, and a board report that names it.
TEST(IisLink, TheCodecDecodesOnlyWhatItsPinsClocksAndFormatAgreeOn) {
    SKIP_WITHOUT_FIRMWARE();
    const std::uint32_t PCONC = sim::test::reg("PCONC"), PCONE = sim::test::reg("PCONE"),
                        IISMOD = sim::test::reg("IISMOD");
    const std::uint32_t IISPSR = sim::test::reg("IISPSR");
    struct Case {
        const char* what;
        std::uint32_t reg, value;   // poked after the drivers' set-up (0: none)
        std::uint8_t codec_status;  // status 0 sent over L3 afterwards (0: none)
        bool silent, exact;
        const char* report;
    };
    const Case cases[] = {
        {"the drivers' setting", 0, 0, 0, false, true, ""},
        {"PC0-PC3 left as they were", PCONC, 0, 0, true, false, "PCONC"},
        {"no CODECLK on PE8", PCONE, 0x28, 0, true, false, "CODECLK"},
        {"CODECLK at 512 fs", IISPSR, 0x73, 0, true, false, "cannot lock"},
        {"the interface at 384 fs", IISMOD, 0xCD, 0, true, false, "cannot lock"},
        {"slave mode", IISMOD, 0x1C9, 0, true, false, "IISMOD.SLAVE=1, slave"},
        {"8 bits a channel", IISMOD, 0xC1, 0, false, false, "IISMOD.BITS=0 sends 8 bits"},
        {"a 16 fs bit clock", IISMOD, 0xC8, 0, false, false, "16 fs"},
        {"MSB-justified against the codec's IIS", IISMOD, 0xD9, 0, false, false, "MSB-justified"},
        {"the codec told MSB-justified", 0, 0, 0x28, false, false, "IIS format"},
        {"the codec told 384 fs", 0, 0, 0x10, true, false, "cannot lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto board = audio_board();
        ASSERT_TRUE(board);
        std::vector<std::int16_t> sent, heard;
        board->part<Iis>().on_sample([&](const Iis::Sample& s) {
            sent.push_back(s.value);
            heard.push_back(s.heard);
        });
        const std::size_t before = board->reports().size();
        if (c.reg != 0) board->bus().write32(c.reg, c.value);
        if (c.codec_status != 0) {
            ASSERT_EQ(
                board->call("L3_putByte", {CallArg::integer(0x16), CallArg::integer(0)}).reason,
                StopReason::Returned);
            ASSERT_EQ(
                board->call("L3_putByte", {CallArg::integer(c.codec_status), CallArg::integer(1)})
                    .reason,
                StopReason::Returned);
        }
        for (int i = 1; i <= 40; ++i) {
            ASSERT_EQ(board
                          ->call("iis_putSample",
                                 {CallArg::integer(static_cast<std::uint32_t>(1000 * i)),
                                  CallArg::integer(static_cast<std::uint32_t>(-1000 * i))})
                          .reason,
                      StopReason::Returned);
        }
        board->run_for(millis(2));
        board->part<Iis>().sync();
        ASSERT_EQ(sent.size(), 80u);
        bool all_zero = true;
        for (std::int16_t v : heard) all_zero = all_zero && v == 0;
        EXPECT_EQ(all_zero, c.silent);
        EXPECT_EQ(heard == sent, c.exact);
        if (*c.report == '\0') {
            EXPECT_EQ(board->reports().size(), before);
        } else {
            ASSERT_EQ(board->reports().size(), before + 1);
            EXPECT_EQ(board->reports().back().source, "iis");
            EXPECT_NE(board->reports().back().what.find(c.report), std::string::npos)
                << board->reports().back().what;
        }
    }
}

}  // namespace
