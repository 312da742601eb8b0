// The firmware's RTC driver on the virtual board: start-up date, BCD conversion both ways,
// the double read at second 0, the tick handler held off during rtc_puttime, and the tick
// opened and closed.  As in the timer tests, the rest of the firmware never runs between
// the steps: waits happen inside remote calls or with the CPU halted.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/monitor.h"
#include "devices/intc.h"
#include "devices/rtc.h"
#include "scratch_handler.h"
#include "test_support.h"

namespace {

using sim::CallArg;
using sim::Picos;
using Record = std::array<std::uint8_t, 7>;  // sec, min, hour, mday, wday, mon, year

const std::uint32_t CLKCON = sim::test::reg("CLKCON");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t RTCCON = sim::test::reg("RTCCON");
const std::uint32_t RTCALM = sim::test::reg("RTCALM");
const std::uint32_t ALMSEC = sim::test::reg("ALMSEC");
const std::uint32_t RTCRST = sim::test::reg("RTCRST");
const std::uint32_t BCDSEC = sim::test::reg("BCDSEC");
const std::uint32_t BCDYEAR = sim::test::reg("BCDYEAR");
const std::uint32_t TICNT = sim::test::reg("TICNT");
const std::uint32_t ALMYEAR = sim::test::reg("ALMYEAR");
const std::uint32_t BCDMIN = sim::test::reg("BCDMIN"), BCDHOUR = sim::test::reg("BCDHOUR");
const std::uint32_t BCDDATE = sim::test::reg("BCDDATE"), BCDDAY = sim::test::reg("BCDDAY");
const std::uint32_t BCDMON = sim::test::reg("BCDMON");
constexpr std::uint32_t pISR_TICK = sim::monitor::source_slot_address(sim::kS3cev40Map, 20);

constexpr std::uint32_t BIT_TICK = 1u << 20;
constexpr std::uint32_t BIT_GLOBAL = 1u << 26;
constexpr unsigned kTickSource = 20;

// Records in scratch RAM: one for the test's calls, one that the tick handler fills.
constexpr std::uint32_t kRecord = sim::kS3cev40Map.scratch.base + 0x81000;
constexpr std::uint32_t kHandlerRecord = kRecord + 0x10;

CallArg I(std::uint32_t v) {
    return CallArg::integer(v);
}

std::string text(const Record& r) {
    char s[48];
    std::snprintf(s, sizeof s, "%02u-%02u-%02u w%u %02u:%02u:%02u", r[6], r[5], r[3], r[4], r[2],
                  r[1], r[0]);
    return s;
}

class FirmwareRtc : public ::testing::Test {
  protected:
    std::unique_ptr<sim::Board> board;

    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        board = sim::test::booted_board();
        call("timers_init");  // the software delay used for waiting
        call("rtc_init");
    }

