// The GDB stub at the protocol level: a test client on one end of a socketpair, the stub
// serving the real image's board on the other (in a thread, as the program serves its one
// debugger).  Registers and banks, memory through the bus, breakpoints, steps, watchpoints,
// Ctrl-C, the end of a session (detach, kill, a closed connection, --max-time), the fatal
// report and `monitor reset`.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/s3cev40.h"
#include "core/arm.h"
#include "core/cpu.h"
#include "core/monitor.h"
#include "devices/adc.h"
#include "devices/bdma.h"
#include "devices/iis.h"
#include "devices/lcd.h"
#include "devices/rtc.h"
#include "devices/segs.h"
#include "devices/timers.h"
#include "devices/uart0.h"
#include "front/gdb/debugger.h"
#include "test_support.h"

namespace sim::front {
namespace {

constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace sim::test;
using namespace sim::arm;

// ---- A debugger's side of the wire, written apart from the stub's own framing ----

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::string hex_le(std::uint32_t v) {
    return hex_bytes(std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
}

std::uint32_t le_value(const std::string& hex) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    return v;
}

std::string hex_number(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

class Client {
  public:
    explicit Client(int fd) : fd_(fd) {}
    ~Client() { hang_up(); }

    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Raw bytes, e.g. a packet with a wrong checksum or the interrupt byte.
    void write_raw(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void send(const std::string& payload) {
        unsigned sum = 0;
        for (unsigned char c : payload) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        write_raw("$" + payload + tail);
        EXPECT_EQ(get(), '+') << "no acknowledgement of " << payload;
    }

    // The next packet, acknowledged and unescaped; console output (O packets) is collected.
    std::string reply() {
        for (;;) {
            char c = get();
            while (c != '$' && c != 0) c = get();
            if (c == 0) return "<no reply>";
            std::string raw;
            unsigned sum = 0;
            for (c = get(); c != '#' && c != 0; c = get()) {
                raw.push_back(c);
                sum += static_cast<unsigned char>(c);
            }
            const std::string check{get(), get()};
            EXPECT_EQ(std::stoul(check, nullptr, 16), sum & 0xFF) << raw;
            write_raw("+");
            std::string payload;
            for (std::size_t i = 0; i < raw.size(); ++i)
                payload.push_back(raw[i] == '}' ? char(raw[++i] ^ 0x20) : raw[i]);
            if (payload.size() > 1 && payload[0] == 'O' && payload != "OK") {
                for (std::size_t i = 1; i + 1 < payload.size(); i += 2)
                    output.push_back(char(std::stoul(payload.substr(i, 2), nullptr, 16)));
                continue;
            }
            return payload;
        }
    }

    std::string ask(const std::string& payload) {
        send(payload);
        return reply();
    }

    std::string output;  // text of O packets

    // One byte; 0 after 60 s without one, or at the end of the stream.
    char get() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) {
            ADD_FAILURE() << "the stub did not answer";
            return 0;
        }
        char c = 0;
        return read(fd_, &c, 1) == 1 ? c : 0;
    }

  private:
    int fd_;
};

// ---- A program in scratch RAM, which the firmware never uses ----

constexpr std::uint32_t kProgram = sim::kS3cev40Map.scratch.base + 0x10000;
constexpr std::uint32_t kSwiAt = kProgram + 0x40;
constexpr std::uint32_t kData = sim::kS3cev40Map.scratch.base + 0x18000;
const std::vector<std::uint32_t> kCode = {
    0xe3a00001,  // +0x00  mov r0, #1
    0xe3a01002,  // +0x04  mov r1, #2
    0xe3a02003,  // +0x08  mov r2, #3
    0xe5831000,  // +0x0C  str r1, [r3]      (r3 = kData)
    0xe5934000,  // +0x10  ldr r4, [r3]
    0xeafffffe,  // +0x14  b .
};
constexpr std::uint32_t kSysMasked = kModeSys | kIrqMaskBit | kFiqMaskBit;  // 0xdf

// Register numbers of the target description.
constexpr unsigned kPc = 15, kCpsr = 16, kR8Fiq = 24, kSpIrq = 32, kLrSvc = 36, kSpsrSvc = 37;

class GdbStubTest : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_FIRMWARE(); }

    void TearDown() override {
        if (client_) client_->hang_up();
        if (server_.joinable()) server_.join();
    }

