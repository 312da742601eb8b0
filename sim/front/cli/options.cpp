/*
 * Turns the command line into an Options value, driven by one table whose rows hold an option's
 * name, its help and the function that stores its value. The parser looks each option up there and
 * the help text is printed from the same rows, so a new option needs just a row. Setters check a
 * value on its own; rules that join several options wait until the arguments are read, so their
 * order does not matter. Then the default sound bank is looked for, and last come the file
 * clashes, so that a bank found this way is protected too. Bad input leaves as a UsageError.
 */
#include "front/cli/options.h"

#include <sys/stat.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

#include "front/recorders/vcd_recorder.h"
#include "front/script/script.h"
#include "front/window/window.h"

namespace sim::front {
namespace {

using Setter = std::function<void(Options&, const std::string&)>;

// One row of the option table. An empty metavar makes the option a flag: the parser then refuses a
// value and calls set with an empty string.
struct OptionSpec {
    std::string_view name;     // without the leading "--"
    std::string_view metavar;  // empty for a flag
    std::string_view help;
    bool available;  // built in this program
    Setter set;
};

// A whole number in [low, high], for option values.
unsigned whole_number(std::string_view option, const std::string& text, unsigned low,
                      unsigned high) {
    std::uint32_t v = 0;
    try {
        v = parse_number(text);
    } catch (const ArgError&) {
        // Rethrown as a UsageError so that the message names the option and the caller has one
        // type to catch.
        throw UsageError("--" + std::string(option) + " needs a number, not " + quote(text));
    }
    if (v < low || v > high)
        throw UsageError("--" + std::string(option) + " must be between " + std::to_string(low) +
                         " and " + std::to_string(high));
    return v;
}

// A factor like "0.5", "2" or "1.25" in thousandths, in [low, high] thousandths.
unsigned per_mille(std::string_view option, const std::string& text, unsigned low, unsigned high) {
    // Builds the exception without throwing it; each use says throw itself.
    auto bad = [&] {
        return UsageError("--" + std::string(option) + " needs a factor like 0.5, 1 or 2.25, not " +
                          quote(text));
    };
    std::size_t i = 0;
    std::uint64_t whole = 0, frac = 0;
    unsigned digits = 0, frac_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked at each digit, so a long row of digits is refused before whole can overflow, and
        // whole * 1000 below stays small.
        if (whole > 1000000) throw bad();
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
            // A fourth decimal is refused rather than rounded, even when it is a zero: 1.250
            // passes and 1.2500 does not.
            if (frac_digits >= 3)
                throw UsageError("--" + std::string(option) + " takes at most 3 decimals");
            frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
        }
    }
    // The text must be used up and hold at least one digit. So ".5" and "2." pass, while an empty
    // text, ".", "-1" and "1x" do not.
    if (i != text.size() || digits + frac_digits == 0) throw bad();
    // Pads the decimals to thousandths: "1.25" has frac 25 from two digits, which becomes 250, and
    // the result is 1250.
    for (unsigned k = frac_digits; k < 3; ++k) frac *= 10;
    const std::uint64_t v = whole * 1000 + frac;
    // The way back from thousandths to a factor, for the limits in the message: 100 shows as 0.1
    // and 20000 as 20.
    auto shown = [](unsigned m) {
        std::string t = std::to_string(m / 1000);
        if (m % 1000 != 0) {
            // Adding 1000 and cutting the leading 1 keeps the zeros after the point: for 1050 the
            // rest 50 gives "1050", then "050", then "05", so 1.05 is shown. The loop below stops
            // in time because the rest is not 0.
            std::string frac = std::to_string(1000 + m % 1000).substr(1);
            while (frac.back() == '0') frac.pop_back();
            t += "." + frac;
        }
        return t;
    };
    if (v < low || v > high)
        throw UsageError("--" + std::string(option) + " must be between " + shown(low) + " and " +
                         shown(high));
    return static_cast<unsigned>(v);
}

// An empty string in Options means that the option was not given, so "--audio=" has to be refused
// here or it would be silently ignored.
std::string non_empty(std::string_view option, const std::string& text) {
    if (text.empty()) throw UsageError("--" + std::string(option) + " needs a file name");
    return text;
}

