// Tests of the GDB stub as a user meets it: s3cev40-sim with --gdb or --gdb-listen in one
// process, Debian's gdb-multiarch in batch mode in another.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace sim::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGdb = "/usr/bin/gdb-multiarch";

// The exit status, or -1 if the process had to be killed after `limit`.
inline int wait_for(pid_t pid, std::chrono::seconds limit) {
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

class GdbProcess : public ::testing::Test {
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

    // Starts the board with `stub` (--gdb or --gdb-listen) on a free port and waits until it
    // listens.  Ports are tried from one derived from the test's pid, so that parallel tests
    // rarely meet.
    void start_board(const std::vector<std::string>& options, const std::string& stub = "--gdb") {
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = 20000 + (static_cast<unsigned>(getpid()) * 13 + attempt * 97) % 40000;
            std::vector<std::string> argv = {SIM_BINARY, "--headless",
                                             stub,       std::to_string(port_),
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
    std::string sim_err() const { return sim::test::read_file(dir_ / "sim.err"); }
    std::string gdb_out() const {
        return sim::test::read_file(dir_ / "gdb.out") + sim::test::read_file(dir_ / "gdb.out.err");
    }
    std::string console() const { return sim::test::read_file(dir_ / "console.txt"); }

    fs::path dir_;
    pid_t sim_ = 0;
    unsigned port_ = 0;
};

}  // namespace sim::test
