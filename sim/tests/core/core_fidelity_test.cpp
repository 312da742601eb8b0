// The core as the ARM7TDMI is, where the emulated CPU model differs: it has no coprocessor
// at all (no CP15), so every coprocessor instruction whose condition passes is an undefined
// instruction; an unaligned word load returns the aligned word rotated, an unaligned word
// store writes the aligned word, and each unaligned transfer is a board report with its pc.
#include <gtest/gtest.h>

#include "core/cpu.h"
#include "core/memory_layout.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace test;

constexpr std::uint32_t kCode = 0x0C010000;
constexpr std::uint32_t kHandler = 0x0C030000;  // the undefined-instruction handler: b .

struct CoprocessorCase {
    const char* name;
    std::uint32_t word;
    bool traps;
};

TEST(CoreFidelity, CoprocessorInstructionsAreUndefined) {
    SKIP_WITHOUT_FIRMWARE();
    const CoprocessorCase cases[] = {
        {"mrc p15, 0, r0, c1, c0, 0 (CP15 control)", 0xee110f10, true},
        {"mrc p15, 0, r0, c0, c0, 0 (CP15 id)", 0xee100f10, true},
        {"mcr p15, 0, r0, c7, c7, 0", 0xee070f17, true},
        {"cdp p1, 0, c0, c0, c0, 0", 0xee000100, true},
        {"ldc p2, c0, [r4]", 0xed942000, true},
        {"stc p2, c0, [r4]", 0xed842000, true},
        {"mrcne p15 with Z set: the condition fails, nothing happens", 0x1e110f10, false},
    };
    for (const CoprocessorCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = booted_board();
        write_code(*board, kHandler, {0xeafffffe});
        write_word(*board, layout::slot_address(layout::kSlotUndef), kHandler);
        // cmp r0, r0 (Z set); the instruction; mov r1, #1; b .
        write_code(*board, kCode, {0xe1500000, c.word, 0xe3a01001, 0xeafffffe});
        Cpu& cpu = board->cpu();
        cpu.set_reg(UC_ARM_REG_R0, 0x12345678);
        cpu.set_reg(UC_ARM_REG_R1, 0);
        cpu.set_reg(UC_ARM_REG_R4, 0x0C020000);
        cpu.set_pc(kCode);
        board->run_for(micros(20));
        if (c.traps) {
            EXPECT_EQ(cpu.pc(), kHandler) << "the undefined-instruction handler runs";
            EXPECT_EQ(cpu.cpsr() & layout::kModeMask, layout::kModeUnd);
            EXPECT_EQ(cpu.reg(UC_ARM_REG_LR), kCode + 8) << "LR: the instruction after it";
            cpu.set_cpsr(layout::kModeSvc | layout::kIrqMaskBit | layout::kFiqMaskBit);
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R0), 0x12345678u) << "no value read from a coprocessor";
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), 0u);
        } else {
            EXPECT_EQ(cpu.pc(), kCode + 12);
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), 1u) << "went on past it";
        }
    }
}

constexpr std::uint32_t kData = 0x0C020000;
constexpr std::uint32_t kUnchecked = 0xFFFFFFFF;

struct UnalignedCase {
    const char* name;
    std::uint32_t word;        // the transfer, with r1 its base
    std::uint32_t base;        // r1
    std::uint32_t r0_after;    // r0 after it; kUnchecked for a transfer that is only reported
    std::uint32_t mem0, mem4;  // the words at kData and kData + 4 after it
    const char* report;        // nullptr: none
};

TEST(CoreFidelity, UnalignedTransfersWorkAsOnTheCoreAndAreReported) {
    SKIP_WITHOUT_FIRMWARE();
    const UnalignedCase cases[] = {
        {"ldr r0, [r1] at +1: the word rotated by 8", 0xe5910000, kData + 1, 0x11443322, 0x44332211,
         0x88776655, "unaligned word load"},
        {"ldr r0, [r1] at +2: rotated by 16", 0xe5910000, kData + 2, 0x22114433, 0x44332211,
         0x88776655, "unaligned word load"},
        {"ldr r0, [r1, #5]: +5 is the second word rotated by 8", 0xe5910005, kData, 0x55887766,
         0x44332211, 0x88776655, "unaligned word load"},
        {"ldr r0, [r1] aligned: no report", 0xe5910000, kData, 0x44332211, 0x44332211, 0x88776655,
         nullptr},
        {"str r2, [r1] at +3: the aligned word written, the next one untouched", 0xe5812000,
         kData + 3, 0x12345678, 0xAABBCCDD, 0x88776655, "unaligned word store"},
        {"ldmia r1, {r0} at +2: reported", 0xe8910001, kData + 2, kUnchecked, 0x44332211,
         0x88776655, "unaligned multiple load"},
        {"ldrh r0, [r1] at +1: reported", 0xe1d100b0, kData + 1, kUnchecked, 0x44332211, 0x88776655,
         "unaligned halfword load"},
        {"ldrne r0, [r1] at +1, condition failed: nothing", 0x15910000, kData + 1, 0x12345678,
         0x44332211, 0x88776655, nullptr},
    };
    for (const UnalignedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = booted_board();
        write_word(*board, kData, 0x44332211);
        write_word(*board, kData + 4, 0x88776655);
        // cmp r0, r0 (Z set); the transfer; b .
        write_code(*board, kCode, {0xe1500000, c.word, 0xeafffffe});
        Cpu& cpu = board->cpu();
        cpu.set_reg(UC_ARM_REG_R0, 0x12345678);
        cpu.set_reg(UC_ARM_REG_R1, c.base);
        cpu.set_reg(UC_ARM_REG_R2, 0xAABBCCDD);
        cpu.set_pc(kCode);
        const std::size_t reports = board->guard_reports().size();
        board->run_for(micros(5));
        EXPECT_EQ(cpu.pc(), kCode + 8);
        if (c.r0_after != kUnchecked) {
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R0), c.r0_after);
        }
        EXPECT_EQ(read_word(*board, kData), c.mem0);
        EXPECT_EQ(read_word(*board, kData + 4), c.mem4);
        const auto& r = board->guard_reports();
        if (c.report == nullptr) {
            EXPECT_EQ(r.size(), reports);
        } else {
            ASSERT_EQ(r.size(), reports + 1);
            EXPECT_EQ(r.back().what, c.report);
            EXPECT_EQ(r.back().pc, kCode + 4);
        }
    }
}

TEST(CoreFidelity, StrictStopsOnAnUnalignedAccess) {
    SKIP_WITHOUT_FIRMWARE();
    BoardConfig config = firmware_config();
    config.strict = true;
    auto board = booted_board(config);
    write_code(*board, kCode, {0xe5910000, 0xe1a00000, 0xeafffffe});  // ldr r0, [r1]; nop; b .
    board->cpu().set_reg(UC_ARM_REG_R1, kData + 2);
    board->cpu().set_pc(kCode);
    EXPECT_EQ(board->run_for(millis(1)), StopReason::Guard);
    EXPECT_EQ(board->cpu().pc(), kCode + 4) << "stopped after the access";
}

}  // namespace
}  // namespace sim
