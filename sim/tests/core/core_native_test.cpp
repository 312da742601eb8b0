// Native loops: a device loop the board executes itself ends exactly where Unicorn executing
// it ends: the same registers and flags, the same device accesses in the same order, the same
// instruction count, time and board reports, the same stop for an event, under the cycle
// model and at a fixed CPI.  The loops cover the instruction set the board executes (every
// data-processing operation, the shifter's forms and carries, conditions, halfword and byte
// loads, writeback, literal loads, forward branches, a long run of data processing executed
// at once) and what it hands back to Unicorn (an unaligned load, a store to RAM).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/cpu.h"
#include "core/device.h"
#include "core/timeline.h"
#include "test_support.h"

namespace sim {
namespace {

using namespace test;

const std::uint32_t kProbeAddr = sim::test::block("sio");  // which nothing else models
constexpr std::uint32_t kCode = sim::kS3cev40Map.scratch.base + 0x30000;
constexpr std::uint32_t kTable =
    sim::kS3cev40Map.scratch.base + 0x40000;  // RAM the loops read (and one writes)
constexpr std::uint32_t kOut =
    sim::kS3cev40Map.scratch.base + 0x48000;  // the epilogue's registers and CPSR

// A register that reads the emulated time in nanoseconds (so a loop's results depend on the
// exact instant of each read), plus 1000 after an event halfway; it records what is written.
class Probe : public Device {
  public:
    explicit Probe(Timeline& time) : time_(time) {}
    const char* name() const override { return "probe"; }
    std::uint32_t read(std::uint32_t, unsigned) override {
        return static_cast<std::uint32_t>(time_.now() / 1000) + offset_;
    }
    void write(std::uint32_t, std::uint32_t value, unsigned size) override {
        written_.push_back(value | size << 28);
    }
    void bump() { offset_ += 1000; }
    const std::vector<std::uint32_t>& written() const { return written_; }

