/*
 * Parses a script into steps, runs them against a board and turns the outcome into an exit status.
 * Text passes through tokenize and parse_line, where the command table supplies a Prepared for
 * each line; all faulty lines are gathered into one ScriptError. run_script first calls the
 * verifiers, then the runners in order, and finally holds the board's reports against the script's
 * announcements. Runners advance time through Context::run_for and run_until, which throw a Stop
 * when the run must end early. The Context carries the position, the time limit and the state kept
 * in snapshots from step to step.
 */
#include "front/script/script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/symbols.h"
#include "devices/uart0.h"
#include "front/recorders/console.h"
#include "front/recorders/speech_recorder.h"
#include "front/script/clock_commands.h"
#include "front/script/input_commands.h"
#include "front/script/lcd_commands.h"
#include "front/script/report_commands.h"
#include "front/script/rtc_commands.h"
#include "front/script/state_commands.h"

namespace sim::front {

// ---------------------------------------------------------------------------------------
// Lexical pieces

namespace {

// Unlike std::isdigit this ignores the locale and is defined for negative char values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Unit {
    std::string_view name;
    Picos picos;
};
constexpr Unit kUnits[] = {
    {"us", kPicosPerMicro},
    {"ms", kPicosPerMilli},
    {"s", kPicosPerSecond},
    {"min", 60 * kPicosPerSecond},
};

// Digits as an integer; false if empty, not all digits, or beyond 10^30 (no duration or
// number of ours comes near, and unsigned __int128 then cannot overflow).
bool digits_value(std::string_view text, unsigned __int128& value) {
    // The limit is on length, so leading zeros count towards the 30 digits.
    if (text.empty() || text.size() > 30) return false;
    value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

// Splits the text at the first character that is neither digit nor dot; the rest must be exactly a
// unit name, so a bare "5" is refused. "1.5s" gives w = 1, f = 5, scale = 10: 1 * 10^12 + 5 *
// 10^12 / 10 = 1.5 * 10^12 picoseconds. Integer arithmetic keeps the result exact.
Picos parse_duration(std::string_view text) {
    const std::string bad = "bad duration " + quote(text) + " (like 250ms, 1.5s, 10us, 1min)";
    std::size_t unit_at = 0;
    while (unit_at < text.size() && (is_digit(text[unit_at]) || text[unit_at] == '.')) ++unit_at;
    std::string_view number = text.substr(0, unit_at), unit_name = text.substr(unit_at);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits)
        if (u.name == unit_name) unit = &u;
    if (unit == nullptr) throw ArgError(bad);

    std::size_t dot = number.find('.');
    // Without a dot, substr(0, npos) is the whole number.
    std::string_view whole = number.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
    unsigned __int128 w = 0, f = 0, scale = 1;
    // digits_value refuses empty text, so ".5s" fails here and "1.s" on the next line. A second
    // dot ends up in the fraction and fails there as a non-digit.
    if (!digits_value(whole, w)) throw ArgError(bad);
    if (dot != std::string_view::npos && !digits_value(fraction, f)) throw ArgError(bad);
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;

    unsigned __int128 frac_picos = f * unit->picos;
    // Refuses rather than rounds: 0.0000001us is 1 * 10^6 / 10^7 of a picosecond, which leaves a
    // remainder.
    if (frac_picos % scale != 0)
        throw ArgError("duration " + quote(text) + " is finer than a picosecond");
    unsigned __int128 total = w * unit->picos + frac_picos / scale;
    // kNever stands for "no limit" in time_left(), so a real duration must stay below it.
    if (total >= kNever) throw ArgError("duration " + quote(text) + " is too long");
    return static_cast<Picos>(total);
}

// Reads decimal or 0x hexadecimal into 32 bits. With allow_negative a leading '-' is taken for
// decimal only and the result is the two's complement: "-1" gives 0xFFFFFFFF.
std::uint32_t parse_number(std::string_view text, bool allow_negative) {
    const std::string bad = "bad number " + quote(text);
    unsigned __int128 value = 0;
    // A bare "0x" is too short for this branch and fails below as a decimal number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        // Thirty hexadecimal digits are 120 bits, so the 128-bit value cannot overflow before the
        // range check.
        if (digits.size() > 30) throw ArgError(bad);
        for (char c : digits) {
            int v = hex_value(c);
            if (v < 0) throw ArgError(bad);
            value = value * 16 + static_cast<unsigned>(v);
        }
        if (value > 0xFFFFFFFFu) throw ArgError("number " + quote(text) + " does not fit 32 bits");
        return static_cast<std::uint32_t>(value);
    }
    bool negative = allow_negative && !text.empty() && text[0] == '-';
    if (!digits_value(negative ? text.substr(1) : text, value)) throw ArgError(bad);
    if (negative) {
        // The lowest value allowed is -2147483648, whose magnitude 0x80000000 negates to itself in
        // 32 bits.
        if (value > 0x80000000u) throw ArgError("number " + quote(text) + " does not fit 32 bits");
        return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value));
    }
    if (value > 0xFFFFFFFFu) throw ArgError("number " + quote(text) + " does not fit 32 bits");
    return static_cast<std::uint32_t>(value);
}

