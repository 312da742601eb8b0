// Exception entry on the virtual board: the state the ARM7TDMI sets up (mode, masks, SPSR,
// banked LR), the slot the board dispatches through, the return to the interrupted code, and
// the firmware's own default handlers reporting the addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/s3cev40.h"
#include "core/arm.h"
#include "core/cpu.h"
#include "core/monitor.h"
#include "core_programs.h"
#include "devices/intc.h"
#include "test_support.h"

namespace sim {
namespace {

// Provokes exceptions on a booted board and checks the processor state on entry as well as what
// the firmware reports. Small test programs are written into memory and called. Either the
// firmware's default handlers stay in their slots and the run ends as fatal, or a slot is pointed
// at a recorder that saves the entry state at kRecord and returns. Slot and record have to be
// filled before the exception is raised.
constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;
using namespace test::programs;
using namespace arm;

const std::uint32_t INTCON = sim::test::reg("INTCON");
const std::uint32_t INTMOD = sim::test::reg("INTMOD");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
const std::uint32_t F_ISPC = sim::test::reg("F_ISPC");
constexpr unsigned kSource = 4;  // SIO: no driver of the firmware uses it

// Gives no prefix, padding or capitals, which is how expect_fatal_report() expects the address
// after its own "0x": 0x00001004 becomes 1004.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
    return buf;
}

// Adds the test programs and a cleared record of eight words to a booted board. From the record
// the tests read CPSR at +0, SPSR at +4, LR at +8 and the number of entries at +16. They fill in
// the amount to take off LR for the return at +12, and the acknowledge register and its value at
// +20 and +24.
std::unique_ptr<Board> board_with_programs() {
    auto board = booted_board();
    write_code(*board, kProgramBase, code());
    for (std::uint32_t off = 0; off < 32; off += 4) write_word(*board, kRecord + off, 0);
    return board;
}

// Runs a fatal board until the firmware's report with this handler and address is complete
// and the display blinks the code.
void expect_fatal_report(Board& board, const std::string& handler, std::uint32_t addr, int code) {
    const std::string report =
        "\n\n*** ERROR FATAL: ejecutando " + handler + "\n*** DIRECCION: 0x" + hex(addr);
    EXPECT_TRUE(run_until_console(board, report, millis(200))) << "console:\n" << console(board);
    board.run_for(millis(20));  // the report ends with the address: nothing follows it
    const std::string& out = console(board);
    // Without a report rfind gives npos, and substr would throw; the clamp to the size makes it an
    // empty string and so an ordinary mismatch. Taking everything from the last report onwards
    // also shows up extra digits or text after the address.
    EXPECT_EQ(out.substr(std::min(out.size(), out.rfind("\n\n*** ERROR FATAL"))), report);
    EXPECT_TRUE(board.fatal());
    // The code counts as shown once it is no longer negative, so the board runs on until then, for
    // at most one second.
    board.run_until([&] { return board.fatal_code() >= 0; }, seconds(1));
    EXPECT_EQ(board.fatal_code(), code);
}

struct FaultCase {
    const char* name;
    std::uint32_t program;
    std::uint32_t arg;
    const char* handler;
    std::uint32_t reported;
    int code;
};

TEST(CoreExceptions, InstructionFaultsReachTheFirmwareHandlersWithTheirAddresses) {
    SKIP_WITHOUT_FIRMWARE();
    // The reported address depends on the exception: the one after the instruction for undefined
    // and SWI, the access itself for a data abort, the unfetchable address for a prefetch abort.
    // The jump into the ROM can be fetched, but the word there is no valid instruction, so it ends
    // as undefined at 0x00001000 + 4.
    const FaultCase cases[] = {
        {"undefined instruction", kUndef, 0, "isr_UNDEF_dummy", kUndef + 4, 1},
        {"software interrupt", kSwiCall, 0, "isr_SWI_dummy", kSwi + 4, 0},
        {"read of an unmapped address", kLoad, 0x30000000, "isr_DABORT_dummy", kLoad, 5},
        {"read beyond SDRAM", kLoad, kMap.sdram.end(), "isr_DABORT_dummy", kLoad, 5},
        {"write to the ROM", kStore, 0x00000100, "isr_DABORT_dummy", kStore, 5},
        {"write between the device banks", kStore, 0x02000000, "isr_DABORT_dummy", kStore, 5},
        {"jump to an unmapped address", kJump, 0x40000000, "isr_PABORT_dummy", 0x40000000, 4},
        {"jump into the erased ROM", kJump, 0x00001000, "isr_UNDEF_dummy", 0x00001004, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own board, so no fatal state carries over to the next.
        auto board = board_with_programs();
        const CallResult r = board->call_address(c.program, {CallArg::integer(c.arg)}, millis(100));
        EXPECT_EQ(r.reason, StopReason::Fatal);
        expect_fatal_report(*board, c.handler, c.reported, c.code);
    }
}

TEST(CoreExceptions, InjectedFaultsActAtTheCurrentInstruction) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        Fault fault;
        const char* handler;
        std::uint32_t offset;  // reported address - pc
        int code;
    } const cases[] = {
        {Fault::Undefined, "isr_UNDEF_dummy", 4, 1},
        {Fault::Swi, "isr_SWI_dummy", 4, 0},
        {Fault::PrefetchAbort, "isr_PABORT_dummy", 0, 4},
        {Fault::DataAbort, "isr_DABORT_dummy", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        auto board = booted_board();
        // Read before the injection, because taking the exception moves the PC away.
        const std::uint32_t pc = board->cpu().pc();
        board->inject_fault(c.fault);
        EXPECT_EQ(board->run_for(millis(100)), StopReason::Fatal);
        expect_fatal_report(*board, c.handler, pc + c.offset, c.code);
    }
}

// The recorder in a slot shows the state on entry; its return resumes the called program.
TEST(CoreExceptions, EntryStateAndReturnForEachProcessorException) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* name;
        unsigned slot;
        std::uint32_t program, arg;
        std::uint32_t mode;
        std::uint32_t lr;      // expected LR on entry
        std::uint32_t resume;  // where the handler returns to
    } const cases[] = {
        {"undefined", monitor::kSlotUndef, kUndef, 0, kModeUnd, kUndef + 4, kUndef + 4},
        {"swi", monitor::kSlotSwi, kSwiCall, 0, kModeSvc, kSwi + 4, kSwi + 4},
        {"data abort", monitor::kSlotDabort, kLoad, 0x30000000, kModeAbt, kLoad + 8, kLoad + 4},
        {"prefetch abort", monitor::kSlotPabort, kJump, 0x40000000, kModeAbt, 0x40000004,
         kLoad + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = board_with_programs();
        write_word(*board, monitor::slot_address(kMap, c.slot), kRecorder);
        // The recorder returns to LR minus this word. Undefined and SWI give 0, and the data abort
        // gives 4, which steps over the failing load. Nothing can resume at 0x40000000 after the
        // prefetch abort, so there the difference leads to kLoad + 4, and the call ends the same
        // way as in the data abort case.
        write_word(*board, kRecord + 12, c.lr - c.resume);
        // Taken before the call as the reference for the saved SPSR and for the state after the
        // return.
        const std::uint32_t caller_cpsr = board->cpu().cpsr();

        const CallResult r = board->call_address(c.program, {CallArg::integer(c.arg)}, millis(100));
        EXPECT_EQ(r.reason, StopReason::Returned);
        EXPECT_EQ(read_word(*board, kRecord + 16), 1u) << "entries";
        const std::uint32_t cpsr = read_word(*board, kRecord),
                            spsr = read_word(*board, kRecord + 4);
        EXPECT_EQ(cpsr & kModeMask, c.mode);
        EXPECT_TRUE(cpsr & kIrqMaskBit) << "IRQ masked on entry";
        EXPECT_EQ(cpsr & kFiqMaskBit, caller_cpsr & kFiqMaskBit) << "FIQ mask unchanged";
        EXPECT_FALSE(cpsr & kThumbBit);
        // The low byte holds the mode, the Thumb bit and both masks; the condition flags are left
        // out of the comparison.
        EXPECT_EQ(spsr & 0xFF, caller_cpsr & 0xFF) << "SPSR holds the interrupted CPSR";
        EXPECT_EQ(read_word(*board, kRecord + 8), c.lr);
        EXPECT_EQ(board->cpu().cpsr(), caller_cpsr) << "the call gave the CPU back";
        EXPECT_FALSE(board->fatal());
    }
}

