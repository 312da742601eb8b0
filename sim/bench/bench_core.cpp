// Figures of the virtual board's core for tools/bench: guest instructions per wall second on
// a store-heavy loop (with and without the memory guard) and on a register-only loop (under
// the cycle model and at a fixed CPI of 2), and the
// emulated time per wall second of the firmware left idling.  Prints, asserts nothing.
//
//   bench_core FIRMWARE.elf [BANK]
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "core/board.h"
#include "devices/uart0.h"
#include "tests/core_programs.h"

using namespace sim;
using namespace sim::test::programs;

namespace {

constexpr std::uint32_t kBuffer = 0x0C080000;

BoardConfig config_for(const std::string& elf, const std::string& bank, bool guard,
                       unsigned cpi = 0) {
    BoardConfig c;
    c.firmware = elf;
    c.bank = bank;
    c.memory_guard = guard;
    c.cpi = cpi;
    return c;
}

void boot(Board& board) {
    const std::string end = "\n\n*******************************************\n";
    board.run_until([&] { return board.uart0().transmitted().find(end) != std::string::npos; },
                    seconds(2));
}

double wall_seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Millions of guest instructions per wall second running `program` with `passes`.
double loop_speed(const std::string& elf, const std::string& bank, bool guard,
                  std::uint32_t program, std::uint32_t passes, unsigned cpi = 0) {
    Board board(config_for(elf, bank, guard, cpi));
    boot(board);
    board.bus().write_ram(kProgramBase, code().data(), code().size() * 4);
    const std::uint64_t i0 = board.instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r =
        program == kStoreLoop
            ? board.call_address(program, {CallArg::integer(kBuffer), CallArg::integer(passes)},
                                 seconds(3600))
            : board.call_address(program, {CallArg::integer(passes)}, seconds(3600));
    const double dt = wall_seconds(t0);
    if (r.reason != StopReason::Returned)
        std::fprintf(stderr, "bench_core: the loop did not return\n");
    return static_cast<double>(board.instructions() - i0) / dt / 1e6;
}

double idle_speed(const std::string& elf, const std::string& bank) {
    Board board(config_for(elf, bank, true));
    boot(board);
    const Picos t = board.time().now();
    const auto t0 = std::chrono::steady_clock::now();
    board.run_for(seconds(10));
    return to_seconds(board.time().now() - t) / wall_seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_core FIRMWARE.elf [BANK]\n");
        return 2;
    }
    const std::string elf = argv[1], bank = argc > 2 ? argv[2] : "";
    try {
        const std::uint32_t store_passes = 20'000'000, register_passes = 60'000'000;
        std::printf("store-heavy loop:      %7.1f M instructions/s (memory guard on; target 50)\n",
                    loop_speed(elf, bank, true, kStoreLoop, store_passes));
        std::printf("store-heavy loop:      %7.1f M instructions/s (memory guard off)\n",
                    loop_speed(elf, bank, false, kStoreLoop, store_passes));
        std::printf("register-only loop:    %7.1f M instructions/s (target 300)\n",
                    loop_speed(elf, bank, true, kRegisterLoop, register_passes));
        std::printf("register-only loop:    %7.1f M instructions/s (--cpi 2)\n",
                    loop_speed(elf, bank, true, kRegisterLoop, register_passes, 2));
        std::printf("idle firmware:         %7.1f emulated s per wall s\n", idle_speed(elf, bank));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_core: %s\n", e.what());
        return 2;
    }
    return 0;
}
