// Figures of the virtual board's core for tools/bench: guest instructions per wall second on
// a store-heavy loop (with and without the memory guard) and on a register-only loop (under
// the cycle model and at a fixed CPI of 2), device register accesses per wall second on a
// loop that reads and writes one (under the cycle model), and the emulated time per wall
// second of the firmware left idling.  Prints each figure with its target and whether this
// run met it; asserts nothing.
//
//   bench_core FIRMWARE.elf [BANK]
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "devices/timers.h"
#include "devices/uart0.h"
#include "tests/core_programs.h"

using namespace sim;
using namespace sim::test::programs;

namespace {

constexpr std::uint32_t kBuffer = sim::kS3cev40Map.scratch.base + 0x80000;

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
    board.run_until(
        [&] { return board.part<Uart0>().transmitted().find(end) != std::string::npos; },
        seconds(2));
}

// Uses the steady clock, so a change of the host's time of day cannot distort an interval.
double wall_seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A loop that reads a timer's compare buffer (TCMPB0, a plain register) and writes it back,
// `passes` times: two device accesses a pass, as a driver's read-modify-write makes them.
constexpr std::uint32_t kDeviceLoop = kProgramBase + 0x400;
// TCMPB0's address: the timers' row of the board's description and their register table.
std::uint32_t tcmpb0_address() {
    Board tables{BoardConfig{}};
    const Register* r = find_register(tables.part<Timers>().registers(), "TCMPB0");
    return find_device_row("timers")->base + r->offset;
}
const std::vector<std::uint32_t> kDeviceLoopCode = {
    0xe5902000u,  // ldr  r2, [r0]
    0xe5802000u,  // str  r2, [r0]
    0xe2511001u,  // subs r1, r1, #1
    0x1afffffbu,  // bne  the ldr
    0xe12fff1eu,  // bx   lr
};

// Millions of guest instructions per wall second running `program` with `args`, and the
// wall seconds it took.
struct Rate {
    double instructions;
    double seconds;
};
Rate loop_speed(const std::string& elf, const std::string& bank, bool guard, std::uint32_t program,
                const std::vector<CallArg>& args, unsigned cpi = 0) {
    Board board(config_for(elf, bank, guard, cpi));
    boot(board);
    board.bus().write_ram(kProgramBase, code().data(), code().size() * 4);
    board.bus().write_ram(kDeviceLoop, kDeviceLoopCode.data(), kDeviceLoopCode.size() * 4);
    const std::uint64_t i0 = board.instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r = board.call_address(program, args, seconds(3600));
    const double dt = wall_seconds(t0);
    if (r.reason != StopReason::Returned)
        std::fprintf(stderr, "bench_core: the loop did not return\n");
    return {static_cast<double>(board.instructions() - i0) / dt / 1e6, dt};
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

double idle_speed(const std::string& elf, const std::string& bank) {
    Board board(config_for(elf, bank, true));
    boot(board);
    // Taken after boot, so start-up is left out; 10 emulated seconds in 0.05 wall seconds give
    // 200.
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
        const std::uint32_t device_passes = 5'000'000;
        const std::vector<CallArg> store_args = {CallArg::integer(kBuffer),
                                                 CallArg::integer(store_passes)};
        std::printf("store-heavy loop:      %7.1f M instructions/s (memory guard on; target 50)\n",
                    loop_speed(elf, bank, true, kStoreLoop, store_args).instructions);
        std::printf("store-heavy loop:      %7.1f M instructions/s (memory guard off)\n",
                    loop_speed(elf, bank, false, kStoreLoop, store_args).instructions);
        const std::vector<CallArg> register_args = {CallArg::integer(register_passes)};
        const double registers =
            loop_speed(elf, bank, true, kRegisterLoop, register_args).instructions;
        std::printf(
            "register-only loop:    %7.1f M instructions/s (cycle model; target at least 700: "
            "%s)\n",
            registers, verdict(registers >= 700));
        std::printf("register-only loop:    %7.1f M instructions/s (--cpi 2)\n",
                    loop_speed(elf, bank, true, kRegisterLoop, register_args, 2).instructions);
        const double device =
            2.0 * device_passes / 1e6 /
            loop_speed(elf, bank, true, kDeviceLoop,
                       {CallArg::integer(tcmpb0_address()), CallArg::integer(device_passes)})
                .seconds;
        std::printf(
            "device-register loop:  %7.1f M accesses/s (cycle model; target at least 19: %s)\n",
            device, verdict(device >= 19));
        std::printf("idle firmware:         %7.1f emulated s per wall s\n", idle_speed(elf, bank));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_core: %s\n", e.what());
        return 2;
    }
    return 0;
}