// Takes the text between the quotes, without them. quote() is the reverse and writes only escapes
// known here, so a string it shows can be pasted back into a script.
std::string decode_escapes(std::string_view inside) {
    std::string out;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        char c = inside[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Steps onto the character after the backslash; the loop's own ++i then moves past it.
        if (++i == inside.size()) throw ArgError("string ends in a lone backslash");
        switch (inside[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '"':
                out.push_back('"');
                break;
            case 'x': {
                // Both digits are bounds-checked, with -1 for one that is absent, so "\x4" fails
                // instead of reading past the end. "\x41" gives 4 * 16 + 1 = 65, the letter A.
                int hi = i + 1 < inside.size() ? hex_value(inside[i + 1]) : -1;
                int lo = i + 2 < inside.size() ? hex_value(inside[i + 2]) : -1;
                if (hi < 0 || lo < 0) throw ArgError("\\x needs two hexadecimal digits");
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                throw ArgError(std::string("unknown escape \\") + inside[i] +
                               " (known: \\n \\t \\r \\\\ \\\" \\xHH)");
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // char may be signed; without this cast bytes from 0x80 up would be negative and would not
        // format as two hexadecimal digits.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Five bytes hold the backslash, the x, two digits and the terminating zero.
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out + "\"";
}

// Uses the largest unit that fits at least once, and microseconds for everything shorter: 1500 ms
// gives "1.5s", 250 ms "250ms", zero "0us".
std::string format_duration(Picos t) {
    struct Scale {
        Picos unit;
        const char* name;
    };
    constexpr Scale scales[] = {
        {kPicosPerSecond, "s"}, {kPicosPerMilli, "ms"}, {kPicosPerMicro, "us"}};
    for (const Scale& s : scales) {
        if (t < s.unit && s.unit != kPicosPerMicro) continue;
        // Up to six decimals, trailing zeros trimmed.
        std::string text = std::to_string(t / s.unit);
        Picos rest = t % s.unit;
        if (rest != 0) {
            char frac[32];
            // The fraction is cut, not rounded, to six places and padded with leading zeros: a
            // rest of 50 ms in seconds is 50000, printed as 050000 and trimmed to "05". A rest too
            // small for six places trims to nothing, and the dot is left out too.
            std::snprintf(frac, sizeof frac, "%06llu",
                          static_cast<unsigned long long>(rest * 1000000 / s.unit));
            std::string f = frac;
            while (!f.empty() && f.back() == '0') f.pop_back();
            if (!f.empty()) text += "." + f;
        }
        return text + s.name;
    }
    return std::to_string(t) + "ps";
}

std::string format_board_report(const BoardReport& r, const Symbols* symbols) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " by the instruction at 0x%08x", r.pc);
    std::string text = r.source + ": " + r.what + buf;
    // The symbol is added only when one contains the address; `symbols` may be null.
    if (symbols != nullptr && symbols->containing(r.pc) != nullptr)
        text += " (" + symbols->describe(r.pc) + ")";
    return text + ", at " + format_duration(r.when);
}

std::string format_guard_report(const GuardReport& r, const Symbols* symbols) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "guard: write to %s at 0x%08x by the instruction at 0x%08x",
                  r.what.c_str(), r.addr, r.pc);
    std::string text = buf;
    if (symbols != nullptr && symbols->containing(r.pc) != nullptr)
        text += " (" + symbols->describe(r.pc) + ")";
    return text + ", at " + format_duration(r.when);
}

// ---------------------------------------------------------------------------------------
// Arguments

