// The memory map as the bus sees it, clock gating of device writes, the MMIO trace, and
// determinism of whole runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/device.h"
#include "devices/uart0.h"
#include "test_support.h"

namespace sim {
namespace {

// Each test builds its own board and judges it from outside: by reads and writes on the bus, by
// the text of the trace file, or by comparing one run with another. The trace tests name a
// temporary file in the configuration, let the board go out of scope, and only then read the file
// and delete it. The tests of the map and of clock gating need no firmware; the others skip
// without it.
constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;

const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t kSioBlock = block("sio");

// Keeps the written values in order and answers reads with 0x1234, whatever the address and size.
// A test can so tell which writes arrived, and that a read was answered by the device.
class Recorder : public Device {
  public:
    const char* name() const override { return "recorder"; }
    std::uint32_t read(std::uint32_t, unsigned) override { return 0x1234; }
    void write(std::uint32_t, std::uint32_t value, unsigned) override { writes.push_back(value); }
    std::vector<std::uint32_t> writes;
};

// The process id keeps test programs that run side by side off each other's files. Within one
// process the same name gives the same path, so a file must be removed before its name is used
// again.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("core_bus_test_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, so a missing trace shows up in the caller's size checks.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CoreBus, TheMemoryMapSeenThroughTheBus) {
    Board board{BoardConfig{}};
    Bus& bus = board.bus();
    struct Read {
        const char* name;
        std::uint32_t addr;
        unsigned size;
        bool mapped;
        std::uint32_t value;
    } const reads[] = {
        {"erased ROM", kMap.rom.base, 4, true, 0xFFFFFFFF},
        {"ROM end", kMap.rom.end() - 1, 1, true, 0xFF},
        {"keypad byte", kS3cev40KeypadAddr, 1, true, 0xFF},
        {"keypad word", kS3cev40KeypadAddr, 4, true, 0xFFFFFFFF},
        {"unmodelled register (SYSCFG)", reg("SYSCFG"), 4, true, 0},
        {"between ROM and registers", 0x00200000, 4, false, 0},
        {"beside the display latch", kS3cev40SegsAddr + 4, 1, false, 0},
        {"beyond SDRAM", kMap.sdram.end(), 4, false, 0},
        {"beyond the SRAM", kMap.sram.end(), 4, false, 0},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        // Starts as the opposite of the expected answer, so a read that leaves ok untouched fails
        // the check below.
        bool ok = !r.mapped;
        EXPECT_EQ(bus.read(r.addr, r.size, &ok), r.value);
        EXPECT_EQ(ok, r.mapped);
    }
    // The first and last word of each RAM: end() is one past the region, so end() - 4 is the last
    // whole word.
    for (std::uint32_t addr :
         {kMap.sdram.base, kMap.sdram.end() - 4, kMap.sram.base, kMap.sram.end() - 4}) {
        bus.write32(addr, addr ^ 0x5A5A5A5A);
        EXPECT_EQ(bus.read32(addr), addr ^ 0x5A5A5A5A) << std::hex << addr;
    }
    // Plain registers keep what was written, byte lanes included.
    const std::uint32_t sbuscon = reg("SBUSCON");
    bus.write32(sbuscon, 0x8000001B);
    // Offset 1 is bits 8 to 15 of a little-endian word, so 0x8000001B becomes 0x8000AB1B. The
    // halfword at offset 2 is the upper half, 0x8000, which the byte write must not disturb.
    bus.write(sbuscon + 1, 0xAB, 1);
    EXPECT_EQ(bus.read32(sbuscon), 0x8000AB1Bu);
    EXPECT_EQ(bus.read(sbuscon + 2, 2), 0x8000u);
    // Block copies are for memory only.
    std::uint32_t word = 0;
    // Two of these four bytes lie past the end of SDRAM, so the whole copy is refused. The next
    // one fails although its address is mapped, because registers are not memory.
    EXPECT_FALSE(bus.read_ram(kMap.sdram.end() - 2, &word, 4));
    EXPECT_FALSE(bus.read_ram(kMap.registers.base, &word, 4));
    EXPECT_TRUE(bus.read_ram(kMap.sdram.base, &word, 4));
}

TEST(CoreBus, AGatedDeviceDropsWritesButStillReads) {
    Board board{BoardConfig{}};
    Recorder dev;
    // The last argument is the CLKCON bit that gates the device, here bit 5.
    board.bus().map_device(kSioBlock, 0x10, &dev, 5);
    const std::uint32_t clkcon = board.bus().read32(CLKCON);
    ASSERT_TRUE(clkcon & (1u << 5)) << "every clock is on at power-on";
    board.bus().write32(kSioBlock, 1);
    // Clears bit 5 alone and leaves the other clocks running. The 2 written next is lost for good:
    // it must not turn up when the clock returns, so the device ends with 1 and 3.
    board.bus().write32(CLKCON, clkcon & ~(1u << 5));
    board.bus().write32(kSioBlock, 2);
    EXPECT_EQ(board.bus().read32(kSioBlock), 0x1234u);
    board.bus().write32(CLKCON, clkcon);
    board.bus().write32(kSioBlock, 3);
    EXPECT_EQ(dev.writes, (std::vector<std::uint32_t>{1, 3}));
    // Offset 8 falls inside the 0x10 bytes already mapped, and an overlap is refused.
    EXPECT_THROW(board.bus().map_device(kSioBlock + 8, 4, &dev), std::logic_error);
}

TEST(CoreBus, TheTraceLogsEveryRegisterAccessOnALine) {
    SKIP_WITHOUT_FIRMWARE();
    const std::string path = temp_path("trace.txt");
    BoardConfig config = firmware_config();
    config.trace_mmio = path;
    {
        auto board = booted_board(config);
        // Made last, so it is the trace's last line, and no instruction caused it: dashes stand
        // where the pc would be.
        board->bus().read32(reg("INTMSK"));  // from outside the CPU
    }
    const std::string trace = slurp(path);
    std::filesystem::remove(path);
    std::istringstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 1000u) << "sys_init and the report make many accesses";
    // A write ends with the fields it changed, as REGISTER.FIELD=value.
    const std::regex format(
        R"(^\d+ [0-9a-f]{8} [RW][124] [0-9a-f]{8} [0-9a-f]{8} [a-z0-9]+( [A-Z0-9_]+)?)"
        R"(( [A-Z0-9_]+\.[A-Z0-9_]+=\d+)*$)");
    // Stops before the last line, whose dashes in place of the pc do not match the pattern's eight
    // hex digits.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], format)) << lines[i];
        if (lines[i].find('=') != std::string::npos) {
            EXPECT_NE(lines[i].find(" W"), std::string::npos) << "only writes name fields";
        }
    }
    // After the time and the pc: the firmware's first access is WTCON = 0, which stops the
    // watchdog and its reset, and leaves the prescaler at 0 (from 0x80).
    EXPECT_EQ(lines.front().substr(lines.front().find(' ') + 10),
              "W4 01d30000 00000000 watchdog WTCON WTCON.RESET_EN=0 WTCON.WDT_EN=0 "
              "WTCON.PRESCALER=0")
        << lines.front();
    // The console's set-up names the fields that change, and only those: 8N1 changes the word
    // length alone; a transmitted character is its data.
    EXPECT_NE(trace.find(" W4 01d00000 00000003 uart0 ULCON0 ULCON0.WORD=3\n"), std::string::npos);
    EXPECT_NE(trace.find(" W4 01d00004 00000005 uart0 UCON0 UCON0.RXMODE=1 UCON0.TXMODE=1\n"),
              std::string::npos);
    // The value column is hexadecimal and the field decimal: 2a and 42 are the same character, an
    // asterisk.
    EXPECT_NE(trace.find(" W4 01d00020 0000002a uart0 UTXH0 UTXH0.DATA=42\n"), std::string::npos);
    EXPECT_NE(trace.find(" W4 01c40000 8000001b plain\n"), std::string::npos)
        << "SBUSCON through plain registers";
    EXPECT_NE(lines.back().find(" -------- R4 01e0000c 07ffffff intc INTMSK"), std::string::npos)
        << lines.back();
}

