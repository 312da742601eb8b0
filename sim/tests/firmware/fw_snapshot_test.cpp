// Snapshots of the board running the real image, taken at the instants where the most is
// under way: right after the firmware switches the touch panel's plates (its inputs settle
// while the ADC converts), while a button's contact bounces, while the clock speaks.  A
// board loaded from any of them and run to the same instant must end where the unbroken
// board ends: registers of every mode, the counts, RAM, the console, the LEDs.  And the
// time line's named events, which make that possible, come back in their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/cpu.h"
#include "core/state_io.h"
#include "core/timeline.h"
#include "devices/buttons.h"
#include "devices/leds.h"
#include "devices/ports.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"
#include "test_support.h"

namespace {

constexpr const sim::MemoryMap& kMap = sim::kS3cev40Map;

using sim::Board;
using sim::millis;
using sim::Picos;

// What two boards that did the same work agree on.
struct Fingerprint {
    Picos time = 0;
    std::uint64_t instructions = 0, cycles = 0;
    std::vector<std::uint32_t> registers;
    std::uint64_t ram_hash = 0;
    std::string console;
    std::size_t led_changes = 0;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(Board& board) {
    Fingerprint f;
    f.time = board.time().now();
    f.instructions = board.instructions();
    f.cycles = board.cpu().cycles();
    sim::StateIo io;
    board.cpu().state(io);  // every mode's bank
    const std::vector<std::uint8_t>& bytes = io.bytes();
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        f.registers.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                              std::uint32_t{bytes[i + 3]} << 24);
    std::vector<std::uint8_t> ram(kMap.sdram.size);
    board.bus().read_ram(kMap.sdram.base, ram.data(), ram.size());
    f.ram_hash = sim::fnv1a(ram.data(), ram.size());
    f.console = sim::test::console(board);
    f.led_changes = board.part<sim::Leds>().toggles();
    return f;
}

std::unique_ptr<Board> clock_board() {
    auto board = std::make_unique<Board>(sim::test::firmware_config());
    sim::front::enable_auto_calibration(*board);
    return board;
}

TEST(FirmwareSnapshots, ResumingAtAnyInstantOfATouchAndAPressEndsTheSame) {
    SKIP_WITHOUT_FIRMWARE();
    std::unique_ptr<Board> board = clock_board();
    // Up to the time mode (calibrated, "Bienvenido." said), then a touch on the volume tile
    // and a press of the left button, put on the time line as a person's would be.
    ASSERT_TRUE(sim::test::run_until_console(*board, sim::test::kReportEnd, sim::seconds(5)));
    board->run_for(sim::seconds(8));
    const Picos start = board->time().now();
    board->part<sim::TouchPanel>().schedule_touch(start + millis(5), 197, 28, millis(400));
    board->part<sim::Buttons>().schedule_press(start + millis(900), sim::Button::Left, millis(150));
    const Picos end = start + millis(1400);

    // Snapshots right after the firmware drives the panel's plates, right after each button
    // edge, and every 60 ms besides.
    bool drive_changed = false;
    board->part<sim::Ports>().on_output([&](sim::Port p, std::uint32_t, std::uint32_t) {
        if (p != sim::Port::E) return;
        drive_changed = true;
        board->request_stop();
    });
    std::vector<std::vector<std::uint8_t>> snapshots;
    Picos next_periodic = start;
    std::uint64_t presses = board->part<sim::Buttons>().presses();
    while (board->time().now() < end && snapshots.size() < 24) {
        drive_changed = false;
        board->run_until(
            [&] {
                return drive_changed || board->time().now() >= next_periodic ||
                       board->part<sim::Buttons>().presses() != presses;
            },
            end - board->time().now());
        if (board->time().now() >= next_periodic) next_periodic = board->time().now() + millis(60);
        presses = board->part<sim::Buttons>().presses();
        snapshots.push_back(board->save_state());
    }
    ASSERT_GE(snapshots.size(), 12u);
    board->run_for(end - board->time().now());
    const Fingerprint unbroken = fingerprint(*board);
    ASSERT_NE(unbroken.console.find("TS ("), std::string::npos) << unbroken.console;

    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        SCOPED_TRACE("snapshot " + std::to_string(i));
        std::unique_ptr<Board> resumed = clock_board();
        resumed->load_state(snapshots[i]);
        resumed->run_for(end - resumed->time().now());
        EXPECT_TRUE(fingerprint(*resumed) == unbroken);
    }
}

