// The core as the ARM7TDMI is, where the emulated CPU model differs: it has no coprocessor
// at all (no CP15), so every coprocessor instruction whose condition passes is an undefined
// instruction; an unaligned word load returns the aligned word rotated, an unaligned word
// store writes the aligned word, a multiple transfer uses the aligned addresses (the
// writeback keeps the base's low bits), an unaligned swap loads like LDR and stores to the
// aligned word, halfwords at odd addresses as the core transfers them, through sp as through
// any register; stores of the pc, a pc operand with a register-specified shift, compares
// with Rd = 15 and empty register lists as the core executes them; each a board report with
// its pc.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/s3cev40.h"
#include "core/arm.h"
#include "core/cpu.h"
#include "core/monitor.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace arm;

// The memory map of the board under test; slot_address() takes it to work out where in RAM the
// undefined-instruction slot lies.
constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;

// The programs run here, with the data at 0x20000 and the handler at 0x30000 of the scratch area.
// The 64 KiB between them keeps the small stores of a case from reaching its own code.
constexpr std::uint32_t kCode = sim::kS3cev40Map.scratch.base + 0x10000;
// The handler is one branch to itself, so after an exception the pc rests at this address and can
// be compared exactly.
constexpr std::uint32_t kHandler =
    sim::kS3cev40Map.scratch.base + 0x30000;  // the undefined-instruction handler: b .

// One instruction word placed at kCode + 4, behind a compare that sets Z. `traps` says whether it
// must end in the handler or be passed over.
struct CoprocessorCase {
    const char* name;
    std::uint32_t word;
    bool traps;
};

// Runs each word on a booted board with a handler of its own in the undefined slot, then tells the
// two outcomes apart by where the pc rests: at kHandler if it trapped, at the final branch if it
// did not.
TEST(CoreFidelity, CoprocessorInstructionsAreUndefined) {
    SKIP_WITHOUT_FIRMWARE();
    // The first six words carry the condition field 0xE (AL) and so execute whatever the flags
    // are. The last carries 0x1 (NE), which fails because the compare before it set Z: a
    // coprocessor instruction whose condition fails must not trap.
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
        // A new board for each case: a trap leaves the core in undefined mode with changed
        // registers, which would otherwise carry over into the next case.
        auto board = booted_board();
        write_code(*board, kHandler, {0xeafffffe});
        // The slot holds the address of the handler, not an instruction, so the handler must be in
        // RAM before the exception is taken.
        write_word(*board, monitor::slot_address(kMap, monitor::kSlotUndef), kHandler);
        // cmp r0, r0 (Z set); the instruction; mov r1, #1; b .
        write_code(*board, kCode, {0xe1500000, c.word, 0xe3a01001, 0xeafffffe});
        Cpu& cpu = board->cpu();
        // r0 is the destination of the mrc words, so a marker here shows whether a coprocessor
        // value was written to it.
        cpu.set_reg(UC_ARM_REG_R0, 0x12345678);
        // r1 starts at 0 and the instruction after the tested one sets it to 1, so it records
        // whether execution went on past the tested word.
        cpu.set_reg(UC_ARM_REG_R1, 0);
        // r4 is the base register of the ldc and stc cases.
        cpu.set_reg(UC_ARM_REG_R4, 0x0C020000);
        cpu.set_pc(kCode);
        // Both outcomes end in a branch to itself, so the exact span does not matter as long as
        // the few instructions before it fit.
        board->run_for(micros(20));
        if (c.traps) {
            EXPECT_EQ(cpu.pc(), kHandler) << "the undefined-instruction handler runs";
            EXPECT_EQ(cpu.cpsr() & kModeMask, kModeUnd);
            // The tested word is at kCode + 4 and the ARM exception entry puts the address of the
            // next instruction, kCode + 8, in the undefined mode's own LR. It has to be read
            // before the mode is changed below, as LR is banked.
            EXPECT_EQ(cpu.reg(UC_ARM_REG_LR), kCode + 8) << "LR: the instruction after it";
            // Back to supervisor mode with IRQ and FIQ masked. r0 and r1 are not banked between
            // these modes, so the values read next are those the program left.
            cpu.set_cpsr(kModeSvc | kIrqMaskBit | kFiqMaskBit);
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R0), 0x12345678u) << "no value read from a coprocessor";
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), 0u);
        } else {
            // Four words from kCode: compare, tested word, mov, branch. The branch at + 12 is
            // where a program that did not trap stays.
            EXPECT_EQ(cpu.pc(), kCode + 12);
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), 1u) << "went on past it";
        }
    }
}

