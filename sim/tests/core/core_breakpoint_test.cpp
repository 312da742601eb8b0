// Breakpoints through the cycle model's entries: a breakpoint stops the CPU before every
// arrival at its instruction, at the instruction count and the instant where the code hook's
// full path sees that instruction start (an instruction sink, which puts every instruction
// there and runs no device loop natively), however the entry of its address came to be:
// decoded before the breakpoint was set, decoded only after, decoded again after the code
// was written or the bus timing changed; inside a device loop the board executes itself, and
// inside the run of data processing such a loop executes at once; and once removed it stops
// nothing more.  A breakpoint elsewhere leaves the device loops to the board.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace test;

constexpr std::uint32_t kCode = sim::kS3cev40Map.scratch.base + 0x30000;
constexpr std::uint32_t kFresh = sim::kS3cev40Map.scratch.base + 0x34000;  // a copy never run

// Reads a timer register and writes it back, r1 times: a loop the board runs natively.
const std::vector<std::uint32_t> kDeviceLoop = {
    0xe5902000u,  // 00  ldr  r2, [r0]
    0xe5802000u,  // 04  str  r2, [r0]
    0xe2511001u,  // 08  subs r1, r1, #1
    0x1afffffbu,  // 0c  bne  00
    0xe12fff1eu,  // 10  bx   lr
};
// The same around a run of data processing, which the board executes at once.
const std::vector<std::uint32_t> kDeviceLoopWithARun = {
    0xe5902000u,  // 00  ldr  r2, [r0]
    0xe0833002u,  // 04  add  r3, r3, r2
    0xe0244003u,  // 08  eor  r4, r4, r3
    0xe0855004u,  // 0c  add  r5, r5, r4
    0xe5802000u,  // 10  str  r2, [r0]
    0xe2511001u,  // 14  subs r1, r1, #1
    0x1afffff8u,  // 18  bne  00
    0xe12fff1eu,  // 1c  bx   lr
};
// A register-only loop of r0 passes.
const std::vector<std::uint32_t> kRegisterLoop = {
    0xe0811000u,  // 00  add  r1, r1, r0
    0xe0222001u,  // 04  eor  r2, r2, r1
    0xe0833082u,  // 08  add  r3, r3, r2, lsl #1
    0xe04cc003u,  // 0c  sub  ip, ip, r3
    0xe2500001u,  // 10  subs r0, r0, #1
    0x1afffff9u,  // 14  bne  00
    0xe12fff1eu,  // 18  bx   lr
};

struct Program {
    const char* name;
    const std::vector<std::uint32_t>* words;
    std::uint32_t watched;  // offset of the instruction under the breakpoint
    std::vector<CallArg> args;
};

// How the entry of the breakpoint's address stands when the breakpoint is set.
enum class Entry { Decoded, NeverRun, Rewritten, Retimed };

struct Stop {
    std::uint64_t instructions;
    Picos at;
    bool operator==(const Stop&) const = default;
};

// The instruction count and instant of each arrival at one address, as the sink sees them.
class Arrivals : public InstructionSink {
  public:
    Arrivals(Board& board, std::uint32_t pc) : board_(board), pc_(pc) {}
    void on_instruction(std::uint32_t pc, std::uint32_t) override {
        if (pc == pc_) seen.push_back({board_.instructions(), board_.time().now()});
    }
    std::vector<Stop> seen;

  private:
    Board& board_;
    std::uint32_t pc_;
};

struct Outcome {
    std::vector<Stop> stops;
    std::uint64_t instructions = 0, native = 0;
    Picos end = 0;
};

