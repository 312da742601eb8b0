// Snapshots as a user takes them: a script's save-state, then the same script again with
// --load-state and --resume-at the line after it.  The resumed run must end as the unbroken one:
// the same console text, the same transcript lines, the same WAV frames from the resume point on,
// and the same final state (--dump-state) byte for byte; a snapshot taken right after the load is
// the one the unbroken run took at that instant.  Snapshots that cannot be loaded (another
// image, another version, truncated, damaged, other timing) are refused with exit 2 before any
// output is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using sim::test::read_file;

using Outcome = sim::test::ProgramRun;

Outcome run_sim(std::vector<std::string> args, const fs::path& dir) {
    args.insert(args.begin(), sim::test::sim_binary());
    return sim::test::run_program(args, dir / "stdout.txt", dir / "stderr.txt");
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// What a run leaves: the console text, the transcript, the WAV's frames, the final state.
struct Outputs {
    std::string console, speech, frames, dump;
};

class Snapshots : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_FIRMWARE_AND_BANK(); }

    // Runs `script` (with `options`) into files named after `tag`.
    Outcome run(const std::string& tag, const std::string& script,
                const std::vector<std::string>& options = {},
                const std::string& elf = sim::test::firmware_elf()) {
        write_file(dir_ / (tag + ".sim"), script);
        std::vector<std::string> args = {
            "--headless",         "--bank",       sim::test::sound_bank(), "--uart",
            file(tag, "console"), "--speech",     file(tag, "speech"),     "--audio",
            file(tag, "wav"),     "--dump-state", file(tag, "dump"),       "--script",
            file(tag, "sim")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(elf);
        return run_sim(args, dir_.path());
    }
    std::string file(const std::string& tag, const std::string& ext) const {
        return (dir_ / (tag + "." + ext)).string();
    }
    Outputs outputs(const std::string& tag) const {
        const std::string wav = read_file(file(tag, "wav"));
        return {read_file(file(tag, "console")), read_file(file(tag, "speech")),
                wav.size() > 44 ? wav.substr(44) : "", read_file(file(tag, "dump"))};
    }

    sim::test::TempDir dir_{"state_cli"};
};

// `text` is `head` + `tail`, where `head` is empty or ends a line: the resumed run wrote
// whole lines that the unbroken one wrote too, and nothing else.
::testing::AssertionResult ends_with_lines(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail))
        return ::testing::AssertionFailure() << "the unbroken run's text does not end with\n"
                                             << tail << "\n(it is\n"
                                             << text << ")";
    const std::size_t head = text.size() - tail.size();
    if (head != 0 && text[head - 1] != '\n')
        return ::testing::AssertionFailure() << "the resumed text starts inside a line";
    return ::testing::AssertionSuccess();
}

constexpr const char* kBoot =
    "wait-spoken bi e n be ni Do punto espacio\n"
    "wait-spoken mi nu to s punto\n";

struct ResumeCase {
    const char* name;
    std::string before;  // the script up to the snapshot
    std::string after;   // the rest, run by both
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class Resume : public Snapshots, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, EndsAsTheUnbrokenRun) {
    const ResumeCase& c = GetParam();
    const std::string state = file("saved", "state");
    // A second snapshot at once: the resumed run's first line, which catches any state the
    // load leaves out, even one that no output shows (the panel's inputs mid-settling).
    const std::string again = file("again", "state");
    const std::string script =
        c.before + "save-state " + state + "\nsave-state " + again + "\n" + c.after;
    const Outcome whole = run("whole", script);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string whole_again = read_file(again);
    ASSERT_FALSE(whole_again.empty());
    fs::remove(again);
    // The same script again, from the line after its save-state.
    const auto lines = std::count(c.before.begin(), c.before.end(), '\n');
    const Outcome resumed =
        run("resumed", script, {"--load-state", state, "--resume-at", std::to_string(lines + 2)});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(read_file(again) == whole_again)
        << "the snapshot taken just after the load is not the one the unbroken run took there";

    const Outputs w = outputs("whole"), r = outputs("resumed");
    ASSERT_FALSE(w.dump.empty());
    EXPECT_TRUE(w.dump == r.dump) << "the final states differ";
    EXPECT_TRUE(ends_with_lines(w.speech, r.speech));
    EXPECT_FALSE(r.speech.empty()) << "the case says nothing after the snapshot";
    EXPECT_TRUE(
        w.console.size() >= r.console.size() &&
        w.console.compare(w.console.size() - r.console.size(), r.console.size(), r.console) == 0)
        << "console after the snapshot:\n"
        << r.console << "\nunbroken:\n"
        << w.console;
    // The WAV goes on from the frame under way: its frames are the unbroken run's last ones.
    ASSERT_FALSE(r.frames.empty());
    EXPECT_TRUE(w.frames.size() >= r.frames.size() &&
                w.frames.compare(w.frames.size() - r.frames.size(), r.frames.size(), r.frames) == 0)
        << "the resumed WAV's " << r.frames.size() / 4 << " frames are not the last of the "
        << w.frames.size() / 4;
}