struct InterruptCase {
    const char* name;
    std::uint32_t intcon, intmod;
    std::uint32_t slot;
    std::uint32_t mode;
    bool fiq_masked_in_handler;
    std::uint32_t ack_register;
};

TEST(CoreExceptions, InterruptsEnterThroughTheirSlotAndReturnToTheLoop) {
    SKIP_WITHOUT_FIRMWARE();
    // The two IRQ cases differ in bit 2 of INTCON, while the FIQ case also sets the source's bit,
    // 1 << 4 = 0x10, in INTMOD. Only the vectored case enters through the source's own slot.
    const InterruptCase cases[] = {
        {"vectored IRQ", 0x1, 0, monitor::source_slot_address(kMap, kSource), kModeIrq, false,
         I_ISPC},
        {"non-vectored IRQ", 0x5, 0, monitor::slot_address(kMap, monitor::kSlotIrq), kModeIrq,
         false, I_ISPC},
        {"FIQ", 0x0, 1u << kSource, monitor::slot_address(kMap, monitor::kSlotFiq), kModeFiq, true,
         F_ISPC},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = board_with_programs();
        Bus& bus = board->bus();
        write_word(*board, c.slot, kRecorder);
        write_word(*board, kRecord + 12, 4);  // back to the interrupted instruction
        write_word(*board, kRecord + 20, c.ack_register);
        write_word(*board, kRecord + 24, 1u << kSource);
        bus.write32(INTCON, c.intcon);
        bus.write32(INTMOD, c.intmod);
        // A set bit blocks, so the complement opens just this source and the global bit. The slot
        // and record are filled by now, so an interrupt finds its handler ready.
        bus.write32(INTMSK, ~((1u << kSource) | InterruptController::kGlobalBit));
        // The request comes from the event queue 1 ms later, while the called program is looping.
        board->time().schedule_in(millis(1),
                                  [&] { board->part<InterruptController>().request(kSource); });

        const Picos start = board->time().now();
        // The program polls the entry count, so the recorder releases it by counting its own
        // entry. If no interrupt came, the 100 ms limit would end the call and the reason would
        // not be Returned.
        const CallResult r =
            board->call_address(kWaitNonzero, {CallArg::integer(kRecord + 16)}, millis(100));
        EXPECT_EQ(r.reason, StopReason::Returned);
        // A request left unacknowledged would enter again after the return and push the count
        // above 1.
        EXPECT_EQ(read_word(*board, kRecord + 16), 1u) << "entries";
        EXPECT_GE(board->time().now() - start, millis(1));
        // The 20 microseconds leave room for the entry, the recorder and the way out of the loop.
        EXPECT_LT(board->time().now() - start, millis(1) + micros(20));
        const std::uint32_t cpsr = read_word(*board, kRecord),
                            spsr = read_word(*board, kRecord + 4);
        EXPECT_EQ(cpsr & kModeMask, c.mode);
        EXPECT_TRUE(cpsr & kIrqMaskBit);
        EXPECT_EQ((cpsr & kFiqMaskBit) != 0, c.fiq_masked_in_handler);
        EXPECT_EQ(spsr & 0xFF, kModeSvc) << "interrupted in SVC mode with both unmasked";
        // LR - 4 is the instruction the loop was about to execute.
        const std::uint32_t lr = read_word(*board, kRecord + 8);
        EXPECT_GE(lr - 4, kWaitNonzero + 4);
        EXPECT_LE(lr - 4, kWaitNonzero + 0x10);
        EXPECT_EQ(board->part<InterruptController>().pending() & (1u << kSource), 0u)
            << "acknowledged";
    }
}

