// The cycle model: short instruction sequences whose cycles are worked out by hand from the
// ARM7TDMI's S/N/I counts and the memory controller's settings, for the monitor's settings
// and for a second board; the firmware's own measure of its speed (loop_s); the speed
// factor; the latency of an interrupt let in by an MSR or an INTMSK write; and what forgetting
// code written from outside clears.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/arm.h"
#include "core/cpu.h"
#include "core/monitor.h"
#include "core/timeline.h"
#include "devices/intc.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace arm;

constexpr const MemoryMap& kMap = kS3cev40Map;

using namespace test;

constexpr std::uint32_t kCode = sim::kS3cev40Map.scratch.base + 0x10000;     // scratch SDRAM
constexpr std::uint32_t kData = sim::kS3cev40Map.scratch.base + 0x20000;     // scratch SDRAM
constexpr std::uint32_t kHandler = sim::kS3cev40Map.scratch.base + 0x30000;  // an IRQ handler: b .
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t BWSCON = sim::test::reg("BWSCON");
const std::uint32_t BANKCON6 = sim::test::reg("BANKCON6");
const std::uint32_t MRSRB6 = sim::test::reg("MRSRB6");

// Cycles of one bus transfer, per memory configuration, as its settings give them.
struct Memory {
    const char* name;
    unsigned S, N;      // a 32-bit instruction fetch: sequential, non-sequential
    unsigned tS, tN;    // a 16-bit (Thumb) fetch
    unsigned rdN, rdS;  // a data word read
    unsigned rbN;       // a data byte (or halfword) read
    unsigned wrN, wrS;  // a data word write
    unsigned wbN;       // a data byte write
    unsigned reg;       // an on-chip register access
};

// The monitor's settings: SDRAM on a 16-bit bus, Trcd 2, CAS latency 2.  A transfer reads
// in Trcd + CL = 4 cycles on a row change (N), CL = 2 on the open row (S); writes in
// Trcd + 1 = 3 and 1.  A word is two transfers: the first N or S, the second S.
constexpr Memory kMonitor = {
    "monitor's settings", 2 + 2, 4 + 2, 2, 4, 4 + 2, 2 + 2, 4, 3 + 1, 1 + 1, 3, 2};
// A board with a 32-bit SDRAM, Trcd 3, CAS latency 3: one transfer a word; reads 6 and 3,
// writes 4 and 1.
constexpr Memory kWide = {"32-bit SDRAM, Trcd 3, CL 3", 3, 6, 3, 6, 6, 3, 6, 4, 1, 4, 2};

void set_wide_memory(Board& board) {
    board.bus().write32(BWSCON, (board.bus().read32(BWSCON) & ~(3u << 24)) | (2u << 24));
    board.bus().write32(BANKCON6, 0x18000 | (1u << 2));  // SDRAM, Trcd code 1: 3 cycles
    board.bus().write32(MRSRB6, 3u << 4);                // CAS latency 3
}

struct Sequence {
    const char* name;
    std::vector<std::uint32_t> code;  // ARM words (or two Thumb halfwords a word)
    unsigned instructions;            // how many execute
    bool thumb;
    std::vector<std::pair<int, std::uint32_t>> regs;  // set before the run
    unsigned (*cycles)(const Memory& m);              // worked out by hand
};

// Every run starts with a jump to kCode: the refill (1N + 1S) at the first instruction.
unsigned refill(const Memory& m) {
    return m.N + m.S;
}
unsigned thumb_refill(const Memory& m) {
    return m.tN + m.tS;
}