INSTANTIATE_TEST_SUITE_P(
    States, Resume,
    ::testing::Values(
        ResumeCase{"after_boot", kBoot, "touch 197 28\nwait-spoken bo lu me n\npress right\n"},
        // The voice tile's report of the time, 300 ms into it: the transcript's line of that
        // sentence holds the syllables said before the snapshot.
        ResumeCase{"mid_sentence", std::string(kBoot) + "touch 157 202\nwait 300ms\n",
                   "wait-spoken mi nu to s punto\nexpect-silence 200ms\n"},
        // Armed for 00:00, the clock set a few seconds before it; ringing at the snapshot.
        ResumeCase{"alarm_ringing",
                   std::string(kBoot) +
                       "rtc 2013-01-01 23:59:57\ntouch 119 28\nwait-speech\npress left\n"
                       "wait-spoken a la r ma espacio a k ti ba da punto espacio\n"
                       "wait-volume 63 10s\nwait 700ms\n",
                   "wait 1s\npress left\nwait-volume 32\nexpect-silence 1s\n"},
        ResumeCase{"countdown_running",
                   std::string(kBoot) +
                       "touch 25 84\nwait-spoken te m po ri za Do r\npress left\nwait 1300ms\n",
                   "wait 1s\npress left\nwait 500ms\ntouch 25 84 400ms\nwait-speech\n"},
        // 1 ms into a press, released 1 ms later: the release ends the press's bounce, which
        // the snapshot holds in flight.
        ResumeCase{"contact_bouncing",
                   std::string(kBoot) + "touch 25 84\nwait-speech\nhold left\nwait 1ms\n",
                   "wait 1ms\nrelease left\nwait 300ms\nhold right\nwait 150ms\n"
                   "release right\nwait 500ms\ntouch 197 28 400ms\nwait-speech\n"},
        // The firmware sees the pen some 5 ms after it came down, drives the X plate 30 ms
        // later and converts 10 ms after that: 0.7 ms after the drive (2.8 of the panel's time
        // constants), its inputs are still settling.
        ResumeCase{"pen_settling", std::string(kBoot) + "pen-down 197 28\nwait 36ms\n",
                   "wait 150ms\npen-up\nwait-spoken bo lu me n\n"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// An image that differs from the real one in one byte of its loaded constant data.
std::string other_image(const fs::path& dir) {
    std::string elf = read_file(sim::test::firmware_elf());
    const std::size_t at = elf.find("Kolm Firmware");
    if (at == std::string::npos) return "";
    elf[at] = 'k';
    const fs::path p = dir / "other.elf";
    write_file(p, elf);
    return p.string();
}

TEST_F(Snapshots, RefusedSnapshotsExitTwoAndWriteNothing) {
    const std::string state = file("good", "state");
    ASSERT_EQ(run("good", "wait 200ms\nsave-state " + state + "\n").status, 0);
    const std::string good = read_file(state);
    ASSERT_GT(good.size(), 8u << 20);

    struct Case {
        const char* name;
        std::string bytes;               // the snapshot file ("" : none written)
        std::vector<std::string> extra;  // options of the loading run
        bool other_elf;
        const char* message;
    };
    std::string version = good;
    version[8] = 2;
    std::string changed = good;
    changed[changed.size() / 2] ^= 0x40;
    std::string header_changed = good;
    header_changed[20] ^= 1;  // the image identity, which the checksum covers
    const std::vector<Case> cases = {
        {"other image", good, {}, true, "the snapshot is of another image"},
        {"other version", version, {}, false, "a snapshot of format version 2"},
        {"truncated", good.substr(0, good.size() / 2), {}, false, "truncated"},
        {"one byte changed", changed, {}, false, "damaged (its checksum does not match)"},
        {"identity changed", header_changed, {}, false, "damaged (its checksum does not match)"},
        {"not a snapshot", "wait 1s\n", {}, false, "not a snapshot of this board"},
        {"other speed",
         good,
         {"--speed", "2"},
         false,
         "taken under the cycle model at --speed 1, this run has the cycle model at --speed 2"},
        {"other cpi", good, {"--cpi", "2"}, false, "this run has --cpi 2"},
        {"missing", "", {}, false, "cannot read (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("refused", "state");
        fs::remove(path);
        if (!c.bytes.empty()) write_file(path, c.bytes);
        std::vector<std::string> options = {"--load-state", path};
        options.insert(options.end(), c.extra.begin(), c.extra.end());
        for (const char* ext : {"console", "speech", "wav", "dump"}) fs::remove(file("load", ext));
        const std::string elf = c.other_elf ? other_image(dir_.path()) : sim::test::firmware_elf();
        ASSERT_FALSE(elf.empty());
        const Outcome o = run("load", "wait 1s\n", options, elf);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("--load-state " + path + ": "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        for (const char* ext : {"console", "speech", "wav", "dump"})
            EXPECT_FALSE(fs::exists(file("load", ext))) << ext << " written";
    }
}

// A snapshot is a whole file or none: one that cannot be written leaves nothing behind and
// fails the run with exit 2.
TEST_F(Snapshots, ASnapshotThatCannotBeWrittenFailsTheRun) {
    const std::string missing_dir = (dir_ / "no-such-dir" / "x.state").string();
    const Outcome o = run("unwritable", "wait 100ms\nsave-state " + missing_dir + "\n");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("save-state: " + missing_dir + ": cannot write"), std::string::npos)
        << o.err;
    const Outcome at_exit = run("at_exit", "wait 100ms\n", {"--save-state", missing_dir});
    EXPECT_EQ(at_exit.status, 2) << at_exit.err;
    EXPECT_NE(at_exit.err.find("--save-state " + missing_dir + ": cannot write"), std::string::npos)
        << at_exit.err;
}

}  // namespace