// An unmask by the firmware lets a waiting request in before the next instruction.
TEST(CoreExceptions, UnmaskingAPendingSourceIsTakenAtTheNextInstruction) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = board_with_programs();
    write_word(*board, monitor::source_slot_address(kMap, kSource), kRecorder);
    write_word(*board, kRecord + 12, 4);
    write_word(*board, kRecord + 20, I_ISPC);
    write_word(*board, kRecord + 24, 1u << kSource);
    board->part<InterruptController>().request(kSource);  // pending, masked since sys_init
    // With IRQs open in the CPSR, only INTMSK holds the request back, so the store below is what
    // lets it in.
    ASSERT_TRUE(board->cpu().cpsr() & kFiqMaskBit);
    ASSERT_FALSE(board->cpu().cpsr() & kIrqMaskBit) << "sys_init leaves IRQs enabled in the CPSR";

    const CallResult r = board->call_address(
        kStore,
        {CallArg::integer(INTMSK),
         CallArg::integer(~((1u << kSource) | InterruptController::kGlobalBit))},
        millis(10));
    EXPECT_EQ(r.reason, StopReason::Returned);
    EXPECT_EQ(read_word(*board, kRecord + 16), 1u);
    // The store has completed: the next instruction is at kStore + 4, and LR on an IRQ is 4 beyond
    // it.
    EXPECT_EQ(read_word(*board, kRecord + 8), kStore + 4 + 4) << "taken right after the store";
}

