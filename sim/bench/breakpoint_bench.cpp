// Figure for tools/bench: what debugger breakpoints cost a running board.  The register-only
// loop runs with none, one and a thousand breakpoints set, none on its path (as breakpoints
// mostly are); the guest instructions per wall second should barely differ.  Prints, asserts
// nothing.
//
//   breakpoint_bench FIRMWARE.elf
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
    for (unsigned i = 0; i < n; ++i) board.cpu().add_breakpoint(0x0C0A0000 + 4 * i);
    const std::uint64_t i0 = board.instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r =
        board.call_address(kRegisterLoop, {CallArg::integer(30'000'000)}, seconds(3600));
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.reason != StopReason::Returned)
        std::fprintf(stderr, "breakpoint_bench: the loop did not return\n");
    return static_cast<double>(board.instructions() - i0) / dt / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: breakpoint_bench FIRMWARE.elf\n");
        return 2;
    }
    try {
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
