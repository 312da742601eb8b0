/*
 * Script commands that check, or wait for, what the simulated clock board shows, plays, keeps and
 * prints. A prepare function reads and checks the script's arguments, throwing ArgError for bad
 * ones, and returns a Runner that carries the parsed values by copy and does its work later on a
 * Context. The runners read the devices directly, so the firmware takes no part in a check. The
 * wait commands hand the same test as their expect counterpart to run_until with a timeout. When a
 * check fails, the state is read again to word the message.
 */
#include "front/script/clock_commands.h"

#include <array>
#include <string>

#include "core/symbols.h"
#include "devices/lcd.h"
#include "devices/rtc.h"
#include "devices/uart0.h"
#include "devices/uda1341ts.h"
#include "front/recorders/speech_recorder.h"

namespace sim::front {

namespace {

constexpr unsigned kGlyphBytes = 16;
constexpr unsigned kCellWidth = 24, kCellHeight = 48;
constexpr unsigned kScale = 3;
constexpr std::uint8_t kWhite = 0;
constexpr unsigned kMaxVolume = 63;

using Glyph = std::array<std::uint8_t, kGlyphBytes>;

// The firmware's font table, read from the loaded image; the text check draws with it.
Glyph glyph_of(Context& ctx, unsigned char code) {
    // The symbol is looked up and the glyph read from RAM on every call, so the result follows
    // whatever the image holds at that moment. The code relies on usage_error not returning: the
    // next statement dereferences the pointer.
    const Symbol* font = ctx.board().symbols().find("font");
    if (font == nullptr) ctx.usage_error("the image has no symbol `font`");
    Glyph g{};
    // Glyphs lie one after another, 16 bytes each, indexed by character code: 'A' (65) starts 1040
    // bytes into the table.
    if (!ctx.board().bus().read_ram(font->address + code * kGlyphBytes, g.data(), g.size()))
        ctx.usage_error("the font table is not in RAM");
    return g;
}

bool ink_at(const Glyph& g, unsigned col, unsigned line) {
    return (g[line / kScale] >> (7 - col / kScale)) & 1;
}

// Whether the cell at (x, y) shows `g` with ink `level` on white, every pixel.
bool cell_shows(const Lcd& lcd, unsigned x, unsigned y, const Glyph& g, unsigned level) {
    // With `level` equal to kWhite ink and ground are the same, so a blank cell matches whatever
    // the glyph. read_cell relies on this to report a blank cell as a space.
    for (unsigned line = 0; line < kCellHeight; ++line)
        for (unsigned col = 0; col < kCellWidth; ++col)
            if (lcd.level(x + col, y + line) != (ink_at(g, col, line) ? level : kWhite))
                return false;
    return true;
}

// For a failure message: the printable character the cell shows in some ink, or '?'.
std::string read_cell(Context& ctx, unsigned x, unsigned y, unsigned* level) {
    const Lcd& lcd = ctx.board().part<Lcd>();
    unsigned ink = kWhite;
    // The first pixel that is not white, in reading order, sets the ink to try; the loop
    // conditions stop both loops there. A blank cell leaves the ink white.
    for (unsigned line = 0; line < kCellHeight && ink == kWhite; ++line)
        for (unsigned col = 0; col < kCellWidth && ink == kWhite; ++col)
            ink = lcd.level(x + col, y + line);
    // Codes are tried upward from 0x20, so a blank cell matches the space at once and the lowest
    // code wins if two glyphs look alike.
    for (unsigned code = 0x20; code < 0x7f; ++code) {
        if (cell_shows(lcd, x, y, glyph_of(ctx, static_cast<unsigned char>(code)), ink)) {
            // A blank cell says nothing about the ink, so the level found in an earlier cell is
            // kept for the message.
            if (ink != kWhite) *level = ink;
            return std::string(1, static_cast<char>(code));
        }
    }
    // Reached when the cell mixes ink levels, is drawn off the cell grid, or holds something
    // outside the printable range.
    return "?";
}

// The checked arguments of the two x3 commands. (x, y) is the top left pixel of the first cell,
// and `level` is the ink.
struct X3Text {
    unsigned x, y, level;
    std::string text;
};

// The script gives TEXT before LEVEL, hence index 3 is read ahead of 2 to suit the struct's order.
// The position is tested against the screen size before the size minus the position is used,
// because that unsigned subtraction would wrap otherwise. Five characters need 120 pixels to the
// right of X.
X3Text x3_args(const Args& a) {
    X3Text t{a.number(0), a.number(1), a.number(3), a.string(2)};
    if (t.text.empty()) throw ArgError("TEXT is empty");
    if (t.level > 15) throw ArgError("LEVEL must be 0-15, not " + std::to_string(t.level));
    // Compared as distances from the edges: a sum of coordinates near 2^32 would wrap.
    if (t.x > Lcd::kWidth || t.y > Lcd::kHeight || kCellWidth * t.text.size() > Lcd::kWidth - t.x ||
        kCellHeight > Lcd::kHeight - t.y)
        throw ArgError("the text runs off the screen");
    return t;
}

// Character i is compared at x + 24 * i, which x3_args has kept on the screen. The cast to
// unsigned char keeps codes from 0x80 up from becoming negative offsets into the font.
bool x3_shown(Context& ctx, const X3Text& t) {
    const Lcd& lcd = ctx.board().part<Lcd>();
    for (std::size_t i = 0; i < t.text.size(); ++i)
        if (!cell_shows(lcd, t.x + kCellWidth * static_cast<unsigned>(i), t.y,
                        glyph_of(ctx, static_cast<unsigned char>(t.text[i])), t.level))
            return false;
    return true;
}

// What the cells show instead, for the failure message.
std::string x3_seen(Context& ctx, const X3Text& t) {
    std::string seen;
    // Shared by all cells: the last recognised cell with ink decides the level reported, and it
    // stays 0 if there is none.
    unsigned seen_level = kWhite;
    for (std::size_t i = 0; i < t.text.size(); ++i)
        seen += read_cell(ctx, t.x + kCellWidth * static_cast<unsigned>(i), t.y, &seen_level);
    return "the cells at (" + std::to_string(t.x) + ", " + std::to_string(t.y) + ") show " +
           quote(seen) + " in level " + std::to_string(seen_level) + ", expected " + quote(t.text) +
           " in level " + std::to_string(t.level);
}

Prepared prepare_expect_x3(const Args& a) {
    const X3Text t = x3_args(a);
    return Runner([=](Context& ctx) {
        if (!x3_shown(ctx, t)) ctx.fail(x3_seen(ctx, t));
    });
}

// Runs until the cells show the text (the screen state a step needs, whatever the board's
// speed), failing after T.
Prepared prepare_wait_x3(const Args& a) {
    const X3Text t = x3_args(a);
    // T is the optional fifth argument; ten seconds of board time apply without it.
    const Picos timeout = a.duration_or(4, seconds(10));
    return Runner([=](Context& ctx) {
        if (ctx.run_until([&] { return x3_shown(ctx, t); }, timeout) != StopReason::Condition)
            ctx.fail("not within " + format_duration(timeout) + ": " + x3_seen(ctx, t));
    });
}

// The range check also keeps kMaxVolume - level, used by both volume commands, from wrapping below
// zero.
unsigned volume_arg(const Args& a) {
    const unsigned level = a.number(0);
    if (level > kMaxVolume) throw ArgError("LEVEL must be 0-63, not " + std::to_string(level));
    return level;
}

// Turns the register back into a volume for the reader: a register value of 23 is reported as
// volume 40.
std::string volume_seen(Context& ctx, unsigned level) {
    const unsigned reg = ctx.board().part<Uda1341ts>().volume_register();
    return "the codec's volume register holds " + std::to_string(reg) + " (volume " +
           std::to_string(kMaxVolume - reg) + "), expected volume " + std::to_string(level);
}

Prepared prepare_expect_volume(const Args& a) {
    const unsigned level = volume_arg(a);
    return Runner([level](Context& ctx) {
        // Compared in register units, which run opposite to the volume: LEVEL 50 expects the
        // register to hold 13.
        if (ctx.board().part<Uda1341ts>().volume_register() != kMaxVolume - level)
            ctx.fail(volume_seen(ctx, level));
    });
}

// Runs until the codec's volume is LEVEL (a setting the firmware makes after a sentence),
// failing after T.
Prepared prepare_wait_volume(const Args& a) {
    const unsigned level = volume_arg(a);
    const Picos timeout = a.duration_or(1, seconds(10));
    return Runner([=](Context& ctx) {
        const auto& codec = ctx.board().part<Uda1341ts>();
        if (ctx.run_until([&] { return codec.volume_register() == kMaxVolume - level; }, timeout) !=
            StopReason::Condition)
            ctx.fail("not within " + format_duration(timeout) + ": " + volume_seen(ctx, level));
    });
}

// The index is the position in the word list of prepare_expect_rtc, so the two orders must change
// together. The last one, the year, is returned as an offset from 2000: 2024 gives 24.
unsigned rtc_field(const RtcDateTime& t, std::size_t field) {
    switch (field) {
        case 0:
            return t.second;
        case 1:
            return t.minute;
        case 2:
            return t.hour;
        case 3:
            return t.day;
        case 4:
            return t.wday;
        case 5:
            return t.month;
        default:
            return t.year - 2000;
    }
}

Prepared prepare_expect_rtc(const Args& a) {
    const std::size_t field = a.choice(0, {"sec", "min", "hour", "day", "wday", "month", "year"});
    const unsigned lo = a.number(1);
    // Without MAX the range shrinks to the single value MIN.
    const unsigned hi = a.has(2) ? a.number(2) : lo;
    // A range cannot run through a wrap: seconds from 58 to 2 are refused before the script
    // command runs.
    if (hi < lo) throw ArgError("MAX is below MIN");
    const std::string name = a.word(0);
    return Runner([=](Context& ctx) {
        const unsigned seen = rtc_field(ctx.board().part<Rtc>().get(), field);
        if (seen < lo || seen > hi)
            ctx.fail(
                "the clock's " + name + " reads " + std::to_string(seen) + ", expected " +
                (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)));
    });
}

// Counts matches that do not overlap, since each search resumes behind the previous match: "aa"
// occurs twice in "aaaa". `what` must not be empty, or the search would find the same place
// forever.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

Prepared prepare_expect_uart_count(const Args& a) {
    const std::string text = a.string(0);
    // occurrences would not end on an empty text.
    if (text.empty()) throw ArgError("the text to count is empty");
    const std::size_t wanted = a.number(1);
    return Runner([=](Context& ctx) {
        const std::size_t seen = occurrences(terminal_text(ctx), text);
        if (seen != wanted)
            ctx.fail(quote(text) + " received " + std::to_string(seen) + " times, expected " +
                     std::to_string(wanted) + "; " + terminal_received_since(ctx, 0));
    });
}

Prepared prepare_expect_silence(const Args& a) {
    const Picos span = a.duration(0);
    return Runner([span](Context& ctx) {
        const SpeechRecorder& rec = ctx.state<SpeechScriptState>().recorder;
        // The count of ended utterances catches one that both starts and ends inside the span,
        // which playing() alone would miss.
        const std::uint64_t before = rec.utterances_ended();
        if (rec.playing()) ctx.fail("an utterance is playing (wait-speech first)");
        ctx.run_for(span);
        if (rec.utterances_ended() != before || rec.playing()) {
            // If an utterance ended, the newest recorded line is quoted; one still under way has
            // not raised the count, so a fixed text stands for it.
            const std::string said =
                rec.utterances_ended() != before ? rec.lines().back() : "(still playing)";
            ctx.fail("the clock spoke within " + format_duration(span) + ": " + said);
        }
    });
}

}  // namespace

// The two numbers in each entry are the fewest and the most arguments. They must fit the indexes
// the prepare function reads: wait-x3 takes 4 or 5, and its index 4 is read with a default.
void register_clock_commands(CommandTable& table) {
    table.add({"expect-x3", "expect-x3 X Y \"TEXT\" LEVEL", 4, 4, prepare_expect_x3});
    table.add({"wait-x3", "wait-x3 X Y \"TEXT\" LEVEL [T]", 4, 5, prepare_wait_x3});
    table.add({"expect-volume", "expect-volume LEVEL", 1, 1, prepare_expect_volume});
    table.add({"wait-volume", "wait-volume LEVEL [T]", 1, 2, prepare_wait_volume});
    table.add({"expect-rtc", "expect-rtc FIELD MIN [MAX]", 2, 3, prepare_expect_rtc});
    table.add(
        {"expect-uart-count", "expect-uart-count \"TEXT\" N", 2, 2, prepare_expect_uart_count});
    table.add({"expect-silence", "expect-silence T", 1, 1, prepare_expect_silence});
}

}  // namespace sim::front