Picos Args::duration(std::size_t i) const {
    return parse_duration(word(i));
}
std::uint32_t Args::number(std::size_t i) const {
    return parse_number(word(i));
}
// Same as number(), except that a leading minus is accepted.
std::uint32_t Args::integer(std::size_t i) const {
    return parse_number(word(i), true);
}

// Insists on quotes, as word() insists on their absence, so a script cannot mix up text and
// keywords. Messages count arguments from 1, the index from 0.
std::string Args::string(std::size_t i) const {
    const Token& t = token(i);
    if (!t.quoted)
        throw ArgError("argument " + std::to_string(i + 1) + " must be a \"string\", not " +
                       t.text);
    return t.text;
}

std::string Args::word(std::size_t i) const {
    const Token& t = token(i);
    if (t.quoted)
        throw ArgError("argument " + std::to_string(i + 1) +
                       " must not be a string: " + quote(t.text));
    return t.text;
}

// Returns the position of the matching word in `choices`, so callers depend on the order of that
// list. The names passed over are collected for the error message, which therefore lists them all
// when none matched.
std::size_t Args::choice(std::size_t i, std::initializer_list<std::string_view> choices) const {
    std::string w = word(i);
    std::size_t index = 0;
    std::string list;
    for (std::string_view c : choices) {
        if (c == w) return index;
        list += (index++ ? ", " : "") + std::string(c);
    }
    throw ArgError(quote(w) + " is not one of " + list);
}

// ---------------------------------------------------------------------------------------
// Command table and parser

void CommandTable::add(Command command) {
    // Copied first, because `command` is moved from in the same call that uses the name as key.
    std::string name = command.name;
    if (!commands_.emplace(name, std::move(command)).second)
        throw std::logic_error("script command defined twice: " + name);
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

namespace {

bool is_space(char c) {
    // The carriage return counts as a space, so scripts with CR LF line ends parse the same.
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into words and strings; a '#' outside a string starts a comment.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && is_space(line[i])) ++i;
        // Reached only between tokens; a '#' inside a string is consumed by the branch below.
        if (i == line.size() || line[i] == '#') break;
        if (line[i] == '"') {
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
            if (end >= line.size()) throw ArgError("string without its closing quote");
            // The text is stored decoded, and the flag keeps "5" in quotes distinct from the bare
            // word 5.
            tokens.push_back({decode_escapes(line.substr(i + 1, end - i - 1)), true});
            i = end + 1;
            if (i < line.size() && !is_space(line[i]) && line[i] != '#')
                throw ArgError("no space after the string " + quote(tokens.back().text));
        } else {
            std::size_t end = i;
            // A '#' ends a word even without a space before it: in `wait 5s#note` the second word
            // is 5s.
            while (end < line.size() && !is_space(line[end]) && line[end] != '#') {
                if (line[end] == '"')
                    throw ArgError("quote in the middle of " + quote(line.substr(i, end - i + 1)));
                ++end;
            }
            tokens.push_back({std::string(line.substr(i, end - i)), false});
            i = end;
        }
    }
    return tokens;
}

// Gives "takes 1 argument: ..." or "takes 1 to 2 arguments: ..." followed by the usage.
std::string count_message(const Command& c) {
    std::string n = c.min_args == c.max_args
                        ? std::to_string(c.min_args)
                        : std::to_string(c.min_args) + " to " + std::to_string(c.max_args);
    return "takes " + n + (c.max_args == 1 && c.min_args == 1 ? " argument" : " arguments") + ": " +
           c.usage;
}

// Makes one step from one line. Errors leave as ArgError without a position; parse_script adds
// file and line.
Step parse_line(std::string_view line, int number, const CommandTable& table, bool& empty) {
    std::vector<Token> tokens = tokenize(line);
    empty = tokens.empty();
    // Blank and comment-only lines set `empty`, and the caller drops this placeholder, whose
    // Runner must not be called.
    if (empty) return Step{number, {}, Prepared(Runner())};
    if (tokens[0].quoted) throw ArgError("a line starts with a command, not a string");
    const Command* command = table.find(tokens[0].text);
    if (command == nullptr) throw ArgError("unknown command " + quote(tokens[0].text));
    // From here on index 0 is the first argument, which is how the prepare functions count.
    tokens.erase(tokens.begin());
    if (tokens.size() < command->min_args || tokens.size() > command->max_args)
        throw ArgError(command->name + " " + count_message(*command));
    try {
        return Step{number, command->name, command->prepare(Args(std::move(tokens)))};
    } catch (const ArgError& e) {
        // Thrown again with the command's name in front, since the argument helpers do not know
        // it.
        throw ArgError(command->name + ": " + e.what());
    }
}

}  // namespace

