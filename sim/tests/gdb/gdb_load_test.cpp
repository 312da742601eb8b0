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

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGdb = "/usr/bin/gdb-multiarch";

using sim::test::read_file;

// Starts `argv` with stdout and stderr in files; the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or -1 if the process had to be killed after `limit`.
int wait_for(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class GdbLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        if (!fs::exists(kGdb)) GTEST_SKIP() << kGdb << " is not installed (tools/install-deps)";
        dir_ = sim::test::make_temp_dir("gdb_load");
    }
    void TearDown() override {
        if (sim_ > 0) wait_for(sim_, 1s);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts the board with --gdb on a free port and waits until it listens.  Ports are
    // tried from one derived from the test's pid, so that parallel tests rarely meet.
    void start_board(const std::vector<std::string>& options) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = 20000 + (static_cast<unsigned>(getpid()) * 13 + attempt * 97) % 40000;
            std::vector<std::string> argv = {SIM_BINARY, "--headless",
                                             "--gdb",    std::to_string(port_),
                                             "--uart",   (dir_ / "console.txt").string()};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.push_back(sim::test::firmware_elf());
            sim_ = spawn(argv, dir_ / "sim.out", dir_ / "sim.err");
            const std::string listening =
                "waiting for a debugger on 127.0.0.1:" + std::to_string(port_) + "\n";
            for (int i = 0; i < 1000; ++i) {
                if (sim_err().find(listening) != std::string::npos) return;
                int status = 0;
                if (waitpid(sim_, &status, WNOHANG) == sim_) {
                    sim_ = 0;
                    break;  // the port is taken: try the next one
                }
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(sim_, 0) << "the board does not listen: " << sim_err();
        }
        FAIL() << "no free port; last message: " << sim_err();
    }

    // Runs gdb-multiarch in batch mode, connected to the board, in the source directory.
    int run_gdb(const std::vector<std::string>& commands) {
        std::vector<std::string> argv = {kGdb, "-nx", "-batch", "-ex", "set confirm off"};
        for (const auto& c : commands) {
            if (c.rfind("-x ", 0) == 0) {
                argv.push_back("-x");
                argv.push_back(c.substr(3));
            } else {
                argv.push_back("-ex");
                argv.push_back(c);
            }
        }
        const pid_t gdb = spawn(argv, dir_ / "gdb.out", dir_ / "gdb.out.err");
        return wait_for(gdb, 120s);
    }

    int board_exit() {
        const int status = wait_for(sim_, 60s);
        sim_ = 0;
        return status;
    }

    std::string remote() const { return "target remote 127.0.0.1:" + std::to_string(port_); }
    std::string sim_err() const { return read_file(dir_ / "sim.err"); }
    std::string gdb_out() const {
        return read_file(dir_ / "gdb.out") + read_file(dir_ / "gdb.out.err");
    }
    std::string console() const { return read_file(dir_ / "console.txt"); }

    fs::path dir_;
    pid_t sim_ = 0;
    unsigned port_ = 0;
};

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

TEST_F(GdbLoad, ScriptAndDebuggerAreRefusedTogether) {
    std::ofstream(dir_ / "x.sim") << "wait 1ms\n";
    sim_ = spawn({SIM_BINARY, "--gdb", "1234", "--script", (dir_ / "x.sim").string(),
                  sim::test::firmware_elf()},
                 dir_ / "sim.out", dir_ / "sim.err");
    EXPECT_EQ(board_exit(), 2);
    EXPECT_NE(sim_err().find("--gdb and --script cannot be used together"), std::string::npos)
        << sim_err();
}

}  // namespace