    // The booted board, with the program loaded and the CPU at its start in system mode.
    void boot_with_program() {
        board_ = booted_board();
        write_code(*board_, kProgram, kCode);
        write_code(*board_, kSwiAt, {0xef000000});  // swi 0
        Cpu& cpu = board_->cpu();
        cpu.set_cpsr(kSysMasked);
        for (int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R4})
            cpu.set_reg(r, 0);
        cpu.set_reg(UC_ARM_REG_R3, kData);
        cpu.set_pc(kProgram);
    }

    // The debugger attached on one end of a socketpair, the board held where it is; a
    // thread runs the board as the program's plain run does (until `max_time`, the end of
    // the session or the debugger's kill).
    void serve(Picos max_time = kNever) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        debugger_ = std::make_unique<Debugger>(*board_, log_);
        debugger_->attach(fds[0]);
        server_ = std::thread([this, max_time] {
            try {
                debugger_->hold_for_debugger();
                while (debugger_->attached() && board_->time().now() < max_time)
                    board_->run_for(std::min(millis(1), max_time - board_->time().now()));
                if (!debugger_->attached()) {
                    end_ = Ended::Detached;
                    return;
                }
                debugger_->program_exited(0);
                end_ = Ended::Exited;
            } catch (const ProgramEnd&) {
                end_ = Ended::Killed;
            }
        });
        client_ = std::make_unique<Client>(fds[1]);
    }

    // Waits for the session to end; the debugger goes too, as in the program.
    enum class Ended { Detached, Killed, Exited };
    Ended ended() {
        server_.join();
        debugger_.reset();
        return end_;
    }

    std::uint32_t reg(unsigned n) { return le_value(client_->ask("p" + hex_number(n))); }
    void set_reg(unsigned n, std::uint32_t v) {
        EXPECT_EQ(client_->ask("P" + hex_number(n) + "=" + hex_le(v)), "OK") << "register " << n;
    }
    std::string insert(char type, std::uint32_t address, std::uint32_t kind) {
        return client_->ask(std::string("Z") + type + "," + hex_number(address) + "," +
                            hex_number(kind));
    }

    std::unique_ptr<Board> board_;
    std::ostringstream log_;
    std::unique_ptr<Debugger> debugger_;
    std::thread server_;
    Ended end_ = Ended::Killed;
    std::unique_ptr<Client> client_;
};

// ---- The target description and registers ----

TEST_F(GdbStubTest, TargetDescriptionNamesEveryRegisterOfTheGPacket) {
    boot_with_program();
    serve();
    const std::string supported = client_->ask("qSupported:swbreak+;xmlRegisters=arm");
    EXPECT_NE(supported.find("PacketSize="), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;

    // Read in small pieces: 'm' while more follows, 'l' with the last one.
    std::string xml;
    for (;;) {
        const std::string piece =
            client_->ask("qXfer:features:read:target.xml:" + hex_number(xml.size()) + ",50");
        ASSERT_FALSE(piece.empty());
        ASSERT_TRUE(piece[0] == 'm' || piece[0] == 'l') << piece;
        xml += piece.substr(1);
        if (piece[0] == 'l') break;
    }
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.s3cev40.banked\">"), std::string::npos);
    std::vector<std::string> names;
    for (std::size_t at = xml.find("<reg name=\""); at != std::string::npos;
         at = xml.find("<reg name=\"", at + 1)) {
        const std::size_t from = at + 11;
        names.push_back(xml.substr(from, xml.find('"', from) - from));
    }
    ASSERT_EQ(names.size(), 44u);
    EXPECT_EQ(names[0], "r0");
    EXPECT_EQ(names[kPc], "pc");
    EXPECT_EQ(names[kCpsr], "cpsr");
    EXPECT_EQ(names[kR8Fiq], "r8_fiq");
    EXPECT_EQ(names[kSpIrq], "sp_irq");
    EXPECT_EQ(names[kSpsrSvc], "spsr_svc");
    EXPECT_EQ(xml.find("</target>") + 10, xml.size()) << "the description is complete";

    const std::string g = client_->ask("g");
    ASSERT_EQ(g.size(), 8 * names.size());
    EXPECT_EQ(le_value(g.substr(8 * kPc, 8)), kProgram);
    EXPECT_EQ(le_value(g.substr(8 * kCpsr, 8)), kSysMasked);
    EXPECT_EQ(le_value(g.substr(8 * 3, 8)), kData);
}

