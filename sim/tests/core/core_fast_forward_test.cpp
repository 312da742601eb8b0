// The loop fast-forward: passes that change nothing are counted, not emulated, and the board
// ends where emulating them ends; passes that change RAM or touch a device are emulated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace test;

constexpr std::uint32_t kCode = sim::kS3cev40Map.scratch.base + 0x30000;
constexpr std::uint32_t kBuffer =
    sim::kS3cev40Map.scratch.base + 0x40000;  // 1 KiB written by the loops, its counter below
constexpr std::uint32_t kBytes = 0x400;

// Three loops on a buffer in r0, each pass 1024 byte stores of the byte's own index (about
// 4100 instructions, the same bytes every pass); they differ in what else a pass does.
struct Loop {
    const char* name;
    std::uint32_t offset;  // from kCode
    bool repeats;          // every pass leaves registers and RAM as it found them
};
constexpr Loop kSame{"the same bytes every pass", 0x00, true};
constexpr Loop kCounting{"a counter in RAM", 0x40, false};
constexpr Loop kDevice{"a device register read every pass", 0x80, false};

const std::vector<std::uint32_t>& code() {
    static const std::vector<std::uint32_t> words = {
        // 0x00 same(buf):
        0xe3a01000u,  // 00  mov r1, #0
        0xe7c01001u,  // 04  strb r1, [r0, r1]
        0xe2811001u,  // 08  add r1, r1, #1
        0xe3510b01u,  // 0c  cmp r1, #0x400
        0x1afffffbu,  // 10  bne 04
        0xeafffff9u,  // 14  b 00
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // 0x40 counting(buf): the pass count at buf - 4, registers as they were
        0xe3a01000u,  // 40  mov r1, #0
        0xe7c01001u,  // 44  strb r1, [r0, r1]
        0xe2811001u,  // 48  add r1, r1, #1
        0xe3510b01u,  // 4c  cmp r1, #0x400
        0x1afffffbu,  // 50  bne 44
        0xe5102004u,  // 54  ldr r2, [r0, #-4]
        0xe2822001u,  // 58  add r2, r2, #1
        0xe5002004u,  // 5c  str r2, [r0, #-4]
        0xe3a02000u,  // 60  mov r2, #0
        0xeafffff5u,  // 64  b 40
        0, 0, 0, 0, 0, 0,
        // 0x80 device(buf, reg): reads the register in r3 every pass, keeps nothing of it
        0xe3a01000u,  // 80  mov r1, #0
        0xe7c01001u,  // 84  strb r1, [r0, r1]
        0xe2811001u,  // 88  add r1, r1, #1
        0xe3510b01u,  // 8c  cmp r1, #0x400
        0x1afffffbu,  // 90  bne 84
        0xe5932000u,  // 94  ldr r2, [r3]
        0xe3a02000u,  // 98  mov r2, #0
        0xeafffff7u,  // 9c  b 80
    };
    return words;
}

struct Outcome {
    StopReason reason;
    Picos elapsed;
    std::uint64_t instructions, executed, passes_skipped;
    std::vector<std::uint8_t> buffer;  // the counter word, then the bytes
    std::uint64_t breakpoint_hits = 0;
};