// Runs `p` once to decode it (and prove its device loop), brings the entry to `entry`, then
// runs it again from where `entry` says, with a breakpoint (removed after `remove_after`
// stops, 0: never) or, for the reference, with the sink.
Outcome run(const Program& p, Entry entry, unsigned cpi, bool reference,
            unsigned remove_after = 0) {
    BoardConfig config = firmware_config();
    config.cpi = cpi;
    config.idle_fast_forward = false;
    config.loop_fast_forward = false;
    auto board = booted_board(config);
    Cpu& cpu = board->cpu();
    write_code(*board, kCode, *p.words);
    write_code(*board, kFresh, *p.words);
    EXPECT_EQ(board->call_address(kCode, p.args, seconds(1)).reason, StopReason::Returned);
    const std::uint32_t start = entry == Entry::NeverRun ? kFresh : kCode;
    const std::uint32_t watched = start + p.watched;
    Arrivals arrivals(*board, watched);
    if (reference)
        cpu.set_instruction_sink(&arrivals);
    else
        cpu.add_breakpoint(watched);
    if (entry == Entry::Rewritten) write_code(*board, kCode, *p.words);
    if (entry == Entry::Retimed) cpu.cycle_model().set_timing(cpu.cycle_model().timing());
    Outcome out;
    board->set_debug_hook([&](Board::DebugPoint point) {
        if (point != Board::DebugPoint::AfterRun || cpu.debug_stop() != Cpu::DebugStop::Breakpoint)
            return false;
        out.stops.push_back({board->instructions(), board->time().now()});
        cpu.clear_debug_stop();
        cpu.pass_breakpoint();
        if (out.stops.size() == remove_after) cpu.remove_breakpoint(watched);
        return false;
    });
    const std::uint64_t n0 = cpu.native_instructions();
    EXPECT_EQ(board->call_address(start, p.args, seconds(1)).reason, StopReason::Returned);
    cpu.set_instruction_sink(nullptr);
    if (reference) out.stops = arrivals.seen;
    out.instructions = board->instructions();
    out.native = cpu.native_instructions() - n0;
    out.end = board->time().now();
    return out;
}

// The device loop reads a plain timer register (TCMPB0).
const std::vector<Program>& programs() {
    static const std::vector<Program> list = {
        {"device loop",
         &kDeviceLoop,
         0x08,
         {CallArg::integer(reg("TCMPB0")), CallArg::integer(40)}},
        {"device loop, inside a run of data processing",
         &kDeviceLoopWithARun,
         0x08,
         {CallArg::integer(reg("TCMPB0")), CallArg::integer(40)}},
        {"register loop", &kRegisterLoop, 0x04, {CallArg::integer(40)}},
    };
    return list;
}

TEST(CoreBreakpoint, StopsAtEveryArrivalWhereTheFullPathSeesItsInstructionStart) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* name;
        Entry entry;
        unsigned cpi;
        unsigned remove_after;
    };
    const Case cases[] = {
        {"set on a decoded entry", Entry::Decoded, 0, 0},
        {"set on a decoded entry, --cpi 2", Entry::Decoded, 2, 0},
        {"set before the first visit", Entry::NeverRun, 0, 0},
        {"code written after it was set", Entry::Rewritten, 0, 0},
        {"bus timing changed after it was set", Entry::Retimed, 0, 0},
        {"removed after three stops", Entry::Decoded, 0, 3},
    };
    for (const Program& p : programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            const Outcome ref = run(p, c.entry, c.cpi, true);
            const Outcome hit = run(p, c.entry, c.cpi, false, c.remove_after);
            ASSERT_EQ(ref.stops.size(), 40u) << "one arrival a pass";
            const std::vector<Stop> expected(
                ref.stops.begin(), ref.stops.begin() + (c.remove_after ? c.remove_after : 40));
            EXPECT_EQ(hit.stops, expected);
            EXPECT_EQ(hit.instructions, ref.instructions);
            EXPECT_EQ(hit.end, ref.end);
            EXPECT_EQ(ref.native, 0u) << "the sink leaves every instruction to Unicorn";
        }
    }
}

TEST(CoreBreakpoint, ABreakpointElsewhereLeavesTheDeviceLoopsToTheBoard) {
    SKIP_WITHOUT_FIRMWARE();
    auto native = [](bool breakpoint) {
        auto board = booted_board();
        write_code(*board, kCode, kDeviceLoop);
        if (breakpoint) board->cpu().add_breakpoint(kFresh);  // never executed
        const std::uint64_t n0 = board->cpu().native_instructions();
        board->call_address(kCode, programs()[0].args, seconds(1));
        return std::make_pair(board->cpu().native_instructions() - n0, board->time().now());
    };
    const auto without = native(false), with = native(true);
    EXPECT_GT(without.first, 100u) << "40 passes, mostly run by the board";
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace sim
