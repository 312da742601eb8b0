// Figures for tools/bench: what debugger breakpoints cost a running board.  The clock runs
// 60 emulated seconds in its time mode with no breakpoint and with one (off its path, as
// breakpoints mostly are): the fast-forwards go on with a breakpoint set, so one costs at most
// 1.2x (the target).  The register-only loop runs with none, one and a thousand: a thousand
// cost what one does.  Prints, asserts nothing.
//
//   breakpoint_bench FIRMWARE.elf [BANK]
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "core/board.h"
#include "core/cpu.h"
#include "devices/uart0.h"
#include "tests/core_programs.h"

using namespace sim;
using namespace sim::test::programs;

namespace {

// Millions of guest instructions per wall second of the register loop with `n` breakpoints.
double speed_with(const std::string& elf, unsigned n) {
    BoardConfig config;
    config.firmware = elf;
    Board board(config);
    const std::string end = "\n\n*******************************************\n";
    board.run_until(
        [&] { return board.part<Uart0>().transmitted().find(end) != std::string::npos; },
        seconds(2));
    board.bus().write_ram(kProgramBase, code().data(), code().size() * 4);
    // In scratch RAM above the programs: never executed.
    for (unsigned i = 0; i < n; ++i)
        board.cpu().add_breakpoint(kS3cev40Map.scratch.base + 0xA0000 + 4 * i);
    const std::uint64_t i0 = board.instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r =
        board.call_address(kRegisterLoop, {CallArg::integer(30'000'000)}, seconds(3600));
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.reason != StopReason::Returned)
        std::fprintf(stderr, "breakpoint_bench: the loop did not return\n");
    return static_cast<double>(board.instructions() - i0) / dt / 1e6;
}

// Wall seconds of 60 emulated seconds of the clock's time mode, after its boot, with `n`
// breakpoints in scratch RAM (never executed); the best of three.
double clock_seconds(const std::string& elf, const std::string& bank, unsigned n) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        BoardConfig config;
        config.firmware = elf;
        config.bank = bank;
        Board board(config);
        const std::string end = "\n\n*******************************************\n";
        board.run_until(
            [&] { return board.part<Uart0>().transmitted().find(end) != std::string::npos; },
            seconds(10));
        for (unsigned b = 0; b < n; ++b)
            board.cpu().add_breakpoint(kS3cev40Map.scratch.base + 0xA0000 + 4 * b);
        const auto t0 = std::chrono::steady_clock::now();
        board.run_for(seconds(60));
        const double dt =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (i == 0 || dt < best) best = dt;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: breakpoint_bench FIRMWARE.elf\n");
        return 2;
    }
    try {
        const std::string bank = argc > 2 ? argv[2] : "";
        const double clock_none = clock_seconds(argv[1], bank, 0),
                     clock_one = clock_seconds(argv[1], bank, 1);
        const double ratio = clock_one / clock_none;
        std::printf(
            "breakpoint, time mode: %7.2f s wall for 60 emulated s with none, %.2f with 1: "
            "%.2fx (best of 3; target at most 1.2x: %s)\n",
            clock_none, clock_one, ratio, ratio <= 1.2 ? "met" : "NOT MET");
        const double none = speed_with(argv[1], 0), one = speed_with(argv[1], 1),
                     thousand = speed_with(argv[1], 1000);
        std::printf(
            "breakpoints:           %7.1f M instructions/s with none, %.1f with 1, %.1f "
            "with 1000 (register-only loop)\n",
            none, one, thousand);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "breakpoint_bench: %s\n", e.what());
        return 2;
    }
    return 0;
}
