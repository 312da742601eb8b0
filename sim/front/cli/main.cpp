// s3cev40-sim: runs an unmodified clock.elf on the virtual S3CEV40 board.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/cpu.h"
#include "core/memory_map.h"
#include "core/snapshot.h"
#include "core/symbols.h"
#include "front/cli/options.h"
#include "front/cli/progress.h"
#include "front/cli/signals.h"
#include "front/gdb/debugger.h"
#include "front/recorders/audio_recorder.h"
#include "front/recorders/console.h"
#include "front/script/input_commands.h"
#include "front/script/lcd_commands.h"
#include "front/script/script.h"
#include "front/window/window.h"

namespace {

using namespace sim;
using namespace sim::front;

// No bank named and none found: a board that would say nothing, which is not what a run
// without --bank none asks for.  The image is loaded first, so that its errors come first.
std::string missing_bank(const Options& options) {
    std::string where;
    for (const std::string& place : options.bank_searched)
        where += (where.empty() ? "" : " nor at ") + place;
    return "s3cev40-sim: no sound bank at " + where +
           " (name one with --bank FILE, or --bank none for a silent board)";
}

BoardConfig board_config(const Options& options) {
    BoardConfig config;
    config.firmware = options.firmware;
    config.bank = options.bank;
    config.cpi = options.cpi;
    config.speed_per_mille = options.speed_per_mille;
    config.strict = options.strict;
    config.trace_mmio = options.trace_mmio;
    config.trace_only = options.trace_only;
    config.idle_fast_forward = options.fast_forward;
    config.loop_fast_forward = options.fast_forward;
    config.native_loops = options.fast_forward;
    return config;
}

// --dump-state: a text header (time, instructions, the current mode's registers), then the
// bytes of SDRAM and of SRAM.  Two runs that did the same work give the same file.
int dump_state(Board& board, const std::string& file, int status) {
    std::ofstream out(file, std::ios::binary);
    out << "time_ps " << board.time().now() << "\ninstructions " << board.instructions() << '\n';
    if (!board.bare()) {
        const int ids[] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                           UC_ARM_REG_R4,   UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                           UC_ARM_REG_R8,   UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12,  UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
                           UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
        for (const int id : ids) out << "reg " << board.cpu().reg(id) << '\n';
    }
    const MemoryMap& map = board.memory_map();
    for (const Region& m : {map.sdram, map.sram}) {
        std::vector<char> bytes(m.size);
        board.bus().read_ram(m.base, bytes.data(), bytes.size());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    if (!out) {
        std::cerr << "s3cev40-sim: --dump-state " << file << ": cannot write\n";
        return status == kExitOk ? kExitUsage : status;
    }
    return status;
}

// --load-state: the file's bytes, once every check that could refuse them has passed.
std::vector<std::uint8_t> checked_snapshot(Board& board, const std::string& file) {
    try {
        std::vector<std::uint8_t> bytes = read_snapshot_file(file);
        board.check_state(bytes);
        return bytes;
    } catch (const SnapshotError& e) {
        throw BoardError("s3cev40-sim: --load-state " + file + ": " + e.what());
    } catch (const BoardError& e) {
        throw BoardError("s3cev40-sim: --load-state " + file + ": " + e.what());
    }
}

// --save-state: before the recorders close, so that the utterance under way is saved as
// under way.
int save_state_at_exit(Board& board, const std::string& file, int status) {
    try {
        board.save_state_file(file);
    } catch (const BoardError& e) {
        std::cerr << "s3cev40-sim: --save-state " << e.what() << '\n';
        return status == kExitOk ? kExitUsage : status;
    }
    return status;
}

// A run without a script: in the window when there is one to open, otherwise headless (with
// the progress line).
int run_interactive(Context& ctx, const Options& options, ProgressLine& progress,
                    Debugger* debugger) {
    const std::optional<int> status =
        run_in_window(ctx.board(), options, ctx.max_time(), std::cout, std::cerr, debugger);
    if (status) return *status;
    progress.start();
    return run_without_script(ctx, std::cerr);
}

// What the progress line says the run does: the script's step, or where a free run ends.
std::string doing(const Context* ctx, const Options& options) {
    if (ctx == nullptr) return "";
    if (!options.script.empty())
        return ctx->command().empty() ? "" : ctx->where() + " " + ctx->command();
    return options.max_time == kNever ? ""
                                      : "until --max-time " + format_duration(options.max_time);
}

int run(const Options& options) {
    CommandTable commands = default_commands();
    std::optional<Script> script;
    if (!options.script.empty()) script = load_script(options.script, commands);
    // The lines before --resume-at ran in the run that saved the snapshot.
    if (script && options.resume_at != 0)
        std::erase_if(script->steps,
                      [&](const Step& s) { return s.line < static_cast<int>(options.resume_at); });

    Board board(board_config(options));
    if (options.bank.empty() && !options.bank_given) {
        std::cerr << missing_bank(options) << '\n';
        return kExitUsage;
    }
    // A snapshot that would be refused is refused here, before any output is opened.
    std::vector<std::uint8_t> snapshot;
    if (!options.load_state.empty()) snapshot = checked_snapshot(board, options.load_state);
    // Before the console, so that the line is erased before a console character shows.
    const Context* running = nullptr;
    ProgressLine progress(board, [&] { return doing(running, options); });
    std::unique_ptr<Console> console = Console::open(options.uart, std::cerr);
    attach_console(board, *console);
    if (options.ideal_inputs) use_ideal_inputs(board);
    if (options.calibrate == "auto") enable_auto_calibration(board);

    Context ctx(board, *console, std::cout, options.max_time);
    ctx.set_report_rule(options.reports_warn ? ReportRule::Warn : ReportRule::Fail);
    Recorders recorders(ctx, options);
    running = &ctx;
    if (script) progress.start();
    board.add_observer(stop_if_terminated);
    // Every part of the board and of the recorders exists by now: the snapshot puts them all
    // where they were.
    if (!options.load_state.empty()) board.load_state(snapshot);
    std::unique_ptr<Debugger> debugger;
    if (const unsigned port = options.gdb_port != 0 ? options.gdb_port : options.gdb_listen) {
        debugger = std::make_unique<Debugger>(board, std::cerr);
        debugger->set_history_budget(options.history_mib << 20);
        try {
            debugger->listen(port);
        } catch (const std::runtime_error& e) {
            std::cerr << "s3cev40-sim: --" << (options.gdb_port != 0 ? "gdb" : "gdb-listen") << ": "
                      << e.what() << '\n';
            return kExitUsage;
        }
    }
    int status = kExitOk;
    try {
        if (options.gdb_port != 0) debugger->hold_for_debugger();
        status = script ? run_script(*script, ctx, std::cerr)
                        : run_interactive(ctx, options, progress, debugger.get());
        if (debugger) debugger->program_exited(status);
    } catch (const Terminated& t) {
        progress.finish();
        std::cerr << "s3cev40-sim: stopped by " << signal_name(t.signal) << " at "
                  << format_duration(board.time().now()) << '\n';
        status = 128 + t.signal;
    } catch (const ProgramEnd& end) {
        std::cerr << "s3cev40-sim: " << end.message << '\n';
        status = kExitOk;
    }
    if (!options.save_state.empty()) status = save_state_at_exit(board, options.save_state, status);
    debugger.reset();
    progress.finish();
    status = recorders.finish(status);
    status = finish_with_screenshot(board, options.screenshot, status);
    console->flush();
    // Output that did not reach its file is a failed run, not a silent success.
    std::string error;
    if (const std::string why = console->write_error(); !why.empty()) {
        std::cerr << "s3cev40-sim: --uart " << options.uart << ": cannot write (" << why << ")\n";
        if (status == kExitOk) status = kExitUsage;
    }
    if (!board.flush_trace(&error)) {
        std::cerr << "s3cev40-sim: " << error << '\n';
        if (status == kExitOk) status = kExitUsage;
    }
    print_board_reports(ctx, std::cerr);
    if (!options.dump_state.empty()) status = dump_state(board, options.dump_state, status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "s3cev40-sim: " << e.what() << " (see --help)\n";
        return kExitUsage;
    }
    if (options.version) {
        std::cout << version_text();
        return kExitOk;
    }
    if (options.help) {
        std::cout << usage_text() << "Script commands (one a line, # comments):\n";
        CommandTable commands = default_commands();
        for (const auto& [name, command] : commands.all())
            std::cout << "  " << command.usage << '\n';
        return kExitOk;
    }
    catch_termination_signals();
    try {
        return run(options);
    } catch (const ScriptError& e) {
        std::cerr << e.what() << '\n';
    } catch (const BoardError& e) {
        std::cerr << e.what() << '\n';
    } catch (const ConsoleError& e) {
        std::cerr << "s3cev40-sim: --uart " << e.what() << '\n';
    }
    return kExitUsage;
}
