#include "front/cli/options.h"

#include <filesystem>
#include <functional>
#include <string_view>

#include "front/script/script.h"
#include "front/window/window.h"

namespace sim::front {
namespace {

using Setter = std::function<void(Options&, const std::string&)>;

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
        throw UsageError("--" + std::string(option) + " needs a number, not " + quote(text));
    }
    if (v < low || v > high)
        throw UsageError("--" + std::string(option) + " must be between " + std::to_string(low) +
                         " and " + std::to_string(high));
    return v;
}

// A factor like "0.5", "2" or "1.25" in thousandths, in [low, high] thousandths.
unsigned per_mille(std::string_view option, const std::string& text, unsigned low, unsigned high) {
    auto bad = [&] {
        return UsageError("--" + std::string(option) + " needs a factor like 0.5, 1 or 2.25, not " +
                          quote(text));
    };
    std::size_t i = 0;
    std::uint64_t whole = 0, frac = 0;
    unsigned digits = 0, frac_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        if (whole > 1000000) throw bad();
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
            if (frac_digits >= 3)
                throw UsageError("--" + std::string(option) + " takes at most 3 decimals");
            frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
        }
    }
    if (i != text.size() || digits + frac_digits == 0) throw bad();
    for (unsigned k = frac_digits; k < 3; ++k) frac *= 10;
    const std::uint64_t v = whole * 1000 + frac;
    auto shown = [](unsigned m) {
        std::string t = std::to_string(m / 1000);
        if (m % 1000 != 0) {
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

std::string non_empty(std::string_view option, const std::string& text) {
    if (text.empty()) throw UsageError("--" + std::string(option) + " needs a file name");
    return text;
}

const std::vector<OptionSpec>& option_table() {
    static const std::vector<OptionSpec> table = {
        {"bank", "FILE", "sound bank image for 0x0C200000 (default: build/bank/soundbank.bin)",
         true,
         [](Options& o, const std::string& v) {
             o.bank = non_empty("bank", v);
             o.bank_given = true;
         }},
        {"script", "FILE", "run a script (headless)", true,
         [](Options& o, const std::string& v) { o.script = non_empty("script", v); }},
        {"headless", "", "no window even when a display exists", true,
         [](Options& o, const std::string&) { o.headless = true; }},
        {"max-time", "T", "stop after T of emulated time (250ms, 2s, 1min)", true,
         [](Options& o, const std::string& v) {
             try {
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
        {"vcd", "FILE", "record port pins as a VCD file", true,
         [](Options& o, const std::string& v) { o.vcd = non_empty("vcd", v); }},
        {"coverage", "FILE.info", "write the firmware's line coverage as an lcov tracefile", true,
         [](Options& o, const std::string& v) { o.coverage = non_empty("coverage", v); }},
        {"profile", "FILE",
         "write the firmware's profile as a gmon.out for gprof, and its call stacks as "
         "FILE.folded",
         true, [](Options& o, const std::string& v) { o.profile = non_empty("profile", v); }},
        {"trace-mmio", "FILE", "log register accesses", true,
         [](Options& o, const std::string& v) { o.trace_mmio = non_empty("trace-mmio", v); }},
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
             o.gdb_listen = whole_number("gdb-listen", v, 1, 65535);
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
        {"help", "", "print this help", true,
         [](Options& o, const std::string&) { o.help = true; }},
    };
    return table;
}

// Two outputs into one file would overwrite each other.  Names are compared as the paths
// they lead to; a device such as /dev/null takes any number of writers.
void check_distinct_outputs(const Options& o) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"uart", &o.uart},     {"audio", &o.audio},
        {"speech", &o.speech}, {"screenshot", &o.screenshot},
        {"vcd", &o.vcd},       {"trace-mmio", &o.trace_mmio}};
    std::vector<std::pair<std::string, const char*>> seen;
    for (const auto& [option, file] : outputs) {
        if (file->empty() ||
            (std::string_view(option) == "uart" && (*file == "-" || *file == "pty")))
            continue;
        std::error_code ec;
        if (std::filesystem::exists(*file, ec) && !std::filesystem::is_regular_file(*file, ec))
            continue;
        const std::string path = std::filesystem::weakly_canonical(*file, ec).string();
        for (const auto& [other_path, other] : seen)
            if (other_path == path)
                throw UsageError("--" + std::string(other) + " and --" + option +
                                 " name the same file " + *file);
        seen.emplace_back(path, option);
    }
}

const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& option : option_table())
        if (option.name == name) return &option;
    return nullptr;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    bool only_files = false;  // after "--"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionSpec* option = find_option(name);
        if (option == nullptr) throw UsageError("unknown option --" + name);
        std::string value;
        if (!option->metavar.empty()) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError("option --" + name + " needs a value (" +
                                 std::string(option->metavar) + ")");
            }
        } else if (eq != std::string::npos) {
            throw UsageError("option --" + name + " takes no value");
        }
        option->set(options, value);
        if (!option->available)
            throw UsageError("option --" + name + " is not available in this build");
    }
    if (!options.help && options.firmware.empty()) throw UsageError("no firmware image given");
    if (options.gdb_port != 0 && options.gdb_listen != 0)
        throw UsageError("--gdb and --gdb-listen cannot be used together (one stub)");
    check_distinct_outputs(options);
    return options;
}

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

}  // namespace sim::front