  private:
    Timeline& time_;
    std::uint32_t offset_ = 0;
    std::vector<std::uint32_t> written_;
};

// Each program stores r0-r2, r4-r12 and the CPSR at r3 when its loop is done.
const std::vector<std::uint32_t> kArithmetic = {
    0xe5909000u,  // 00  ldr   r9, [r0]
    0xe0844009u,  // 04  add   r4, r4, r9
    0xe0945189u,  // 08  adds  r5, r4, r9, lsl #3
    0xe0b560a9u,  // 0c  adcs  r6, r5, r9, lsr #1
    0xe0d67144u,  // 10  sbcs  r7, r6, r4, asr #2
    0xe0e783e5u,  // 14  rsc   r8, r7, r5, ror #7
    0xe028a069u,  // 18  eor   r10, r8, r9, rrx
    0xe1b0b02au,  // 1c  lsrs  r11, r10, #32
    0xe13b0044u,  // 20  teq   r11, r4, asr #32
    0xe315020fu,  // 24  tst   r5, #0xf0000000
    0x13844001u,  // 28  orrne r4, r4, #1
    0x03c44002u,  // 2c  biceq r4, r4, #2
    0xe1760007u,  // 30  cmn   r6, r7
    0xe278c000u,  // 34  rsbs  r12, r8, #0
    0x41e0200cu,  // 38  mvnmi r2, r12
    0xe2511001u,  // 3c  subs  r1, r1, #1
    0x1affffeeu,  // 40  bne   00
    0xe8831ff7u,  // 44  stm   r3, {r0-r2, r4-r12}
    0xe10f0000u,  // 48  mrs   r0, cpsr
    0xe5830030u,  // 4c  str   r0, [r3, #48]
    0xe12fff1eu,  // 50  bx    lr
};
const std::vector<std::uint32_t> kTransfers = {
    0xe0d240f2u,  // 00  ldrsh r4, [r2], #2
    0xe1f250b2u,  // 04  ldrh  r5, [r2, #2]!
    0xe1d260d1u,  // 08  ldrsb r6, [r2, #1]
    0xe5527001u,  // 0c  ldrb  r7, [r2, #-1]
    0xe7928101u,  // 10  ldr   r8, [r2, r1, lsl #2]
    0xe59f901cu,  // 14  ldr   r9, [pc, #28]    the literal at 38
    0xe1c040b0u,  // 18  strh  r4, [r0]
    0xe5c06000u,  // 1c  strb  r6, [r0]
    0xe5805000u,  // 20  str   r5, [r0]
    0xe08aa008u,  // 24  add   r10, r10, r8
    0xe08bb009u,  // 28  add   r11, r11, r9
    0xe2511001u,  // 2c  subs  r1, r1, #1
    0x1afffff2u,  // 30  bne   00
    0xea000000u,  // 34  b     3c
    0x12345678u,  // 38  .word 0x12345678
    0xe8831ff7u,  // 3c  stm   r3, {r0-r2, r4-r12}
    0xe10f0000u,  // 40  mrs   r0, cpsr
    0xe5830030u,  // 44  str   r0, [r3, #48]
    0xe12fff1eu,  // 48  bx    lr
};
const std::vector<std::uint32_t> kHandsBack = {
    0xe5909000u,  // 00  ldr   r9, [r0]
    0xe2194003u,  // 04  ands  r4, r9, #3
    0x0a000003u,  // 08  beq   1c
    0xe0855004u,  // 0c  add   r5, r5, r4
    0xe3540002u,  // 10  cmp   r4, #2
    0x15926001u,  // 14  ldrne r6, [r2, #1]     unaligned: Unicorn's, a board report
    0x05825008u,  // 18  streq r5, [r2, #8]     a store to RAM: Unicorn's
    0xe2877001u,  // 1c  add   r7, r7, #1
    0xe2511001u,  // 20  subs  r1, r1, #1
    0x1afffff5u,  // 24  bne   00
    0xe8831ff7u,  // 28  stm   r3, {r0-r2, r4-r12}
    0xe10f0000u,  // 2c  mrs   r0, cpsr
    0xe5830030u,  // 30  str   r0, [r3, #48]
    0xe12fff1eu,  // 34  bx    lr
};

// Most of the pass one run of unconditional data processing, which the board executes and
// accounts at once: the event halfway and the run's stops fall inside it.
const std::vector<std::uint32_t> kLongRun = {
    0xe5909000u,  // 00  ldr   r9, [r0]
    0xe0844009u,  // 04  add   r4, r4, r9
    0xe02551e4u,  // 08  eor   r5, r5, r4, ror #3
    0xe0866005u,  // 0c  add   r6, r6, r5
    0xe0477126u,  // 10  sub   r7, r7, r6, lsr #2
    0xe1888007u,  // 14  orr   r8, r8, r7
    0xe1caa288u,  // 18  bic   r10, r10, r8, lsl #5
    0xe08bb00au,  // 1c  add   r11, r11, r10
    0xe06cc00bu,  // 20  rsb   r12, r12, r11
    0xe2844007u,  // 24  add   r4, r4, #7
    0xe025500cu,  // 28  eor   r5, r5, r12
    0xe0866084u,  // 2c  add   r6, r6, r4, lsl #1
    0xe1a070c6u,  // 30  asr   r7, r6, #1
    0xe0888005u,  // 34  add   r8, r8, r5
    0xe2511001u,  // 38  subs  r1, r1, #1
    0x1affffefu,  // 3c  bne   00
    0xe8831ff7u,  // 40  stm   r3, {r0-r2, r4-r12}
    0xe10f0000u,  // 44  mrs   r0, cpsr
    0xe5830030u,  // 48  str   r0, [r3, #48]
    0xe12fff1eu,  // 4c  bx    lr
};

struct Outcome {
    std::vector<std::uint32_t> registers;  // the epilogue's
    std::vector<std::uint32_t> written;    // to the probe
    std::vector<std::uint32_t> table;      // the RAM the loops read
    std::uint64_t instructions = 0, native = 0, reports = 0;
    std::uint64_t at_event = 0;  // instructions executed when the event halfway ran
    Picos elapsed = 0;
};

Outcome run(const std::vector<std::uint32_t>& program, unsigned cpi, bool native) {
    BoardConfig config = firmware_config();
    config.cpi = cpi;
    config.native_loops = native;
    auto board = booted_board(config);
    write_code(*board, kCode, program);
    std::vector<std::uint32_t> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint32_t>(i * 0x9E3779B9u);
    write_code(*board, kTable, table);
    Probe probe(board->time());
    board->bus().map_device(kProbeAddr, 4, &probe);
    const Picos start = board->time().now();
    const std::uint64_t i0 = board->instructions(), n0 = board->cpu().native_instructions();
    std::uint64_t at_event = 0;
    board->time().schedule_at(start + micros(40), [&] {
        probe.bump();
        at_event = board->instructions() - i0;
    });
    const std::uint64_t r0 = board->report_count();
    const CallResult r = board->call_address(kCode,
                                             {CallArg::integer(kProbeAddr), CallArg::integer(200),
                                              CallArg::integer(kTable), CallArg::integer(kOut)},
                                             seconds(1));
    EXPECT_EQ(r.reason, StopReason::Returned);
    Outcome out;
    for (std::uint32_t i = 0; i < 13; ++i) out.registers.push_back(read_word(*board, kOut + 4 * i));
    for (std::uint32_t i = 0; i < 16; ++i) out.table.push_back(read_word(*board, kTable + 4 * i));
    out.written = probe.written();
    out.instructions = board->instructions() - i0;
    out.at_event = at_event;
    out.native = board->cpu().native_instructions() - n0;
    out.reports = board->report_count() - r0;
    out.elapsed = board->time().now() - start;
    return out;
}

TEST(CoreNative, ADeviceLoopRunByTheBoardEndsAsUnicornRunningItDoes) {
    SKIP_WITHOUT_FIRMWARE();
    struct Case {
        const char* name;
        const std::vector<std::uint32_t>* program;
        bool reports;  // the loop makes board reports (unaligned loads)
    };
    const Case cases[] = {
        {"data processing, shifts and flags", &kArithmetic, false},
        {"loads, stores, writeback, a literal", &kTransfers, false},
        {"what it hands back to Unicorn", &kHandsBack, true},
        {"a long run of data processing", &kLongRun, false},
    };
    for (const Case& c : cases) {
        for (const unsigned cpi : {0u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + (cpi == 0 ? ", cycle model" : ", --cpi 2"));
            const Outcome unicorn = run(*c.program, cpi, false);
            const Outcome board = run(*c.program, cpi, true);
            EXPECT_EQ(unicorn.native, 0u);
            EXPECT_GT(board.native, board.instructions / 4) << "the board ran the loop";
            EXPECT_EQ(board.registers, unicorn.registers);
            EXPECT_EQ(board.written, unicorn.written);
            EXPECT_EQ(board.table, unicorn.table);
            EXPECT_EQ(board.instructions, unicorn.instructions);
            EXPECT_EQ(board.at_event, unicorn.at_event) << "the run stopped for the event there";
            EXPECT_EQ(board.elapsed, unicorn.elapsed);
            EXPECT_EQ(board.reports, unicorn.reports);
            EXPECT_EQ(unicorn.reports > 0, c.reports);
        }
    }
}

// A memory hook on the RAM a native loop reads (a debugger's watchpoint) sees every load: the
// board leaves the loop to Unicorn while a hook is there.
TEST(CoreNative, NoDeviceLoopRunsWhileAMemoryHookWatches) {
    SKIP_WITHOUT_FIRMWARE();
    auto reads = [](bool native) {
        BoardConfig config = firmware_config();
        config.native_loops = native;
        auto board = booted_board(config);
        write_code(*board, kCode, kTransfers);
        Probe probe(board->time());
        board->bus().map_device(kProbeAddr, 4, &probe);
        struct Count {
            static void on_read(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t,
                                void* n) {
                ++*static_cast<std::uint64_t*>(n);
            }
        };
        std::uint64_t n = 0;
        uc_hook hook;
        uc_hook_add(board->cpu().engine(), &hook, UC_HOOK_MEM_READ,
                    reinterpret_cast<void*>(&Count::on_read), &n, kTable, kTable + 0xFFF);
        board->cpu().memory_hooks_changed(+1);
        const std::uint64_t n0 = board->cpu().native_instructions();
        board->call_address(kCode,
                            {CallArg::integer(kProbeAddr), CallArg::integer(200),
                             CallArg::integer(kTable), CallArg::integer(kOut)},
                            seconds(1));
        EXPECT_EQ(board->cpu().native_instructions(), n0);
        uc_hook_del(board->cpu().engine(), hook);
        board->cpu().memory_hooks_changed(-1);
        return n;
    };
    const std::uint64_t with_native = reads(true), without = reads(false);
    EXPECT_EQ(with_native, without);
    EXPECT_GE(without, 200u * 5) << "five loads of the table a pass";
}

}  // namespace
}  // namespace sim
