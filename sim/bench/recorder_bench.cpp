// Figures of the coverage and profile recorders for tools/bench: guest instructions per wall
// second in the firmware's own delay loop, with no instruction sink, with the counts that
// --coverage keeps, and with the counts and call stacks that --profile keeps; the best of
// three runs each, as the machine's load varies.  Prints, asserts nothing.
//
//   recorder_bench FIRMWARE.elf
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/board.h"
#include "devices/uart0.h"
#include "front/recorders/execution_counts.h"

using namespace sim;

namespace {

enum class Sink { None, Counts, Stacks };

// Millions of guest instructions per wall second in sw_delay_ms(ms), a second after the
// start-up report (the delay loop is calibrated by then).
double delay_loop_speed(const std::string& elf, Sink sink, std::uint32_t ms) {
    BoardConfig config;
    config.firmware = elf;
    Board board(config);
    const std::string end = "\n\n*******************************************\n";
    board.run_until(
        [&] { return board.part<Uart0>().transmitted().find(end) != std::string::npos; },
        seconds(2));
    board.run_for(seconds(1));
    std::unique_ptr<front::ExecutionCounts> counts;
    if (sink != Sink::None) counts = std::make_unique<front::ExecutionCounts>(board);
    if (sink == Sink::Stacks) counts->track_stacks();
    const std::uint64_t i0 = board.instructions();
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r = board.call("sw_delay_ms", {CallArg::integer(ms)}, seconds(3600));
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.reason != StopReason::Returned)
        std::fprintf(stderr, "recorder_bench: the delay did not return\n");
    return static_cast<double>(board.instructions() - i0) / dt / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: recorder_bench FIRMWARE.elf\n");
        return 2;
    }
    try {
        const auto best = [&](Sink sink) {
            double most = 0;
            for (int i = 0; i < 3; ++i)
                most = std::max(most, delay_loop_speed(argv[1], sink, 2000));  // 18 M instructions
            return most;
        };
        std::printf("firmware delay loop:   %7.1f M instructions/s (no recorder)\n",
                    best(Sink::None));
        std::printf("firmware delay loop:   %7.1f M instructions/s (--coverage counts)\n",
                    best(Sink::Counts));
        std::printf("firmware delay loop:   %7.1f M instructions/s (--profile counts and stacks)\n",
                    best(Sink::Stacks));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder_bench: %s\n", e.what());
        return 2;
    }
    return 0;
}
