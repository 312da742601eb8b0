/*
 * Turns one line of monitor text into an action on the board and a text answer.
 * run_monitor_command splits the line into words, finds the row of that name in commands(), checks
 * the number of arguments and calls the row's handler. A handler prints nothing and does not start
 * the board: its text, its failure and a wish to let the board run all travel back in the
 * MonitorResult. The command table and the help text made from it are each built once, on first
 * use.
 */
#include "front/gdb/monitor_commands.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "board/s3cev40.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/device.h"
#include "core/symbols.h"
#include "devices/clock_power.h"
#include "front/script/lcd_commands.h"
#include "front/script/report_commands.h"
#include "front/script/script.h"

namespace sim::front {

namespace {

using Words = std::vector<std::string>;

struct MonitorCommand {
    const char* name;
    const char* usage;
    const char* help;
    // Counted without the command's own name. Handlers index args on the strength of these limits:
    // screenshot reads args[0] unchecked because its row says 1 and 1.
    std::size_t min_args, max_args;
    std::function<MonitorResult(Board&, const Words&)> run;
};

// The result is cut at 199 characters, a final newline included, so texts of open length such as
// file names are joined as strings instead.
std::string format(const char* fmt, auto... values) {
    char buf[200];
    std::snprintf(buf, sizeof buf, fmt, values...);
    return buf;
}

// Adds the final newline itself; ok = false makes the reply an error.
MonitorResult error(std::string text) {
    return MonitorResult{std::move(text) + "\n", false};
}

// The argument is checked before the board is touched, so a mistyped word leaves its state as it
// was.
MonitorResult reset(Board& board, const Words& args) {
    const std::string how = args.empty() ? "halt" : args[0];
    if (how != "halt" && how != "run") return error("reset: halt or run, not \"" + how + "\"");
    try {
        board.reset();
    } catch (const BoardError& e) {
        return error(std::string("reset failed: ") + e.what());
    }
    // Positional: text, ok, registers, run. The registers flag is set for both forms, since the
    // reset moves the CPU either way; only "run" sets the last one.
    MonitorResult r{
        "board reset: the CPU at main" +
            std::string(how == "run" ? ", running until the next command\n" : ", held\n"),
        true, true, how == "run"};
    return r;
}

// Changes nothing on the board; it only tells where the CPU stands.
MonitorResult halt(Board& board, const Words&) {
    return {format("the board is held at 0x%08x (%s)\n", board.cpu().pc(),
                   board.symbols().describe(board.cpu().pc()).c_str())};
}

MonitorResult screenshot(Board& board, const Words& args) {
    std::string why;
    if (!save_screenshot(board, args[0], &why)) return error("screenshot " + args[0] + ": " + why);
    return {"screenshot: " + args[0] + "\n"};
}

// A BoardError becomes an error reply here, so a refused snapshot does not unwind into the caller.
MonitorResult save_state(Board& board, const Words& args) {
    try {
        board.save_state_file(args[0]);
    } catch (const BoardError& e) {
        return error(std::string("save-state: ") + e.what());
    }
    return {"snapshot written to " + args[0] + " (s3cev40-sim --load-state " + args[0] + ")\n"};
}

MonitorResult report(Board& board, const Words&) {
    std::string text;
    for (const std::string& line : report_lines(board, nullptr)) text += line + "\n";
    text += format("instructions %llu, %llu of them skipped by the fast-forwards\n",
                   static_cast<unsigned long long>(board.instructions()),
                   static_cast<unsigned long long>(board.instructions_skipped()));
    const auto& reports = board.reports();
    for (const BoardReport& r : reports) text += format_board_report(r, &board.symbols()) + "\n";
    // The count can exceed the reports kept: with 130 counted and 100 kept, the 100 are listed and
    // "30 more board reports" follows.
    if (board.report_count() > reports.size())
        text += format("%llu more board reports\n",
                       static_cast<unsigned long long>(board.report_count() - reports.size()));
    return {text};
}

// The devices with a register table, as the board's description names them.
std::string device_names(Board& board) {
    std::string names;
    for (const DeviceRow& row : kS3cev40Devices) {
        auto* dev = dynamic_cast<Device*>(board.find_part(row.name));
        // The same conditions as in regs, so the list offers only names that regs accepts. The
        // cast gives null both for a missing part and for one that is not a Device.
        if (row.size == 0 || dev == nullptr || dev->registers().empty()) continue;
        names += std::string(names.empty() ? "" : " ") + row.name;
    }
    return names;
}

// A register whose read changes the device (it takes a character, clears a flag) says so in
// its table's effect as "read: ..."; the monitor does not read it.
bool read_has_effect(const Register& r) {
    // Searching backwards from position 0 makes this a prefix test: "read:" later in the effect
    // does not count.
    return std::string(r.effect).rfind("read:", 0) == 0;
}

MonitorResult regs(Board& board, const Words& args) {
    const DeviceRow* row = find_device_row(args[0]);
    auto* dev = row != nullptr ? dynamic_cast<Device*>(board.find_part(row->name)) : nullptr;
    // An unknown name, a part that is no Device and a Device without registers all end as an empty
    // table, and so in the one error below.
    const RegisterTable table = dev != nullptr ? dev->registers() : RegisterTable{};
    if (row == nullptr || row->size == 0 || table.empty())
        return error("regs: no device \"" + args[0] +
                     "\" with registers; devices: " + device_names(board));
    std::string text;
    for (const Register& r : table) {
        const std::uint32_t address = row->base + r.offset;
        // Both exclusions come before the bus read, which goes through the device model and would
        // trigger the effect. The value is padded to the register's width, two digits a byte: 0x1f
        // in a 2-byte register shows as 0x001f.
        std::string value;
        if (r.access == Register::WO)
            value = "(write-only)";
        else if (read_has_effect(r))
            value = std::string("(not read: ") + r.effect + ")";
        else
            value = format("0x%0*x", 2 * r.width, board.bus().read(address, r.width));
        text += format("%-10s 0x%08x  %s\n", r.name, address, value.c_str());
    }
    return {text};
}

MonitorResult time(Board& board, const Words&) {
    const Cpu& cpu = board.cpu();
    return {
        format("emulated time %.9f s (%s), %llu cycles, %llu instructions, CPU clock %.3f MHz\n",
               to_seconds(board.time().now()), format_duration(board.time().now()).c_str(),
               static_cast<unsigned long long>(cpu.cycles()),
               static_cast<unsigned long long>(board.instructions()),
               static_cast<double>(board.part<ClockPower>().cpu_hz()) / 1e6)};
}

// Declared ahead because the table holds its address, while its body needs the table through
// monitor_help().
MonitorResult help(Board&, const Words&);

// Building the table only stores the handlers. It must not call monitor_help(), whose own first
// use calls this function.
const std::vector<MonitorCommand>& commands() {
    static const std::vector<MonitorCommand> table = {
        {"reset", "reset [halt|run]",
         "the board's reset and the monitor's start: devices at power-on, RAM at its power-on "
         "pattern, image and sound bank loaded again, the CPU at main; held there (halt) or "
         "running until the next command (run); emulated time runs on",
         0, 1, reset},
        {"halt", "halt", "the board is held (say where); after reset run, it holds it", 0, 0, halt},
        {"screenshot", "screenshot FILE", "writes the LCD as the panel shows it to FILE (PNG)", 1,
         1, screenshot},
        {"save-state", "save-state FILE",
         "writes a snapshot of the whole board to FILE (s3cev40-sim --load-state FILE)", 1, 1,
         save_state},
        {"report", "report",
         "the board's counters (time, inputs, stacks, speech, instructions) and its reports", 0, 0,
         report},
        {"regs", "regs DEVICE",
         "each register of DEVICE's table with its address and value (not those whose read "
         "changes the device)",
         1, 1, regs},
        {"time", "time", "emulated time, cycles and instructions so far, the CPU clock", 0, 0,
         time},
        {"help", "help", "this list", 0, 0, help},
    };
    return table;
}

MonitorResult help(Board&, const Words&) {
    return {monitor_help()};
}

}  // namespace

const std::string& monitor_help() {
    static const std::string text = [] {
        std::string t = "monitor commands:\n";
        for (const MonitorCommand& c : commands()) {
            std::string usage = std::string("  ") + c.usage;
            // Pads the usage to a 20-character column, but would also cut a longer one. The
            // longest, "reset [halt|run]", takes 18 with its indent, leaving two spaces before the
            // help.
            usage.resize(20, ' ');
            t += usage + c.help + "\n";
        }
        return t;
    }();
    return text;
}

MonitorResult run_monitor_command(Board& board, const std::string& line) {
    std::istringstream in(line);
    Words words;
    // Splits at white space with no quoting, so a file name containing a space counts as two
    // arguments and gets the usage error.
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return error("no monitor command\n" + monitor_help());
    for (const MonitorCommand& c : commands()) {
        // Names match whole and in exact case; abbreviations are unknown commands.
        if (words[0] != c.name) continue;
        const Words args(words.begin() + 1, words.end());
        if (args.size() < c.min_args || args.size() > c.max_args)
            return error(std::string("usage: monitor ") + c.usage);
        return c.run(board, args);
    }
    return error("unknown monitor command \"" + words[0] + "\"\n" + monitor_help());
}

}  // namespace sim::front