const std::vector<Sequence>& sequences() {
    static const std::vector<Sequence> table = {
        {"three data operations: 1S each",
         {0xe3a00001, 0xe0801000, 0xe2412001},  // mov r0,#1; add r1,r0,r0; sub r2,r1,#1
         3,
         false,
         {},
         [](const Memory& m) { return refill(m) + 3 * m.S; }},
        {"a register-specified shift: 1S + 1I",
         {0xe1a01210},  // lsl r1, r0, r2
         1,
         false,
         {},
         [](const Memory& m) { return refill(m) + m.S + 1; }},
        {"LDR: 1S + 1N + 1I",
         {0xe5941000},  // ldr r1, [r4]
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.S + m.rdN + 1; }},
        {"LDRB and LDRH: 1S + 1N (one transfer) + 1I",
         {0xe5d41000, 0xe1d410b0},  // ldrb r1, [r4]; ldrh r1, [r4]
         2,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + 2 * (m.S + m.rbN + 1); }},
        {"STR: 2N",
         {0xe5841000},  // str r1, [r4]
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.N + m.wrN; }},
        {"STRB: 2N, one transfer",
         {0xe5c41000},  // strb r1, [r4]
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.N + m.wbN; }},
        {"LDM of 4 registers: 4S + 1N + 1I",
         {0xe894000f},  // ldm r4, {r0-r3}
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.S + m.rdN + 3 * m.rdS + 1; }},
        {"STM of 4 registers: 3S + 2N",
         {0xe884000f},  // stm r4, {r0-r3}
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.N + m.wrN + 3 * m.wrS; }},
        {"SWP: 1S + 2N + 1I",
         {0xe1040091},  // swp r0, r1, [r4]
         1,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.S + m.rdN + m.wrN + 1; }},
        {"a taken branch: 2S + 1N, then the target's 1S",
         {0xea000000, 0xe1a00000, 0xe1a00000},  // b .+8; nop; nop (the target)
         2,
         false,
         {},
         [](const Memory& m) { return refill(m) + (m.S + m.N + m.S) + m.S; }},
        {"a failed LDRNE and a failed BNE: 1S each",
         {0xe1500000, 0x15941000, 0x1a00000e},  // cmp r0,r0; ldrne r1,[r4]; bne far
         3,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + 3 * m.S; }},
        {"a passing LDREQ: 1S + 1N + 1I",
         {0xe1500000, 0x05941000},  // cmp r0,r0; ldreq r1,[r4]
         2,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + m.S + (m.S + m.rdN + 1); }},
        {"MUL by one byte: 1S + 1I",
         {0xe0020190},  // mul r2, r0, r1
         1,
         false,
         {{UC_ARM_REG_R1, 0x12}},
         [](const Memory& m) { return refill(m) + m.S + 1; }},
        {"MUL by two bytes: 1S + 2I",
         {0xe0020190},
         1,
         false,
         {{UC_ARM_REG_R1, 0x1234}},
         [](const Memory& m) { return refill(m) + m.S + 2; }},
        {"MUL by three bytes: 1S + 3I",
         {0xe0020190},
         1,
         false,
         {{UC_ARM_REG_R1, 0x123456}},
         [](const Memory& m) { return refill(m) + m.S + 3; }},
        {"MUL by four bytes: 1S + 4I",
         {0xe0020190},
         1,
         false,
         {{UC_ARM_REG_R1, 0x12345678}},
         [](const Memory& m) { return refill(m) + m.S + 4; }},
        {"MUL by a small negative number stops early: 1S + 1I",
         {0xe0020190},
         1,
         false,
         {{UC_ARM_REG_R1, 0xFFFFFF80}},
         [](const Memory& m) { return refill(m) + m.S + 1; }},
        {"MLA by one byte: 1S + 2I",
         {0xe0222190},  // mla r2, r0, r1, r2
         1,
         false,
         {{UC_ARM_REG_R1, 0x12}},
         [](const Memory& m) { return refill(m) + m.S + 2; }},
        {"UMULL by all ones runs all four bytes: 1S + 5I",
         {0xe0832190},  // umull r2, r3, r0, r1
         1,
         false,
         {{UC_ARM_REG_R1, 0xFFFFFFFF}},
         [](const Memory& m) { return refill(m) + m.S + 5; }},
        {"SMULL by all ones stops after one: 1S + 2I",
         {0xe0c32190},  // smull r2, r3, r0, r1
         1,
         false,
         {{UC_ARM_REG_R1, 0xFFFFFFFF}},
         [](const Memory& m) { return refill(m) + m.S + 2; }},
        {"LDR of a register: the peripheral bus instead of SDRAM",
         {0xe5951000},  // ldr r1, [r5]
         1,
         false,
         {{UC_ARM_REG_R5, INTMSK}},
         [](const Memory& m) { return refill(m) + m.S + m.reg + 1; }},
        {"a branch to the next instruction still refills: 2S + 1N, then its 1S",
         {0xeaffffff, 0xe1a00000},  // b .+4; nop
         2,
         false,
         {},
         [](const Memory& m) { return refill(m) + (m.S + m.N + m.S) + m.S; }},
        {"MOV pc to the next instruction refills too",
         {0xe1a0f000, 0xe1a00000},  // mov pc, r0 (r0: the next); nop
         2,
         false,
         {{UC_ARM_REG_R0, kCode + 4}},
         [](const Memory& m) { return refill(m) + (m.S + m.N + m.S) + m.S; }},
        {"LDR pc with the next instruction's address refills",
         {0xe594f000, 0xe1a00000},  // ldr pc, [r4] (kData holds kCode + 4); nop
         2,
         false,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return refill(m) + (m.S + m.rdN + 1 + m.N + m.S) + m.S; }},
        {"a taken BEQ to the next instruction refills, a failed BNE there does not",
         {0xe1500000, 0x0affffff, 0x1affffff, 0xe1a00000},  // cmp r0,r0; beq .+4; bne .+4; nop
         4,
         false,
         {},
         [](const Memory& m) { return refill(m) + m.S + (m.S + m.N + m.S) + m.S + m.S; }},
        {"Thumb: B to the next instruction refills",
         {0x46c0e7ff},  // b .+2; nop
         2,
         true,
         {},
         [](const Memory& m) { return thumb_refill(m) + (m.tS + m.tN + m.tS) + m.tS; }},
        {"Thumb: a taken BEQ to the next refills, a failed BNE there does not",
         {0xd0ff4280, 0x46c0d1ff},  // cmp r0,r0; beq .+2; bne .+2; nop
         4,
         true,
         {},
         [](const Memory& m) {
             return thumb_refill(m) + m.tS + (m.tS + m.tN + m.tS) + m.tS + m.tS;
         }},
        {"Thumb: a BL at a branch target: 2S, refilled as Thumb, then the target's 1S",
         {0xf802f000, 0x46c046c0, 0x46c046c0},  // bl .+8; nop; nop; nop (the target)
         2,
         true,
         {},
         [](const Memory& m) { return thumb_refill(m) + 2 * m.tS + (m.tN + m.tS) + m.tS; }},
        {"Thumb: MOV, ADD, LDR with 16-bit fetches",
         {0x18012001, 0x46c06822},  // movs r0,#1; adds r1,r0,r0; ldr r2,[r4]; nop
         3,
         true,
         {{UC_ARM_REG_R4, kData}},
         [](const Memory& m) { return thumb_refill(m) + m.tS + m.tS + (m.tS + m.rdN + 1); }},
    };
    return table;
}

