// The GDB stub as a user meets it: s3cev40-sim --gdb PORT in one process, Debian's
// gdb-multiarch in another, board/load.gdb loading and starting the image through the stub;
// where the stub listens, and how the program ends after detach and kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdb/gdb_process.h"
#include "test_support.h"

namespace {

using namespace sim::test;

class GdbLoad : public GdbProcess {};

// The words at the start and at the end of what `load` leaves out (frame buffer, .bss) are
// dirtied first; load.gdb must clear them.  A breakpoint at sys_init lets the test look
// before the firmware runs on to print its start-up report.
TEST_F(GdbLoad, LoadScriptLoadsClearsAndStartsTheImage) {
    if (!sim::test::file_exists(sim::test::sound_bank()))
        GTEST_SKIP() << "no sound bank at " << sim::test::sound_bank() << " (make bank)";
    start_board({"--max-time", "3s", "--bank", sim::test::sound_bank()});
    const std::string elf = sim::test::firmware_elf();
    const int gdb = run_gdb({
        "file " + elf,
        remote(),
        "set {int}&_lcdbuffer_start = -1",
        "set {int}((char*)&_image_end - 4) = -1",
        "set $cpsr = 0xdf",
        "break sys_init",
        "set $clock_elf = \"" + elf + "\"",
        "set $sound_bank = \"" + sim::test::sound_bank() + "\"",
        "-x " + sim::test::source_dir() + "/board/load.gdb",
        "printf \"cleared %x %x\\n\", *(int*)&_lcdbuffer_start, *(int*)((char*)&_image_end - 4)",
        "printf \"mode %x\\n\", $cpsr & 0xff",
        "bt",
        "delete",
        "continue",
    });
    const std::string out = gdb_out();
    EXPECT_EQ(gdb, 0) << out;
    EXPECT_NE(out.find("Breakpoint 1, sys_init"), std::string::npos) << out;
    EXPECT_NE(out.find("cleared 0 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mode d3\n"), std::string::npos) << "SVC, IRQ and FIQ masked\n" << out;
    EXPECT_NE(out.find("main ()"), std::string::npos) << "entered at main\n" << out;
    EXPECT_NE(out.find("exited normally"), std::string::npos) << "--max-time ends it\n" << out;
    EXPECT_EQ(board_exit(), 0) << sim_err();
    EXPECT_NE(console().find(sim::test::kReportEnd), std::string::npos) << console();
}

// The listening socket is bound to the loopback address, never to every interface.
TEST_F(GdbLoad, ListensOnLoopbackOnlyAndKillEndsTheProgram) {
    start_board({});
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port_);
    std::istringstream table(read_file("/proc/net/tcp"));
    std::vector<std::string> bound;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port_hex)
            bound.push_back(local.substr(0, local.size() - 5));
    }
    EXPECT_EQ(bound, std::vector<std::string>{"0100007F"}) << "listening on 127.0.0.1 only";

    EXPECT_EQ(run_gdb({remote(), "kill"}), 0) << gdb_out();
    EXPECT_EQ(board_exit(), 0) << sim_err();
    EXPECT_NE(sim_err().find("killed by the debugger"), std::string::npos) << sim_err();
}

// After a detach the board runs free: it boots and prints its report until --max-time.
TEST_F(GdbLoad, DetachLeavesTheBoardRunning) {
    start_board({"--max-time", "2s"});
    EXPECT_EQ(run_gdb({remote(), "detach"}), 0) << gdb_out();
    EXPECT_EQ(board_exit(), 0) << sim_err();
    EXPECT_NE(sim_err().find("debugger detached; the board runs on"), std::string::npos);
    EXPECT_NE(console().find(sim::test::kReportEnd), std::string::npos) << console();
}

TEST_F(GdbLoad, PortInUseIsBadUsage) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    sim_ = spawn({SIM_BINARY, "--headless", "--gdb", port, sim::test::firmware_elf()},
                 dir_ / "sim.out", dir_ / "sim.err");
    EXPECT_EQ(board_exit(), 2);
    EXPECT_NE(sim_err().find("cannot listen on 127.0.0.1:" + port), std::string::npos) << sim_err();
    close(taken);
}

}  // namespace
