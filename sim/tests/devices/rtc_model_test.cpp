// RTC model on a bare board: BCD registers that run with emulated time and carry through the
// calendar, the access enable, the tick interrupt, the alarm and the host-side set().
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/board.h"
#include "devices/rtc.h"
#include "test_support.h"

namespace {

using sim::Picos;
using sim::RtcDateTime;

const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
const std::uint32_t RTCCON = sim::test::reg("RTCCON");
const std::uint32_t RTCALM = sim::test::reg("RTCALM");
const std::uint32_t ALMSEC = sim::test::reg("ALMSEC");
const std::uint32_t ALMMIN = sim::test::reg("ALMMIN");
const std::uint32_t BCDSEC = sim::test::reg("BCDSEC");
const std::uint32_t BCDMIN = sim::test::reg("BCDMIN");
const std::uint32_t BCDHOUR = sim::test::reg("BCDHOUR");
const std::uint32_t BCDDAY = sim::test::reg("BCDDAY");
const std::uint32_t BCDDATE = sim::test::reg("BCDDATE");
const std::uint32_t BCDMON = sim::test::reg("BCDMON");
const std::uint32_t BCDYEAR = sim::test::reg("BCDYEAR");
const std::uint32_t TICNT = sim::test::reg("TICNT");

// A one in INTPND at this bit is a pending RTC tick. The tick test compares the whole register
// with it, so no other source may be pending there.
constexpr std::uint32_t kTickBit = 1u << 20;
constexpr std::uint32_t kAlarmBit = 1u << 1;

// gtest builds a new fixture for each test, so each starts with its own board at emulated time 0.
// Tests that run to absolute instants, such as 14 s in the alarm test, depend on that.
class RtcModel : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    // Must stay declared after `b`: members are initialised in declaration order, and this
    // reference is taken from the board.
    sim::Rtc& rtc = b.part<sim::Rtc>();

    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    // Takes an absolute instant, not a duration, and cannot go back. A failed ASSERT here leaves
    // only this helper; the calling test goes on.
    void run_to(Picos t) {
        ASSERT_GE(t, b.time().now());
        b.run_for(t - b.time().now());
    }
    // The seven registers as one string, year first, as the firmware reads them.
    std::string registers() {
        // BCD digits read correctly when printed as hex: 0x59 in BCDSEC comes out as "59", with no
        // conversion.
        char text[64];
        std::snprintf(text, sizeof text, "%02X-%02X-%02X w%X %02X:%02X:%02X", rd(BCDYEAR),
                      rd(BCDMON), rd(BCDDATE), rd(BCDDAY), rd(BCDHOUR), rd(BCDMIN), rd(BCDSEC));
        return text;
    }
    // Writes the seven registers through the bus, with the access enable around them.
    void put(std::uint32_t year, std::uint32_t mon, std::uint32_t day, std::uint32_t wday,
             std::uint32_t hour, std::uint32_t min, std::uint32_t sec) {
        // The arguments are raw BCD, so 59 seconds is 0x59. The enable has to come first, because
        // date and time writes are dropped while it is 0. Clearing it at the end does not stop the
        // clock.
        wr(RTCCON, 1);
        wr(BCDYEAR, year);
        wr(BCDMON, mon);
        wr(BCDDATE, day);  // the day of the month
        wr(BCDDAY, wday);  // the day of the week
        wr(BCDHOUR, hour);
        wr(BCDMIN, min);
        wr(BCDSEC, sec);
        wr(RTCCON, 0);
    }
};

TEST_F(RtcModel, BcdWritesNeedTheAccessEnableAndReadsDoNot) {
    wr(RTCCON, 0);
    wr(BCDMIN, 0x42);
    wr(BCDYEAR, 0x13);
    // The dropped writes leave the start values of zero. The same writes repeated with the enable
    // set are kept, and are then read back with it cleared again.
    EXPECT_EQ(rd(BCDMIN), 0x00u);
    EXPECT_EQ(rd(BCDYEAR), 0x00u);
    wr(RTCCON, 1);
    wr(BCDMIN, 0x42);
    wr(BCDYEAR, 0x13);
    wr(RTCCON, 0);
    EXPECT_EQ(rd(BCDMIN), 0x42u);
    EXPECT_EQ(rd(BCDYEAR), 0x13u);
    EXPECT_EQ(rd(RTCCON), 0u);
}