// A prefetch-abort slot that points where nothing can be fetched makes the chip loop through
// the abort vector for ever.  The board must not crash nor freeze its time: the devices keep
// running, a run ends at its deadline, and once the slot is mended the next pass reaches the
// firmware's handler and its report.
TEST(CoreExceptions, AnUnfetchableAbortHandlerLoopsWithTimeRunning) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* name;
        std::uint32_t handler;
    } const cases[] = {
        {"unmapped", 0x30000000},
        {"on-chip registers", kMap.registers.base},
        {"beyond SDRAM", kMap.sdram.end()},
        {"top of the address space", 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = booted_board();
        // The firmware's own handler address, saved before the slot is overwritten so that it can
        // be put back.
        const std::uint32_t good =
            read_word(*board, monitor::slot_address(kMap, monitor::kSlotPabort));
        write_word(*board, monitor::slot_address(kMap, monitor::kSlotPabort), c.handler);
        board->inject_fault(Fault::PrefetchAbort);

        bool ticked = false;
        // Falls due in the middle of the run, so it fires only if simulated time advances while
        // the processor goes round the abort vector.
        board->time().schedule_in(millis(500), [&] { ticked = true; });
        const Picos start = board->time().now();
        EXPECT_EQ(board->run_for(seconds(2)), StopReason::Deadline);
        EXPECT_GE(board->time().now() - start, seconds(2));
        EXPECT_TRUE(ticked) << "events keep running";
        // The firmware's handler has not been reached, so nothing is fatal yet, although the
        // processor stays in abort mode.
        EXPECT_FALSE(board->fatal());
        EXPECT_EQ(board->cpu().cpsr() & kModeMask, kModeAbt);

        // The slot is mended from inside the next run, which works only if each pass reads it
        // anew. The captured good must outlive that run, and it does, as it lasts to the end of
        // the loop body.
        board->time().schedule_in(millis(1), [&] {
            write_word(*board, monitor::slot_address(kMap, monitor::kSlotPabort), good);
        });
        EXPECT_EQ(board->run_for(seconds(1)), StopReason::Fatal);
        EXPECT_TRUE(run_until_console(*board, "ejecutando isr_PABORT_dummy", millis(200)));
    }
}

// Another slot pointing there aborts its fetch once, into the firmware's abort handler.
TEST(CoreExceptions, AnUnfetchableHandlerOfAnotherSlotEndsInThePrefetchAbortReport) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // Only this slot is broken. The fetch from 0x30000000 aborts and goes through the intact
    // prefetch-abort slot, so the report carries that address and code 4 instead of the undefined
    // instruction's code 1.
    write_word(*board, monitor::slot_address(kMap, monitor::kSlotUndef), 0x30000000);
    board->inject_fault(Fault::Undefined);
    EXPECT_EQ(board->run_for(millis(100)), StopReason::Fatal);
    expect_fatal_report(*board, "isr_PABORT_dummy", 0x30000000, 4);
}

}  // namespace
}  // namespace sim