// Word-aligned, so an offset of 1 to 3 added to it is exactly the misalignment a case asks for.
constexpr std::uint32_t kData = sim::kS3cev40Map.scratch.base + 0x20000;
// Marks an expected value as not compared. A case can therefore not ask for 0xFFFFFFFF itself as a
// result, since the check would be left out.
constexpr std::uint32_t kUnchecked = 0xFFFFFFFF;

// One transfer and the state it must leave. r0 starts at 0x12345678, so a store or a transfer that
// does not execute lists that value in `r0_after` to show that r0 was left alone.
struct UnalignedCase {
    const char* name;
    std::uint32_t word;        // the transfer, with r1 its base
    std::uint32_t base;        // r1
    std::uint32_t r0_after;    // r0 after it; kUnchecked for a transfer that is only reported
    std::uint32_t mem0, mem4;  // the words at kData and kData + 4 after it
    // Compared with the whole text of the report, unlike in ResultCase, where the start of the
    // text is enough.
    const char* report;        // nullptr: none
    std::uint32_t r1_after = kUnchecked;
    bool thumb = false;  // `word`'s low halfword is a Thumb instruction
};

// Each case runs one transfer against two known words, then checks the pc, r0, r1, both words and
// the board's reports. Loads have their memory checked too, which shows that they wrote nothing.
TEST(CoreFidelity, UnalignedTransfersWorkAsOnTheCoreAndAreReported) {
    SKIP_WITHOUT_FIRMWARE();
    // RAM is little-endian, so the bytes from kData are 11 22 33 44 55 66 77 88. A word load at +
    // 1 reads 0x44332211 and rotates it right by 8: 0x11443322. A halfword load at + 1 reads
    // 0x2211 and rotates it as a 32-bit value: 0x11000022. For stmdb at + 9 the stores start from
    // the aligned + 8 and fill + 0 and + 4, while the writeback is 9 - 8 = + 1.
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
        {"ldmia r1, {r0} at +2: the aligned word, the base unchanged", 0xe8910001, kData + 2,
         0x44332211, 0x44332211, 0x88776655, "unaligned multiple load", kData + 2},
        {"ldmib r1!, {r0} at +1: the next aligned word, the base + 4 with its low bits", 0xe9b10001,
         kData + 1, 0x88776655, 0x44332211, 0x88776655, "unaligned multiple load", kData + 5},
        {"ldmia r1!, {r0, r1} at +2: the loaded base wins over the writeback", 0xe8b10003,
         kData + 2, 0x44332211, 0x44332211, 0x88776655, "unaligned multiple load", 0x88776655},
        {"stmia r1!, {r2} at +3: the aligned word written, base + 4", 0xe8a10004, kData + 3,
         0x12345678, 0xAABBCCDD, 0x88776655, "unaligned multiple store", kData + 7},
        {"stmdb r1!, {r0, r2} at +9: the two words below the aligned base", 0xe9210005, kData + 9,
         0x12345678, 0x12345678, 0xAABBCCDD, "unaligned multiple store", kData + 1},
        {"stmia r1, {r1, r2} at +2: the base stored as it is", 0xe8810006, kData + 2, 0x12345678,
         kData + 2, 0xAABBCCDD, "unaligned multiple store", kData + 2},
        {"swp r0, r2, [r1] at +1: the aligned word rotated, r2 stored there", 0xe1010092, kData + 1,
         0x11443322, 0xAABBCCDD, 0x88776655, "unaligned swap", kData + 1},
        {"swp r0, r1, [r1] at +2: the base stored as it is", 0xe1010091, kData + 2, 0x22114433,
         kData + 2, 0x88776655, "unaligned swap", kData + 2},
        {"swp r1, r2, [r1] at +3: the loaded word wins over the base", 0xe1011092, kData + 3,
         0x12345678, 0xAABBCCDD, 0x88776655, "unaligned swap", 0x33221144},
        {"Thumb ldr r0, [r1, #0] at +1: rotated by 8", 0x6808, kData + 1, 0x11443322, 0x44332211,
         0x88776655, "unaligned word load", kData + 1, true},
        {"Thumb ldr r0, [r1, #0] aligned: no report", 0x6808, kData, 0x44332211, 0x44332211,
         0x88776655, nullptr, kData, true},
        {"Thumb str r2, [r1, #4] at +3: the aligned word written", 0x604A, kData + 3, 0x12345678,
         0x44332211, 0xAABBCCDD, "unaligned word store", kData + 3, true},
        {"Thumb ldmia r1!, {r0} at +2: the aligned word, base + 4", 0xC901, kData + 2, 0x44332211,
         0x44332211, 0x88776655, "unaligned multiple load", kData + 6, true},
        {"Thumb stmia r1!, {r2} at +1: the aligned word, base + 4", 0xC104, kData + 1, 0x12345678,
         0xAABBCCDD, 0x88776655, "unaligned multiple store", kData + 5, true},
        {"Thumb ldrh r0, [r1, #0] at +1: the aligned halfword rotated right by 8", 0x8808,
         kData + 1, 0x11000022, 0x44332211, 0x88776655, "unaligned halfword load", kData + 1, true},
        {"ldrh r0, [r1] at +1: the aligned halfword rotated right by 8", 0xe1d100b0, kData + 1,
         0x11000022, 0x44332211, 0x88776655, "unaligned halfword load"},
        {"ldrh r0, [r1] at +3: the halfword at +2 rotated", 0xe1d100b0, kData + 3, 0x33000044,
         0x44332211, 0x88776655, "unaligned halfword load"},
        {"ldrsh r0, [r1] at +1: the byte sign-extended", 0xe1d100f0, kData + 1, 0x00000022,
         0x44332211, 0x88776655, "unaligned halfword load"},
        {"ldrsh r0, [r1, #6] at +7: a negative byte sign-extended", 0xe1d100f6, kData + 1,
         0xFFFFFF88, 0x44332211, 0x88776655, "unaligned halfword load"},
        {"Thumb ldrsh r0, [r1, r3] at +7: the byte sign-extended", 0x5EC8, kData + 1, 0xFFFFFF88,
         0x44332211, 0x88776655, "unaligned halfword load", kData + 1, true},
        {"ldrh r0, [r1] at +2: aligned, no report", 0xe1d100b0, kData + 2, 0x00004433, 0x44332211,
         0x88776655, nullptr},
        {"strh r2, [r1] at +1: the aligned halfword written", 0xe1c120b0, kData + 1, 0x12345678,
         0x4433CCDD, 0x88776655, "unaligned halfword store"},
        {"strh r2, [r1] at +3: the halfword at +2, the next word untouched", 0xe1c120b0, kData + 3,
         0x12345678, 0xCCDD2211, 0x88776655, "unaligned halfword store"},
        {"Thumb strh r2, [r1, #0] at +3: the halfword at +2", 0x800A, kData + 3, 0x12345678,
         0xCCDD2211, 0x88776655, "unaligned halfword store", kData + 3, true},
        {"ldrne r0, [r1] at +1, condition failed: nothing", 0x15910000, kData + 1, 0x12345678,
         0x44332211, 0x88776655, nullptr},
    };
    for (const UnalignedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = booted_board();
        // Eight different bytes, so a wrong rotation, a wrong word or a partial store each give a
        // different value.
        write_word(*board, kData, 0x44332211);
        write_word(*board, kData + 4, 0x88776655);
        Cpu& cpu = board->cpu();
        if (c.thumb) {
            // The low halfword runs first, so the transfer is at kCode and the branch to itself at
            // kCode + 2. The OR needs `word` to fit in 16 bits, or it would spoil the branch.
            write_code(*board, kCode, {c.word | 0xE7FE0000});  // the transfer; b .
            // The Thumb bit is added to the mode the booted board is in; kCode has bit 0 clear, so
            // the instruction set comes from the CPSR.
            cpu.set_cpsr(cpu.cpsr() | kThumbBit);
        } else {
            // cmp r0, r0 (Z set); the transfer; b .
            write_code(*board, kCode, {0xe1500000, c.word, 0xeafffffe});
        }
        // Address of the transfer itself: the ARM program has the compare in front of it, the
        // Thumb program starts with it. The report must carry this pc.
        const std::uint32_t at = c.thumb ? kCode : kCode + 4;
        cpu.set_reg(UC_ARM_REG_R0, 0x12345678);
        cpu.set_reg(UC_ARM_REG_R1, c.base);
        // The data of the single-register stores; r0 and r2 differ so that a swapped order in a
        // multiple store shows.
        cpu.set_reg(UC_ARM_REG_R2, 0xAABBCCDD);
        // The index of the Thumb ldrsh case, which has no immediate form: kData + 1 + 6 is + 7,
        // the byte 0x88, sign-extended to 0xFFFFFF88.
        cpu.set_reg(UC_ARM_REG_R3, 6);
        cpu.set_pc(kCode);
        // Counted before the run, so that reports already on the board are not taken for the
        // case's own.
        const std::size_t reports = board->guard_reports().size();
        board->run_for(micros(5));
        // The pc must rest on the branch after the transfer, 2 bytes on in Thumb and 4 in ARM. Bit
        // 0 is dropped so that the comparison does not depend on the Thumb bit showing in the pc.
        EXPECT_EQ(cpu.pc() & ~1u, at + (c.thumb ? 2 : 4));
        if (c.r0_after != kUnchecked) {
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R0), c.r0_after);
        }
        if (c.r1_after != kUnchecked) {
            EXPECT_EQ(cpu.reg(UC_ARM_REG_R1), c.r1_after);
        }
        EXPECT_EQ(read_word(*board, kData), c.mem0);
        // The second word shows that an unaligned store did not spill over the word boundary.
        EXPECT_EQ(read_word(*board, kData + 4), c.mem4);
        const auto& r = board->guard_reports();
        if (c.report == nullptr) {
            EXPECT_EQ(r.size(), reports);
        } else {
            // Exactly one report for one transfer. A failure here leaves the whole test, so the
            // remaining cases do not run; it also guards the back() calls below, which need a
            // non-empty list.
            ASSERT_EQ(r.size(), reports + 1);
            EXPECT_EQ(r.back().what, c.report);
            EXPECT_EQ(r.back().pc, at);
        }
    }
}