// A comma-separated list of names, none of them empty.
std::vector<std::string> name_list(std::string_view option, const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the text.
        std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
        // Catches an empty text as well as "a,,b" and a comma at either end.
        if (name.empty())
            throw UsageError("--" + std::string(option) + " needs names separated by commas, not " +
                             quote(text));
        names.push_back(std::move(name));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

// Built at the first call and kept for the program's life, so the pointers find_option() hands out
// stay valid. The order of the rows is the order of the help. The setters assign and do not
// append, so an option given twice keeps its last value.
const std::vector<OptionSpec>& option_table() {
    static const std::vector<OptionSpec> table = {
        {"bank", "FILE",
         "sound bank image for 0x0C200000, or none for a silent board (default: "
         "build/bank/soundbank.bin here or beside the image's build)",
         true,
         [](Options& o, const std::string& v) {
             // Both a silent board and a bank that was not found leave o.bank empty; bank_given
             // tells them apart and also stops the search for a default.
             o.bank = non_empty("bank", v) == kNoBank ? "" : v;
             o.bank_given = true;
         }},
        {"script", "FILE", "run a script (headless)", true,
         [](Options& o, const std::string& v) { o.script = non_empty("script", v); }},
        {"headless", "", "no window even when a display exists", true,
         [](Options& o, const std::string&) { o.headless = true; }},
        {"max-time", "T", "stop after T of emulated time (250ms, 2s, 1min)", true,
         [](Options& o, const std::string& v) {
             try {
                 // Zero is not used for "no limit" here: the default is left in place when the
                 // option is absent, and a bad duration becomes a UsageError like other bad
                 // values.
                 o.max_time = parse_duration(v);
             } catch (const ArgError& e) {
                 throw UsageError(std::string("--max-time: ") + e.what());
             }
         }},
        {"uart", "FILE|-|pty", "console output: a file, stdout (-, default) or a pseudo-terminal",
         true, [](Options& o, const std::string& v) { o.uart = non_empty("uart", v); }},
        {"audio", "FILE.wav", "record what the codec plays", true,
         [](Options& o, const std::string& v) { o.audio = non_empty("audio", v); }},
        {"speech", "FILE", "write the transcript of what the clock says", true,
         [](Options& o, const std::string& v) { o.speech = non_empty("speech", v); }},
        {"screenshot", "FILE", "screenshot (PNG) at exit", true,
         [](Options& o, const std::string& v) { o.screenshot = non_empty("screenshot", v); }},
        {"vcd", "FILE", "record the board's pins as a VCD file (for a logic analyser's decoders)",
         true, [](Options& o, const std::string& v) { o.vcd = non_empty("vcd", v); }},
        {"vcd-pins", "GROUP[,GROUP...]",
         "the VCD's pin groups: uart, iis, l3, leds, buttons, pen, segs, irq (default: all)", true,
         [](Options& o, const std::string& v) {
             o.vcd_pins = name_list("vcd-pins", v);
             // Group names are checked while parsing, so a misspelt one stops the run before the
             // board is built.
             const auto& known = vcd_group_names();
             for (const std::string& g : o.vcd_pins)
                 if (std::find(known.begin(), known.end(), g) == known.end())
                     throw UsageError("--vcd-pins: no group " + quote(g) +
                                      " (uart, iis, l3, leds, buttons, pen, segs, irq)");
         }},
        {"vcd-detail", "frames|bits",
         "the VCD's IIS lines: frames (default: the frame clock LRCK) or bits (LRCK, the bit "
         "clock and the data, for an i2s decoder)",
         true,
         [](Options& o, const std::string& v) {
             if (v != "frames" && v != "bits")
                 throw UsageError("--vcd-detail is frames or bits, not " + quote(v));
             o.vcd_bits = v == "bits";
         }},
        {"coverage", "FILE.info", "write the firmware's line coverage as an lcov tracefile", true,
         [](Options& o, const std::string& v) { o.coverage = non_empty("coverage", v); }},
        {"profile", "FILE",
         "write the firmware's profile as a gmon.out for gprof, its call stacks as "
         "FILE.folded and their flame graph as FILE.svg",
         true, [](Options& o, const std::string& v) { o.profile = non_empty("profile", v); }},
        {"trace-mmio", "FILE", "log register accesses", true,
         [](Options& o, const std::string& v) { o.trace_mmio = non_empty("trace-mmio", v); }},
        {"trace-only", "DEVICE[,DEVICE...]",
         "keep --trace-mmio to these devices (names as in the trace: iis, uart0, ports, ...)", true,
         [](Options& o, const std::string& v) { o.trace_only = name_list("trace-only", v); }},
        {"calibrate", "auto|manual", "auto (default): the board answers the touch calibration",
         true,
         [](Options& o, const std::string& v) {
             if (v != "auto" && v != "manual")
                 throw UsageError("--calibrate is auto or manual, not " + quote(v));
             o.calibrate = v;
         }},
        {"ideal-inputs", "",
         "buttons that never bounce, a touch panel without noise or settling time", true,
         [](Options& o, const std::string&) { o.ideal_inputs = true; }},
        {"cpi", "N", "a fixed N cycles per instruction instead of the cycle model (for comparison)",
         true, [](Options& o, const std::string& v) { o.cpi = whole_number("cpi", v, 1, 100); }},
        {"speed", "F",
         "every cycle takes F times as long (default 1): 2 is a board half as fast; match a "
         "real board by its loop_s",
         true,
         [](Options& o, const std::string& v) {
             // The limits are in thousandths: factors from 0.1 to 20.
             o.speed_per_mille = per_mille("speed", v, 100, 20000);
         }},
        {"gdb", "PORT",
         "start the GDB stub on 127.0.0.1:PORT (this machine only) and hold the board at main "
         "until a debugger attaches",
         true,
         [](Options& o, const std::string& v) { o.gdb_port = whole_number("gdb", v, 1, 65535); }},
        {"gdb-listen", "PORT",
         "start the GDB stub on 127.0.0.1:PORT and let the board run; a debugger may attach "
         "(and detach, and attach again) at any moment",
         true,
         [](Options& o, const std::string& v) {
             // At least 1, because a port of 0 in Options means that this stub option was not
             // given.
             o.gdb_listen = whole_number("gdb-listen", v, 1, 65535);
         }},
        {"history-budget", "MIB",
         "with --gdb or --gdb-listen: memory the checkpoints for running backwards may take "
         "(default 256); beyond it older ones are thinned out",
         true,
         [](Options& o, const std::string& v) {
             // Counted in MiB: from 16 up to 1,048,576, which is 1 TiB.
             o.history_mib = whole_number("history-budget", v, 16, 1u << 20);
         }},
        {"scale", "N", "window scale factor (default 2)", kWindowBuilt,
         [](Options& o, const std::string& v) { o.scale = whole_number("scale", v, 1, 8); }},
        {"strict", "", "stop with an error on a board report (the memory guard's or another)", true,
         [](Options& o, const std::string&) { o.strict = true; }},
        {"reports", "fail|warn",
         "fail (default): a board report the script did not announce with expect-report "
         "fails it (exit 3) at its end; warn: it is only printed",
         true,
         [](Options& o, const std::string& v) {
             if (v != "fail" && v != "warn")
                 throw UsageError("--reports is fail or warn, not " + quote(v));
             o.reports_warn = v == "warn";
         }},
        {"no-fast-forward", "",
         "emulate every instruction, all by the CPU emulator: no jumps over idle polls or "
         "over loop passes that change nothing, no device loop run by the board itself (the "
         "results are the same, only slower)",
         true, [](Options& o, const std::string&) { o.fast_forward = false; }},
        {"dump-state", "FILE",
         "at exit, write the time, the instruction count, the registers and all of RAM to FILE "
         "(to compare runs)",
         true, [](Options& o, const std::string& v) { o.dump_state = non_empty("dump-state", v); }},
        {"save-state", "FILE", "at exit, write a snapshot of the whole board to FILE", true,
         [](Options& o, const std::string& v) { o.save_state = non_empty("save-state", v); }},
        {"load-state", "FILE",
         "start from a snapshot (taken of the same image, under the same --speed and --cpi) "
         "instead of power-on",
         true, [](Options& o, const std::string& v) { o.load_state = non_empty("load-state", v); }},
        {"resume-at", "LINE",
         "with --load-state and --script: start the script at LINE, the lines before it "
         "being done (the snapshot was saved there)",
         true,
         [](Options& o, const std::string& v) {
             // Starts at 1 because 0 stands for "not given" in the checks of parse_options().
             o.resume_at = whole_number("resume-at", v, 1, 10'000'000);
         }},
        {"help", "", "print this help (also -h)", true,
         [](Options& o, const std::string&) { o.help = true; }},
        {"version", "", "print the program's version", true,
         [](Options& o, const std::string&) { o.version = true; }},
    };
    return table;
}

// What a file name leads to.  An existing file is its device and inode, so that a hard link,
// a symbolic link or another spelling of its path is the same file; a file still to be
// created is the absolute path it will have, with every symbolic link on the way resolved
// (a dangling link too).  Devices, pipes and the like have no identity here: /dev/null takes
// any number of writers.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // for a file that does not exist yet
    // Compares all three members. An existing file has an empty path and a file to be created has
    // device and inode 0, so one kind does not equal the other.
    bool operator==(const FileIdentity&) const = default;
};

