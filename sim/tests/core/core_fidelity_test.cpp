// The core as the ARM7TDMI is, where the emulated CPU model differs: it has no coprocessor
// at all (no CP15), so every coprocessor instruction whose condition passes is an undefined
// instruction.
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

}  // namespace
}  // namespace sim