// The usual start state: privileged, with an SPSR, and with IRQ and FIQ masked so that no
// interrupt takes the pc away from the short program.
constexpr std::uint32_t kSvc = kModeSvc | kIrqMaskBit | kFiqMaskBit;
// System mode is privileged but has no SPSR, which is what the compare test further down depends
// on.
constexpr std::uint32_t kSys = kModeSys | kIrqMaskBit | kFiqMaskBit;
// An SPSR value that differs from kSvc in the mode, the interrupt masks and the N flag, so a copy
// to the CPSR cannot be mistaken for an unchanged CPSR.
constexpr std::uint32_t kUsrWithN = kModeUsr | 0x80000000u;
// N, Z, C and V, bits 31 to 28 of the CPSR.
constexpr std::uint32_t kFlags = 0xF0000000;
constexpr std::uint32_t kZ = 1u << 30, kC = 1u << 29;

// A short program with its registers, and the registers, words, flags and report it must leave.
// The fields from `cpsr` on have defaults, but the initialisers are positional, so a case that
// sets a late one has to spell out those before it.
struct ResultCase {
    const char* name;
    std::vector<std::uint32_t> code;  // at kCode; ends in a branch to itself at `end`
    // Also written to kData + 8 before the run, as the address that the loads of the pc from an
    // empty list fetch.
    std::uint32_t end;                // where the pc stays
    std::vector<std::pair<int, std::uint32_t>> regs;           // set before (in `cpsr`'s mode)
    std::vector<std::pair<int, std::uint32_t>> expect;         // after
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mem;  // words expected after
    const char* report;  // the report's text begins so; nullptr: none
    std::uint32_t cpsr = kSvc;
    // 0 means that the SPSR is neither set nor checked. Any other value is loaded before the run
    // and must be the entire CPSR after it.
    std::uint32_t spsr = 0;
    std::uint32_t flags_after = kUnchecked;  // N, Z, C, V after
    bool thumb = false;
    // Differs from kCode where another instruction comes before the reported one, as in the case
    // that first moves r1 to sp.
    std::uint32_t reported_at = kCode;  // the report's pc
};