TEST_F(GdbStubTest, BankedRegistersAreThoseOfEachMode) {
    boot_with_program();
    const StackArea irq = monitor::stacks(kMap)[1];
    ASSERT_STREQ(irq.name, "IRQ");
    serve();
    EXPECT_EQ(reg(kSpIrq), irq.top);
    const std::uint32_t sys_sp = reg(13), sys_r8 = reg(8);

    set_reg(kSpIrq, 0x0C012340);
    set_reg(kR8Fiq, 0x88);
    EXPECT_EQ(reg(13), sys_sp) << "the current mode's sp is another register";
    EXPECT_EQ(reg(8), sys_r8) << "r8 of system mode is not r8_fiq";
    EXPECT_EQ(reg(kSpIrq), 0x0C012340u);

    set_reg(kCpsr, kModeIrq | kIrqMaskBit | kFiqMaskBit);
    EXPECT_EQ(reg(13), 0x0C012340u) << "in IRQ mode, sp is sp_irq";
    set_reg(kCpsr, kModeFiq | kIrqMaskBit | kFiqMaskBit);
    EXPECT_EQ(reg(8), 0x88u) << "in FIQ mode, r8 is r8_fiq";

    // G writes back what g read: nothing changes.
    const std::string g = client_->ask("g");
    EXPECT_EQ(client_->ask("G" + g), "OK");
    EXPECT_EQ(client_->ask("g"), g);
}