// Follows the links of the last path component by hand, since a dangling link has no target that
// could be looked up. The final call resolves links in the directories that exist and tidies the
// rest of the path.
std::filesystem::path resolved_path(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    // A chain of links ends within a few steps; a loop is left as it is.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative target counts from the directory of the link, not from the working directory:
        // /tmp/a pointing to b/c leads to /tmp/b/c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return fs::weakly_canonical(p, ec);
}

std::optional<FileIdentity> identity_of(const std::string& name) {
    struct stat st {};
    // stat follows symbolic links, so a link to an existing file gets the identity of its target.
    // Any failure of it is treated as a file still to be created.
    if (::stat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        return FileIdentity{st.st_dev, st.st_ino, {}};
    }
    return FileIdentity{0, 0, resolved_path(name).string()};
}

// Two outputs into one file would overwrite each other, and an output into one of the run's
// inputs would destroy it: both are refused before anything is written.
void check_distinct_files(const Options& o) {
    struct Named {
        std::string label;  // as the message says it
        std::string file;
        bool output;
    };
    // The profile also writes its call stacks, under a name derived from the option's value, so
    // that name takes part in the comparison.
    const std::string profile_stacks = o.profile.empty() ? "" : o.profile + ".folded";
    // The inputs stand before the outputs. When an input clashes with an output, the input is
    // therefore the one already in seen, which the wording of the message relies on.
    const Named files[] = {
        {"the firmware image", o.firmware, false},
        {"--bank", o.bank, false},
        {"--script", o.script, false},
        {"--uart", o.uart == "-" || o.uart == "pty" ? "" : o.uart, true},
        {"--audio", o.audio, true},
        {"--speech", o.speech, true},
        {"--screenshot", o.screenshot, true},
        {"--vcd", o.vcd, true},
        {"--coverage", o.coverage, true},
        {"--profile", o.profile, true},
        {"--profile's call stacks", profile_stacks, true},
        {"--trace-mmio", o.trace_mmio, true},
        {"--dump-state", o.dump_state, true},
    };
    std::vector<std::pair<FileIdentity, const Named*>> seen;
    for (const Named& f : files) {
        if (f.file.empty()) continue;
        const std::optional<FileIdentity> id = identity_of(f.file);
        if (!id) continue;
        // An input that does not exist is reported when it is read.
        if (!f.output && !id->path.empty()) continue;
        for (const auto& [other_id, other] : seen) {
            // Two inputs may share a file, since reading it twice does no harm; a clash needs at
            // least one output.
            if (other_id != *id || (!other->output && !f.output)) continue;
            throw UsageError(other->label + " and " + f.label + " name the same file " + f.file +
                             (other->output ? "" : ", which would be overwritten"));
        }
        seen.emplace_back(*id, &f);
    }
}

