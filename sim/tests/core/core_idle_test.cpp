// Idle fast-forward: polling loops jump to the moment their register changes, with the same
// outcome and timing as executing them, and loops that do work are never jumped.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "core/device.h"
#include "core/timeline.h"
#include "core_programs.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace test;
using namespace test::programs;

const std::uint32_t kProbeAddr = sim::test::block("sio");  // which nothing else models

// A status register that reads 0 until `change_at`, then 1.  Either an event flips it (as
// a FIFO drain does), or it changes with time alone and says so through stable_until (as a
// timer count does).
class Probe : public Device {
  public:
    enum class Kind { Event, Timed };
    Probe(Board& board, Kind kind, Picos change_at)
        : time_(board.time()), kind_(kind), at_(change_at) {
        if (kind == Kind::Event) time_.schedule_at(at_, [this] { flipped_ = true; });
    }
    const char* name() const override { return "probe"; }
    std::uint32_t read(std::uint32_t, unsigned) override {
        ++reads_;
        return kind_ == Kind::Event ? flipped_ : time_.now() >= at_;
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
    Picos stable_until(std::uint32_t) override {
        if (kind_ == Kind::Event) return kNever;
        return time_.now() < at_ ? at_ : kNever;
    }
    std::uint64_t reads() const { return reads_; }

  private:
    Timeline& time_;
    Kind kind_;
    Picos at_;
    bool flipped_ = false;
    std::uint64_t reads_ = 0;
};

struct Outcome {
    StopReason reason;
    std::uint32_t r0;
    Picos elapsed;
    std::uint64_t instructions;  // counted, skipped passes included
    std::uint64_t executed;      // emulated
    std::uint64_t fast_forwards;
};

// Boots the image, maps a probe that changes `delay` from now, and calls `program` on it.
Outcome run_probe(Probe::Kind kind, std::uint32_t program, bool fast_forward, Picos delay,
                  Picos timeout = seconds(1)) {
    BoardConfig config = firmware_config();
    config.idle_fast_forward = fast_forward;
    config.cpi = 2;  // the passes' lengths below are counted at 2 cycles an instruction
    auto board = booted_board(config);
    write_code(*board, kProgramBase, code());
    const Picos start = board->time().now();
    Probe probe(*board, kind, start + delay);
    board->bus().map_device(kProbeAddr, 4, &probe);
    const std::uint64_t i0 = board->instructions(), f0 = board->fast_forwards();
    const std::uint64_t s0 = board->instructions_skipped();
    const CallResult r = board->call_address(program, {CallArg::integer(kProbeAddr)}, timeout);
    const std::uint64_t counted = board->instructions() - i0;
    return Outcome{r.reason,
                   r.r0,
                   board->time().now() - start,
                   counted,
                   counted - (board->instructions_skipped() - s0),
                   board->fast_forwards() - f0};
}

TEST(CoreIdle, APollingLoopJumpsToTheChangeAndEndsWhereExecutingItDoes) {
    SKIP_WITHOUT_FIRMWARE();
    const Picos delay = millis(50);
    const Picos pass = 4 * 2 * period_of(64'000'000);  // one pass of the loop at 64 MHz, CPI 2
    for (Probe::Kind kind : {Probe::Kind::Event, Probe::Kind::Timed}) {
        SCOPED_TRACE(kind == Probe::Kind::Event ? "changed by an event" : "changed with time");
        const Outcome slow = run_probe(kind, kWaitNonzero, false, delay);
        const Outcome fast = run_probe(kind, kWaitNonzero, true, delay);
        ASSERT_EQ(slow.reason, StopReason::Returned);
        ASSERT_EQ(fast.reason, StopReason::Returned);
        EXPECT_EQ(slow.fast_forwards, 0u);
        EXPECT_EQ(slow.executed, slow.instructions);
        EXPECT_GT(slow.instructions, 100'000u) << "executed, the loop spins for 50 ms";
        EXPECT_GE(fast.fast_forwards, 1u);
        EXPECT_LT(fast.executed, 200u) << "fast-forwarded, only a few passes run";
        // The jump counts whole passes: the call ends at the same instruction and instant.
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.elapsed, slow.elapsed);
        EXPECT_EQ(fast.r0, slow.r0);
        EXPECT_GE(slow.elapsed, delay);
        EXPECT_LT(slow.elapsed, delay + 3 * pass);
    }
}

TEST(CoreIdle, ALoopThatCountsIsExecutedAndCountsTheSame) {
    SKIP_WITHOUT_FIRMWARE();
    const Outcome slow = run_probe(Probe::Kind::Event, kCountUntilNonzero, false, millis(2));
    const Outcome fast = run_probe(Probe::Kind::Event, kCountUntilNonzero, true, millis(2));
    ASSERT_EQ(fast.reason, StopReason::Returned);
    EXPECT_EQ(fast.fast_forwards, 0u);
    EXPECT_EQ(fast.r0, slow.r0);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_GT(fast.r0, 10'000u);
}

// A polling loop whose registers come back the same at every read but which counts its
// passes in RAM (the counter's register is cleared before the read): a jump would lose the
// counts, so it is executed, and both ways give the same count.
TEST(CoreIdle, ALoopThatCountsInRamIsExecuted) {
    SKIP_WITHOUT_FIRMWARE();
    constexpr std::uint32_t kLoop = sim::kS3cev40Map.scratch.base + 0x30000,
                            kCounter = sim::kS3cev40Map.scratch.base + 0x40000;
    const std::vector<std::uint32_t> loop = {
        0xe5901000u,  // 00  ldr r1, [r0]     the register
        0xe5932000u,  // 04  ldr r2, [r3]     the count in RAM
        0xe2822001u,  // 08  add r2, r2, #1
        0xe5832000u,  // 0c  str r2, [r3]
        0xe3a02000u,  // 10  mov r2, #0
        0xe3510000u,  // 14  cmp r1, #0
        0x0afffff8u,  // 18  beq 00
        0xe12fff1eu,  // 1c  bx lr
    };
    struct Run {
        std::uint64_t instructions, jumps;
        Picos elapsed;
        std::uint32_t count;
    };
    auto run = [&](bool fast_forward) {
        BoardConfig config = firmware_config();
        config.idle_fast_forward = fast_forward;
        config.cpi = 2;  // the count below is at 2 cycles an instruction
        auto board = booted_board(config);
        write_code(*board, kLoop, loop);
        write_word(*board, kCounter, 0);
        const Picos start = board->time().now();
        Probe probe(*board, Probe::Kind::Event, start + millis(5));
        board->bus().map_device(kProbeAddr, 4, &probe);
        const std::uint64_t i0 = board->instructions(), f0 = board->fast_forwards();
        const CallResult r = board->call_address(kLoop,
                                                 {CallArg::integer(kProbeAddr), CallArg::integer(0),
                                                  CallArg::integer(0), CallArg::integer(kCounter)},
                                                 seconds(1));
        EXPECT_EQ(r.reason, StopReason::Returned);
        return Run{board->instructions() - i0, board->fast_forwards() - f0,
                   board->time().now() - start, read_word(*board, kCounter)};
    };
    const Run slow = run(false), fast = run(true);
    EXPECT_EQ(fast.jumps, 0u);
    EXPECT_EQ(fast.count, slow.count);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.elapsed, slow.elapsed);
    EXPECT_GT(slow.count, 10'000u) << "5 ms of passes were counted";
}

// A status register that steps through 1, 2, 3, 1, 2, 3, ... (shifted left by 4, as a FIFO's
// count is), one step every `step`, from `start` until `end`, and reads 0 from then on: a
// FIFO the other side drains and refills, until it is done.  Its read changes nothing
// (read_is_pure) unless made impure, and it says when it changes next.
class Stepper : public Device {
  public:
    Stepper(Timeline& time, bool pure) : time_(time), pure_(pure) {}
    void restart(Picos start, Picos step, Picos end) {
        start_ = start;
        step_ = step;
        end_ = end;
    }
    const char* name() const override { return "stepper"; }
    std::uint32_t read(std::uint32_t, unsigned) override {
        const Picos t = time_.now();
        if (t >= end_) return 0;
        return static_cast<std::uint32_t>(1 + (t - start_) / step_ % 3) << 4;
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
    Picos stable_until(std::uint32_t) override {
        const Picos t = time_.now();
        if (t >= end_) return kNever;
        return std::min(end_, start_ + ((t - start_) / step_ + 1) * step_);
    }
    bool read_is_pure(std::uint32_t) const override { return pure_; }

  private:
    Timeline& time_;
    bool pure_;
    Picos start_ = 0, step_ = 1, end_ = 0;
};

// Polling loops on the stepping register, each called once per threshold in r1 (it waits
// while the count is above it) with the register restarted before each call.  Every run must
// end as executing every pass does: same instruction count, same instant, same r0 (the
// epilogue's r2 + (r3 << 16)).  A loop whose pass depends only on the value read and on
// registers it does not change is skipped across the register's changes: far fewer than one
// pass a change is executed.  Any other loop (it counts, it has a conditional instruction,
// its register's read is not pure) still executes some passes at every change.
TEST(CoreIdle, AStraightPollIsSkippedAcrossTheRegistersChangesExactly) {
    SKIP_WITHOUT_FIRMWARE();
    constexpr std::uint32_t kLoop = sim::kS3cev40Map.scratch.base + 0x30000;
    constexpr std::uint32_t kEpilogue = 0xe0820803u;            // add r0, r2, r3, lsl #16
    constexpr std::uint32_t kReturn = 0xe12fff1eu;              // bx lr
    const std::vector<std::uint32_t> fifo_poll = {0xe5903000u,  // 00  ldr r3, [r0]
                                                  0xe1a03223u,  // 04  lsr r3, r3, #4
                                                  0xe203300fu,  // 08  and r3, r3, #15
                                                  0xe1530001u,  // 0c  cmp r3, r1
                                                  0x8afffffau,  // 10  bhi 00
                                                  kEpilogue,   kReturn};
    const std::vector<std::uint32_t> counting_poll = {
        0xe5903000u,  // 00  ldr r3, [r0]
        0xe2822001u,  // 04  add r2, r2, #1       a register carried from pass to pass
        0xe1a03223u,  // 08  lsr r3, r3, #4
        0xe1530001u,  // 0c  cmp r3, r1
        0x8afffffau,  // 10  bhi 00
        kEpilogue,   kReturn};
    const std::vector<std::uint32_t> conditional_poll = {
        0xe5903000u,  // 00  ldr r3, [r0]
        0xe1a03223u,  // 04  lsr r3, r3, #4
        0xe3530002u,  // 08  cmp r3, #2
        0x02822001u,  // 0c  addeq r2, r2, #1     counts the passes that saw 2
        0xe1530001u,  // 10  cmp r3, r1
        0x8afffff9u,  // 14  bhi 00
        kEpilogue,   kReturn};
    struct Case {
        const char* name;
        const std::vector<std::uint32_t>* code;
        std::uint64_t pass;  // instructions of one pass
        bool pure;
        std::vector<std::uint32_t> thresholds;
        unsigned cpi;        // 0: the cycle model
        bool timing_change;  // the SDRAM's CAS latency goes to 3 in the middle of the wait
        bool skipped_across;
        // A breakpoint this far into the loop (none when negative), set in the middle of the
        // wait (after the loop has been learned), from which a debugger continues at once:
        // every pass over it stops, skipped or not.
        int breakpoint = -1;
    };
    const Case cases[] = {
        {"a straight poll", &fifo_poll, 5, true, {0}, 2, false, true},
        {"under the cycle model", &fifo_poll, 5, true, {0}, 0, false, true},
        // What the first call learned (1, 2 and 3 keep it polling) is not for the second,
        // whose r1 differs: there 1 ends the loop.
        {"called again with another live register", &fifo_poll, 5, true, {0, 1}, 2, false, true},
        // Its passes cost more from the change on: what was learned before is stale.
        {"the memory's timing changes", &fifo_poll, 5, true, {0}, 0, true, true},
        {"the register's read is not pure", &fifo_poll, 5, false, {0}, 2, false, false},
        {"a count carried from pass to pass", &counting_poll, 5, true, {0}, 2, false, false},
        {"a conditional instruction", &conditional_poll, 6, true, {0}, 2, false, false},
        {"a breakpoint elsewhere", &fifo_poll, 5, true, {0}, 2, false, true, 0x100},
        {"a breakpoint on the loop's path", &fifo_poll, 5, true, {0}, 2, false, false, 0x08},
    };
    const Picos step = micros(10), wait = millis(1);
    const std::uint64_t changes = wait / step;
    struct Run {
        std::vector<std::uint32_t> r0;
        std::uint64_t instructions = 0, executed = 0;
        Picos elapsed = 0;
        std::uint64_t breakpoint_hits = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool fast_forward) {
            BoardConfig config = firmware_config();
            config.idle_fast_forward = fast_forward;
            config.cpi = c.cpi;
            auto board = booted_board(config);
            write_code(*board, kLoop, *c.code);
            Stepper stepper(board->time(), c.pure);
            board->bus().map_device(kProbeAddr, 4, &stepper);
            Run out;
            Cpu& cpu = board->cpu();
            board->set_debug_hook([&](Board::DebugPoint point) {
                if (point != Board::DebugPoint::AfterRun ||
                    cpu.debug_stop() != Cpu::DebugStop::Breakpoint)
                    return false;
                ++out.breakpoint_hits;
                cpu.clear_debug_stop();
                cpu.pass_breakpoint();
                return false;  // the skip's own check keeps it off the breakpoint
            });
            const Picos start = board->time().now();
            const std::uint64_t i0 = board->instructions(), s0 = board->instructions_skipped();
            for (const std::uint32_t threshold : c.thresholds) {
                const Picos now = board->time().now();
                stepper.restart(now, step, now + wait);
                if (c.breakpoint >= 0)
                    board->time().schedule_at(now + wait / 2, [&] {
                        cpu.add_breakpoint(kLoop + static_cast<std::uint32_t>(c.breakpoint));
                    });
                if (c.timing_change)
                    board->time().schedule_at(now + wait / 2, [&] {
                        board->bus().write(reg("MRSRB6"), 0x30, 4);  // CAS latency 3
                    });
                const CallResult r =
                    board->call_address(kLoop,
                                        {CallArg::integer(kProbeAddr), CallArg::integer(threshold),
                                         CallArg::integer(0), CallArg::integer(0)},
                                        seconds(1));
                EXPECT_EQ(r.reason, StopReason::Returned);
                out.r0.push_back(r.r0);
            }
            out.elapsed = board->time().now() - start;
            out.instructions = board->instructions() - i0;
            out.executed = out.instructions - (board->instructions_skipped() - s0);
            return out;
        };
        const Run slow = run(false), fast = run(true);
        EXPECT_EQ(fast.r0, slow.r0);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.elapsed, slow.elapsed);
        EXPECT_EQ(fast.breakpoint_hits, slow.breakpoint_hits);
        if (c.breakpoint >= 0 && c.breakpoint < 0x100) {
            EXPECT_GT(slow.breakpoint_hits, changes) << "the loop passed it";
        }
        EXPECT_GE(slow.elapsed, wait) << "the loop waited for the register";
        const std::uint64_t one_pass_a_change = changes * c.thresholds.size() * c.pass;
        if (c.skipped_across)
            EXPECT_LT(fast.executed, one_pass_a_change / 4);
        else
            EXPECT_GT(fast.executed, one_pass_a_change);
    }
}

// While the board waits for a condition, it looks at it where each run of the CPU ends (a
// number of instructions): a jump over polling passes counts no further than that, so the
// condition is seen at the same instant, and the wait ends at the same instruction, as when
// every pass is executed.
TEST(CoreIdle, AWaitForAConditionEndsWhereItDoesWithoutJumps) {
    SKIP_WITHOUT_FIRMWARE();
    struct End {
        Picos at;
        std::uint64_t instructions, fast_forwards;
    };
    auto wait = [](bool fast_forward) {
        BoardConfig config = firmware_config();
        config.idle_fast_forward = fast_forward;
        config.cpi = 2;
        auto board = booted_board(config);
        write_code(*board, kProgramBase, code());
        const Picos start = board->time().now();
        Probe probe(*board, Probe::Kind::Event, start + millis(50));
        board->bus().map_device(kProbeAddr, 4, &probe);
        // The polling loop of wait_nonzero, entered past its unmasking MSR.
        board->cpu().set_reg(UC_ARM_REG_R0, kProbeAddr);
        board->cpu().set_pc(kWaitNonzero + 4);
        const std::uint64_t i0 = board->instructions(), f0 = board->fast_forwards();
        const StopReason r =
            board->run_until([&] { return board->time().now() >= start + millis(3); }, seconds(1));
        EXPECT_EQ(r, StopReason::Condition);
        return End{board->time().now() - start, board->instructions() - i0,
                   board->fast_forwards() - f0};
    };
    const End slow = wait(false), fast = wait(true);
    EXPECT_GT(fast.fast_forwards, 0u);
    EXPECT_EQ(fast.at, slow.at);
    EXPECT_EQ(fast.instructions, slow.instructions);
}

TEST(CoreIdle, AJumpStopsAtTheNextEventAndAtTheRunsEnd) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    write_code(*board, kProgramBase, code());
    const Picos start = board->time().now();
    Probe probe(*board, Probe::Kind::Event, start + millis(30));
    board->bus().map_device(kProbeAddr, 4, &probe);
    Picos ran_at = 0;
    board->time().schedule_at(start + millis(10), [&] { ran_at = board->time().now(); });

    const CallResult r =
        board->call_address(kWaitNonzero, {CallArg::integer(kProbeAddr)}, millis(20));
    EXPECT_EQ(r.reason, StopReason::Timeout);
    EXPECT_EQ(ran_at, start + millis(10)) << "the event ran at its own time";
    EXPECT_EQ(board->time().now(), start + millis(20)) << "the jump ended at the run's end";
    EXPECT_GE(board->fast_forwards(), 2u);
}

TEST(CoreIdle, TheStartUpReportCostsFewInstructions) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    const Picos now = board->time().now();
    // The report takes tens of milliseconds on the line; nearly all of it is the UART wait.
    EXPECT_GT(now, millis(20));
    EXPECT_GT(board->fast_forwarded(), now / 2);
    EXPECT_NE(board->last_idle_poll(), kNever);
    EXPECT_LE(board->last_idle_poll(), now);
    EXPECT_GT(board->idle_polls(), 0u);
}

}  // namespace
}  // namespace sim