// Goes on after a faulty line, so that one ScriptError lists every bad line, one per row. It
// returns a script only when all lines parsed.
Script parse_script(std::string_view text, const std::string& file, const CommandTable& table) {
    Script script{file, {}};
    std::string errors;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line need not end in a line feed.
        if (end == std::string_view::npos) end = text.size();
        // Counts blank and comment lines too, so the numbers match an editor's.
        ++number;
        try {
            bool empty = false;
            Step step = parse_line(text.substr(start, end - start), number, table, empty);
            if (!empty) script.steps.push_back(std::move(step));
        } catch (const ArgError& e) {
            errors += (errors.empty() ? "" : "\n") + file + ":" + std::to_string(number) + ": " +
                      e.what();
        }
        start = end + 1;
    }
    if (!errors.empty()) throw ScriptError(errors);
    return script;
}

Script load_script(const std::string& file, const CommandTable& table) {
    std::error_code ec;
    // Asked separately because opening a directory for reading can succeed on some systems. With
    // `ec` a path that cannot be examined does not throw here; the open below reports it.
    if (std::filesystem::is_directory(file, ec)) throw ScriptError(file + ": is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ScriptError(file + ": cannot read: " + std::strerror(errno));
    // Far more than any script a person writes; one byte more tells a larger file (or
    // /dev/zero) without reading it all.
    constexpr std::size_t kMaxScriptBytes = 16u << 20;
    std::string text(kMaxScriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the usual case; only badbit
    // means a read error.
    if (in.bad()) throw ScriptError(file + ": read error");
    // Cuts the buffer to what was read. A file of exactly 16 MiB still passes; the extra byte
    // shows up only for a larger one.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes)
        throw ScriptError(file + ": larger than " + std::to_string(kMaxScriptBytes >> 20) +
                          " MiB: not a script");
    return parse_script(text, file, table);
}

// ---------------------------------------------------------------------------------------
// Running

namespace {

// How a runner ends early; caught by run_script.
struct Stop {
    // The kind decides the exit status and whether the next step may take over. Stop does not
    // derive from std::exception, so the general handlers do not catch it.
    enum Kind { ExpectFailed, Usage, Fatal, Guard, Reset, MaxTime } kind;
    std::string message;
};

}  // namespace

Context::Context(Board& board, Console& console, std::ostream& out, Picos max_time)
    : board_(board), console_(console), out_(out), max_time_(max_time) {
    // The callback holds `this`, so the Context must stay at its address until the destructor has
    // removed the part.
    board_.add_state_part({"script", [this](StateIo& io) { snapshot_state(io); }, {}, true});
}

Context::~Context() {
    // Without this the board would keep a callback into a destroyed Context.
    board_.remove_state_part("script");
}

// Registers the function that saves and loads one named piece of script state. If a snapshot
// holding that name was loaded before the piece existed, its waiting bytes are delivered now and
// then dropped, so the order of loading and registering does not matter.
void Context::keep_in_snapshots(const std::string& name, std::function<void(StateIo&)> io) {
    auto loaded = loaded_states_.find(name);
    if (loaded != loaded_states_.end()) {
        StateIo in(loaded->second.data(), loaded->second.size());
        io(in);
        loaded_states_.erase(loaded);
    }
    named_states_[name] = std::move(io);
}

// Runs for both saving and loading, so the order of the io() calls is the snapshot's layout. Each
// named piece is stored as its own block of bytes, which allows a name that nobody has registered
// yet to be carried along unread.
void Context::snapshot_state(StateIo& io) {
    io(resets_seen_, fatal_accepted_);
    io.each(announcements_, [&io](ReportAnnouncement& a) { io(a.where, a.source, a.text); });
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts;
    if (!io.loading()) {
        for (auto& [name, save] : named_states_) {
            StateIo out;
            save(out);
            parts.emplace_back(name, out.take());
        }
        // Pieces still waiting for their owner are written out again; otherwise loading a snapshot
        // and saving a new one would lose them.
        for (const auto& [name, bytes] : loaded_states_) parts.emplace_back(name, bytes);
    }
    io(parts);
    if (!io.loading()) return;
    // Bytes left from an earlier load belong to a state that has just been replaced.
    loaded_states_.clear();
    for (auto& [name, bytes] : parts) {
        auto made = named_states_.find(name);
        if (made == named_states_.end()) {
            // No owner yet: kept until keep_in_snapshots() is called with this name.
            loaded_states_[name] = std::move(bytes);
            continue;
        }
        StateIo in(bytes.data(), bytes.size());
        made->second(in);
    }
}

void Context::print(const std::string& line) {
    // Flushed per line, so a program reading the output through a pipe gets each line at once.
    out_ << line << '\n' << std::flush;
}

void Context::set_position(const std::string& file, int line, const std::string& command,
                           const std::string& next_command) {
    // run_script calls this before each step; the error messages and handle_stop() rely on it
    // being current.
    file_ = file;
    line_ = line;
    command_ = command;
    next_command_ = next_command;
}

std::string Context::where() const {
    return line_ == 0 ? file_ : file_ + ":" + std::to_string(line_);
}

// The limit is a point in emulated time, not a length counted from the script's start: with a
// limit of 10 s and the clock at 12 s, nothing is left. kNever means no limit.
Picos Context::time_left() {
    Picos now = board_.time().now();
    return max_time_ == kNever ? kNever : (max_time_ > now ? max_time_ - now : 0);
}

void Context::fail(const std::string& what_was_seen) {
    // Does not return: the exception leaves the runner and ends the script in run_script. The same
    // holds for the two functions below.
    throw Stop{Stop::ExpectFailed, where() + ": " + command_ + ": " + what_was_seen};
}

void Context::usage_error(const std::string& message) {
    throw Stop{Stop::Usage, where() + ": " + command_ + ": " + message};
}

void Context::max_time_reached() {
    throw Stop{Stop::MaxTime, where() + ": --max-time reached before the script ended"};
}

// Throws for the reasons that must end the step and returns for the others, leaving the caller to
// decide whether to go on.
void Context::handle_stop(StopReason reason) {
    if (reason == StopReason::Guard) {
        // The reports themselves are listed after the run, with any earlier ones.
        const auto& reports = board_.reports();
        // The newest report is taken as the cause; it only selects the wording.
        const bool guard = !reports.empty() && reports.back().source == "guard";
        throw Stop{Stop::Guard, where() + (guard ? ": stopped by the memory guard (--strict)"
                                                 : ": stopped by a board report (--strict)")};
    }
    // A reset ends the step, unless the step is the one waiting for it; the interpreter
    // goes on with an expect-reset that follows, and stops otherwise.
    if (reason == StopReason::Reset && command_ != "expect-reset")
        throw Stop{Stop::Reset, where() + ": the watchdog reset the board (no expect-reset)"};
    // Once a fatal error has been accepted, this returns and the callers' loops keep the board
    // running.
    if (reason == StopReason::Fatal && !fatal_accepted_)
        throw Stop{Stop::Fatal, where() + ": the firmware hit a fatal error"};
}

// Advances emulated time by dt, or up to the time limit if that is nearer. With the limit at 10 s
// and the clock at 8 s, a wait of 5 s runs 2 s and then throws.
StopReason Context::run_for(Picos dt) {
    Picos now = board_.time().now();
    Picos left = time_left();
    // Strictly greater: a wait that ends exactly on the limit still completes.
    bool capped = dt > left;
    Picos end = now + (capped ? left : dt);
    while (board_.time().now() < end) {
        Picos before = board_.time().now();
        StopReason reason = board_.run_for(end - before);
        handle_stop(reason);
        // A blinking fatal board that the script expects runs on; stop if time stands still.
        if (reason != StopReason::Fatal || board_.time().now() == before) break;
    }
    if (capped) max_time_reached();
    return StopReason::Deadline;
}

// Runs until `done` holds, returning Condition, or until the timeout, returning Timeout. A
// condition that already holds costs no emulated time. The time limit shortens the timeout as in
// run_for().
StopReason Context::run_until(const std::function<bool()>& done, Picos timeout) {
    if (done()) return StopReason::Condition;
    Picos left = time_left();
    bool capped = timeout > left;
    Picos end = board_.time().now() + (capped ? left : timeout);
    while (board_.time().now() < end) {
        Picos before = board_.time().now();
        StopReason reason = board_.run_until(done, end - before);
        handle_stop(reason);
        // done() is asked again because the board may have stopped for another reason just as the
        // condition became true.
        if (reason == StopReason::Condition || done()) return StopReason::Condition;
        if (reason != StopReason::Fatal || board_.time().now() == before) break;
    }
    // Comes before the limit check, so a condition met at the very last moment counts as success.
    if (done()) return StopReason::Condition;
    if (capped) max_time_reached();
    return StopReason::Timeout;
}

namespace {

// After an unexpected fatal error: let the report finish on the console (it takes a few
// milliseconds at 115200 baud), then show it.
std::string finish_fatal_report(Context& ctx, const std::string& message) {
    // Must come first: with the error not accepted, handle_stop() would throw again at once and no
    // time would pass for the report.
    ctx.accept_fatal();
    try {
        ctx.run_for(millis(50));
    } catch (const Stop&) {
        // --max-time: show what the console has.
    }
    std::string report = fatal_report(terminal_text(ctx));
    // If the console holds no report, the message stands alone.
    return report.empty() ? message : message + ":\n" + report;
}

}  // namespace

bool ReportAnnouncement::matches(const BoardReport& report) const {
    // The source must be equal, the text only contained. An announcement without text matches each
    // report from its source.
    return report.source == source && report.what.find(text) != std::string::npos;
}

namespace {

std::string announcement_text(const ReportAnnouncement& a) {
    return a.text.empty() ? "from " + a.source : "from " + a.source + " with " + quote(a.text);
}

// After a script whose steps all held: every announcement must have met a report, and (under
// ReportRule::Fail) every report an announcement.
int report_verdict(const Script& script, Context& ctx, std::ostream& err) {
    const Board& board = ctx.board();
    const std::vector<BoardReport>& reports = board.reports();
    int status = kExitOk;
    // One announcement may cover several reports, and one report may satisfy several
    // announcements; nothing is used up by a match.
    for (const ReportAnnouncement& a : ctx.announcements()) {
        bool came = false;
        for (const BoardReport& r : reports) came = came || a.matches(r);
        if (!came) {
            err << a.where << ": expect-report: no board report " << announcement_text(a)
                << " came\n";
            status = kExitExpectFailed;
        }
    }
    // Under any other rule unannounced reports do not change the status; print_board_reports() can
    // still list them.
    if (ctx.report_rule() != ReportRule::Fail) return status;

    std::vector<std::size_t> unannounced;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        bool announced = false;
        for (const ReportAnnouncement& a : ctx.announcements())
            announced = announced || a.matches(reports[i]);
        if (!announced) unannounced.push_back(i);
    }
    // Reports beyond the kept ones cannot be matched: they count as unannounced.
    const std::uint64_t not_kept = board.report_count() - reports.size();
    if (unannounced.empty() && not_kept == 0) return status;

    const std::uint64_t total = unannounced.size() + not_kept;
    err << script.file << ": " << total << (total == 1 ? " board report" : " board reports")
        << " that the script did not announce (expect-report):\n";
    std::vector<bool>& listed = ctx.reports_listed();
    // Marks by index what this verdict covers, so that print_board_reports() does not list it a
    // second time. Reports beyond the number shown are marked as well, since the total above
    // includes them.
    listed.assign(reports.size(), false);
    std::size_t shown = 0;
    for (std::size_t i : unannounced) {
        listed[i] = true;
        if (shown++ < kBoardReportsShown)
            err << "  " << format_board_report(reports[i], &board.symbols()) << '\n';
    }
    if (total > kBoardReportsShown) err << "  ... and " << total - kBoardReportsShown << " more\n";
    // Takes precedence over a kExitExpectFailed set above for an announcement that no report met.
    return kExitFatal;
}

}  // namespace

// Lists the reports the verdict has not dealt with, up to kBoardReportsShown, and gives the rest
// as a number. It reads the marks left by report_verdict(), so it belongs after run_script().
void print_board_reports(Context& ctx, std::ostream& err) {
    const Board& board = ctx.board();
    const std::vector<BoardReport>& reports = board.reports();
    const std::vector<bool>& listed = ctx.reports_listed();
    std::size_t shown = 0, left_out = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // `listed` is empty when no verdict filled it, hence the bounds check; then nothing is
        // skipped.
        if (i < listed.size() && listed[i]) continue;
        if (shown++ < kBoardReportsShown)
            err << format_board_report(reports[i], &board.symbols()) << '\n';
        else
            ++left_out;
    }
    // The ones the board did not keep, when the verdict has not counted them.
    const std::uint64_t not_kept = board.report_count() - reports.size();
    if (listed.empty()) left_out += not_kept;
    if (left_out > 0) err << "board: " << left_out << " more reports\n";
}