// Runs `s` from kCode on a booted board (CPU only: no events, no interrupts), returns its
// cycles.
std::uint64_t run_sequence(Board& board, const Sequence& s) {
    write_code(board, kCode, s.code);
    write_code(board, kCode + 4 * static_cast<std::uint32_t>(s.code.size()), {0xeafffffe});
    write_word(board, kData, kCode + 4);  // what a load of the pc from kData jumps to
    Cpu& cpu = board.cpu();
    for (const auto& [reg, value] : s.regs) cpu.set_reg(reg, value);
    const std::uint32_t cpsr = cpu.cpsr() | kIrqMaskBit | kFiqMaskBit;
    cpu.set_cpsr(s.thumb ? (cpsr | kThumbBit) : (cpsr & ~kThumbBit));
    cpu.set_pc(kCode);
    const std::uint64_t c0 = cpu.cycles(), i0 = cpu.instructions();
    const CpuExit e = cpu.run(Cpu::kNoStopCount, s.instructions);
    EXPECT_EQ(e.kind, CpuExit::Kind::Stopped);
    EXPECT_EQ(cpu.instructions() - i0, s.instructions);
    return cpu.cycles() - c0;
}

TEST(CoreCycles, SequencesCostWhatTheCoreAndTheMemoryGive) {
    SKIP_WITHOUT_FIRMWARE();
    for (const Memory* m : {&kMonitor, &kWide}) {
        SCOPED_TRACE(m->name);
        auto board = booted_board();
        if (m == &kWide) set_wide_memory(*board);
        for (const Sequence& s : sequences()) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(run_sequence(*board, s), s.cycles(*m));
        }
    }
}

