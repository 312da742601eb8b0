// Figures of the clock application on the virtual board, for tools/bench: boot time, emulation
// speed in a drawing mode and while speaking, IIS underruns inside a sentence, image size, the
// length of one pass of each mode loop and the stacks' high-water marks once every mode has run.
// Prints, asserts nothing; a figure it cannot take is printed as "not available (why)".
//
//   clock_bench FIRMWARE.elf BANK
//
// Method of the mode-loop figure.  Every pass of a mode loop ends with the same tail, the touch
// check comprobarTS, the voice report and the alarm check; the firmware keeps that tail in one
// function, finDePasada, and the compiler inlines comprobarTS's test of flagTS into it (the
// function itself is entered only when a touch is pending).  So a pass is the instructions
// retired between two successive entries of the tail function (finDePasada, or comprobarTS in
// an image without it).  A code hook on its first instruction (Unicorn calls it after the
// board's counting hook, so the count includes that instruction) records the instruction
// counter and the value of `modo` at each entry; a pass counts for a mode when `modo` held
// that mode at both ends.  Interrupt
// handlers that ran inside a pass (the tick once a second) are part of that pass, so the
// median is the usual pass and the maximum the pass with the tick.  Cycles = instructions x
// the board's CPI (the time model); milliseconds at the 64 MHz clock.  The modes are entered
// by touching their icons (the real touch path, auto calibration), and each one is asked for
// its spoken report with the voice icon before the next, so that the stack marks include it.
#include <unicorn/unicorn.h>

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

// Calls of one firmware function: the instruction count and `modo` at each entry.
class EntryLog {
  public:
    struct Entry {
        std::uint64_t instructions;
        std::uint8_t modo;
    };

    EntryLog(Board& board, const std::string& function)
        : board_(board), modo_(board.symbols().address_of("modo")) {
        const std::uint32_t at = board.symbols().address_of(function);
        if (uc_hook_add(board.cpu().engine(), &hook_, UC_HOOK_CODE,
                        reinterpret_cast<void*>(&EntryLog::on_entry), this, at, at) != UC_ERR_OK)
            throw BoardError("cannot hook " + function);
    }
    ~EntryLog() { uc_hook_del(board_.cpu().engine(), hook_); }
    EntryLog(const EntryLog&) = delete;
    EntryLog& operator=(const EntryLog&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }

  private:
    static void on_entry(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
        auto* log = static_cast<EntryLog*>(self);
        std::uint8_t modo = 0xFF;
        uc_mem_read(uc, log->modo_, &modo, 1);
        log->entries_.push_back({log->board_.instructions(), modo});
    }

    Board& board_;
    std::uint32_t modo_;
    uc_hook hook_ = 0;
    std::vector<Entry> entries_;
};

std::uint8_t modo(Board& board) {
    std::uint8_t m = 0xFF;
    board.bus().read_ram(board.symbols().address_of("modo"), &m, 1);
    return m;
}

struct ModePass {
    std::string caption;
    std::vector<std::uint64_t> lengths;  // instructions of each pass
};

// Touches the middle of a tile and runs until the pen is up again.
void touch(Board& board, const TileSpot& tile) {
    board.touch_panel().schedule_touch(board.time().now(), tile.x, tile.y, millis(150));
    board.run_until([&] { return !board.touch_panel().busy(); }, seconds(1));
}

// Runs until `log` has seen `count` more entries with `modo` == mode, or `timeout`.
bool run_until_entries(Board& board, const EntryLog& log, std::uint8_t mode, std::size_t count,
                       Picos timeout) {
    const std::size_t from = log.entries().size();
    return board.run_until(
               [&] {
                   std::size_t n = 0;
                   for (std::size_t i = from; i < log.entries().size(); ++i)
                       n += log.entries()[i].modo == mode;
                   return n >= count;
               },
               timeout) == StopReason::Condition;
}

// Enters `mode` by its icon, lets its opening speech finish, records its passes for `span`,
// then asks for its voice report and lets that finish.  False when the mode was not reached.
bool visit(Board& board, EntryLog& log, std::uint8_t mode, Picos span, ModePass& out) {
    touch(board, kTiles[mode]);
    if (!run_until_entries(board, log, mode, 1, seconds(30))) return false;
    const std::size_t from = log.entries().size() - 1;
    const Picos end = board.time().now() + span;
    board.run_until(
        [&] { return log.entries().size() - from > 20000 || board.time().now() >= end; }, span);
    const auto& e = log.entries();
    for (std::size_t i = from + 1; i < e.size(); ++i)
        if (e[i - 1].modo == mode && e[i].modo == mode)
            out.lengths.push_back(e[i].instructions - e[i - 1].instructions);
    const std::uint64_t utterances = board.iis().utterances_ended();
    touch(board, kTiles[kVoice]);
    board.run_until([&] { return board.iis().utterances_ended() > utterances; }, seconds(30));
    return run_until_entries(board, log, mode, 1, seconds(5));
}