TEST(FirmwareSnapshots, ABoardLoadedFromASnapshotSavesTheSameSnapshot) {
    SKIP_WITHOUT_FIRMWARE();
    std::unique_ptr<Board> board = clock_board();
    board->run_for(sim::seconds(5));
    const std::vector<std::uint8_t> saved = board->save_state();
    std::unique_ptr<Board> loaded = clock_board();
    loaded->load_state(saved);
    EXPECT_TRUE(loaded->save_state() == saved);
}

// Named events: saved with their owners, kinds and arguments, and run after loading in the
// order they had (by time, then by when they were scheduled), with the same ids.
TEST(TimelineState, NamedEventsComeBackInTheirOrderWithTheirIds) {
    std::uint64_t cycles = 0;
    sim::Timeline saving(&cycles);
    std::vector<std::string> ran;
    auto handler = [&ran](const char* who) {
        return [&ran, who](std::uint32_t kind, std::uint64_t arg, Picos when) {
            ran.push_back(std::string(who) + ":" + std::to_string(kind) + ":" +
                          std::to_string(arg) + "@" + std::to_string(when));
        };
    };
    const auto a = saving.add_owner("a", handler("a"));
    const auto b = saving.add_owner("b", handler("b"));
    saving.schedule_at(300, b, 1, 7);
    const sim::Timeline::EventId id = saving.schedule_at(100, a, 2, 9);
    saving.schedule_at(100, b, 3, 1);  // same instant, scheduled later: runs later
    saving.schedule_at(200, a, 4, 0);
    sim::StateIo out;
    saving.state(out);

    std::uint64_t other_cycles = 0;
    sim::Timeline loading(&other_cycles);
    // Registered in another order, with an owner the saving side did not have.
    loading.add_owner("c", handler("c"));
    loading.add_owner("b", handler("b"));
    loading.add_owner("a", handler("a"));
    loading.schedule_at(50, [&] { ran.push_back("dropped"); });
    sim::StateIo in(out.bytes().data(), out.bytes().size());
    loading.state(in);
    EXPECT_EQ(in.left(), 0u);
    loading.cancel(id);  // the id that the device kept still names its event
    loading.skip_to(1000);
    loading.run_due();
    EXPECT_EQ(ran, (std::vector<std::string>{"b:3:1@100", "a:4:0@200", "b:1:7@300"}));
}

TEST(TimelineState, EventsOfOwnersTheLoadingSideLacksAreLeftOut) {
    std::uint64_t cycles = 0;
    sim::Timeline saving(&cycles);
    const auto front = saving.add_owner("front", [](std::uint32_t, std::uint64_t, Picos) {});
    const auto dev = saving.add_owner("dev", [](std::uint32_t, std::uint64_t, Picos) {});
    saving.schedule_at(10, front, 0);
    saving.schedule_at(20, dev, 0);
    sim::StateIo out;
    saving.state(out);
    sim::Timeline loading(&cycles);
    int runs = 0;
    loading.add_owner("dev", [&runs](std::uint32_t, std::uint64_t, Picos) { ++runs; });
    sim::StateIo in(out.bytes().data(), out.bytes().size());
    loading.state(in);
    EXPECT_EQ(loading.next_event(), 20u);
    loading.skip_to(100);
    loading.run_due();
    EXPECT_EQ(runs, 1);
}

TEST(TimelineState, AnUnnamedEventPendingRefusesTheSave) {
    std::uint64_t cycles = 0;
    sim::Timeline time(&cycles);
    time.schedule_at(10, [] {});
    sim::StateIo out;
    EXPECT_THROW(time.state(out), sim::StateError);
}

}  // namespace
