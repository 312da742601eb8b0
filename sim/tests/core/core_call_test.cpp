// Remote calls: arguments in registers, on the stack and as strings in scratch RAM, the
// interrupted context given back whole, time limits and the errors of bad calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/arm.h"
#include "core/cpu.h"
#include "core_programs.h"
#include "test_support.h"

namespace sim {
namespace {

// The tests call code on a booted board, either small programs written at kProgramBase or the
// firmware's own functions by name, and check the stop reason, the result, the console or the
// registers. Two snapshots from all_registers, one before and one after a call, show whether the
// context came back. The last test also uses a board without firmware, where calls must fail.
constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;
using namespace test::programs;
using namespace arm;

std::unique_ptr<Board> board_with_programs() {
    auto board = booted_board();
    write_code(*board, kProgramBase, code());
    return board;
}

// Every register of every mode: CPSR, pc, r0-r7, then per mode r8-r14 and its SPSR.
std::vector<std::uint32_t> all_registers(Cpu& cpu) {
    // Reading banked registers means switching the live CPU's mode, so the CPSR is kept here and
    // put back at the end. Without that the snapshot itself would leave the CPU in System mode.
    const std::uint32_t cpsr = cpu.cpsr();
    std::vector<std::uint32_t> out = {cpsr, cpu.pc()};
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R7; ++r) out.push_back(cpu.reg(r));
    for (std::uint32_t mode : {kModeSvc, kModeIrq, kModeFiq, kModeAbt, kModeUnd, kModeSys}) {
        cpu.set_cpsr((cpsr & ~kModeMask) | mode);
        for (int r = UC_ARM_REG_R8; r <= UC_ARM_REG_R12; ++r) out.push_back(cpu.reg(r));
        out.push_back(cpu.reg(UC_ARM_REG_SP));
        out.push_back(cpu.reg(UC_ARM_REG_LR));
        // System mode has no SPSR. The vector so holds 2 + 8 + 5 x 8 + 7 = 57 values.
        if (mode != kModeSys) out.push_back(cpu.spsr());
    }
    cpu.set_cpsr(cpsr);
    return out;
}

std::uint32_t byte_sum(const std::string& s) {
    std::uint32_t sum = 0;
    // Unsigned, so that the byte 0xf1 counts as 241 and not as -15.
    for (unsigned char c : s) sum += c;
    return sum;
}

TEST(CoreCall, SixArgumentsWithStringsReachTheFunction) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = board_with_programs();
    const std::string s1 = "hola, mundo", s2 = "a\xf1o";
    const CallResult r = board->call_address(
        kMix, {CallArg::string(s1), CallArg::integer(1000), CallArg::integer(200),
               CallArg::integer(30), CallArg::integer(4), CallArg::string(s2)});
    ASSERT_EQ(r.reason, StopReason::Returned);
    // The weights 1, 2, 4 and 8 expose integers that arrive in each other's place: 1000 + 400 +
    // 120 + 32 = 1552. The strings add 1043 and 449, which makes 3044.
    EXPECT_EQ(r.r0, byte_sum(s1) + 1000 + 2 * 200 + 4 * 30 + 8 * 4 + byte_sum(s2));
}

TEST(CoreCall, TheInterruptedContextComesBackWhole) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = board_with_programs();
    board->run_for(millis(3));  // somewhere in the firmware's idle loop
    const std::vector<std::uint32_t> before = all_registers(board->cpu());
    const std::uint64_t executed = board->instructions();

    const CallResult r = board->call_address(kClobber, {});
    ASSERT_EQ(r.reason, StopReason::Returned);
    // Guards the comparison below, which would also hold if nothing had been executed.
    EXPECT_GT(board->instructions(), executed) << "the call ran";
    EXPECT_EQ(all_registers(board->cpu()), before);

    // And the firmware goes on as if nothing happened.
    EXPECT_EQ(board->run_for(millis(5)), StopReason::Deadline);
    EXPECT_FALSE(board->fatal());
}

TEST(CoreCall, FirmwareFunctionsByNameWriteToTheConsole) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // The search starts here, so the start-up output cannot satisfy it.
    const std::size_t from = console(*board).size();
    ASSERT_EQ(board->call("uart0_puts", {CallArg::string("<uno>")}).reason, StopReason::Returned);
    // The argument travels as the word 0xFFFFF823, which the function must print as a signed
    // number.
    ASSERT_EQ(
        board->call("uart0_putint", {CallArg::integer(static_cast<std::uint32_t>(-2013))}).reason,
        StopReason::Returned);
    EXPECT_TRUE(run_until_console(*board, "<uno>-2013", millis(50), from))
        << console(*board).substr(from);
}

TEST(CoreCall, ATimedOutCallIsAbandonedAndTheContextRestored) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = board_with_programs();
    const std::vector<std::uint32_t> before = all_registers(board->cpu());
    const Picos start = board->time().now();
    const CallResult r = board->call_address(kSpin, {}, millis(2));
    EXPECT_EQ(r.reason, StopReason::Timeout);
    // The limit counts emulated time, and the run may end a little past it.
    EXPECT_GE(board->time().now() - start, millis(2));
    EXPECT_EQ(all_registers(board->cpu()), before);
}

TEST(CoreCall, BadCallsAreBoardErrors) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    EXPECT_THROW(board->call("no_such_function", {}), BoardError);
    EXPECT_THROW(board->call("mclk", {}), BoardError) << "a variable is not a function";
    // The text alone fills the scratch region, which leaves no room for a terminating zero.
    std::string long_text(kMap.scratch.size, 'x');
    EXPECT_THROW(board->call("uart0_puts", {CallArg::string(long_text)}), BoardError);

    Board bare{BoardConfig{}};
    EXPECT_THROW(bare.call("main", {}), BoardError);
    // Needs no symbol, yet it is refused too: without firmware even a call by address is an error.
    EXPECT_THROW(bare.call_address(kMap.image_base, {}), BoardError);
    EXPECT_THROW(bare.inject_fault(Fault::Undefined), BoardError);
}

}  // namespace
}  // namespace sim
