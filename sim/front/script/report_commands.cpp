/*
 * Gathers the board's counters into lines of text that start with "report: ", and lets a script
 * announce board reports it expects. The overload taking a Context fetches the speech recorder
 * from the script's state and hands over to the one taking a Board, which does the reading and can
 * work without a recorder. Both commands check their arguments while the script is parsed; the
 * Runner they return touches the board or the Context only when its step is reached.
 */
#include "front/script/report_commands.h"

#include <cstdio>

#include "devices/buttons.h"
#include "devices/iis.h"
#include "devices/touch_panel.h"
#include "front/recorders/speech_recorder.h"

namespace sim::front {

namespace {

// The prefix is added outside the buffer, so 159 characters are left for the formatted text and
// snprintf cuts off what goes beyond. The values go through C varargs: each must match its
// conversion exactly, and a std::string has to be passed as c_str().
std::string line(const char* format, auto... values) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, values...);
    return std::string("report: ") + buf;
}

// std::uint64_t may be unsigned long, while %llu takes unsigned long long; the cast makes the two
// agree on every platform.
unsigned long long ull(std::uint64_t v) {
    return static_cast<unsigned long long>(v);
}

}  // namespace

std::vector<std::string> report_lines(Context& ctx) {
    return report_lines(ctx.board(), &ctx.state<SpeechScriptState>().recorder);
}

std::vector<std::string> report_lines(Board& b, const SpeechRecorder* speech) {
    std::vector<std::string> out;
    out.push_back(line("emulated time %.3f s", to_seconds(b.time().now())));
    out.push_back(line("inputs %llu touches %llu presses", ull(b.part<TouchPanel>().touches()),
                       ull(b.part<Buttons>().presses())));
    out.push_back(line("fatal errors %d", b.fatal() ? 1 : 0));
    out.push_back(line("guard reports %llu", ull(b.guard_reports().size())));
    out.push_back(line("board reports %llu", ull(b.report_count())));
    out.push_back(line("resets %llu", ull(b.resets())));
    // Counted while the stack lines are written, so the total follows them.
    unsigned overruns = 0;
    for (const StackMark& m : b.stack_marks()) {
        out.push_back(
            line("stack %s %u of %u bytes", m.mode.c_str(), m.high_water, m.top - m.bottom));
        if (m.overrun()) ++overruns;
    }
    out.push_back(line("stack overruns %u", overruns));
    // Must come before utterances_ended() and underruns() are read, so that the speech line counts
    // what sync() brings in.
    b.part<Iis>().sync();
    if (speech)
        out.push_back(line("speech %llu utterances %llu underruns",
                           ull(b.part<Iis>().utterances_ended()), ull(speech->underruns())));
    else
        out.push_back(line("speech %llu utterances", ull(b.part<Iis>().utterances_ended())));
    return out;
}

Prepared prepare_expect_report(const Args& a) {
    // The place is left empty because only the running step knows it. SOURCE must be a bare word
    // and TEXT a quoted string, otherwise word() or string() throws ArgError; without TEXT the
    // text stays empty.
    ReportAnnouncement announcement{{}, a.word(0), a.has(1) ? a.string(1) : std::string()};
    // The lambda owns its copy of the announcement and is mutable because it fills in the place
    // when it runs.
    return Runner([announcement](Context& ctx) mutable {
        announcement.where = ctx.where();
        ctx.announce_report(announcement);
    });
}

void register_report_commands(CommandTable& table) {
    // The two numbers are the fewest and the most arguments. parse_line checks them before it
    // calls the prepare function, which may therefore read argument 0 unasked.
    table.add({"expect-report", "expect-report SOURCE [\"TEXT\"]", 1, 2, prepare_expect_report});
    table.add({"report", "report", 0, 0, [](const Args&) {
                   return Runner([](Context& ctx) {
                       for (const std::string& l : report_lines(ctx)) ctx.print(l);
                   });
               }});
}

}  // namespace sim::front