// From a start written through the registers, the clock after some emulated time.
TEST_F(RtcModel, RegistersCarryThroughTheCalendar) {
    // The fields from `year` to `sec` are BCD register values. `after` is whole seconds, counted
    // from the divider step at or before the write, so 1 s means the first step after it.
    struct Case {
        const char* what;
        std::uint32_t year, mon, day, wday, hour, min, sec;
        Picos after;
        const char* expected;
    };
    // The weekday is a counter of its own, going from 7 back to 1, and is not derived from the
    // date: the century row starts 99-12-31 on 7, though 2099-12-31 is a 5. In the last row three
    // days lead from 02-27 over 02-28 and 03-01 to 03-02, weekday 4 becomes 7, and the extra 61 s
    // give 12:01:01.
    const Case cases[] = {
        {"a second", 0x13, 0x01, 0x01, 3, 0x00, 0x00, 0x00, sim::seconds(1),
         "13-01-01 w3 00:00:01"},
        {"into the minute", 0x13, 0x01, 0x01, 3, 0x00, 0x00, 0x59, sim::seconds(1),
         "13-01-01 w3 00:01:00"},
        {"into the hour", 0x13, 0x05, 0x10, 6, 0x09, 0x59, 0x58, sim::seconds(3),
         "13-05-10 w6 10:00:01"},
        {"into the day", 0x13, 0x05, 0x10, 6, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-05-11 w7 00:00:00"},
        {"week wraps", 0x13, 0x05, 0x11, 7, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-05-12 w1 00:00:00"},
        {"30-day month", 0x13, 0x04, 0x30, 3, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-05-01 w4 00:00:00"},
        {"31-day month", 0x13, 0x01, 0x30, 4, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-01-31 w5 00:00:00"},
        {"February", 0x13, 0x02, 0x28, 5, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-03-01 w6 00:00:00"},
        {"leap February", 0x12, 0x02, 0x28, 3, 0x23, 0x59, 0x59, sim::seconds(1),
         "12-02-29 w4 00:00:00"},
        {"leap day ends", 0x12, 0x02, 0x29, 4, 0x23, 0x59, 0x59, sim::seconds(1),
         "12-03-01 w5 00:00:00"},
        {"2000 is leap", 0x00, 0x02, 0x28, 2, 0x23, 0x59, 0x59, sim::seconds(1),
         "00-02-29 w3 00:00:00"},
        {"November", 0x13, 0x11, 0x30, 7, 0x23, 0x59, 0x59, sim::seconds(1),
         "13-12-01 w1 00:00:00"},
        {"new year", 0x13, 0x12, 0x31, 3, 0x23, 0x59, 0x59, sim::seconds(1),
         "14-01-01 w4 00:00:00"},
        {"century wraps", 0x99, 0x12, 0x31, 7, 0x23, 0x59, 0x59, sim::seconds(1),
         "00-01-01 w1 00:00:00"},
        {"three days", 0x13, 0x02, 0x27, 4, 0x12, 0x00, 0x00, sim::seconds(3 * 86400 + 61),
         "13-03-02 w7 12:01:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.year, c.mon, c.day, c.wday, c.hour, c.min, c.sec);
        const Picos t0 = b.time().now();
        // Second steps fall on whole seconds of the divider, which started at time 0.
        const Picos next_step = (t0 / sim::kPicosPerSecond + 1) * sim::kPicosPerSecond;
        // Stops one picosecond before the last step. With a write at 5.0 s and `after` of 3 s,
        // next_step is 6 s and the expected value appears at 6 - 1 + 3 = 8 s. Since `after` is at
        // least 1 s, the target is never earlier than the present.
        run_to(next_step - sim::kPicosPerSecond + c.after - 1);
        EXPECT_NE(registers(), c.expected) << "not yet";
        run_to(next_step - sim::kPicosPerSecond + c.after);
        EXPECT_EQ(registers(), c.expected);
    }
}

// Writing the registers changes the value but not the divider: the next step still comes
// on the whole second.  The host's set() restarts the divider, so its second lasts a second.
TEST_F(RtcModel, SecondStepsKeepTheDividerPhaseExceptAfterAHostSet) {
    run_to(sim::millis(2300));
    put(0x13, 0x01, 0x01, 3, 0x00, 0x00, 0x00);
    // stable_until() gives the absolute instant of the next change. The write came at 2.3 s, so
    // the first second lasts only 0.7 s.
    EXPECT_EQ(rtc.stable_until(sim::test::reg_offset(rtc, "BCDSEC")), sim::millis(3000));
    run_to(sim::millis(3000) - 1);
    EXPECT_EQ(rd(BCDSEC), 0x00u);
    run_to(sim::millis(3000));
    EXPECT_EQ(rd(BCDSEC), 0x01u);

    run_to(sim::millis(3400));
    // set() takes plain decimal numbers and the full year, with the weekday last. Called at 3.4 s,
    // it moves the next step to 4.4 s; the old phase would have given 4.0 s.
    rtc.set(RtcDateTime{2024, 2, 29, 23, 59, 59, 5});
    EXPECT_EQ(registers(), "24-02-29 w5 23:59:59");
    EXPECT_EQ(rtc.stable_until(sim::test::reg_offset(rtc, "BCDSEC")), sim::millis(4400));
    run_to(sim::millis(4400) - 1);
    EXPECT_EQ(rd(BCDSEC), 0x59u);
    run_to(sim::millis(4400));
    EXPECT_EQ(registers(), "24-03-01 w6 00:00:00");
    const RtcDateTime now = rtc.get();
    EXPECT_EQ(now.year, 2024u);
    EXPECT_EQ(now.month, 3u);
    EXPECT_EQ(now.wday, 6u);
    // RTCCON does not change as time passes, so no instant is given for it.
    EXPECT_EQ(rtc.stable_until(sim::test::reg_offset(rtc, "RTCCON")), sim::kNever);
}

// One tick every (n + 1)/128 s, counted from the 128 Hz step after the write.
TEST_F(RtcModel, TickIntervalFollowsTheCount) {
    for (const std::uint32_t n : {127u, 0u, 63u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // Starting off a step keeps the rounding in `first` unambiguous.
        run_to(b.time().now() + sim::kPicosPerSecond / 256);  // between two 128 Hz steps
        // Clears what the previous count left pending, so that INTPND can be compared exactly
        // below. ticks() keeps its total across the loop, hence the difference from `before`.
        wr(I_ISPC, 0x3FFFFFF);
        const std::uint64_t before = rtc.ticks();
        wr(TICNT, 0x80 | n);
        const Picos step = sim::Rtc::kTickStep;
        // The division drops the part step already gone. For n = 127 written at 1/256 s this is (0
        // + 128) steps, exactly 1 s; for n = 0 it is the very next step.
        const Picos first = (b.time().now() / step + n + 1) * step;
        run_to(first - 1);
        EXPECT_EQ(rtc.ticks() - before, 0u);
        EXPECT_EQ(rd(INTPND) & kTickBit, 0u);
        run_to(first);
        EXPECT_EQ(rtc.ticks() - before, 1u);
        EXPECT_EQ(rd(INTPND), kTickBit);
        run_to(first + 9 * (n + 1) * step);
        EXPECT_EQ(rtc.ticks() - before, 10u);
        run_to(first + 10 * (n + 1) * step - 1);
        EXPECT_EQ(rtc.ticks() - before, 10u);
        // Stopped one picosecond before the eleventh tick. The 3 s that follow exceed the longest
        // interval, 1 s, so a tick still running would show.
        wr(TICNT, 0);
        run_to(b.time().now() + sim::seconds(3));
        EXPECT_EQ(rtc.ticks() - before, 10u) << "stopped";
    }
}

TEST_F(RtcModel, TickCountWithoutTheEnableBitDoesNotTick) {
    wr(TICNT, 0x7F);
    // With bit 7 set, this count would tick once a second, five times by now.
    run_to(sim::seconds(5));
    EXPECT_EQ(rtc.ticks(), 0u);
    EXPECT_EQ(rd(INTPND), 0u);
    EXPECT_EQ(rd(TICNT), 0x7Fu);
}

TEST_F(RtcModel, AlarmRequestsItsSourceWhenTheEnabledFieldsMatch) {
    put(0x13, 0x01, 0x01, 3, 0x10, 0x29, 0x50);
    // put() has cleared the access enable, yet the alarm registers take these writes: only the BCD
    // registers need it.
    wr(ALMMIN, 0x30);
    wr(ALMSEC, 0x05);
    // 0x40 is the overall alarm enable. The hour and date fields stay out of the comparison, so
    // the match repeats each hour.
    wr(RTCALM, 0x40 | 0x2 | 0x1);  // minute and second
    run_to(sim::seconds(14));      // 10:29:64 does not exist: 10:30:04
    EXPECT_EQ(rd(INTPND) & kAlarmBit, 0u);
    run_to(sim::seconds(15));  // 10:30:05
    EXPECT_EQ(rd(INTPND) & kAlarmBit, kAlarmBit);
    wr(I_ISPC, kAlarmBit);
    // It is now 10:31:05: the second matches but the minute does not, so one matching field is not
    // enough.
    run_to(sim::seconds(75));
    EXPECT_EQ(rd(INTPND) & kAlarmBit, 0u) << "the next match is an hour away";
    wr(RTCALM, 0x40);  // no field enabled: every second matches
    run_to(sim::seconds(76));
    EXPECT_EQ(rd(INTPND) & kAlarmBit, kAlarmBit);
}

TEST(RtcCalendar, DayOfWeekIsOneOnSunday) {
    struct Case {
        unsigned y, m, d, wday;
    };
    // Plain decimal dates, unlike the BCD values above. From 2024-02-29, a 5, three days on is 8,
    // which wraps to 1 on 03-03.
    const Case cases[] = {
        {2013, 1, 1, 3},    // the firmware's start-up date, a Tuesday
        {2000, 1, 1, 7},    // Saturday
        {2000, 2, 29, 3},   // Tuesday
        {2024, 2, 29, 5},   // Thursday
        {2024, 3, 3, 1},    // Sunday
        {2099, 12, 31, 5},  // Thursday
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::rtc_day_of_week(c.y, c.m, c.d), c.wday) << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(RtcModel, HostSetRejectsWhatIsNotADateAndTime) {
    // Fields run year, month, day, hour, minute, second, weekday. The accepted years are 2000 to
    // 2099, with 1999 and 2100 just outside, and the weekday must be 1 to 7.
    const RtcDateTime bad[] = {
        {2013, 2, 29, 0, 0, 0, 6}, {2100, 1, 1, 0, 0, 0, 6},  {1999, 12, 31, 0, 0, 0, 6},
        {2013, 13, 1, 0, 0, 0, 6}, {2013, 4, 31, 0, 0, 0, 6}, {2013, 1, 0, 0, 0, 0, 6},
        {2013, 1, 1, 24, 0, 0, 6}, {2013, 1, 1, 0, 60, 0, 6}, {2013, 1, 1, 0, 0, 60, 6},
        {2013, 1, 1, 0, 0, 0, 0},  {2013, 1, 1, 0, 0, 0, 8},
    };
    const std::string before = registers();
    for (const RtcDateTime& t : bad) EXPECT_THROW(rtc.set(t), std::invalid_argument);
    // A rejected set() must leave the clock as it was, so the checks have to come before any field
    // is stored.
    EXPECT_EQ(registers(), before);
    // The counterpart of the first bad row: 29 February exists in 2012 but not in 2013. The time
    // uses the highest valid hour, minute and second.
    EXPECT_NO_THROW(rtc.set(RtcDateTime{2012, 2, 29, 23, 59, 59, 4}));
}

}  // namespace