    std::uint32_t call(const std::string& fn, const std::vector<CallArg>& args = {}) {
        const sim::CallResult r = board->call(fn, args, sim::seconds(20));
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn << " did not return";
        return r.r0;
    }
    std::uint32_t rd(std::uint32_t a) { return board->bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { board->bus().write32(a, v); }
    // Just after the clock's next second step, with the CPU halted meanwhile.
    void to_just_after_second_step() {
        board->time().skip_to(board->part<sim::Rtc>().stable_until(
                                  sim::test::reg_offset(board->part<sim::Rtc>(), "BCDSEC")) +
                              sim::millis(1));
    }
    // The seven BCD registers, year first.
    std::string registers() {
        char s[48];
        std::snprintf(s, sizeof s, "%02X-%02X-%02X w%X %02X:%02X:%02X", rd(BCDYEAR), rd(BCDMON),
                      rd(BCDDATE), rd(BCDDAY), rd(BCDHOUR), rd(BCDMIN), rd(BCDSEC));
        return s;
    }
    void put_record(std::uint32_t addr, const Record& r) {
        ASSERT_TRUE(board->bus().write_ram(addr, r.data(), r.size()));
    }
    Record get_record(std::uint32_t addr) {
        Record r{};
        EXPECT_TRUE(board->bus().read_ram(addr, r.data(), r.size()));
        return r;
    }
    Record gettime() {
        put_record(kRecord, Record{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        call("rtc_gettime", {I(kRecord)});
        return get_record(kRecord);
    }
    // Lets the firmware run (and serve interrupts) for about `ms` inside a software delay.
    void run_firmware_ms(std::uint32_t ms) { call("sw_delay_ms", {I(ms)}); }
    // The tick handler of the application: rtc_gettime into kHandlerRecord, then count.
    void install_tick_handler() {
        test_handler::install(*board, BIT_TICK, board->symbols().address_of("rtc_gettime"),
                              kHandlerRecord);
    }
};

TEST_F(FirmwareRtc, InitSetsTheStartDateWithAlarmRoundingAndTickOff) {
    // Leftovers of an earlier run, and the RTC's clock switched off.
    wr(TICNT, 0xFF);
    wr(RTCALM, 0x7F);
    wr(RTCRST, 0xB);
    wr(RTCCON, 1);
    for (std::uint32_t a = ALMSEC; a <= ALMYEAR; a += 4) wr(a, 0x11);
    wr(CLKCON, rd(CLKCON) & ~(1u << 11));
    to_just_after_second_step();

    call("rtc_init");
    EXPECT_EQ(rd(CLKCON) & 0x880u, 0x880u) << "RTC and bridge clocks";
    EXPECT_EQ(rd(TICNT), 0u);
    EXPECT_EQ(rd(RTCALM), 0u);
    EXPECT_EQ(rd(RTCRST), 0u);
    EXPECT_EQ(rd(RTCCON) & 1, 0u) << "access closed again";
    for (std::uint32_t a = ALMSEC; a <= ALMYEAR; a += 4) EXPECT_EQ(rd(a), 0u) << std::hex << a;
    EXPECT_EQ(registers(), "13-01-01 w3 00:00:00");
    EXPECT_EQ(text(gettime()), "13-01-01 w3 00:00:00");
    EXPECT_EQ(board->part<sim::Rtc>().ticks(), 0u);
}

TEST_F(FirmwareRtc, PuttimeWritesTheRecordAsBcdAndGettimeReadsItBack) {
    struct Case {
        Record record;
        const char* registers;
    };
    const Case cases[] = {
        {{59, 59, 23, 31, 7, 12, 99}, "99-12-31 w7 23:59:59"},
        {{0, 0, 0, 1, 1, 1, 0}, "00-01-01 w1 00:00:00"},
        {{5, 7, 9, 28, 2, 2, 24}, "24-02-28 w2 09:07:05"},
        {{30, 45, 12, 15, 4, 10, 13}, "13-10-15 w4 12:45:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registers);
        to_just_after_second_step();
        const std::uint32_t mask = rd(INTMSK);
        put_record(kRecord, c.record);
        call("rtc_puttime", {I(kRecord)});
        EXPECT_EQ(registers(), c.registers);
        EXPECT_EQ(rd(RTCCON) & 1, 0u);
        EXPECT_EQ(rd(INTMSK), mask) << "the previous mask is back";
        EXPECT_EQ(gettime(), c.record);
    }
}

// A tick that arrives in the middle of rtc_puttime waits until the write is complete: its
// handler (which reads the clock, opening and closing the access itself) sees the new time,
// and no field of the write is lost.
TEST_F(FirmwareRtc, PuttimeKeepsTheTickHandlerOutUntilItIsDone) {
    install_tick_handler();
    to_just_after_second_step();
    call("rtc_open", {I(test_handler::kAddress), I(127)});  // first tick a second away
    const Record put = {59, 59, 23, 31, 7, 12, 99};
    put_record(kRecord, put);

    // Raise the tick at the first instruction boundary where the write is half done.
    bool raised = false;
    std::vector<sim::Timeline::EventId> probes;
    const Picos t0 = board->time().now();
    const Picos step = 2 * board->time().cycle_period();  // no instruction is shorter
    for (Picos i = 1; i <= 4000; i++) {
        probes.push_back(board->time().schedule_at(t0 + i * step, [this, &raised] {
            if (raised || rd(BCDYEAR) != 0x99 || rd(BCDSEC) == 0x59) return;
            raised = true;
            board->part<sim::InterruptController>().request(kTickSource);
        }));
    }
    const std::uint32_t handled = test_handler::count(*board);
    call("rtc_puttime", {I(kRecord)});
    for (const auto id : probes) board->time().cancel(id);
    ASSERT_TRUE(raised) << "no instant found between the first and the last write";

    EXPECT_EQ(registers(), "99-12-31 w7 23:59:59");
    run_firmware_ms(1);
    EXPECT_EQ(test_handler::count(*board) - handled, 1u) << "the tick was kept, not lost";
    EXPECT_EQ(text(get_record(kHandlerRecord)), "99-12-31 w7 23:59:59");
    call("rtc_close");
}

// At second 0 a carry may have run between the reads: the second pass reads a consistent
// set.  The step of 23:59:59 on 31 December is placed at every instruction of the call.
TEST_F(FirmwareRtc, GettimeIsConsistentWhateverInstantTheSecondStepsAt) {
    const sim::RtcDateTime before{2013, 12, 31, 23, 59, 59, 3};
    const std::string old_time = "13-12-31 w3 23:59:59", new_time = "14-01-01 w4 00:00:00";
    const Picos step = 2 * board->time().cycle_period();  // no instruction is shorter
    unsigned saw_old = 0, saw_new = 0;
    for (Picos k = 0; k < 200; k++) {
        board->part<sim::Rtc>().set(before);  // restarts the divider: the step comes 1 s from now
        board->time().skip_to(board->time().now() + sim::seconds(1) - k * step);
        const std::string seen = text(gettime());
        if (seen == old_time)
            saw_old++;
        else if (seen == new_time)
            saw_new++;
        else
            ADD_FAILURE() << "step " << k << " instructions into the call: read " << seen;
    }
    EXPECT_GT(saw_old, 0u);
    EXPECT_GT(saw_new, 0u);
}

// Seven register reads at any second but 0, fourteen at 0.
TEST_F(FirmwareRtc, GettimeReadsTwiceOnlyAtSecondZero) {
    for (const unsigned sec : {0u, 1u, 30u, 59u}) {
        SCOPED_TRACE("second " + std::to_string(sec));
        board->part<sim::Rtc>().set(sim::RtcDateTime{2013, 6, 10, 8, 15, sec, 2});
        const std::uint64_t reads = board->part<sim::Rtc>().bcd_reads();
        const Record r = gettime();
        EXPECT_EQ(board->part<sim::Rtc>().bcd_reads() - reads, sec == 0 ? 14u : 7u);
        EXPECT_EQ(r, (Record{static_cast<std::uint8_t>(sec), 15, 8, 10, 2, 6, 13}));
    }
}

TEST_F(FirmwareRtc, OpenDiscardsAStaleTickAndTicksAtTheCountsRate) {
    struct Case {
        std::uint32_t count, ticnt;
        std::uint32_t window_ms;
        double per_second;
    };
    const Case cases[] = {{127, 0xFF, 3000, 1.0}, {0, 0x80, 500, 128.0}, {63, 0xBF, 1000, 2.0}};
    install_tick_handler();
    for (const Case& c : cases) {
        SCOPED_TRACE("tick count " + std::to_string(c.count));
        board->part<sim::InterruptController>().request(kTickSource);  // stale, masked request
        const std::uint32_t handled = test_handler::count(*board);
        const std::uint64_t ticks = board->part<sim::Rtc>().ticks();
        call("rtc_open", {I(test_handler::kAddress), I(c.count)});
        EXPECT_EQ(rd(TICNT), c.ticnt);
        EXPECT_EQ(rd(pISR_TICK), test_handler::kAddress);
        EXPECT_EQ(rd(INTMSK) & (BIT_TICK | BIT_GLOBAL), 0u);
        EXPECT_EQ(test_handler::count(*board), handled) << "the stale request was discarded";

        const Picos t0 = board->time().now();
        run_firmware_ms(c.window_ms);
        const double elapsed = sim::to_seconds(board->time().now() - t0);
        const std::uint64_t raised = board->part<sim::Rtc>().ticks() - ticks;
        EXPECT_NEAR(static_cast<double>(raised), elapsed * c.per_second, 1.0);
        EXPECT_EQ(test_handler::count(*board) - handled, raised)
            << "every tick reached the handler";
        const Record r = get_record(kHandlerRecord);
        EXPECT_EQ(r[6], 13u) << "the handler read the clock: " << text(r);
        EXPECT_EQ(r[5], 1u);
        call("rtc_close");
    }
}

TEST_F(FirmwareRtc, CloseStopsTheTickAndPutsTheDefaultHandlerBack) {
    install_tick_handler();
    call("rtc_open", {I(test_handler::kAddress), I(0)});
    run_firmware_ms(100);
    ASSERT_GT(test_handler::count(*board), 5u);
    call("rtc_close");
    EXPECT_EQ(rd(TICNT), 0u);
    EXPECT_EQ(rd(INTMSK) & BIT_TICK, BIT_TICK);
    EXPECT_EQ(rd(INTMSK) & BIT_GLOBAL, 0u);
    EXPECT_EQ(rd(pISR_TICK), board->symbols().address_of("isr_TICK_dummy"));

    const std::uint32_t handled = test_handler::count(*board);
    const std::uint64_t ticks = board->part<sim::Rtc>().ticks();
    board->part<sim::InterruptController>().request(
        kTickSource);  // a tick that was already on its way
    run_firmware_ms(500);
    EXPECT_EQ(test_handler::count(*board), handled);
    EXPECT_EQ(board->part<sim::Rtc>().ticks(), ticks) << "the tick is stopped";
    EXPECT_FALSE(board->fatal()) << "the masked request reaches no handler at all";
}

}  // namespace
