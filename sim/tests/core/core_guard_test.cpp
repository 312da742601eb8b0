// The memory guard (writes where the firmware must not write) and the stack high-water marks.
#include <gtest/gtest.h>

#include <string>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "core/elf.h"
#include "core/monitor.h"
#include "core_programs.h"
#include "test_support.h"

namespace sim {
namespace {

constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;
using namespace test::programs;

// Has the emulated CPU store a word at addresses inside and just outside the protected areas, then
// compares the board's guard reports with the expected text, address and pc. The strict flag
// decides whether a guarded write stops the run or is only recorded. The programs are loaded after
// the boot, and the addresses come from the layout, the firmware's ELF sections and the monitor's
// stack table. The last test checks the stack marks by writing into a stack directly.
std::unique_ptr<Board> board_with_programs(bool strict) {
    BoardConfig config = firmware_config();
    config.strict = strict;
    auto board = booted_board(config);
    write_code(*board, kProgramBase, code());
    return board;
}

// A missing section marks the test as failed but does not stop it: the caller goes on with address
// 0.
std::uint32_t section_address(const std::string& name) {
    for (const ElfSection& s : read_elf(firmware_elf()).sections) {
        if (s.name == name) return s.addr;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
}

struct GuardCase {
    std::string name;
    std::uint32_t addr;
    std::string what;  // empty: no report expected
};

std::vector<GuardCase> guard_cases() {
    std::vector<GuardCase> cases = {
        {"code", kMap.image_base + 8, "code"},
        {"constant data", section_address(".rodata"), "constant data"},
        {"sound bank, first word", kMap.sound_bank.base, "sound bank"},
        {"sound bank, last word", kMap.sound_bank.end() - 4, "sound bank"},
        {"after the slot table", monitor::slot_table_end(kMap), "slot table"},
        {"last word of SDRAM", kMap.sdram.end() - 4, "slot table"},
        {"last slot", monitor::source_slot_address(kMap, 25), ""},
        {"scratch RAM", kMap.scratch.base + 0x80000, ""},
        {"just past the sound bank", kMap.sound_bank.end(), ""},
    };
    for (const StackArea& s : monitor::stacks(kMap)) {
        cases.push_back({std::string("below the ") + s.name + " stack", s.bottom - 4,
                         std::string("below ") + s.name + " stack"});
        cases.push_back({std::string("bottom of the ") + s.name + " stack", s.bottom, ""});
    }
    return cases;
}

TEST(CoreGuard, ReportsWritesIntoProtectedMemoryOnly) {
    SKIP_WITHOUT_FIRMWARE();
    for (const GuardCase& c : guard_cases()) {
        SCOPED_TRACE(c.name);
        auto board = board_with_programs(false);
        ASSERT_TRUE(board->guard_reports().empty())
            << "the firmware's start-up wrote nothing guarded";
        const CallResult r =
            board->call_address(kStore, {CallArg::integer(c.addr), CallArg::integer(0x5A5A)});
        EXPECT_EQ(r.reason, StopReason::Returned) << "without --strict the run goes on";
        EXPECT_EQ(read_word(*board, c.addr), 0x5A5Au) << "the write itself happens";
        if (c.what.empty()) {
            EXPECT_TRUE(board->guard_reports().empty());
            continue;
        }
        ASSERT_EQ(board->guard_reports().size(), 1u);
        const GuardReport& g = board->guard_reports()[0];
        EXPECT_EQ(g.what, c.what);
        EXPECT_EQ(g.addr, c.addr);
        EXPECT_EQ(g.pc, kStore);
        EXPECT_LE(g.when, board->time().now());
    }
}

TEST(CoreGuard, StrictBoardStopsAtTheGuardedWrite) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = board_with_programs(true);
    const CallResult r =
        board->call_address(kStore, {CallArg::integer(kMap.sound_bank.base), CallArg::integer(1)});
    EXPECT_EQ(r.reason, StopReason::Guard);
    ASSERT_EQ(board->guard_reports().size(), 1u);
    EXPECT_EQ(board->guard_reports()[0].what, "sound bank");
    EXPECT_EQ(board->cpu().pc(), kStore + 4) << "stopped right after the store";
}

TEST(CoreGuard, StackMarksFollowTheDeepestUse) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    for (const StackMark& m : board->stack_marks()) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(m.top - m.bottom, m.mode == "SVC"                        ? 64u << 10
                                    : (m.mode == "IRQ" || m.mode == "SYS") ? 16u << 10
                                                                           : 4u << 10);
        // Start-up runs in SVC mode only, and not deep.
        if (m.mode == "SVC") {
            EXPECT_GT(m.high_water, 0u);
            EXPECT_LT(m.high_water, 4096u);
        } else {
            EXPECT_EQ(m.high_water, 0u);
        }
    }
    const StackArea irq = monitor::stacks(kMap)[1];
    ASSERT_STREQ(irq.name, "IRQ");
    write_word(*board, irq.top - 1000, 0);
    EXPECT_EQ(board->stack_marks()[1].high_water, 1000u);
    EXPECT_TRUE(Board{BoardConfig{}}.stack_marks().empty()) << "a bare board has no stacks";
}

}  // namespace
}  // namespace sim