// An exception entry from the instruction to the handler's first instruction: the SWI's
// 2S + 1N, the undefined instruction's 2S + 1N + 1I, with the monitor's dispatch between.
TEST(CoreCycles, TheUndefinedEntryCostsOneInternalCycleMoreThanTheSwis) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* name;
        std::uint32_t word;
        CpuExit::Kind exit;
        CpuException entered;
        unsigned internal;
    } const cases[] = {
        {"swi 0", 0xef000000, CpuExit::Kind::Swi, CpuException::Swi, 0},
        {"an undefined instruction", 0xe7f000f0, CpuExit::Kind::Undefined, CpuException::Undefined,
         1},
        {"mrc p15 (no coprocessor)", 0xee110f10, CpuExit::Kind::Undefined, CpuException::Undefined,
         1},
    };
    for (const Memory* m : {&kMonitor, &kWide}) {
        SCOPED_TRACE(m->name);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto board = booted_board();
            if (m == &kWide) set_wide_memory(*board);
            Cpu& cpu = board->cpu();
            write_code(*board, kCode, {c.word});
            write_code(*board, kHandler, {0xe1a00000, 0xeafffffe});  // nop; b .
            cpu.set_cpsr(kModeSvc | kIrqMaskBit | kFiqMaskBit);
            cpu.set_pc(kCode);
            const std::uint64_t c0 = cpu.cycles();
            EXPECT_EQ(cpu.run(Cpu::kNoStopCount, 1).kind, c.exit);
            cpu.enter(c.entered, kCode, kHandler);
            EXPECT_EQ(cpu.run(Cpu::kNoStopCount, 1).kind, CpuExit::Kind::Stopped);
            const unsigned dispatch = cpu.cycle_model().exception_dispatch_cycles();
            EXPECT_EQ(cpu.cycles() - c0,
                      refill(*m) + m->S + c.internal + dispatch + refill(*m) + m->S);
        }
    }
}

TEST(CoreCycles, TheFixedCpiCountsEveryInstructionTheSame) {
    SKIP_WITHOUT_FIRMWARE();
    BoardConfig config = firmware_config();
    config.cpi = 3;
    auto board = booted_board(config);
    for (const Sequence& s : sequences()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(run_sequence(*board, s), 3u * s.instructions);
    }
}

// The firmware measures its own speed at start-up: 10^6 passes of its delay loop timed on
// timer 3.  The loop (ldr, sub, str, ldr, cmp, bne back) costs, under the monitor's settings,
// 11 + 4 + 10 + 11 + 4 + 14 = 54 cycles; at 64 MHz that is 64e6 / 54 = 1185185 passes a
// second.  The speed factor scales it; the fixed CPI of 2 gives 64e6 / 12.
TEST(CoreCycles, TheFirmwareMeasuresTheModelsSpeed) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        unsigned cpi, per_mille;
        double loop_s;
    } const cases[] = {
        {0, 1000, 64e6 / 54},
        {0, 2000, 64e6 / 54 / 2},
        {0, 500, 64e6 / 54 * 2},
        {2, 1000, 64e6 / 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cpi " + std::to_string(c.cpi) + ", speed " + std::to_string(c.per_mille));
        BoardConfig config = firmware_config();
        config.cpi = c.cpi;
        config.speed_per_mille = c.per_mille;
        auto board = booted_board(config);
        ASSERT_EQ(board->call("timers_init", {}).reason, StopReason::Returned);
        const double loop_s = read_word(*board, "(anonymous namespace)::loop_s");
        // The timer's 100 us tick rounds the measured time: a few parts in ten thousand.
        EXPECT_NEAR(loop_s, c.loop_s, c.loop_s * 0.002);
        // sw_delay_ms keeps its promise whatever the speed.
        const Picos t0 = board->time().now();
        ASSERT_EQ(board->call("sw_delay_ms", {CallArg::integer(50)}).reason, StopReason::Returned);
        EXPECT_NEAR(to_seconds(board->time().now() - t0), 0.050, 0.0005);
    }
}

