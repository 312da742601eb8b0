// Figures for tools/bench: what snapshots and running backwards cost.  The clock boots and
// runs in its time mode with the debugger's history recording (as under --gdb); printed:
// a snapshot file's size and the wall time to save and to load it, the history's size after
// an emulated minute and what recording it cost, a reverse-stepi of one instruction there, and a
// reverse-continue to the RTC tick's handler one emulated second back (targets: each under 0.2 s
// wall). Prints, asserts nothing.
//
//   history_bench FIRMWARE.elf BANK
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/board.h"
#include "core/cpu.h"
#include "core/symbols.h"
#include "front/gdb/gdb_target.h"
#include "front/gdb/replay.h"
#include "front/script/input_commands.h"

using namespace sim;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

const char* verdict(double s) {
    return s <= 0.2 ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: history_bench FIRMWARE.elf BANK\n");
        return 2;
    }
    try {
        BoardConfig config;
        config.firmware = argv[1];
        config.bank = argv[2];
        Board board(config);
        front::enable_auto_calibration(board);
        front::gdb::Target target(board);
        front::gdb::Replay replay(board, target, History::kDefaultBudget);
        // The debugger's hook as the stub has it, without a connection: the history records
        // as the board runs, and a breakpoint ends the run.
        bool at_breakpoint = false;
        board.set_debug_hook([&](Board::DebugPoint point) {
            if (replay.replaying()) return replay.serve(point);
            replay.at(point);
            if (point == Board::DebugPoint::AfterRun &&
                board.cpu().debug_stop() == Cpu::DebugStop::Breakpoint)
                at_breakpoint = true;
            return false;
        });
        auto t0 = Clock::now();
        board.run_for(seconds(60));
        const double recorded = since(t0);
        {
            Board plain(config);
            front::enable_auto_calibration(plain);
            t0 = Clock::now();
            plain.run_for(seconds(60));
        }
        const double unrecorded = since(t0);
        std::printf(
            "recording:             an emulated minute in %.2f s wall with the history, %.2f s "
            "without (x%.2f)\n",
            recorded, unrecorded, recorded / unrecorded);
        t0 = Clock::now();
        constexpr int kCaptures = 20;
        for (int i = 0; i < kCaptures; ++i) replay.history().capture();
        std::printf("checkpoint:            %.2f ms wall to take one\n",
                    since(t0) * 1000 / kCaptures);

        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("history_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "minute.state").string();
        t0 = Clock::now();
        board.save_state_file(file);
        const double save = since(t0);
        const auto size = std::filesystem::file_size(file);
        t0 = Clock::now();
        board.load_state_file(file);
        const double load = since(t0);
        std::filesystem::remove_all(dir);
        std::printf(
            "snapshot:              %.1f MB, saved in %.3f s, loaded in %.3f s wall (after an "
            "emulated minute)\n",
            size / 1e6, save, load);
        std::printf("history:               %zu checkpoints in %.1f MB after %.0f emulated s\n",
                    replay.history().size(), replay.history().bytes() / 1e6,
                    to_seconds(board.time().now()));

        const std::uint64_t before = board.instructions();
        t0 = Clock::now();
        replay.reverse_step();
        const double step = since(t0);
        std::printf(
            "reverse-stepi:         %.3f s wall one emulated minute in (target 0.2: %s)%s\n", step,
            verdict(step), board.instructions() + 1 == before ? "" : " (moved wrong!)");
        replay.forward(false);

        const Symbol* tick = board.symbols().find("isr_tick()");
        if (tick == nullptr) tick = board.symbols().find("isr_tick");
        if (tick == nullptr) throw std::runtime_error("no isr_tick in the image");
        target.insert_breakpoint(tick->address);
        // Runs on to the next breakpoint hit, as a debugger's continue does.
        auto to_breakpoint = [&] {
            target.arm(false);
            at_breakpoint = false;
            board.run_until([&] { return at_breakpoint; }, seconds(5));
        };
        to_breakpoint();  // the next tick
        const std::uint64_t first = board.instructions();
        to_breakpoint();  // the one after it, a second later
        const Picos span = board.time().now();
        const std::uint64_t second = board.instructions();
        t0 = Clock::now();
        replay.reverse_continue();
        const double back = since(t0);
        std::printf(
            "reverse-continue:      %.3f s wall to a breakpoint %.2f emulated s back (%.1f M "
            "instructions; target 0.2: %s)%s\n",
            back, to_seconds(span - board.time().now()), (second - first) / 1e6, verdict(back),
            board.instructions() == first ? "" : " (stopped elsewhere!)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_bench: %s\n", e.what());
        return 2;
    }
    return 0;
}
