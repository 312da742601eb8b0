// Figures of the clock application on the virtual board, for tools/bench: boot time, emulation
// speed in a drawing mode and while speaking, IIS underruns inside a sentence, image size, the
// length of one pass of each mode loop and the stacks' high-water marks once every mode has run.
// Prints, asserts nothing; a figure it cannot take is printed as "not available (why)".
//
//   clock_bench FIRMWARE.elf BANK
//
// Every figure is taken on the product's own path: no hook is added to the CPU (a second code
// hook would put every instruction on Unicorn's slow dispatch and understate the speed).
//
// Method of the mode-loop figure.  The loop fast-forward proves a pass of a mode loop before
// it skips it: the instructions and the emulated time between two arrivals at the same pc in
// the same state.  After two seconds in a mode, the pass proven last is that mode's idle pass
// (the loop redrawing the same screen).  A mode whose loop polls a device register on every
// pass is skipped by the idle fast-forward instead, and shows its jumps.  Cycles = the
// pass's emulated time at 64 MHz (the cycle model, speed 1).  The modes are entered by touching
// their icons (the real touch path, auto calibration), and each one is asked for its spoken report
// with the voice icon before the next, so that the stack marks include it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/cpu.h"
#include "core/symbols.h"
#include "devices/iis.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"

namespace {

using namespace sim;
using Clock = std::chrono::steady_clock;

const auto kProgramStart = Clock::now();

double wall_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void not_available(const char* figure, const std::string& why) {
    std::printf("%-40s not available (%s)\n", figure, why.c_str());
}

struct TileSpot {
    const char* caption;
    unsigned x, y;  // the middle of the tile
};
// The tile corners of the icon bar, plus half a tile (36 x 48).
constexpr TileSpot kTiles[] = {
    {"VOL ", 179 + 18, 4 + 24},   {"TEMP", 7 + 18, 60 + 24},    {"CRON", 7 + 18, 119 + 24},
    {"HORA", 276 + 18, 60 + 24},  {"FECH", 276 + 18, 119 + 24}, {"ALRM", 101 + 18, 4 + 24},
    {"VOZ ", 139 + 18, 178 + 24},
};
constexpr std::uint8_t kVoice = 6, kTimeMode = 3;

std::uint8_t modo(Board& board) {
    std::uint8_t m = 0xFF;
    board.bus().read_ram(board.symbols().address_of("modo"), &m, 1);
    return m;
}

struct ModePass {
    std::string caption;
    bool reached = false;
    std::uint64_t instructions = 0;  // of the pass proven last in the mode (0: none)
    Picos time = 0;
    std::uint64_t idle_jumps = 0;  // idle fast-forwards while in the mode
};

// Touches the middle of a tile and runs until the pen is up again.
void touch(Board& board, const TileSpot& tile) {
    board.part<TouchPanel>().schedule_touch(board.time().now(), tile.x, tile.y, millis(150));
    board.run_until([&] { return !board.part<TouchPanel>().busy(); }, seconds(1));
}

// Runs until the utterances under way (if any) have ended and none has started for 200 ms.
void let_speech_finish(Board& board) {
    board.run_until([&] { return !board.part<Iis>().playing(); }, seconds(30));
    board.run_for(millis(200));
    board.run_until([&] { return !board.part<Iis>().playing(); }, seconds(30));
}

// Enters `mode` by its icon, lets its opening speech finish, runs `span` in it and takes the
// pass proven last, then asks for its voice report and lets that finish.
void visit(Board& board, std::uint8_t mode, Picos span, ModePass& out) {
    touch(board, kTiles[mode]);
    board.run_until([&] { return modo(board) == mode; }, seconds(5));
    out.reached = modo(board) == mode;
    if (!out.reached) return;
    let_speech_finish(board);
    const std::uint64_t proven = board.passes_skipped(), jumps = board.fast_forwards();
    board.run_for(span);
    if (board.passes_skipped() != proven) {
        out.instructions = board.last_pass_instructions();
        out.time = board.last_pass_time();
    }
    out.idle_jumps = board.fast_forwards() - jumps;
    touch(board, kTiles[kVoice]);
    let_speech_finish(board);
}

void print_passes(const std::vector<ModePass>& passes) {
    std::printf(
        "one idle pass of each mode loop (the pass the loop fast-forward proved last; cycles "
        "at 64 MHz, CPI = cycles / instructions):\n");
    for (const ModePass& p : passes) {
        if (!p.reached) {
            std::printf("  %s  not available (mode not reached)\n", p.caption.c_str());
        } else if (p.instructions == 0) {
            std::printf("  %s  no pass proven in two seconds (%llu idle jumps)\n",
                        p.caption.c_str(), static_cast<unsigned long long>(p.idle_jumps));
        } else {
            const double cycles =
                static_cast<double>(p.time) / static_cast<double>(period_of(64'000'000));
            std::printf("  %s  %9.0f cycles (%7.3f ms), %llu instructions, CPI %.2f\n",
                        p.caption.c_str(), cycles, to_seconds(p.time) * 1e3,
                        static_cast<unsigned long long>(p.instructions),
                        cycles / static_cast<double>(p.instructions));
        }
    }
}

// Every sentence the clock says, spoken one by one through the speech engine.
constexpr const char* kSentences[] = {
    "Bienvenido. ",
    "Son las",
    "9",
    "horas y ",
    "5",
    " minutos.",
    "Hoy es el",
    "31",
    " del mes ",
    "12",
    " del a\xf1o ",
    "99",
    "Volumen al ",
    "100",
    "por ciento. ",
    "a.",
    "Temporizador",
    "Temporizador acabado. ",
    "Temporizador pausado. ",
    "Cronometro",
    "Cronometro acabado en ",
    " minutos y ",
    " segundos. ",
    "Alarma no programada. ",
    "Alarma programada a las ",
    "minutos. ",
    "Alarma activada. ",
    "Alarma desactivada. ",
    "rr",
};

// Speaks every sentence by a remote call of iis_textToSpeech: the speed while speaking and the
// underruns inside each sentence (after each call the board runs on for longer than the
// utterance gap, so that the gap after the sentence is judged silence, not underruns).
void speech_figures(Board& board, const std::string& label = "") {
    double wall = 0, emulated = 0;
    std::uint64_t underruns = 0, worst = 0;
    const std::uint64_t i0 = board.instructions(), c0 = board.cpu().cycles();
    std::string worst_text;
    for (const char* text : kSentences) {
        board.part<Iis>().sync();
        const std::uint64_t before = board.part<Iis>().underruns();
        const Picos t0 = board.time().now();
        const auto w0 = Clock::now();
        const CallResult r = board.call("iis_textToSpeech", {CallArg::string(text)});
        wall += wall_since(w0);
        emulated += to_seconds(board.time().now() - t0);
        if (r.reason != StopReason::Returned) {
            not_available("speech figures",
                          std::string("iis_textToSpeech did not return for ") + text);
            return;
        }
        board.run_for(Iis::kUtteranceGap + millis(5));
        board.part<Iis>().sync();
        const std::uint64_t n = board.part<Iis>().underruns() - before;
        underruns += n;
        if (n > worst) worst = n, worst_text = text;
    }
    const double speed = emulated / wall;
    const double cpi = static_cast<double>(board.cpu().cycles() - c0) /
                       static_cast<double>(std::max<std::uint64_t>(board.instructions() - i0, 1));
    std::printf(
        "%-40s %8.2f emulated s per wall s (%.1f s of speech, CPI %.2f; target at least 100: "
        "%s)\n",
        ("emulation speed, speaking" + label + ":").c_str(), speed, emulated, cpi,
        speed >= 100 ? "met" : "NOT MET");
    std::printf("%-40s %8llu in %zu sentences",
                ("IIS underruns inside a sentence" + label + ":").c_str(),
                static_cast<unsigned long long>(underruns), std::size(kSentences));
    if (worst != 0)
        std::printf(" (most: %llu in \"%s\")", static_cast<unsigned long long>(worst),
                    worst_text.c_str());
    std::printf(" (goal 0)\n");
}

void image_size(const Board& board) {
    const Symbol* code = board.symbols().find("_code_size");
    const Symbol* data = board.symbols().find("_data_size");
    if (code == nullptr || data == nullptr) {
        not_available("image size:", "no _code_size/_data_size in the ELF");
        return;
    }
    std::printf("%-40s %8u bytes: code %u + data %u (frame buffer excluded)\n",
                "image size:", code->address + data->address, code->address, data->address);
}

// The firmware's own measure of its speed (`loop_s`, from its delay loop at start-up) and
// the cycles an instruction of that loop.
void delay_figures(Board& board) {
    std::uint32_t loop_s = 0;
    board.bus().read_ram(board.symbols().address_of("(anonymous namespace)::loop_s"), &loop_s, 4);
    const std::uint64_t i0 = board.instructions(), c0 = board.cpu().cycles();
    board.call("sw_delay_ms", {CallArg::integer(20)});
    const double cpi = static_cast<double>(board.cpu().cycles() - c0) /
                       static_cast<double>(std::max<std::uint64_t>(board.instructions() - i0, 1));
    std::printf("%-40s %8u passes a second (%.1f cycles a pass at 64 MHz), CPI %.2f\n",
                "software delay loop, loop_s:", loop_s, loop_s != 0 ? 64e6 / loop_s : 0.0, cpi);
}

// Speech on a board three times slower than the model's (the slowest of the scripts' sweep).
void slow_speech_figures(const BoardConfig& config) {
    BoardConfig slow = config;
    slow.speed_per_mille = 3000;
    Board board(slow);
    front::enable_auto_calibration(board);
    if (board.run_until([&] { return modo(board) == kTimeMode; }, seconds(120)) !=
        StopReason::Condition) {
        not_available("speech at speed 3:", "the time mode was not entered");
        return;
    }
    // Past the time mode's opening report, which a slow board says in several utterances.
    board.run_for(seconds(10));
    speech_figures(board, " (speed 3)");
}

int bench(const std::string& elf, const std::string& bank) {
    BoardConfig config;
    config.firmware = elf;
    config.bank = bank;
    Board board(config);
    front::enable_auto_calibration(board);
    image_size(board);

    // The end of "Bienvenido. ": the first utterance ends; main enters the time mode then.
    const bool welcomed = board.run_until([&] { return board.part<Iis>().utterances_ended() >= 1; },
                                          seconds(60)) == StopReason::Condition;
    if (!welcomed) {
        not_available("boot to the end of \"Bienvenido. \":", "the first utterance never ended");
        return 1;
    }
    const double boot = wall_since(kProgramStart);
    std::printf(
        "%-40s %8.3f s wall from program start (%.2f s emulated, auto calibration; "
        "in process; the target is the command line's, below)\n",
        "boot to the end of \"Bienvenido. \":", boot, to_seconds(board.time().now()));

    if (board.run_until([&] { return modo(board) == kTimeMode; }, seconds(30)) !=
        StopReason::Condition) {
        not_available("mode figures", "the time mode was not entered");
        return 1;
    }
    // The time mode's opening speech ("Son las ..."), then the loop that redraws its digits.
    let_speech_finish(board);
    delay_figures(board);
    const Picos t0 = board.time().now();
    const auto w0 = Clock::now();
    board.run_for(seconds(10));
    const double time_mode = to_seconds(board.time().now() - t0) / wall_since(w0);
    std::printf("%-40s %8.2f emulated s per wall s (target at least 50: %s)\n",
                "emulation speed, time mode:", time_mode, time_mode >= 50 ? "met" : "NOT MET");

    speech_figures(board);
    slow_speech_figures(config);

    // The time mode last: it is where the board starts, and it is entered again from the alarm
    // mode.
    constexpr std::uint8_t order[] = {0, 1, 2, 4, 5, 3};
    std::vector<ModePass> passes;
    bool every_mode = true;
    for (std::uint8_t mode : order) {
        ModePass p{kTiles[mode].caption};
        visit(board, mode, seconds(2), p);
        if (!p.reached) {
            every_mode = false;
            std::printf("mode %s was not reached by touching its icon (modo is %u)\n",
                        kTiles[mode].caption, modo(board));
        }
        passes.push_back(p);
    }
    print_passes(passes);

    const char* marks_title = "stack high-water marks:";
    if (!every_mode) {
        not_available(marks_title, "not every mode was reached");
        return 1;
    }
    std::printf("%-40s", marks_title);
    for (const StackMark& m : board.stack_marks())
        std::printf(" %s %u/%u", m.mode.c_str(), m.high_water, m.top - m.bottom);
    std::printf(" bytes used/size, after every mode and its voice report\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: clock_bench FIRMWARE.elf BANK\n");
        return 2;
    }
    try {
        return bench(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "clock_bench: %s\n", e.what());
        return 1;
    }
}