// The bank as the build leaves it, from here, or beside the image's build tree.
void find_default_bank(Options& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute and normal so that it can be compared with the second place below.
    const fs::path here = fs::absolute(kDefaultBank, ec).lexically_normal();
    // Goes one directory up from the image's own: for /p/build/clock/clock.elf this is
    // /p/build/bank/soundbank.bin.
    const fs::path beside = fs::absolute(o.firmware, ec).lexically_normal().parent_path() / ".." /
                            "bank" / "soundbank.bin";
    // Opening the file tests that it can be read, not just that it exists.
    if (std::ifstream(here, std::ios::binary).good()) {
        o.bank = kDefaultBank;
        return;
    }
    // Places tried in vain are collected for the message shown when no bank is found at all.
    o.bank_searched.push_back(kDefaultBank);
    // When both rules lead to the same path, it is neither tried nor reported twice.
    if (beside.lexically_normal() == here) return;
    if (std::ifstream(beside, std::ios::binary).good()) {
        o.bank = beside.lexically_normal().string();
        // A bank was found after all, so the failed first place is no longer worth reporting.
        o.bank_searched.clear();
        return;
    }
    o.bank_searched.push_back(beside.lexically_normal().string());
}

// Names must match exactly; a shortened option gives nullptr, which the parser reports as unknown.
const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& option : option_table())
        if (option.name == name) return &option;
    return nullptr;
}

}  // namespace