// The trace kept to some devices has their lines, as the whole trace has them, and no other.
TEST(CoreBus, TheTraceKeptToSomeDevicesHasTheirLinesOnly) {
    SKIP_WITHOUT_FIRMWARE();
    // Boots a board with the trace kept to the named devices, where an empty list keeps them all.
    // The board is destroyed within the inner braces, before the file is read, and the file is
    // removed because the next call uses the same path.
    auto lines_of = [](const std::vector<std::string>& only) {
        const std::string path = temp_path("trace.txt");
        BoardConfig config = firmware_config();
        config.trace_mmio = path;
        config.trace_only = only;
        { booted_board(config); }
        std::istringstream in(slurp(path));
        std::filesystem::remove(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // The sixth field is the device, after time, pc, access, address and value. Each pass
    // overwrites f, so the last one read is returned.
    auto device = [](const std::string& line) {
        std::istringstream fields(line);
        std::string f;
        for (int i = 0; i < 6; ++i) fields >> f;
        return f;
    };
    const std::vector<std::string> all = lines_of({});
    // This is a second run, not a filter over the first, so the comparison also needs both runs to
    // give the same times and values.
    const std::vector<std::string> kept = lines_of({"uart0", "watchdog"});
    std::vector<std::string> expected;
    for (const std::string& line : all)
        if (device(line) == "uart0" || device(line) == "watchdog") expected.push_back(line);
    // Without this, two empty lists would compare equal and the test would pass with nothing
    // traced.
    ASSERT_GT(expected.size(), 100u) << "the start-up report goes through uart0";
    EXPECT_LT(expected.size(), all.size()) << "the other devices are left out";
    EXPECT_TRUE(kept == expected) << kept.size() << " lines kept, " << expected.size()
                                  << " expected";

    BoardConfig config = firmware_config();
    config.trace_mmio = temp_path("never.txt");
    // The first name is valid and the second is not: one unknown name is enough to refuse the
    // board. The names must be checked before the trace file is created, or the last check of this
    // test fails.
    config.trace_only = {"uart0", "uart1"};
    try {
        Board board(config);
        FAIL() << "a device the board does not have is bad input";
    } catch (const BoardError& e) {
        EXPECT_NE(std::string(e.what()).find("no device uart1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("iis"), std::string::npos) << "lists the names";
    }
    EXPECT_FALSE(std::filesystem::exists(config.trace_mmio)) << "nothing written";
}

TEST(CoreBus, SameInputsGiveTheSameRun) {
    SKIP_WITHOUT_FIRMWARE();
    struct Run {
        std::string console, trace;
        std::uint64_t instructions;
        Picos time;
    };
    // The call and the received character come at fixed points of emulated time, so both runs get
    // the same input at the same instants. The console and counters are taken while the board
    // lives, the trace after it is gone.
    auto run = [](const std::string& name) {
        const std::string path = temp_path(name);
        BoardConfig config = firmware_config();
        config.trace_mmio = path;
        Run r;
        {
            Board board(config);
            board.run_for(millis(150));
            board.call("uart0_puts", {CallArg::string("eco\n")});
            board.part<Uart0>().receive("x");
            board.run_for(millis(50));
            r.console = console(board);
            r.instructions = board.instructions();
            r.time = board.time().now();
        }
        r.trace = slurp(path);
        std::filesystem::remove(path);
        return r;
    };
    const Run a = run("a.txt"), b = run("b.txt");
    EXPECT_NE(a.console.find("eco\n"), std::string::npos);
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.time, b.time);
    EXPECT_GT(a.trace.size(), 10000u);
    // Each line begins with its time, so a single access that shifts in time makes the traces
    // differ.
    EXPECT_TRUE(a.trace == b.trace) << "traces differ";
}

}  // namespace
}  // namespace sim
