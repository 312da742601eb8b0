// Scripts that drive the virtual board: parser, command table and interpreter.
//
// A script is parsed completely before anything runs, so that a typing error in line 40 is
// reported before 39 lines of emulated time are spent.  Each command is one entry of a
// CommandTable: its name, its argument counts, and a `prepare` function that checks the
// arguments at parse time and returns the Runner that executes the command later.
//
// Adding a command from a feature file:
//
//     void register_lcd_commands(CommandTable& table) {
//         table.add({"expect-pixel", "expect-pixel X Y LEVEL", 3, 3, [](const Args& a) {
//             unsigned x = a.number(0), y = a.number(1), level = a.number(2);
//             return Runner([=](Context& ctx) {
//                 unsigned seen = ...;  // read the panel through ctx.board()
//                 if (seen != level) ctx.fail("pixel (" + ... + ") is " + ...);
//             });
//         }});
//     }
//
// and one line `register_lcd_commands(table);` in default_commands() (script.cpp).
// Runners let the board run only through Context::run_for / run_until, which apply
// --max-time and turn an unexpected fatal error or a --strict guard stop into the right
// exit status; a runner reports a failed expectation with Context::fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/board.h"
#include "core/sim_time.h"
#include "front/cli/exit_status.h"

namespace sim {
class Symbols;
}

namespace sim::front {

class Console;
class Context;

// What a board report the script did not announce (expect-report) does to its verdict:
// Fail ends a script that otherwise held with exit 3, Warn only prints it (--reports warn).
enum class ReportRule { Fail, Warn };

// expect-report SOURCE [TEXT]: the script expects a board report from SOURCE whose line
// holds TEXT, anywhere in the run.
struct ReportAnnouncement {
    std::string where;  // FILE:LINE of the expect-report
    std::string source;
    std::string text;  // empty: any report from SOURCE
    bool matches(const BoardReport& report) const;
};

// A bad argument found while checking a line; the parser prefixes it with FILE:LINE.
class ArgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A script that cannot be used: the message is complete ("FILE:LINE: ..."), exit 2.
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- Lexical pieces, usable on their own (the command line parses --max-time with them) ----

// "250ms", "2s", "1.5s", "10us", "1min": emulated time.  Throws ArgError.
Picos parse_duration(std::string_view text);
// Decimal or 0x hexadecimal, 0 .. 0xFFFFFFFF.  With `allow_negative`, also a decimal
// -2147483648 .. -1, returned as its 32-bit two's complement.  Throws ArgError.
std::uint32_t parse_number(std::string_view text, bool allow_negative = false);
// The inside of a double-quoted string: decodes \n \t \r \\ \" and \xHH (one byte).
std::string decode_escapes(std::string_view inside);
// For messages: a text with control and non-ASCII bytes written as escapes.
std::string quote(std::string_view text);
// "1.5s", "250ms": a duration as a person reads it.
std::string format_duration(Picos t);
// One line describing a memory-guard report; with the symbols, it names the function
// that wrote.
std::string format_guard_report(const GuardReport& report, const Symbols* symbols = nullptr);
// One line for a board report: "SOURCE: WHAT by the instruction at 0x... (function), at T".
std::string format_board_report(const BoardReport& report, const Symbols* symbols = nullptr);

// What the terminal decoded from UART0's line since power-on: the console's text as a person
// reads it, which every console check looks at.
const std::string& terminal_text(Context& ctx);
// For failure messages: "the terminal received \"...\"" (the last 200 characters from
// `from` on), or "the terminal received nothing".
std::string terminal_received_since(Context& ctx, std::size_t from);

// One word of a script line: a bare word, or a string (quoted, escapes already decoded).
struct Token {
    std::string text;
    bool quoted = false;
};

// The arguments of one line, with converters that throw ArgError naming the argument.
class Args {
  public:
    explicit Args(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
    std::size_t size() const { return tokens_.size(); }
    bool has(std::size_t i) const { return i < tokens_.size(); }
    const Token& token(std::size_t i) const { return tokens_.at(i); }

    Picos duration(std::size_t i) const;
    Picos duration_or(std::size_t i, Picos fallback) const {
        return has(i) ? duration(i) : fallback;
    }
    std::uint32_t number(std::size_t i) const;   // unsigned: addresses, counts
    std::uint32_t integer(std::size_t i) const;  // also negative decimals (two's complement)
    std::string string(std::size_t i) const;     // must be a quoted string
    std::string word(std::size_t i) const;       // must be a bare word
    // Index of the bare word among `choices`; the error lists them.
    std::size_t choice(std::size_t i, std::initializer_list<std::string_view> choices) const;

  private:
    std::vector<Token> tokens_;
};

class Context;
using Runner = std::function<void(Context&)>;

// What `prepare` returns: the runner, and optionally a check made once the firmware is
// loaded, before the script starts (a function name against the ELF's symbols).  It
// throws ArgError; the interpreter adds FILE:LINE and exits 2.
struct Prepared {
    Runner run;
    std::function<void(Board&)> verify;
    Prepared(Runner r) : run(std::move(r)) {}  // NOLINT: a plain runner is the usual case
    Prepared(Runner r, std::function<void(Board&)> v) : run(std::move(r)), verify(std::move(v)) {}
};

struct Command {
    std::string name;
    std::string usage;  // for messages and --help: `wait-uart "TEXT" [T]`
    std::size_t min_args = 0;
    std::size_t max_args = 0;
    std::function<Prepared(const Args&)> prepare;
};

class CommandTable {
  public:
    // Throws std::logic_error for a name already in the table.
    void add(Command command);
    const Command* find(std::string_view name) const;
    const std::map<std::string, Command, std::less<>>& all() const { return commands_; }

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// wait, wait-uart, expect-uart, send, call, peek, poke, irq, fault, expect-fatal,
// expect-reset, quit.
void register_core_commands(CommandTable& table);
// Every command of this build: the core ones and each feature's register_*_commands.
CommandTable default_commands();

// ---- A parsed script ----

struct Step {
    int line = 0;
    std::string name;
    Prepared prepared;
};

struct Script {
    std::string file;
    std::vector<Step> steps;
};

// Parses a whole script; throws a ScriptError with one "FILE:LINE: message" line for each
// bad line.
Script parse_script(std::string_view text, const std::string& file, const CommandTable& table);
// Reads and parses a file; an unreadable file is a ScriptError "FILE: cannot read: ...".
Script load_script(const std::string& file, const CommandTable& table);

// ---- Running ----

// What a runner sees: the board, the console, the script's own output, and the run helpers.
class Context {
  public:
    Context(Board& board, Console& console, std::ostream& out, Picos max_time = kNever);

