// The `report` script command: the board's health figures at the point where it runs; and
// `expect-report`, which announces a board report the script expects.
//
// One line each, "report: " first, so that a program reading the output (tools/soak) finds
// them among the console's lines:
//   report: emulated time 612.504 s
//   report: inputs 140 touches 212 presses
//   report: fatal errors 0
//   report: guard reports 0
//   report: stack SVC 1184 of 16384 bytes
//   ... one line per processor mode's stack ...
//   report: stack overruns 0
//   report: speech 181 utterances 0 underruns
// The underruns are those inside a syllable's recording (SpeechRecorder::underruns()).
// A stack counts as overrun when its painted pattern is used up to its last word, or when
// the memory guard saw a write into the gap below it (a frame that skipped its lowest
// words leaves paint there while the stack ran over its bottom): StackMark::overrun().
#pragma once

#include <string>
#include <vector>

#include "core/board.h"
#include "front/recorders/speech_recorder.h"
#include "front/script/script.h"

namespace sim::front {

// The lines above, without a trailing line feed.
std::vector<std::string> report_lines(Context& ctx);
// The same for a board without a script's transcript (the debugger's `monitor report`): the
// underruns inside syllables are counted from the transcript, so with no `speech` the speech
// line has the utterances only.
std::vector<std::string> report_lines(Board& board, const SpeechRecorder* speech);

// expect-report SOURCE ["TEXT"]: the run meets a board report from SOURCE (as the report
// prints it: guard, cpu, uart0, iis, lcd, or the device a bus access went to) whose line holds
// TEXT; it also lets such reports pass the verdict, wherever in the run they come.
Prepared prepare_expect_report(const Args& args);

// report, expect-report
void register_report_commands(CommandTable& table);

}  // namespace sim::front