// Runs `loop` for `span` on the booted image, fast-forward on or off, with a breakpoint at
// each of `breakpoints`: the board's debug hook counts each stop and resumes at once, as a
// debugger that continues from every stop would.  It says it held nothing (so the board
// keeps the loops it has seen): what keeps a skip off the breakpoint is the skip's own check.
Outcome run_loop(const Loop& loop, bool fast_forward, Picos span,
                 const std::vector<std::uint32_t>& breakpoints = {}) {
    BoardConfig config = firmware_config();
    config.cpi = 2;  // the counts below are at 2 cycles an instruction
    config.loop_fast_forward = fast_forward;
    auto board = booted_board(config);
    write_code(*board, kCode, code());
    // The counter and the bytes start at 0 (RAM holds a pattern at power-on).
    const std::vector<std::uint8_t> zeros(kBytes + 4, 0);
    board->bus().write_ram(kBuffer - 4, zeros.data(), zeros.size());
    const Picos t0 = board->time().now();
    const std::uint64_t i0 = board->instructions(), s0 = board->instructions_skipped();
    const std::uint64_t p0 = board->passes_skipped();
    Cpu& cpu = board->cpu();
    std::uint64_t hits = 0;
    for (const std::uint32_t at : breakpoints) cpu.add_breakpoint(at);
    board->set_debug_hook([&](Board::DebugPoint point) {
        if (point != Board::DebugPoint::AfterRun || cpu.debug_stop() != Cpu::DebugStop::Breakpoint)
            return false;
        ++hits;
        cpu.clear_debug_stop();
        cpu.pass_breakpoint();
        return false;
    });
    // r3 of the device loop: the interrupt controller's INTCON, read with no effect.
    const CallResult r = board->call_address(kCode + loop.offset,
                                             {CallArg::integer(kBuffer), CallArg::integer(0),
                                              CallArg::integer(0), CallArg::integer(reg("INTCON"))},
                                             span);
    Outcome out{r.reason, board->time().now() - t0,     board->instructions() - i0,
                0,        board->passes_skipped() - p0, std::vector<std::uint8_t>(kBytes + 4)};
    out.executed = out.instructions - (board->instructions_skipped() - s0);
    out.breakpoint_hits = hits;
    board->bus().read_ram(kBuffer - 4, out.buffer.data(), out.buffer.size());
    return out;
}

TEST(CoreFastForward, SkipsOnlyPassesThatChangeNothingAndEndsWhereEmulatingEnds) {
    SKIP_WITHOUT_FIRMWARE();
    const Picos span = millis(40);
    for (const Loop& loop : {kSame, kCounting, kDevice}) {
        SCOPED_TRACE(loop.name);
        const Outcome slow = run_loop(loop, false, span);
        const Outcome fast = run_loop(loop, true, span);
        ASSERT_EQ(slow.reason, StopReason::Timeout);
        ASSERT_EQ(fast.reason, StopReason::Timeout);
        EXPECT_EQ(slow.passes_skipped, 0u);
        // Exact either way: the same instructions, the same instant, the same memory.
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.elapsed, slow.elapsed);
        EXPECT_EQ(fast.buffer, slow.buffer);
        EXPECT_GT(slow.instructions, 500'000u) << "40 ms of a CPU-bound loop";
        if (loop.repeats) {
            EXPECT_GT(fast.passes_skipped, 100u);
            EXPECT_LT(fast.executed, fast.instructions / 10) << "most passes counted, not run";
        } else {
            EXPECT_EQ(fast.passes_skipped, 0u);
            EXPECT_EQ(fast.executed, fast.instructions);
        }
    }
    // The counting loop did count: its passes ran (about 4100 instructions each).
    const Outcome counted = run_loop(kCounting, true, span);
    std::uint32_t passes = 0;
    std::memcpy(&passes, counted.buffer.data(), 4);
    EXPECT_NEAR(passes, counted.instructions / 4105.0, 2.0);
}

// A breakpoint elsewhere leaves the skip as it is; one on the loop's path stops every pass,
// none jumped over, as when every instruction is emulated.
TEST(CoreFastForward, BreakpointsKeepTheSkipAndAreNeverJumpedOver) {
    SKIP_WITHOUT_FIRMWARE();
    const Picos span = millis(40);
    const Outcome plain = run_loop(kSame, true, span);
    const Outcome elsewhere = run_loop(kSame, true, span, {kCode + 0x200});
    EXPECT_EQ(elsewhere.breakpoint_hits, 0u);
    EXPECT_EQ(elsewhere.instructions, plain.instructions);
    EXPECT_EQ(elsewhere.passes_skipped, plain.passes_skipped) << "skipped as without it";

    for (const std::uint32_t at : {kCode + 0x14, kCode + 0x08}) {  // once a pass, 1024 a pass
        SCOPED_TRACE(at);
        const Outcome slow = run_loop(kSame, false, span, {at});
        const Outcome fast = run_loop(kSame, true, span, {at});
        EXPECT_GT(slow.breakpoint_hits, 100u);
        EXPECT_EQ(fast.breakpoint_hits, slow.breakpoint_hits) << "every pass stops";
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.elapsed, slow.elapsed);
        EXPECT_EQ(fast.passes_skipped, 0u);
    }
}

}  // namespace
}  // namespace sim