// Reads the arguments from left to right, then checks the options against each other. A returned
// value names a firmware image, unless help or the version was asked for.
Options parse_options(const std::vector<std::string>& args) {
    Options options;
    bool only_files = false;  // after "--"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" && !only_files) {
            options.help = true;
            continue;
        }
        // Takes firmware names: anything after "--", and before it whatever does not start with
        // two dashes. A lone "-" passes as a name, but "-x" is refused as an unknown option.
        if (only_files || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg.size() > 1 && arg[0] == '-' && !only_files)
                throw UsageError("unknown option " + arg);
            if (!options.firmware.empty())
                throw UsageError("more than one firmware image: " + options.firmware + " and " +
                                 arg);
            options.firmware = arg;
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::size_t eq = arg.find('=');
        // Only the first '=' separates, so "--audio=a=b.wav" gives the name audio and the value
        // a=b.wav.
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionSpec* option = find_option(name);
        if (option == nullptr) throw UsageError("unknown option --" + name);
        std::string value;
        if (!option->metavar.empty()) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, which is what lets "--uart -"
                // work. Advancing i keeps it from being read again as an argument of its own.
                value = args[++i];
            } else {
                throw UsageError("option --" + name + " needs a value (" +
                                 std::string(option->metavar) + ")");
            }
        } else if (eq != std::string::npos) {
            throw UsageError("option --" + name + " takes no value");
        }
        // Runs before the availability check, so a malformed value is reported first, even for an
        // option this build does not have.
        option->set(options, value);
        if (!option->available)
            throw UsageError("option --" + name + " is not available in this build");
    }
    // Help and version need no firmware image, so they leave before the checks below; a bad
    // argument anywhere on the line has still been refused.
    if (options.help || options.version) return options;
    if (options.firmware.empty()) throw UsageError("no firmware image given");
    if (options.resume_at != 0 && (options.load_state.empty() || options.script.empty()))
        throw UsageError("--resume-at needs --load-state and --script");
    if (options.gdb_port != 0 && options.gdb_listen != 0)
        throw UsageError("--gdb and --gdb-listen cannot be used together (one stub)");
    // "--vcd-detail frames" leaves vcd_bits false like the default, so it passes even without
    // --vcd.
    if ((!options.vcd_pins.empty() || options.vcd_bits) && options.vcd.empty())
        throw UsageError("--vcd-pins and --vcd-detail need --vcd FILE");
    if (!options.trace_only.empty() && options.trace_mmio.empty())
        throw UsageError("--trace-only needs --trace-mmio FILE");
    // Has to come before the file check, so that an output aimed at the bank found here is
    // refused.
    if (!options.bank_given) find_default_bank(options);
    check_distinct_files(options);
    return options;
}

// Gives the table in printable form, so that callers need not know OptionSpec or its setters.
std::vector<OptionRow> option_rows() {
    std::vector<OptionRow> rows;
    for (const OptionSpec& option : option_table()) {
        std::string usage = "--" + std::string(option.name);
        if (!option.metavar.empty()) usage += " " + std::string(option.metavar);
        rows.push_back(
            {usage, std::string(option.help) + (option.available ? "" : " (not in this build)")});
    }
    return rows;
}

std::string usage_text() {
    std::string text = "usage: s3cev40-sim [options] FIRMWARE.elf\n";
    for (const OptionRow& option : option_rows()) {
        std::string left = "  " + option.usage;
        // Help starts at column 28. A shorter usage is padded, so "  --bank FILE" with its 13
        // characters gets 15 blanks; one of 28 or more gets two blanks and pushes its help to the
        // right.
        if (left.size() < 28)
            left.resize(28, ' ');
        else
            left += "  ";
        text += left + option.help + "\n";
    }
    text +=
        "Exit status: 0 the script ended and every expectation held; 1 an expectation failed;\n"
        "2 bad usage or unreadable input; 3 the firmware hit an unexpected fatal exception,\n"
        "the watchdog reset the board where no expect-reset awaited it, or a board report\n"
        "came that the script did not announce with expect-report (--strict: stopped at it).\n";
    return text;
}

std::string version_text() {
    unsigned major = 0, minor = 0;
    // Asks the linked Unicorn library itself, so the text shows the version in use and not the one
    // of the headers.
    uc_version(&major, &minor);
    return std::string("s3cev40-sim ") + kVersion + "\nUnicorn " + std::to_string(major) + "." +
           std::to_string(minor) + "\n";
}

}  // namespace sim::front