TEST_F(GdbStubTest, CpsrWithoutAProcessorModeIsRefused) {
    boot_with_program();
    serve();
    for (std::uint32_t bad : {0xC0u, 0xD4u, 0xDAu, 0x1Cu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(client_->ask("P10=" + hex_le(bad)), "E01");
        EXPECT_EQ(reg(kCpsr), kSysMasked);
    }
    EXPECT_EQ(client_->ask("p2c"), "E01") << "no register 44";
}

// ---- Memory ----

TEST_F(GdbStubTest, MemoryReadsGoThroughTheBus) {
    boot_with_program();
    // A character in UART0's receive FIFO: reading URXH0 takes it out, as a CPU read does.
    board_->part<Uart0>().receive("Q");
    board_->run_for(millis(1));
    ASSERT_EQ(board_->part<Uart0>().rx_count(), 1u);
    write_word(*board_, kMap.sdram.end() - 4, 0x44332211);
    serve();

    struct Case {
        const char* what;
        std::string request, reply;
    };
    const std::vector<Case> cases = {
        {"code in SDRAM", "m" + hex_number(kProgram) + ",8", hex_le(kCode[0]) + hex_le(kCode[1])},
        {"erased ROM", "m100,2", "ffff"},
        {"SDRAM's last word, then nothing", "m" + hex_number(kMap.sdram.end() - 4) + ",8",
         "11223344"},
        {"unmapped", "m20000000,4", "E01"},
        {"UART0 receive holding register", "m1d00024,1", "51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client_->ask(c.request), c.reply);
    }
    EXPECT_EQ(board_->part<Uart0>().rx_count(), 0u) << "the register read went through the device";
}

TEST_F(GdbStubTest, MemoryWritesGoThroughTheBus) {
    boot_with_program();
    serve();
    // Binary data with every byte the protocol escapes.
    const std::string raw = {'\x7d', '\x23', '\x24', '\x2a', '\x00', '\x03'};
    std::string escaped;
    for (char c : raw) {
        if (c == '}' || c == '#' || c == '$' || c == '*') {
            escaped += '}';
            escaped += char(c ^ 0x20);
        } else {
            escaped += c;
        }
    }
    EXPECT_EQ(client_->ask("X" + hex_number(kData) + ",6:" + escaped), "OK");
    EXPECT_EQ(client_->ask("m" + hex_number(kData) + ",6"), hex_bytes(raw));
    EXPECT_EQ(client_->ask("X" + hex_number(kData) + ",0:"), "OK") << "the probe of X";
    EXPECT_EQ(client_->ask("M" + hex_number(kData + 8) + ",2:beef"), "OK");
    EXPECT_EQ(read_byte(*board_, kData + 8), 0xBE);
    EXPECT_EQ(read_byte(*board_, kData + 9), 0xEF);

    EXPECT_EQ(client_->ask("M100,1:00"), "E01") << "the ROM";
    EXPECT_EQ(read_byte(*board_, 0x100), 0xFF);
    EXPECT_EQ(client_->ask("M20000000,1:00"), "E01") << "unmapped";
    EXPECT_EQ(client_->ask("M" + hex_number(kData) + ",2:00"), "E01") << "length and data differ";
    // A write that runs off the end of SDRAM or out of SRAM writes nothing at all.
    for (const std::uint32_t end : {kMap.sdram.base + kMap.sdram.size, kMap.sram.end()}) {
        SCOPED_TRACE(hex_number(end));
        const std::uint32_t before = read_word(*board_, end - 4);
        EXPECT_EQ(client_->ask("M" + hex_number(end - 4) + ",8:0102030405060708"), "E01");
        EXPECT_EQ(read_word(*board_, end - 4), before);
    }

    const std::size_t writes = board_->part<Segs>().history().size();
    EXPECT_EQ(client_->ask("M2140000,1:a4"), "OK");
    ASSERT_EQ(board_->part<Segs>().history().size(), writes + 1) << "the latch saw the write";
    EXPECT_EQ(board_->part<Segs>().history().back().value, 0xA4);
}

// ---- Running: breakpoints, steps, watchpoints ----

TEST_F(GdbStubTest, BreakpointStopsBeforeItsInstructionAndResumingExecutesIt) {
    boot_with_program();
    const std::uint64_t start = board_->instructions();
    serve();
    EXPECT_EQ(insert('0', kProgram + 8, 4), "OK");
    EXPECT_EQ(insert('0', kProgram + 0x10, 4), "OK");

    EXPECT_EQ(client_->ask("c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 8);
    EXPECT_EQ(reg(2), 0u) << "the instruction under the breakpoint has not run";
    EXPECT_EQ(board_->instructions() - start, 2u) << "nor been counted";

    // From a breakpoint, continuing runs the instruction under it and stops at the next one.
    EXPECT_EQ(client_->ask("vCont;c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x10);
    EXPECT_EQ(reg(2), 3u);
    EXPECT_EQ(board_->instructions() - start, 4u);

    // A step over a breakpoint's instruction is one instruction.
    EXPECT_EQ(client_->ask("vCont;s:1;c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x14);
    EXPECT_EQ(reg(4), 2u);
    EXPECT_EQ(board_->instructions() - start, 5u);

    EXPECT_EQ(client_->ask("z0," + hex_number(kProgram + 8) + ",4"), "OK");
    set_reg(kPc, kProgram);
    EXPECT_EQ(client_->ask("c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x10) << "the removed breakpoint no longer stops";
}

// Breakpoints are one set looked up by the one code hook: among a thousand, the one on the
// path stops the run, and the others (removed or elsewhere) do not.
TEST_F(GdbStubTest, AmongAThousandBreakpointsTheOneOnThePathStops) {
    boot_with_program();
    serve();
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(insert('0', kData + 0x100 + 4 * i, 4), "OK");
    EXPECT_EQ(insert('0', kProgram + 0x0C, 4), "OK");
    EXPECT_EQ(client_->ask("c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x0C);
    EXPECT_EQ(client_->ask("z0," + hex_number(kProgram + 0x0C) + ",4"), "OK");
    EXPECT_EQ(insert('0', kProgram + 0x14, 4), "OK");
    set_reg(kPc, kProgram);
    EXPECT_EQ(client_->ask("c"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x14) << "the removed one no longer stops";
    EXPECT_EQ(reg(4), 2u);
}

TEST_F(GdbStubTest, StepOverSwiLandsAtItsHandler) {
    boot_with_program();
    board_->cpu().set_pc(kSwiAt);
    const std::uint32_t handler =
        read_word(*board_, monitor::slot_address(kMap, monitor::kSlotSwi));
    serve();
    EXPECT_EQ(client_->ask("s"), "T05thread:1;");
    EXPECT_EQ(reg(kPc), handler & ~3u);
    EXPECT_EQ(reg(kCpsr) & kModeMask, kModeSvc);
    EXPECT_EQ(reg(kLrSvc), kSwiAt + 4);
    EXPECT_EQ(reg(kSpsrSvc), kSysMasked);
}

TEST_F(GdbStubTest, WatchpointsStopAfterTheAccessingInstruction) {
    struct Case {
        const char* what;
        char type;
        std::uint32_t address, length;
        std::string reply;
        std::uint32_t pc;            // the instruction after the access
        std::uint32_t base = kData;  // where the program stores and loads (r3)
    };
    const std::uint32_t kWtdat = sim::test::reg("WTDAT");  // a plain device register
    const std::vector<Case> cases = {
        {"write", '2', kData, 4, "T05watch:" + hex_number(kData) + ";thread:1;", kProgram + 0x10},
        {"read", '3', kData, 4, "T05rwatch:" + hex_number(kData) + ";thread:1;", kProgram + 0x14},
        {"access", '4', kData, 4, "T05awatch:" + hex_number(kData) + ";thread:1;", kProgram + 0x10},
        {"one byte inside the stored word", '2', kData + 2, 1,
         "T05watch:" + hex_number(kData + 2) + ";thread:1;", kProgram + 0x10},
        {"the word after it", '4', kData + 4, 4, "", 0},
        {"write of a device register", '2', kWtdat, 4,
         "T05watch:" + hex_number(kWtdat) + ";thread:1;", kProgram + 0x10, kWtdat},
        {"read of a device register", '3', kWtdat, 4,
         "T05rwatch:" + hex_number(kWtdat) + ";thread:1;", kProgram + 0x14, kWtdat},
        {"access of a device register", '4', kWtdat + 1, 1,
         "T05awatch:" + hex_number(kWtdat + 1) + ";thread:1;", kProgram + 0x10, kWtdat},
        {"the device register after it", '4', kWtdat + 4, 4, "", 0, kWtdat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot_with_program();
        serve();
        set_reg(3, c.base);
        EXPECT_EQ(insert(c.type, c.address, c.length), "OK");
        if (c.reply.empty()) {
            // Never touched: the program ends in its loop, which Ctrl-C interrupts.
            client_->send("c");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            client_->write_raw("\x03");
            EXPECT_EQ(client_->reply(), "T02thread:1;");
            EXPECT_EQ(reg(kPc), kProgram + 0x14);
        } else {
            EXPECT_EQ(client_->ask("c"), c.reply);
            EXPECT_EQ(reg(kPc), c.pc);
        }
        client_->ask("D");
        EXPECT_EQ(ended(), Ended::Detached);
    }
}

TEST_F(GdbStubTest, WatchpointsOutsideRamAndDevicesAreRefused) {
    boot_with_program();
    serve();
    EXPECT_EQ(insert('2', sim::test::reg("ULCON0"), 4), "OK") << "a register";
    EXPECT_EQ(insert('2', 0x01BFFFFE, 4), "E01") << "across the start of the register space";
    EXPECT_EQ(insert('3', 0x02000000, 4), "E01") << "past the register space";
    EXPECT_EQ(insert('3', 0x100, 4), "E01") << "the ROM";
    EXPECT_EQ(insert('2', kMap.sdram.end() - 2, 4), "E01") << "past the end of SDRAM";
    EXPECT_EQ(insert('2', kData, 0), "E01") << "no bytes";
    EXPECT_EQ(client_->ask("z2," + hex_number(kData) + ",4"), "E01") << "never inserted";
    EXPECT_EQ(insert('4', kMap.sram.base, 8), "OK") << "the on-chip SRAM is RAM";
}

// ---- Interrupting, and the ends of a session ----

TEST_F(GdbStubTest, CtrlCStopsTheRunAndHaltedTimeStandsStill) {
    boot_with_program();
    const Picos before = board_->time().now();
    serve();
    client_->send("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client_->write_raw("\x03");
    EXPECT_EQ(client_->reply(), "T02thread:1;");
    EXPECT_EQ(client_->ask("?"), "T02thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x14);
    const Picos halted = board_->time().now();
    EXPECT_GT(halted, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client_->ask("g");
    EXPECT_EQ(board_->time().now(), halted);
}

// While the board runs the debugger only sends Ctrl-C.  Whatever else a careless client
// sends first (noise, a packet out of turn, megabytes of it) is dropped, and the Ctrl-C
// behind it still stops the run.
TEST_F(GdbStubTest, CtrlCAfterStrayInputStillStopsTheRun) {
    struct Case {
        const char* name;
        std::string before;
    } const cases[] = {
        {"one stray byte", "x"},
        {"acks", "++-+"},
        {"a packet out of turn", "$g#67"},
        {"the start of a packet that never ends", "$m0c010000,4"},
        {"4 MiB of noise", std::string(4 << 20, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_with_program();
        serve();
        client_->send("c");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client_->write_raw(c.before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client_->write_raw("\x03");
        EXPECT_EQ(client_->reply(), "T02thread:1;");
        EXPECT_EQ(reg(kPc), kProgram + 0x14) << "the session goes on";
        client_->hang_up();
        ended();  // the debugger goes before the board it is on
    }
}

// A client that refuses every packet (`-`) gets each only a few times, then the stub gives
// the connection up.
TEST_F(GdbStubTest, AClientRefusingEveryPacketIsGivenUp) {
    boot_with_program();
    serve();
    client_->write_raw("$g#67");
    EXPECT_EQ(client_->get(), '+');
    int copies = 0;
    for (char c = client_->get(); c != 0; c = client_->get()) {
        if (c != '$') continue;
        while (c != '#' && c != 0) c = client_->get();
        client_->get();
        client_->get();
        ++copies;
        client_->write_raw("-");
        if (copies > 100) break;
    }
    EXPECT_GE(copies, 2) << "a refused packet is sent again";
    EXPECT_LE(copies, 10);
    EXPECT_EQ(ended(), Ended::Detached);
}

TEST_F(GdbStubTest, DetachLeavesTheBoardRunningFree) {
    boot_with_program();
    serve();
    EXPECT_EQ(insert('0', kProgram + 8, 4), "OK");
    EXPECT_EQ(insert('2', kData, 4), "OK");
    EXPECT_EQ(client_->ask("D"), "OK");
    EXPECT_EQ(ended(), Ended::Detached);
    board_->run_for(millis(1));
    EXPECT_EQ(board_->cpu().pc(), kProgram + 0x14) << "no breakpoint or watchpoint is left";
}

TEST_F(GdbStubTest, KillEndsTheSession) {
    boot_with_program();
    serve();
    client_->send("k");
    EXPECT_EQ(ended(), Ended::Killed);
}

TEST_F(GdbStubTest, DebuggerGoneWhileRunningDetaches) {
    boot_with_program();
    serve();
    client_->send("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client_->hang_up();
    EXPECT_EQ(ended(), Ended::Detached);
}

TEST_F(GdbStubTest, MaxTimeEndsTheRunAsAnExit) {
    boot_with_program();
    const Picos limit = board_->time().now() + millis(2);
    serve(limit);
    EXPECT_EQ(client_->ask("c"), "W00");
    EXPECT_EQ(ended(), Ended::Exited);
    EXPECT_GE(board_->time().now(), limit);
    EXPECT_LT(board_->time().now(), limit + millis(1));
}

TEST_F(GdbStubTest, FatalErrorStopsOnceWithSigabrt) {
    board_ = booted_board();
    board_->inject_fault(Fault::Undefined);
    serve();
    EXPECT_EQ(client_->ask("c"), "T06thread:1;");
    EXPECT_TRUE(board_->fatal());
    // The blinking board runs on when continued; only Ctrl-C stops it again.
    client_->send("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client_->write_raw("\x03");
    EXPECT_EQ(client_->reply(), "T02thread:1;");
}

// A firmware stuck looping through a corrupted prefetch-abort slot still answers Ctrl-C, and
// its time has gone on.
TEST_F(GdbStubTest, CtrlCStopsABoardLoopingThroughAnUnfetchableAbortHandler) {
    board_ = booted_board();
    write_word(*board_, monitor::slot_address(kMap, monitor::kSlotPabort), 0x30000000);
    board_->inject_fault(Fault::PrefetchAbort);
    const Picos before = board_->time().now();
    serve();
    client_->send("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client_->write_raw("\x03");
    EXPECT_EQ(client_->reply(), "T02thread:1;");
    EXPECT_EQ(reg(kPc), 0x30000000u);
    EXPECT_EQ(reg(kCpsr) & kModeMask, kModeAbt);
    EXPECT_GT(board_->time().now(), before);
}

TEST_F(GdbStubTest, BadChecksumIsRefusedAndTheResentPacketAnswered) {
    boot_with_program();
    serve();
    client_->write_raw("$p0f#00");
    EXPECT_EQ(client_->get(), '-') << "asks for the packet again";
    EXPECT_EQ(client_->ask("pf"), hex_le(kProgram));
}

TEST_F(GdbStubTest, PacketFarBeyondTheOfferedSizeEndsTheSession) {
    boot_with_program();
    serve();
    // A well-formed start of a memory write whose payload never ends within 64 KiB.
    client_->write_raw("$M" + hex_number(kData) + ",4:" + std::string(0x11000, '0'));
    EXPECT_EQ(ended(), Ended::Detached);
}

// ---- Framing, noise and the memory map ----

// A packet whose start was lost is dropped at the next `$`: the last one is answered.
TEST_F(GdbStubTest, FramingRestartsAtTheLastDollar) {
    boot_with_program();
    serve();
    client_->write_raw("$$$$pf#d6");
    EXPECT_EQ(client_->get(), '+');
    EXPECT_EQ(client_->reply(), hex_le(kProgram));
    client_->write_raw("$m0c01$$$g#67");
    EXPECT_EQ(client_->get(), '+');
    EXPECT_EQ(client_->reply().size(), 8u * gdb::Target::register_count());
}

// Seeded noise: every byte but the checksum mark, so that no packet of it completes (and
// none runs by chance), while its `$`s keep starting packets the next `$` drops.
std::string noise(std::size_t n, unsigned seed, char without) {
    std::string out;
    out.reserve(n);
    std::uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char c = static_cast<char>(x >> 23);
        if (c != '#' && c != without) out.push_back(c);
    }
    return out;
}

// A mebibyte of noise while the board is held, then a question: answered at once.  Noise
// while it runs, then Ctrl-C: answered too.
TEST_F(GdbStubTest, NoiseThenQuestionAndCtrlCAreAnswered) {
    boot_with_program();
    serve();
    std::thread writer([this] { client_->write_raw(noise(1 << 20, 7, '#')); });
    writer.join();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(client_->ask("?"), "T05thread:1;");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    client_->send("c");
    client_->write_raw(noise(256 << 10, 9, '\x03'));
    client_->write_raw("\x03");
    EXPECT_EQ(client_->reply(), "T02thread:1;");
    EXPECT_EQ(reg(kPc), kProgram + 0x14);
}

// The memory map: the ROM read-only, SDRAM and SRAM, the device registers as RAM (the map
// has no device type), nothing else.
TEST_F(GdbStubTest, MemoryMapNamesEachRegion) {
    boot_with_program();
    serve();
    EXPECT_NE(client_->ask("qSupported:xmlRegisters=arm").find("qXfer:memory-map:read+"),
              std::string::npos);
    std::string xml;
    for (;;) {
        const std::string piece =
            client_->ask("qXfer:memory-map:read::" + hex_number(xml.size()) + ",80");
        ASSERT_FALSE(piece.empty());
        xml += piece.substr(1);
        if (piece[0] == 'l') break;
        ASSERT_EQ(piece[0], 'm');
    }
    std::vector<std::string> regions;
    for (std::size_t at = xml.find("<memory "); at != std::string::npos;
         at = xml.find("<memory ", at + 1))
        regions.push_back(xml.substr(at, xml.find("/>", at) + 2 - at));
    const std::vector<std::string> expected = {
        R"(<memory type="rom" start="0x0" length="0x200000"/>)",
        R"(<memory type="ram" start="0x1c00000" length="0x400000"/>)",
        R"(<memory type="ram" start="0x2140000" length="0x1000"/>)",
        R"(<memory type="ram" start="0x6000000" length="0x1000"/>)",
        R"(<memory type="ram" start="0xc000000" length="0x800000"/>)",
        R"(<memory type="ram" start="0x10000000" length="0x2000"/>)",
    };
    EXPECT_EQ(regions, expected) << xml;
    EXPECT_EQ(client_->ask("qXfer:memory-map:read:other:0,10"), "E00");
}

// ---- Monitor commands ----

TEST_F(GdbStubTest, MonitorCommandsSayWhatTheyDid) {
    struct Case {
        std::string command;
        std::string reply;                // OK or E01
        std::vector<std::string> prints;  // in the console output
    };
    char wtcon[64];
    const auto cases = [&] {
        std::snprintf(wtcon, sizeof wtcon, "WTCON      0x01d30000  0x%08x",
                      board_->bus().read32(sim::test::reg("WTCON")));
        const Cpu& cpu = board_->cpu();
        char time[64];
        std::snprintf(time, sizeof time, ", %llu cycles, %llu instructions",
                      static_cast<unsigned long long>(cpu.cycles()),
                      static_cast<unsigned long long>(board_->instructions()));
        return std::vector<Case>{
            {"help",
             "OK",
             {"reset [halt|run]", "halt", "screenshot FILE", "save-state FILE", "report",
              "regs DEVICE", "time", "help"}},
            {"time", "OK", {"emulated time ", time, "CPU clock 64.000 MHz"}},
            {"regs watchdog", "OK", {wtcon, "WTDAT      0x01d30004", "WTCNT      0x01d30008"}},
            {"regs uart0", "OK", {"URXH0      0x01d00024  (not read: read: takes"}},
            {"regs nothing", "E01", {"no device \"nothing\"", "watchdog", "uart0"}},
            {"report", "OK", {"report: emulated time", "report: stack SVC", "instructions "}},
            {"halt", "OK", {"held at 0x0c010000"}},
            {"reset sideways", "E01", {"halt or run"}},
            {"time now", "E01", {"usage: monitor time"}},
            {"selfdestruct", "E01", {"unknown monitor command \"selfdestruct\"", "regs DEVICE"}},
        };
    };
    boot_with_program();
    const std::vector<Case> table = cases();
    serve();
    for (const Case& c : table) {
        SCOPED_TRACE(c.command);
        client_->output.clear();
        EXPECT_EQ(client_->ask("qRcmd," + hex_bytes(c.command)), c.reply);
        for (const std::string& p : c.prints)
            EXPECT_NE(client_->output.find(p), std::string::npos) << p << "\n" << client_->output;
    }
    EXPECT_EQ(board_->cpu().pc(), kProgram) << "none of them ran the board";
}

TEST_F(GdbStubTest, MonitorScreenshotWritesTheLcd) {
    boot_with_program();
    serve();
    const TempDir dir("gdb_screenshot");
    const std::string file = (dir.path() / "lcd.png").string();
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("screenshot " + file)), "OK");
    EXPECT_EQ(read_file(file).substr(0, 4), "\x89PNG");
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("screenshot " + file + "/no/such/dir/x.png")),
              "E01");
}

// save-state writes a snapshot that the board accepts back (--load-state checks it so), and
// says why it cannot write one.
TEST_F(GdbStubTest, MonitorSaveStateWritesASnapshotTheBoardLoads) {
    board_ = booted_board();
    serve();
    const TempDir dir("gdb_save_state");
    const std::string file = (dir.path() / "board.state").string();
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("save-state " + file)), "OK");
    EXPECT_NE(client_->output.find("snapshot written to " + file), std::string::npos);
    const std::string bytes = read_file(file);
    EXPECT_NO_THROW(board_->check_state(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    client_->output.clear();
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("save-state " + file + "/no/such/dir/x")), "E01");
    EXPECT_NE(client_->output.find("save-state: "), std::string::npos) << client_->output;
}

// reset halt holds the new board at main; reset run lets it run until the debugger's next
// packet, which holds it again where it is then.
TEST_F(GdbStubTest, MonitorResetHaltsAtMainOrRunsUntilTheNextPacket) {
    board_ = booted_board();
    serve();
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("reset halt")), "OK");
    EXPECT_EQ(reg(kPc), kMap.image_base);
    const Picos reset_at = board_->time().now();
    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("reset run")), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(reg(kPc), kMap.image_base) << "the board ran";
    const Picos held_at = board_->time().now();
    EXPECT_GT(held_at, reset_at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board_->time().now(), held_at) << "and is held since the packet";
    EXPECT_NE(console(*board_).find(kReportEnd), std::string::npos) << "it booted again";
}

// ---- monitor reset ----

// Runs from the current pc to `address`, through the protocol.
void run_to(Client& client, std::uint32_t address) {
    EXPECT_EQ(client.ask("Z0," + hex_number(address) + ",4"), "OK");
    EXPECT_EQ(client.ask("c"), "T05thread:1;");
    EXPECT_EQ(client.ask("z0," + hex_number(address) + ",4"), "OK");
}

// Up to ts_init, the boot has set up the console, the LCD, the codec, the timers and the
// RTC: a reset there must undo all of it, and the second boot must be the first again.
TEST_F(GdbStubTest, MonitorResetBootsTheImageAgainAsAtPowerOn) {
    board_ = std::make_unique<Board>(firmware_config());
    Board fresh(firmware_config());
    const Symbol* ts_init = board_->symbols().find("ts_init");
    const Symbol* image_end = board_->symbols().find("_image_end");
    ASSERT_NE(ts_init, nullptr);
    ASSERT_NE(image_end, nullptr);
    serve();
    run_to(*client_, ts_init->address);
    const std::uint64_t first_boot = board_->instructions();
    const Picos first_boot_time = board_->time().now();
    const std::string& text = console(*board_);
    const std::size_t printed = text.size();
    ASSERT_GT(printed, 100u) << text;
    write_word(*board_, image_end->address - 4, 0xDEADBEEF);  // a word of .bss
    write_word(*board_, kData, 0xDEADBEEF);                   // scratch RAM

    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("reset")), "OK");
    EXPECT_EQ(reg(kPc), kMap.image_base);
    EXPECT_EQ(reg(kCpsr), kModeSvc | kIrqMaskBit | kFiqMaskBit);
    EXPECT_EQ(reg(13), monitor::stacks(kMap)[0].top);
    EXPECT_EQ(read_word(*board_, image_end->address - 4), 0u);
    EXPECT_EQ(read_word(*board_, kData), read_word(fresh, kData)) << "RAM as at power-on";
    const Picos reset_at = board_->time().now();
    EXPECT_EQ(reset_at, first_boot_time) << "time runs on from where it was";
    // Every register block of the chip's device models, as the board's description places them.
    for (const DeviceRow& b : kS3cev40Devices) {
        if (b.placed != Placed::Chip) continue;
        for (std::uint32_t a = b.base; a < b.base + b.size; a += 4) {
            EXPECT_EQ(le_value(client_->ask("m" + hex_number(a) + ",4")), fresh.bus().read32(a))
                << std::hex << "register at 0x" << a;
        }
    }

    const std::uint64_t reset_count = board_->instructions();
    run_to(*client_, ts_init->address);
    EXPECT_EQ(board_->instructions() - reset_count, first_boot) << "the second boot is the first";
    EXPECT_EQ(board_->time().now() - reset_at, first_boot_time) << "and takes as long";
    EXPECT_EQ(text.substr(printed), text.substr(0, printed)) << "and prints the same";

    EXPECT_EQ(client_->ask("qRcmd," + hex_bytes("selfdestruct")), "E01");
    EXPECT_NE(client_->output.find("reset"), std::string::npos) << "the help lists the commands";
}

}  // namespace
}  // namespace sim::front