// Where Unicorn's CPU model gives another result than the ARM7TDMI: the core's result, and a
// board report (firmware written for the architecture relies on none of them).  kData holds
// 0x44332211, 0x88776655 and then zeros.
TEST(CoreFidelity, ResultsAsTheCoreGivesThemAndReported) {
    SKIP_WITHOUT_FIRMWARE();
    // Branches to themselves. A Thumb case shifts its branch left by 16, into the upper halfword,
    // so that it runs after the tested instruction in the lower one.
    const std::uint32_t loop = 0xeafffffe, thumb_loop = 0xe7fe;
    // Some values worked out: add r0, pc, r1, lsl r2 reads the pc as kCode + 12 and adds 1 << 2,
    // giving kCode + 16. The subs case takes kCode + 12 from itself: zero sets Z, and no borrow
    // sets C. An empty list moves the base as sixteen registers would, 16 * 4 = 0x40, so stmda
    // from kData + 0x40 starts at 0x40 - 0x40 + 4, which is kData + 4.
    const ResultCase cases[] = {
        // Transfers through sp: checked as every other.
        {"ldr r0, [sp, #1]: the word rotated by 8",
         {0xe59d0001, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData}},
         {{UC_ARM_REG_R0, 0x11443322}},
         {},
         "unaligned word load"},
        {"ldr r0, [sp] with sp at +2: rotated by 16",
         {0xe59d0000, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData + 2}},
         {{UC_ARM_REG_R0, 0x22114433}},
         {},
         "unaligned word load"},
        {"sp made unaligned by mov sp, r1, then ldr r0, [sp]: rotated by 8",
         {0xe1a0d001, 0xe59d0000, loop},
         kCode + 8,
         {{UC_ARM_REG_R1, kData + 1}, {UC_ARM_REG_SP, kData + 0x100}},
         {{UC_ARM_REG_R0, 0x11443322}},
         {},
         "unaligned word load",
         kSvc,
         0,
         kUnchecked,
         false,
         kCode + 4},
        {"str r2, [sp, #-3]! with sp at +8: the aligned word at +4 written, sp at +5",
         {0xe52d2003, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData + 8}, {UC_ARM_REG_R2, 0xAABBCCDD}},
         {{UC_ARM_REG_SP, kData + 5}},
         {{kData, 0x44332211}, {kData + 4, 0xAABBCCDD}},
         "unaligned word store"},
        {"ldmia sp!, {r0} with sp at +2: the aligned word, sp + 4",
         {0xe8bd0001, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData + 2}},
         {{UC_ARM_REG_R0, 0x44332211}, {UC_ARM_REG_SP, kData + 6}},
         {},
         "unaligned multiple load"},
        {"ldrh r0, [sp, #1]: the aligned halfword rotated right by 8",
         {0xe1dd00b1, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData}},
         {{UC_ARM_REG_R0, 0x11000022}},
         {},
         "unaligned halfword load"},
        {"Thumb ldr r0, [sp, #0] with sp at +1: rotated by 8",
         {0x9800 | thumb_loop << 16},
         kCode + 2,
         {{UC_ARM_REG_SP, kData + 1}},
         {{UC_ARM_REG_R0, 0x11443322}},
         {},
         "unaligned word load",
         kSvc,
         0,
         kUnchecked,
         true},
        {"Thumb pop {r0} with sp at +2: the aligned word, sp + 4",
         {0xbc01 | thumb_loop << 16},
         kCode + 2,
         {{UC_ARM_REG_SP, kData + 2}},
         {{UC_ARM_REG_R0, 0x44332211}, {UC_ARM_REG_SP, kData + 6}},
         {},
         "unaligned multiple load",
         kSvc,
         0,
         kUnchecked,
         true},
        {"ldr r0, [sp, #4] with sp aligned: no report",
         {0xe59d0004, loop},
         kCode + 4,
         {{UC_ARM_REG_SP, kData}},
         {{UC_ARM_REG_R0, 0x88776655}},
         {},
         nullptr},
        // Stores of the pc: the instruction's address + 12.
        {"str pc, [r1]",
         {0xe581f000, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData}},
         {},
         {{kData, kCode + 12}},
         "store of the pc"},
        {"stmia r1, {r0, pc}: the pc's slot",
         {0xe8818001, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData}, {UC_ARM_REG_R0, 0x12345678}},
         {},
         {{kData, 0x12345678}, {kData + 4, kCode + 12}},
         "store of the pc"},
        {"stmdb r1!, {pc} at an unaligned base: the aligned slot, the base's low bits kept",
         {0xe9218000, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData + 9}},
         {{UC_ARM_REG_R1, kData + 5}},
         {{kData, 0x44332211}, {kData + 4, kCode + 12}},
         "store of the pc"},  // after "unaligned multiple store"
        // A data-processing operand from the pc with a register-specified shift: + 12.
        {"add r0, pc, r1, lsl r2",
         {0xe08f0211, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, 1}, {UC_ARM_REG_R2, 2}},
         {{UC_ARM_REG_R0, kCode + 16}},
         {},
         "pc read with a register-specified shift"},
        {"mov r0, pc, lsr r2",
         {0xe1a0023f, loop},
         kCode + 4,
         {{UC_ARM_REG_R2, 4}},
         {{UC_ARM_REG_R0, (kCode + 12) >> 4}},
         {},
         "pc read with a register-specified shift"},
        {"subs r0, pc, r1, lsl r2: zero, Z and C set",
         {0xe05f0211, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kCode + 12}, {UC_ARM_REG_R2, 0}},
         {{UC_ARM_REG_R0, 0}},
         {},
         "pc read with a register-specified shift",
         kSvc,
         0,
         kZ | kC},
        // Compares with Rd = 15 in a privileged mode: the SPSR copied to the CPSR.
        {"teqp pc, #0 in SVC mode: user mode and the SPSR's flags",
         {0xe33ff000, loop},
         kCode + 4,
         {},
         {},
         {},
         "compare with Rd = pc",
         kSvc,
         kUsrWithN,
         0x80000000u},
        {"cmpp r0, r1 in SVC mode",
         {0xe150f001, loop},
         kCode + 4,
         {},
         {},
         {},
         "compare with Rd = pc",
         kSvc,
         kUsrWithN,
         0x80000000u},
        // Multiple transfers of an empty list: r15, and the base moved by 0x40.
        {"ldmia r1!, {}: the pc loaded, r1 + 0x40",
         {0xe8b10000, 0xe1a00000, loop},
         kCode + 8,
         {{UC_ARM_REG_R1, kData + 8}},
         {{UC_ARM_REG_R1, kData + 0x48}},
         {},
         "multiple load of an empty list"},
        {"stmia r1!, {}: the pc stored (+ 12), r1 + 0x40",
         {0xe8a10000, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData}},
         {{UC_ARM_REG_R1, kData + 0x40}},
         {{kData, kCode + 12}, {kData + 4, 0x88776655}},
         "multiple store of an empty list"},
        {"stmdb r1!, {}: at r1 - 0x40",
         {0xe9210000, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData + 0x40}},
         {{UC_ARM_REG_R1, kData}},
         {{kData, kCode + 12}},
         "multiple store of an empty list"},
        {"stmda r1, {}: at r1 - 0x3C, no writeback",
         {0xe8010000, loop},
         kCode + 4,
         {{UC_ARM_REG_R1, kData + 0x40}},
         {{UC_ARM_REG_R1, kData + 0x40}},
         {{kData + 4, kCode + 12}},
         "multiple store of an empty list"},
        {"Thumb ldmia r1!, {}: the pc loaded, r1 + 0x40",
         {0xc900 | thumb_loop << 16},
         kCode + 2,
         {{UC_ARM_REG_R1, kData + 8}},
         {{UC_ARM_REG_R1, kData + 0x48}},
         {},
         "multiple load of an empty list",
         kSvc,
         0,
         kUnchecked,
         true},
        {"Thumb stmia r1!, {}: the pc stored (+ 6), r1 + 0x40",
         {0xc100 | thumb_loop << 16},
         kCode + 2,
         {{UC_ARM_REG_R1, kData}},
         {{UC_ARM_REG_R1, kData + 0x40}},
         {{kData, kCode + 6}},
         "multiple store of an empty list",
         kSvc,
         0,
         kUnchecked,
         true},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, as some cases change the mode, the sp or the words at kData.
        auto board = booted_board();
        write_word(*board, kData, 0x44332211);
        write_word(*board, kData + 4, 0x88776655);
        // The loads of the pc from kData + 8 land on the case's end.
        write_word(*board, kData + 8, c.end | (c.thumb ? 1 : 0));
        write_code(*board, kCode, c.code);
        Cpu& cpu = board->cpu();
        // The mode is set first because sp and the SPSR are banked: the writes below must reach
        // the registers of the mode the program runs in.
        cpu.set_cpsr(c.cpsr | (c.thumb ? kThumbBit : 0));
        if (c.spsr != 0) cpu.set_reg(UC_ARM_REG_SPSR, c.spsr);
        for (const auto& [reg, value] : c.regs) cpu.set_reg(reg, value);
        cpu.set_pc(kCode);
        // The baseline for the case's own reports; the checks below look at what was added after
        // this point.
        const std::size_t reports = board->guard_reports().size();
        board->run_for(micros(5));
        // Bit 0 is dropped as above. For a load of the pc, this is the address it fetched from
        // kData + 8.
        EXPECT_EQ(cpu.pc() & ~1u, c.end);
        for (const auto& [reg, value] : c.expect) EXPECT_EQ(cpu.reg(reg), value) << "reg " << reg;
        for (const auto& [addr, value] : c.mem) {
            EXPECT_EQ(read_word(*board, addr), value) << std::hex << "at 0x" << addr;
        }
        if (c.spsr != 0) {
            // The whole register is compared: mode, interrupt masks and flags must all come from
            // the SPSR.
            EXPECT_EQ(cpu.cpsr(), c.spsr) << "the SPSR copied";
        }
        // Applies to the flags alone, so the subs case can check Z and C without stating a mode.
        if (c.flags_after != kUnchecked) {
            EXPECT_EQ(cpu.cpsr() & kFlags, c.flags_after);
        }
        const auto& r = board->guard_reports();
        if (c.report == nullptr) {
            EXPECT_EQ(r.size(), reports);
        } else {
            // More than one report is accepted here: the stmdb of the pc at an unaligned base
            // gives one for the alignment and then one for the pc, and the last is the one
            // checked.
            if (r.size() <= reports) {
                ADD_FAILURE() << "no report";
                // Goes on with the next case, where an ASSERT would end the test; back() below
                // must not be reached without a new report.
                continue;
            }
            // rfind from position 0 can match only at the start of the text, so this is a prefix
            // test and whatever follows the prefix is free.
            EXPECT_EQ(r.back().what.rfind(c.report, 0), 0u) << r.back().what;
            EXPECT_EQ(r.back().pc, c.reported_at);
        }
    }
}