TEST(CoreCycles, TheMemoryControllerTimesTheRunAndItsResetIsTheChips) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    EXPECT_EQ(board->bus().read32(BWSCON), 0x11000002u) << "the monitor's settings";
    EXPECT_EQ(board->bus().read32(MRSRB6), 0x20u);
    // A slower SDRAM slows the same code: CAS latency 3 instead of 2.
    const Sequence& load = sequences()[2];
    const std::uint64_t before = run_sequence(*board, load);
    board->bus().write32(MRSRB6, 3u << 4);
    EXPECT_GT(run_sequence(*board, load), before);
    // BWSCON's DW0 is the boot ROM's width, set by pins: it ignores writes.
    board->bus().write32(BWSCON, 0);
    EXPECT_EQ(board->bus().read32(BWSCON) & 6u, 2u);
}

// Time is cycles x the cycle's period x the speed factor, exact to the picosecond (rounded
// down), for short counts and for counts of many emulated hours.
// Pages of the SDRAM cost table that are resident (mincore).
std::size_t resident_table_pages(CycleModel& model) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = kMap.sdram.size / 2 * sizeof(CycleModel::Entry);
    std::vector<unsigned char> in(bytes / page);
    if (mincore(model.ram_table(), bytes, in.data()) != 0) return ~std::size_t{0};
    std::size_t n = 0;
    for (const unsigned char b : in) n += b & 1;
    return n;
}

