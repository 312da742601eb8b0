// The window's pacing of emulated time against the wall clock: slices that follow the wall
// clock, never longer than a slice, waiting while the board is ahead, and a lag that is
// capped rather than made up.
#include "front/window/window_pacer.h"

#include <gtest/gtest.h>

namespace {

using sim::millis;
using sim::Picos;
using sim::seconds;
using sim::front::Pacer;

constexpr Picos kWall0 = seconds(1000);  // an arbitrary wall-clock origin

TEST(WindowPacer, SlicesFollowTheWallClockUpToOneSlice) {
    struct Case {
        Picos emulated, wall_elapsed, slice, wait;
    };
    const Case cases[] = {
        {0, 0, 0, 0},                            // just started: nothing due yet
        {0, millis(4), millis(4), 0},            // due what the wall clock says
        {millis(4), millis(4), 0, 0},            // caught up exactly
        {0, millis(30), Pacer::kSlice, 0},       // more is due: one slice at a time
        {millis(25), millis(5), 0, millis(20)},  // ahead: wait until the wall clock catches up
        {millis(100), millis(130), Pacer::kSlice, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.emulated) + " / " + std::to_string(c.wall_elapsed));
        Pacer p;
        p.start(0, kWall0);
        EXPECT_EQ(p.wait(c.emulated, kWall0 + c.wall_elapsed), c.wait);
        EXPECT_EQ(p.slice(c.emulated, kWall0 + c.wall_elapsed), c.slice);
    }
}

TEST(WindowPacer, StartsAnywhereOnBothClocks) {
    Pacer p;
    p.start(seconds(7), kWall0);
    EXPECT_EQ(p.slice(seconds(7), kWall0 + millis(3)), millis(3));
    EXPECT_EQ(p.wait(seconds(7) + millis(8), kWall0 + millis(3)), millis(5));
}

TEST(WindowPacer, ALongLagIsCappedNotMadeUp) {
    Pacer p;
    p.start(0, kWall0);
    // The board stalled for a second of wall time: it is due at most kMaxLag ahead of itself.
    Picos emulated = 0;
    Picos wall = kWall0 + seconds(1);
    Picos run = 0;
    while (Picos dt = p.slice(emulated, wall)) {
        emulated += dt;
        run += dt;
        ASSERT_LE(run, seconds(1)) << "runs on without end";
    }
    EXPECT_EQ(run, Pacer::kMaxLag);
    // From there it follows the wall clock again, without the forgotten part.
    EXPECT_EQ(p.slice(emulated, wall + millis(6)), millis(6));
}

}  // namespace