// In user and system mode there is no SPSR to copy: the compare stays undefined.
TEST(CoreFidelity, ACompareWithRdPcInSystemModeIsUndefined) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    write_code(*board, kHandler, {0xeafffffe});
    // Without a handler that loops in place, the pc after the exception would not be a fixed
    // address to compare.
    write_word(*board, monitor::slot_address(kMap, monitor::kSlotUndef), kHandler);
    write_code(*board, kCode, {0xe33ff000, 0xeafffffe});  // teqp pc, #0; b .
    // The mode is set before the pc, and the same teqp word that copies the SPSR in supervisor
    // mode is then run where there is none.
    board->cpu().set_cpsr(kSys);
    board->cpu().set_pc(kCode);
    board->run_for(micros(5));
    // Had the compare been executed, the pc would rest on the branch at kCode + 4 instead.
    EXPECT_EQ(board->cpu().pc(), kHandler);
    EXPECT_EQ(board->cpu().cpsr() & kModeMask, kModeUnd);
}

// With `strict` set, the access that is otherwise just reported ends the run: run_for returns
// Guard and the pc is on the instruction after the load.
TEST(CoreFidelity, StrictStopsOnAnUnalignedAccess) {
    SKIP_WITHOUT_FIRMWARE();
    BoardConfig config = firmware_config();
    config.strict = true;
    auto board = booted_board(config);
    // The nop between the load and the loop keeps the stopping point, kCode + 4, distinct from the
    // loop at kCode + 8, where a run that was not stopped would stay.
    write_code(*board, kCode, {0xe5910000, 0xe1a00000, 0xeafffffe});  // ldr r0, [r1]; nop; b .
    // An offset of 2 makes the word load at r1 unaligned, which is what triggers the stop.
    board->cpu().set_reg(UC_ARM_REG_R1, kData + 2);
    board->cpu().set_pc(kCode);
    // The span is only an upper limit, far longer than the one instruction needed to reach the
    // stop.
    EXPECT_EQ(board->run_for(millis(1)), StopReason::Guard);
    EXPECT_EQ(board->cpu().pc(), kCode + 4) << "stopped after the access";
}

}  // namespace
}  // namespace sim