// Returns the exit status and writes the reasons to `err`. A step that stops the run returns
// directly, without the report verdict; reaching the end or quitting goes through it.
int run_script(const Script& script, Context& ctx, std::ostream& err) {
    int status = kExitOk;
    for (const Step& step : script.steps) {
        // All verifiers run before the first step, so an error they can find costs no emulated
        // time, and every one is shown rather than the first alone.
        if (!step.prepared.verify) continue;
        try {
            step.prepared.verify(ctx.board());
        } catch (const std::exception& e) {
            err << script.file << ":" << step.line << ": " << step.name << ": " << e.what() << '\n';
            status = kExitUsage;
        }
    }
    if (status != kExitOk) return status;

    for (std::size_t i = 0; i < script.steps.size() && !ctx.quitting(); ++i) {
        const Step& step = script.steps[i];
        // Looking one step ahead lets a fatal error or a reset pass when the very next command is
        // the one that expects it.
        const std::string next = i + 1 < script.steps.size() ? script.steps[i + 1].name : "";
        const bool next_fatal = next == "expect-fatal";
        ctx.set_position(script.file, step.line, step.name, next);
        try {
            step.prepared.run(ctx);
            // Catches a board that is in a fatal state although the step returned normally, for
            // instance because handle_stop() was not involved.
            if (ctx.board().fatal() && !ctx.fatal_accepted() && !next_fatal)
                throw Stop{Stop::Fatal, ctx.where() + ": the firmware hit a fatal error"};
        } catch (const Stop& stop) {
            switch (stop.kind) {
                case Stop::Fatal:
                    // `continue` applies to the for loop: the interrupted step is given up and
                    // expect-fatal runs next.
                    if (next_fatal) continue;
                    err << finish_fatal_report(ctx, stop.message) << '\n';
                    return kExitFatal;
                case Stop::Reset:
                    // As for a fatal error: the rest of the interrupted step is dropped and
                    // expect-reset takes over.
                    if (next == "expect-reset") continue;
                    err << stop.message << '\n';
                    return kExitFatal;
                case Stop::Guard:
                    err << stop.message << '\n';
                    return kExitFatal;
                case Stop::Usage:
                    err << stop.message << '\n';
                    return kExitUsage;
                case Stop::ExpectFailed:
                case Stop::MaxTime:
                    err << stop.message << '\n';
                    return kExitExpectFailed;
            }
        } catch (const std::exception& e) {
            // BoardError (bad input to the board) and anything a feature command throws.
            err << ctx.where() << ": " << step.name << ": " << e.what() << '\n';
            return kExitUsage;
        }
    }
    return report_verdict(script, ctx, err);
}