    Board& board() { return board_; }
    Console& console() { return console_; }

    // A line of the script's own output (call, peek) on `out`.  The console writes whole
    // lines only, so this line stands alone even when it shares stdout with the console.
    void print(const std::string& line);

    // Let the board run.  They return Deadline, Condition or Timeout (run_until) only:
    // a fatal error, a --strict stop on a board report, a watchdog reset that no
    // expect-reset awaits (exit 3) or the end of --max-time ends the runner, and
    // the interpreter turns it into the exit status (or, for a fatal error that the next
    // step expects, goes on with that step).  Once expect-fatal has held, the blinking
    // board simply runs on.
    StopReason run_for(Picos dt);
    StopReason run_until(const std::function<bool()>& done, Picos timeout);

    // A failed expectation: ends the script with exit 1; the message gets FILE:LINE.
    [[noreturn]] void fail(const std::string& what_was_seen);
    // A bad argument found only when running (exit 2), e.g. an unknown function.
    [[noreturn]] void usage_error(const std::string& message);
    // The end of --max-time came first (a runner that ran the board by other means).
    [[noreturn]] void max_time_reached();

    // For a runner that runs the board by other means (a remote call): treats a Fatal or
    // Guard reason as run_for does.
    void handle_stop(StopReason reason);

    // "FILE:LINE" of the step being run ("FILE" outside a step).
    std::string where() const;
    // Emulated time left before --max-time (kNever without it).
    Picos time_left();
    // --max-time (kNever without it).
    Picos max_time() const { return max_time_; }
    // From now on the fatal state of the board is what the script wants (expect-fatal).
    void accept_fatal() { fatal_accepted_ = true; }
    bool fatal_accepted() const { return fatal_accepted_; }
    void quit() { quit_ = true; }
    bool quitting() const { return quit_; }

    // State a feature keeps over a whole run (a transcript cursor, a recorder), made on
    // first use as T(Context&).
    template <class T>
    T& state() {
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>(*this);
        return *static_cast<T*>(slot.get());
    }

    // Used by the interpreter.
    void set_position(const std::string& file, int line, const std::string& command,
                      const std::string& next_command);
    bool next_expects_fatal() const { return next_command_ == "expect-fatal"; }
    // The command of the step being run ("" outside a step).
    const std::string& command() const { return command_; }
    // Watchdog resets that expect-reset has accounted for.
    std::uint64_t& resets_seen() { return resets_seen_; }

    // Board reports and the verdict: the rule (--reports), the script's announcements, and
    // which of the board's reports the verdict has already listed (print_board_reports
    // leaves those out).
    void set_report_rule(ReportRule rule) { report_rule_ = rule; }
    ReportRule report_rule() const { return report_rule_; }
    void announce_report(ReportAnnouncement a) { announcements_.push_back(std::move(a)); }
    const std::vector<ReportAnnouncement>& announcements() const { return announcements_; }
    std::vector<bool>& reports_listed() { return reports_listed_; }

  private:
    Board& board_;
    Console& console_;
    std::ostream& out_;
    Picos max_time_;
    std::string file_;
    int line_ = 0;
    std::string command_;
    std::string next_command_;
    std::uint64_t resets_seen_ = 0;
    bool fatal_accepted_ = false;
    bool quit_ = false;
    ReportRule report_rule_ = ReportRule::Fail;
    std::vector<ReportAnnouncement> announcements_;
    std::vector<bool> reports_listed_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Runs the verify checks and then the steps; messages go to `err`.  Returns the exit status.
// A script whose steps all held then gets the board reports' verdict: exit 1 for an
// expect-report that no report matched, exit 3 (under ReportRule::Fail) when a report came
// that no expect-report announced, each such report listed with its pc and time.
int run_script(const Script& script, Context& ctx, std::ostream& err);
// The board's reports, one line each (the first kBoardReportsShown, then how many more),
// except those the verdict has listed already; at the end of every run.
constexpr std::size_t kBoardReportsShown = 20;
void print_board_reports(Context& ctx, std::ostream& err);
// Without a script: runs until --max-time (exit 0) or forever; a fatal error or a --strict
// guard stop ends the run with exit 3.
int run_without_script(Context& ctx, std::ostream& err);

}  // namespace sim::front