// Forgetting code written from outside clears exactly the halfwords written, and leaves the
// table's pages that never held a decoded instruction unmapped: the loader writes the whole
// image, the power-on pattern and the sound bank, megabytes whose table pages would
// otherwise all become resident.
TEST(CoreCycles, ForgettingWrittenCodeClearsItsEntriesAndTouchesNoOtherPage) {
    constexpr std::uint32_t kNop = 0xE1A00000;  // mov r0, r0
    const std::uint32_t base = kMap.sdram.base;
    struct Case {
        const char* name;
        std::uint32_t addr;
        std::size_t n;
        std::vector<std::uint32_t> cleared, kept;  // decoded instructions at these addresses
    };
    const std::uint32_t at = kMap.image_base;  // where the decoded instructions are
    const Case cases[] = {
        {"the whole SDRAM", base, kMap.sdram.size, {at, at + 4}, {}},
        {"one word", at + 4, 4, {at + 4}, {at, at + 8}},
        {"an odd end takes its halfword", at + 1, 4, {at, at + 4}, {at + 8}},
        {"across a chunk's end", at + 0x1FC, 8, {at + 0x1FC, at + 0x200}, {at + 0x204}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleModel model(kMap);
        for (const std::uint32_t a : {at, at + 4, at + 8, at + 0x1FC, at + 0x200, at + 0x204})
            model.fill(*model.lookup(a), a, 4, kNop);
        const std::size_t before = resident_table_pages(model);
        EXPECT_LE(before, 4u);
        model.forget(c.addr, c.n);
        for (const std::uint32_t a : c.cleared)
            EXPECT_FALSE(CycleModel::decoded(*model.lookup(a), 4)) << std::hex << a;
        for (const std::uint32_t a : c.kept)
            EXPECT_TRUE(CycleModel::decoded(*model.lookup(a), 4)) << std::hex << a;
        EXPECT_EQ(resident_table_pages(model), before);
    }
}

TEST(CoreCycles, TheSpeedFactorScalesTheCyclesTime) {
    std::uint64_t cycles = 0;
    Timeline t(&cycles);
    t.set_cpu_hz(64'000'000);  // 15625 ps a cycle
    struct Case {
        unsigned per_mille;
        std::uint64_t cycles;
        Picos expected;
    } const cases[] = {
        {1000, 3, 3 * 15625},
        {500, 3, 23437},  // 3 x 7812.5
        {3000, 7, 7 * 46875},
        {1250, 1'000'003, 19'531'308'593},  // 1000003 x 19531.25, rounded down
        // 100 emulated hours at 64 MHz, two and a half times as slow
        {2500, 23'040'000'000'000, 900'000'000'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.per_mille) + " per mille, " + std::to_string(c.cycles));
        cycles = 0;
        t.set_speed_per_mille(c.per_mille);
        const Picos t0 = t.now();
        cycles = c.cycles;
        EXPECT_EQ(t.now() - t0, c.expected);
        EXPECT_EQ(t.time_of_cycles(c.cycles), c.expected);
        // And back: the cycles that reach an instant.
        cycles = 0;
        t.set_speed_per_mille(c.per_mille);
        EXPECT_EQ(t.cycles_until(t.now() + c.expected), c.cycles);
    }
}

// cycles_until gives the least count of cycles after which now() reaches the instant, also
// where now() has dropped half a picosecond (an odd count of 7812.5 ps cycles): a count one
// cycle long makes a run end one instruction after an instant that an instruction boundary
// meets exactly, where a run that came there by other steps ends at it.
TEST(CoreCycles, CyclesUntilIsTheLeastCountThatReachesAnInstant) {
    std::uint64_t cycles = 0;
    Timeline t(&cycles);
    t.set_cpu_hz(64'000'000);
    struct Case {
        unsigned per_mille;
        std::uint64_t from;     // cycles since the anchor
        std::uint64_t further;  // cycles to the instant asked for
    } const cases[] = {
        {500, 1, 2},  {500, 1, 19'200'001}, {500, 3, 5},  {1250, 1, 3}, {1250, 3, 1},
        {1000, 7, 4}, {3000, 5, 9},         {2500, 1, 1}, {500, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.per_mille) + " per mille, from " + std::to_string(c.from) +
                     ", " + std::to_string(c.further) + " further");
        cycles = 0;
        t.set_speed_per_mille(c.per_mille);
        const Picos anchor = t.now();
        const Picos instant = anchor + t.time_of_cycles(c.from + c.further);
        cycles = c.from;
        EXPECT_EQ(t.cycles_until(instant), c.further);
        // One instant later needs one cycle more; the instant itself from one cycle before it.
        EXPECT_EQ(t.cycles_until(instant + 1), c.further + 1);
        cycles = c.from + c.further - 1;
        EXPECT_EQ(t.cycles_until(instant), 1u);
    }
}

// An interrupt that is pending while masked is taken at the first instruction boundary
// after the write that lets it in: the handler's LR (next + 4) names the instruction right
// after the MSR or the STR.
class CoreInterruptLatency : public ::testing::Test {
  protected:
    static constexpr unsigned kSource = 4;
    std::unique_ptr<Board> board;

    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        board = booted_board();
        write_code(*board, kHandler, {0xeafffffe});  // b .
        write_word(*board, monitor::source_slot_address(kMap, kSource), kHandler);
    }
    // Runs `program` (followed by a long slide of NOPs) until the handler is reached.
    std::uint32_t irq_return_address(const std::vector<std::uint32_t>& program) {
        std::vector<std::uint32_t> code = program;
        code.resize(program.size() + 2000, 0xe1a00000);
        code.push_back(0xeafffffe);
        write_code(*board, kCode, code);
        board->cpu().set_pc(kCode);
        board->run_until([&] { return board->cpu().pc() == kHandler; }, millis(10));
        EXPECT_EQ(board->cpu().pc(), kHandler) << "the handler ran";
        return board->cpu().reg(UC_ARM_REG_LR) - 4;
    }
};

TEST_F(CoreInterruptLatency, AnMsrThatUnmasksTakesThePendingInterruptAtOnce) {
    board->bus().write32(INTMSK, ~((1u << kSource) | InterruptController::kGlobalBit));
    board->cpu().set_cpsr(kModeSvc | kIrqMaskBit | kFiqMaskBit);
    board->part<InterruptController>().request(kSource);
    // msr cpsr_c, #0x53 (SVC, IRQ unmasked, FIQ masked); the slide of NOPs follows
    EXPECT_EQ(irq_return_address({0xe321f053}), kCode + 4);
}

TEST_F(CoreInterruptLatency, AnIntmskWriteThatUnmasksTakesItAtOnce) {
    board->bus().write32(INTMSK, 0x07FFFFFF);
    board->cpu().set_cpsr(kModeSvc | kFiqMaskBit);
    board->part<InterruptController>().request(kSource);
    board->cpu().set_reg(UC_ARM_REG_R0, INTMSK);
    board->cpu().set_reg(UC_ARM_REG_R1, ~((1u << kSource) | InterruptController::kGlobalBit));
    // str r1, [r0]; the slide of NOPs follows
    EXPECT_EQ(irq_return_address({0xe5801000}), kCode + 4);
}

}  // namespace
}  // namespace sim
