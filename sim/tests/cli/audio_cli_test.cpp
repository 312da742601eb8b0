// The audio outputs of s3cev40-sim as a user runs it: --audio, --speech and --vcd files of a
// run of the clock, the messages of wait-speech, expect-spoken and expect-said when they
// fail, and the exit statuses for bad arguments and files that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Outcome = sim::test::ProgramRun;

using sim::test::read_file;

class AudioCli : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE_AND_BANK();
        dir_ = sim::test::make_temp_dir("audio_cli");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    fs::path script(const std::string& text) {
        const fs::path p = path("test.sim");
        std::ofstream(p) << text;
        return p;
    }

    // Runs the simulator on the image and bank with `options` and the script `text`.
    Outcome run(const std::vector<std::string>& options, const std::string& text) {
        std::vector<std::string> args = {"--headless",
                                         "--uart",
                                         path("console.txt").string(),
                                         "--bank",
                                         sim::test::sound_bank(),
                                         "--script",
                                         script(text).string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(sim::test::firmware_elf());
        args.insert(args.begin(), SIM_BINARY);
        return sim::test::run_program(args, path("stdout.txt"), path("stderr.txt"));
    }

  private:
    fs::path dir_;
};

constexpr const char* kWelcome = "wait-speech 10s\nexpect-spoken bi e n be ni Do punto espacio\n";

TEST_F(AudioCli, RecordsTheAudioTheTranscriptAndThePinsOfARun) {
    const Outcome o = run({"--audio", path("out.wav").string(), "--speech",
                           path("speech.txt").string(), "--vcd", path("pins.vcd").string()},
                          kWelcome);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string speech = read_file(path("speech.txt"));
    EXPECT_EQ(speech.substr(0, speech.find('\n') + 1), "bi e n be ni Do punto espacio\n") << speech;

    const std::string wav = read_file(path("out.wav"));
    ASSERT_GT(wav.size(), 44u + 4 * 31250 / 2) << "more than half a second of sound";
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(36, 4), "data");
    std::uint32_t data = 0;
    for (int i = 0; i < 4; ++i)
        data |= static_cast<std::uint32_t>(static_cast<unsigned char>(wav[40 + i])) << (8 * i);
    EXPECT_EQ(data, wav.size() - 44);

    const std::string vcd = read_file(path("pins.vcd"));
    EXPECT_TRUE(std::regex_search(vcd, std::regex(R"(\n\$var wire 1 \S+ l3clock \$end\n)")));
    EXPECT_GE(std::count(vcd.begin(), vcd.end(), '\n'), 100) << "the start-up's L3 bytes";
}

TEST_F(AudioCli, FailedSpeechExpectationsSayWhereAndWhatWasHeard) {
    struct Case {
        const char* script;
        int status;
        const char* message;  // in stderr
    };
    const Case cases[] = {
        {"wait-speech 10s\nexpect-spoken bi e n\nexpect-spoken bi e n\n", 1,
         "test.sim:3: expect-spoken: \"bi e n\" not spoken since the last expect-spoken; heard be "
         "ni Do punto espacio"},
        {"wait-speech 1ms\n", 1, "test.sim:1: wait-speech: nothing was spoken within 1ms"},
        // Speech that ended during the wait is not waited for again: wait-speech waits for
        // the utterance playing or the next one.
        {"wait 12s\nwait-speech 1s\n", 1, "test.sim:2: wait-speech: nothing was spoken within 1s"},
        {"wait 3s\nwait-speech 100ms\n", 1,
         "test.sim:2: wait-speech: the utterance playing did not end within 100ms"},
        {"wait 100ms\nexpect-spoken la\n", 1,
         "test.sim:2: expect-spoken: \"la\" not spoken since the last expect-spoken; nothing was "
         "heard"},
        {"expect-spoken\n", 2, "test.sim:1:"},
        {"wait-speech 1s 2s\n", 2, "test.sim:1:"},
        {"wait-speech soon\n", 2, "test.sim:1:"},
        {"expect-spoken \"bi\"\n", 2, "test.sim:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome o = run({}, c.script);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// expect-said holds only for a whole utterance, syllable for syllable, where expect-spoken
// takes any run of syllables: one syllable missing or added fails it, and an utterance that
// held is used up.  The blanks between the names do not matter.
TEST_F(AudioCli, ExpectSaidChecksOneWholeUtterance) {
    const std::string welcome = "wait-speech 10s\n";
    struct Case {
        std::string script;
        int status;
        const char* message;  // in stderr
    };
    // The pair with and without the final espacio shows the difference: expect-spoken accepts the
    // shorter run, expect-said rejects it. The repeated expect-said fails with nothing said
    // because the first one consumed the only utterance.
    const Case cases[] = {
        {welcome + "expect-said \"bi e n be ni Do punto espacio\"\n", 0, ""},
        {welcome + "expect-said \"  bi e n  be ni Do punto espacio \"\n", 0, ""},
        {welcome + "expect-spoken bi e n be ni Do punto\n", 0, ""},
        {welcome + "expect-said \"bi e n be ni Do punto\"\n", 1,
         "test.sim:2: expect-said: \"bi e n be ni Do punto\" was not said as a whole utterance "
         "since the last expect-said; said \"bi e n be ni Do punto espacio\""},
        {welcome + "expect-said \"a bi e n be ni Do punto espacio\"\n", 1,
         "test.sim:2: expect-said:"},
        {welcome + "expect-said \"bi e n be ni Do punto espacio\"\n" +
             "expect-said \"bi e n be ni Do punto espacio\"\n",
         1,
         "test.sim:3: expect-said: \"bi e n be ni Do punto espacio\" was not said as a whole "
         "utterance since the last expect-said; nothing was said"},
        {"expect-said bi\n", 2, "test.sim:1:"},
        {"expect-said \"\"\n", 2, "test.sim:1:"},
        {"expect-said \"bi\" \"e\"\n", 2, "test.sim:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome o = run({}, c.script);
        EXPECT_EQ(o.status, c.status) << o.err;
        // An empty message is found at position 0, so for the cases that succeed only the status
        // is really tested.
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST_F(AudioCli, RecordingsThatCannotBeWrittenAreRefused) {
    for (const char* option : {"--audio", "--speech", "--vcd"}) {
        SCOPED_TRACE(option);
        // The parent directories do not exist, so creating the file fails whatever the option. The
        // script is valid, which leaves the recording as the only reason for status 2.
        const std::string target = path("no/such/dir/file").string();
        const Outcome o = run({option, target}, "wait 1ms\n");
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(std::string(option) + " " + target + ": cannot create"),
                  std::string::npos)
            << o.err;
    }
}

}  // namespace