// Runs the board with no steps. Only an exception ends the loop, so without a time limit it goes
// on until the board stops it.
int run_without_script(Context& ctx, std::ostream& err) {
    // The command name matters: as it is not expect-reset, a reset ends the run in handle_stop().
    ctx.set_position("s3cev40-sim", 0, "run", "");
    try {
        for (;;) ctx.run_for(seconds(1));
    } catch (const Stop& stop) {
        switch (stop.kind) {
            case Stop::MaxTime:
                // Here reaching the limit is the normal end, whereas in a script it counts as a
                // failed expectation.
                return kExitOk;
            case Stop::Fatal:
                err << finish_fatal_report(ctx, stop.message) << '\n';
                return kExitFatal;
            default:
                err << stop.message << '\n';
                return kExitFatal;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The table of this build

CommandTable default_commands() {
    // Built anew on each call. A name registered by two of these functions makes add() throw
    // std::logic_error, so a clash shows as soon as the table is made.
    CommandTable table;
    register_core_commands(table);
    // Feature commands: one register_*_commands(table) line each.
    register_clock_commands(table);
    register_input_commands(table);
    register_lcd_commands(table);
    register_report_commands(table);
    register_rtc_commands(table);
    register_speech_commands(table);
    register_state_commands(table);
    return table;
}

}  // namespace sim::front
