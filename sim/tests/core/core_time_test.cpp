// The time model: instructions x CPI x the cycle of the CPU clock, which follows PLLCON and
// CLKSLOW through the clock device; the CPU's idle mode (CLKCON bit 2).
#include <gtest/gtest.h>

#include "board/s3cev40.h"
#include "core/monitor.h"
#include "core/timeline.h"
#include "core_programs.h"
#include "devices/clock_power.h"
#include "devices/intc.h"
#include "test_support.h"

namespace sim {
namespace {

constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;
using namespace test::programs;

const std::uint32_t PLLCON = sim::test::reg("PLLCON");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t CLKSLOW = sim::test::reg("CLKSLOW");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
constexpr unsigned kSource = 4;

// Emulated time per instruction measured over a register-only loop (no register reads, so
// nothing is fast-forwarded).
Picos measured_instruction_time(Board& board) {
    const Picos t0 = board.time().now();
    const std::uint64_t i0 = board.instructions();
    EXPECT_EQ(board.call_address(kRegisterLoop, {CallArg::integer(5000)}).reason,
              StopReason::Returned);
    const std::uint64_t n = board.instructions() - i0;
    EXPECT_GT(n, 30'000u);
    const Picos dt = board.time().now() - t0;
    EXPECT_EQ(dt % n, 0u) << "every instruction takes the same time";
    return dt / n;
}

TEST(CoreTime, TheCpuClockFollowsPllconOnABareBoard) {
    Board board{BoardConfig{}};
    EXPECT_EQ(board.time().cpu_hz(), 8'000'000u) << "the crystal before the PLL is set";
    board.bus().write32(PLLCON, 0x38021);
    EXPECT_EQ(board.time().cpu_hz(), 64'000'000u);
    EXPECT_EQ(board.time().cycle_period(), period_of(64'000'000));
}

TEST(CoreTime, InstructionsTakeCpiCyclesOfTheCurrentClock) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        unsigned cpi;
        std::uint32_t clkslow;
        std::uint64_t hz;
    } const cases[] = {
        {2, 0x08, 64'000'000},  // as sys_init leaves it
        {3, 0x08, 64'000'000},
        {2, 0x18, 500'000},  // slow mode: 8 MHz / (2 x 8)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cpi " + std::to_string(c.cpi) + ", CLKSLOW " + std::to_string(c.clkslow));
        BoardConfig config = firmware_config();
        config.cpi = c.cpi;
        Board fresh(config);
        EXPECT_EQ(fresh.time().cpu_hz(), 8'000'000u) << "main is entered at the crystal's clock";
        auto board = booted_board(config);
        write_code(*board, kProgramBase, code());
        board->bus().write32(CLKSLOW, c.clkslow);
        EXPECT_EQ(board->time().cpu_hz(), c.hz);
        EXPECT_EQ(measured_instruction_time(*board), c.cpi * period_of(c.hz));
    }
}

TEST(CoreTime, IdleModeStopsTheCpuUntilAnInterrupt) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    write_code(*board, kProgramBase, code());
    write_word(*board, monitor::source_slot_address(kMap, kSource), kRecorder);
    write_word(*board, kRecord + 12, 4);
    write_word(*board, kRecord + 16, 0);  // the handler's count (RAM holds no zeros at power-on)
    write_word(*board, kRecord + 20, I_ISPC);
    write_word(*board, kRecord + 24, 1u << kSource);
    board->bus().write32(INTMSK, ~((1u << kSource) | InterruptController::kGlobalBit));
    const std::uint32_t idle = board->bus().read32(CLKCON) | (1u << ClockPower::kIdleBit);

    // No interrupt: the CPU sleeps through the whole call.
    std::uint64_t i0 = board->instructions();
    EXPECT_EQ(
        board->call_address(kStore, {CallArg::integer(CLKCON), CallArg::integer(idle)}, millis(5))
            .reason,
        StopReason::Timeout);
    EXPECT_LE(board->instructions() - i0, 2u);
    EXPECT_TRUE(board->part<ClockPower>().idle());
    board->part<ClockPower>().wake();

    // An interrupt 3 ms later wakes it: the handler runs, then the code after the store.
    const Picos start = board->time().now();
    board->time().schedule_in(millis(3),
                              [&] { board->part<InterruptController>().request(kSource); });
    i0 = board->instructions();
    EXPECT_EQ(
        board->call_address(kStore, {CallArg::integer(CLKCON), CallArg::integer(idle)}, millis(10))
            .reason,
        StopReason::Returned);
    EXPECT_EQ(read_word(*board, kRecord + 16), 1u);
    EXPECT_GE(board->time().now() - start, millis(3));
    // The wake-up costs the exception's entry (the ROM dispatch, at slow flash) and the
    // handler, at the cycle model's costs: some hundreds of cycles.
    EXPECT_LT(board->time().now() - start, millis(3) + micros(10));
    EXPECT_LT(board->instructions() - i0, 50u);
    EXPECT_FALSE(board->part<ClockPower>().idle());
}

}  // namespace
}  // namespace sim