void print_passes(const std::vector<ModePass>& passes, const char* tail, unsigned cpi) {
    std::printf(
        "one pass of each mode loop (instructions between successive entries of %s, "
        "idle loop; cycles at CPI %u):\n",
        tail, cpi);
    for (ModePass p : passes) {
        if (p.lengths.empty()) {
            std::printf("  %s  not available (no pass recorded)\n", p.caption.c_str());
            continue;
        }
        std::sort(p.lengths.begin(), p.lengths.end());
        const std::uint64_t median = p.lengths[p.lengths.size() / 2];
        std::printf(
            "  %s  median %9llu cycles (%7.3f ms)  min %9llu  max %9llu cycles  over %zu "
            "passes\n",
            p.caption.c_str(), static_cast<unsigned long long>(median * cpi),
            static_cast<double>(median * cpi) / 64e3,
            static_cast<unsigned long long>(p.lengths.front() * cpi),
            static_cast<unsigned long long>(p.lengths.back() * cpi), p.lengths.size());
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
void speech_figures(Board& board) {
    double wall = 0, emulated = 0;
    std::uint64_t underruns = 0, worst = 0;
    std::string worst_text;
    for (const char* text : kSentences) {
        board.iis().sync();
        const std::uint64_t before = board.iis().underruns();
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
        board.iis().sync();
        const std::uint64_t n = board.iis().underruns() - before;
        underruns += n;
        if (n > worst) worst = n, worst_text = text;
    }
    std::printf("%-40s %8.2f emulated s per wall s (%.1f s of speech)\n",
                "emulation speed, speaking:", emulated / wall, emulated);
    std::printf("%-40s %8llu in %zu sentences",
                "IIS underruns inside a sentence:", static_cast<unsigned long long>(underruns),
                std::size(kSentences));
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

int bench(const std::string& elf, const std::string& bank) {
    BoardConfig config;
    config.firmware = elf;
    config.bank = bank;
    Board board(config);
    front::enable_auto_calibration(board);
    image_size(board);

    // The end of "Bienvenido. ": main enters the time mode right after it.
    bool welcomed = false;
    {
        EntryLog time_mode(board, "hora_modo");
        welcomed = board.run_until([&] { return !time_mode.entries().empty(); }, seconds(60)) ==
                   StopReason::Condition;
    }
    if (!welcomed) {
        not_available("boot to the end of \"Bienvenido. \":", "the time mode was never entered");
        return 1;
    }
    std::printf("%-40s %8.3f s wall from program start (%.2f s emulated, auto calibration)\n",
                "boot to the end of \"Bienvenido. \":", wall_since(kProgramStart),
                to_seconds(board.time().now()));

    const char* tail =
        board.symbols().find("finDePasada") != nullptr ? "finDePasada" : "comprobarTS";
    EntryLog log(board, tail);
    if (!run_until_entries(board, log, kTimeMode, 1, seconds(30))) {
        not_available("mode figures", "the time mode's loop did not start");
        return 1;
    }
    // The time mode redraws its digits on every pass: CPU-bound.
    const Picos t0 = board.time().now();
    const auto w0 = Clock::now();
    board.run_for(seconds(5));
    std::printf("%-40s %8.2f emulated s per wall s\n", "emulation speed, time mode (CPU-bound):",
                to_seconds(board.time().now() - t0) / wall_since(w0));

    speech_figures(board);

    // The time mode last: it is where the board starts, and it is entered again from the alarm
    // mode.
    constexpr std::uint8_t order[] = {0, 1, 2, 4, 5, 3};
    std::vector<ModePass> passes;
    bool every_mode = true;
    for (std::uint8_t mode : order) {
        ModePass p{kTiles[mode].caption, {}};
        if (!visit(board, log, mode, seconds(1), p)) {
            every_mode = false;
            std::printf("mode %s was not reached by touching its icon (modo is %u)\n",
                        kTiles[mode].caption, modo(board));
        }
        passes.push_back(p);
    }
    print_passes(passes, tail, board.config().cpi);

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
