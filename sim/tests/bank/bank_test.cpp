// Checks the generated sound bank against what the firmware's WAV player and the speech
// transcript rely on, and the generator's refusal of broken phoneme tables and its cache.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Two fixtures split the work. BankImage loads the finished bank and its two indexes once for the
// suite, and slot() cuts one WAV out of the image for the tests to check for header, loudness,
// trimming and distinct openings. BankGenerator works on a temporary copy of the generator:
// setSound() edits the phoneme table, generate() runs the script, and the tests judge the exit
// status, the merged output and the files under out. The two share only the small file readers, so
// a stale bank shows up in the first group and a broken script in the second.
constexpr std::size_t kSlots = 182;
// A slot of 32768 bytes less the 44-byte header leaves 32724 bytes, which is 8181 stereo frames or
// about 262 ms at kFrameRate.
constexpr std::size_t kSlotSize = 0x8000;
constexpr std::size_t kHeaderSize = 44;
constexpr std::uint32_t kFrameRate = 31250;
constexpr int kSpeechMinPeak = 256;         // far above the signature's one LSB
constexpr double kMaxEdgeSilenceMs = 30.0;  // untrimmed espeak output has 40-80 ms
// Magnitude from which a sample counts as sound when the silent edges are measured. It lies above
// the one-LSB signature and below kSpeechMinPeak, so a slot that passes the peak check has at
// least one loud sample.
constexpr int kQuiet = 64;

// A file that cannot be opened gives an empty vector, not an error; for the bank, the size check
// in SetUp then reports it.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
// 24 does not fit an int. Bytes 12 7A 00 00 give 0x7A12, which is 31250.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

struct IndexLine {
    std::size_t slot;
    std::string name;
    std::size_t frames;
};

// "index name" lines of bank/syllables.txt, or "slot name frames" lines of soundbank.txt.
std::vector<IndexLine> readIndex(const fs::path& path, bool withFrames) {
    std::vector<IndexLine> lines;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // Zeroed first, so frames reads 0 for the lines of syllables.txt, which carry no frame
        // count.
        IndexLine l{};
        fields >> l.slot >> l.name;
        if (withFrames) fields >> l.frames;
        lines.push_back(l);
    }
    return lines;
}

// One slot's WAV file, located the way iis_playwawFile locates it: the first "data" tag
// from the slot's first byte, the size after it, the samples after that.
struct Slot {
    std::string name;
    // Points into the image owned by BankImage, so it is valid only until the suite is torn down;
    // samples is a copy.
    const std::uint8_t* file = nullptr;
    std::size_t tag = 0;  // offset of the first "data" tag, kSlotSize when there is none
    // The size as the file states it, which may be more than samples holds when the slot is too
    // short for it.
    std::uint32_t dataSize = 0;
    std::vector<std::int16_t> samples;  // interleaved left, right
};

class BankImage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held in statics because the image is nearly 6 MB: it is read once, and the tests only
        // read it.
        image_ = new std::vector<std::uint8_t>(readFile(SOUND_BANK));
        index_ = new std::vector<IndexLine>(
            readIndex(fs::path(SOUND_BANK).parent_path() / "soundbank.txt", true));
        names_ = new std::vector<IndexLine>(
            readIndex(fs::path(SOURCE_DIR) / "bank/syllables.txt", false));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete index_;
        delete names_;
    }
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running. slot() relies on that, as it
        // indexes the image and the names without bounds checks.
        ASSERT_EQ(image_->size(), kSlots * kSlotSize) << SOUND_BANK << " (run `make bank`)";
        ASSERT_EQ(names_->size(), kSlots);
    }

    static Slot slot(std::size_t n) {
        Slot s;
        s.name = (*names_)[n].name;
        s.file = image_->data() + n * kSlotSize;
        s.tag = kSlotSize;
        // Looks at each byte offset instead of walking the chunks, so a stray "data" ahead of the
        // real tag would be found first. The bound keeps the four-byte compare inside the slot.
        for (std::size_t i = 0; i + 4 <= kSlotSize; ++i) {
            if (std::memcmp(s.file + i, "data", 4) == 0) {
                s.tag = i;
                break;
            }
        }
        // Both the tag and its size field must fit. With no tag this is false, and dataSize and
        // samples stay empty.
        if (s.tag + 8 <= kSlotSize) {
            s.dataSize = le32(s.file + s.tag + 4);
            const std::size_t available = kSlotSize - (s.tag + 8);
            // Clamped so that a wrong size cannot read into the next slot: with the tag at 36, a
            // stated 40000 bytes is cut to 32724, giving 16362 samples.
            const std::size_t count = std::min<std::size_t>(s.dataSize, available) / 2;
            s.samples.resize(count);
            std::memcpy(s.samples.data(), s.file + s.tag + 8, count * 2);
        }
        return s;
    }
    static bool isBreak(const std::string& name) {
        return name == "espacio" || name == "coma" || name == "punto";
    }

    static std::vector<std::uint8_t>* image_;
    static std::vector<IndexLine>* index_;
    static std::vector<IndexLine>* names_;
};
std::vector<std::uint8_t>* BankImage::image_ = nullptr;
std::vector<IndexLine>* BankImage::index_ = nullptr;
std::vector<IndexLine>* BankImage::names_ = nullptr;

TEST_F(BankImage, IndexNamesEverySlotInSyllableOrder) {
    ASSERT_EQ(index_->size(), kSlots);
    for (std::size_t n = 0; n < kSlots; ++n) {
        EXPECT_EQ((*names_)[n].slot, n);
        EXPECT_EQ((*index_)[n].slot, n);
        EXPECT_EQ((*index_)[n].name, (*names_)[n].name) << "slot " << n;
    }
}

TEST_F(BankImage, EverySlotIsACanonicalWavThatFitsItsSlot) {
    for (std::size_t n = 0; n < kSlots; ++n) {
        const Slot s = slot(n);
        SCOPED_TRACE("slot " + std::to_string(n) + " " + s.name);
        const std::uint8_t* f = s.file;
        EXPECT_EQ(std::memcmp(f, "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(f + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(f + 16), 16u);  // fmt chunk size
        EXPECT_EQ(le16(f + 20), 1);    // PCM
        EXPECT_EQ(le16(f + 22), 2);    // stereo
        EXPECT_EQ(le32(f + 24), kFrameRate);
        EXPECT_EQ(le32(f + 28), kFrameRate * 4);  // bytes per second
        EXPECT_EQ(le16(f + 32), 4);               // bytes per frame
        EXPECT_EQ(le16(f + 34), 16);              // bits per sample
        ASSERT_EQ(s.tag, 36u) << "the player takes the first \"data\" bytes as the tag";
        // The RIFF size leaves out the first 8 bytes of the file: 44 + dataSize - 8.
        EXPECT_EQ(le32(f + 4), 36 + s.dataSize);
        EXPECT_EQ(s.dataSize % 4, 0u) << "whole frames only";
        EXPECT_LE(kHeaderSize + s.dataSize, kSlotSize);
        EXPECT_EQ((*index_)[n].frames, s.dataSize / 4);
    }
}

TEST_F(BankImage, SyllablesAreTrimmedUnclippedSpeechAndBreaksAreSilent) {
    std::map<std::string, std::size_t> breakFrames;
    for (std::size_t n = 0; n < kSlots; ++n) {
        const Slot s = slot(n);
        SCOPED_TRACE("slot " + std::to_string(n) + " " + s.name);
        ASSERT_FALSE(s.samples.empty());
        int peak = 0;
        for (std::int16_t v : s.samples) peak = std::max(peak, std::abs(int(v)));
        if (isBreak(s.name)) {
            EXPECT_LE(peak, 1) << "a break is silence apart from its signature bits";
            breakFrames[s.name] = s.samples.size() / 2;
            continue;
        }
        EXPECT_GE(peak, kSpeechMinPeak) << "espeak-ng said nothing";
        // The strict bound on the magnitude catches both rails, 32767 and -32768.
        EXPECT_LT(peak, 32767) << "clipped";
        auto loud = [](std::int16_t v) { return std::abs(int(v)) >= kQuiet; };
        const auto first = std::find_if(s.samples.begin(), s.samples.end(), loud);
        const auto last = std::find_if(s.samples.rbegin(), s.samples.rend(), loud);
        // Samples are interleaved, so each one stands for half a frame: 1000 / 31250 / 2 = 0.016
        // ms. The 30 ms limit is therefore 1875 samples at either edge.
        const double msPerSample = 1000.0 / kFrameRate / 2;
        EXPECT_LT((first - s.samples.begin()) * msPerSample, kMaxEdgeSilenceMs);
        EXPECT_LT((last - s.samples.rbegin()) * msPerSample, kMaxEdgeSilenceMs);
    }
    EXPECT_LT(breakFrames["espacio"], breakFrames["coma"]);
    EXPECT_LT(breakFrames["coma"], breakFrames["punto"]);
}

// The transcript names a syllable by matching the sample stream against the slots' starts,
// so no two slots may start alike, and none may start like plain silence.
TEST_F(BankImage, FirstFourFramesTellEverySlotApart) {
    std::map<std::array<std::int16_t, 8>, std::string> seen;
    const std::array<std::int16_t, 8> silence{};
    for (std::size_t n = 0; n < kSlots; ++n) {
        const Slot s = slot(n);
        // Must be fatal, since copy_n below reads eight samples (four stereo frames) without
        // checking.
        ASSERT_GE(s.samples.size(), 8u) << s.name;
        std::array<std::int16_t, 8> start;
        std::copy_n(s.samples.begin(), 8, start.begin());
        EXPECT_NE(start, silence) << s.name << " starts like silence";
        // On a duplicate, emplace keeps the earlier entry and returns it, which lets the message
        // name both syllables.
        const auto [where, added] = seen.emplace(start, s.name);
        EXPECT_TRUE(added) << s.name << " starts like " << where->second;
    }
}

// The generator, run on a copy of bank/ so that its tables can be broken at will.
class BankGenerator : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = sim::test::make_temp_dir("bank_test");
        for (const char* file : {"generate", "syllables.txt", "phonemes.txt"})
            fs::copy_file(fs::path(SOURCE_DIR) / "bank" / file, dir_ / file);
        // The untouched table. setSound() edits this text and not the file on disk, so changes do
        // not pile up, and writing it back restores the original inputs.
        phonemes_ = readText(dir_ / "phonemes.txt");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Rewrites the line of syllable `name` to `NAME INPUT`, or removes it when input is empty.
    void setSound(const std::string& name, const std::string& input) {
        std::istringstream in(phonemes_);
        std::ostringstream out;
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string first;
            fields >> first;
            // Compares the whole first field, so changing "b" leaves "be" alone.
            if (first == name) {
                found = true;
                if (!input.empty()) out << name << ' ' << input << '\n';
            } else {
                out << line << '\n';
            }
        }
        ASSERT_TRUE(found) << name;
        // The temporary stream is closed at the end of the statement, so the new table is on disk
        // before generate() starts the script.
        std::ofstream(dir_ / "phonemes.txt") << out.str();
    }

    struct Run {
        int status;
        std::string output;
    };
    Run generate(const std::string& extra = "") {
        const std::string command =
            (dir_ / "generate").string() + " " + (dir_ / "out").string() + " " + extra + " 2>&1";
        // A status of -1 means the script could not be started or did not exit normally, which no
        // real exit status can be confused with.
        Run run{-1, ""};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    fs::path dir_;
    std::string phonemes_;
};

TEST_F(BankGenerator, FailsNamingTheSyllableWhenEspeakSaysNothingOrSomethingElse) {
    struct Case {
        const char* name;
        const char* input;  // empty: the syllable's line is removed
        const char* message;
    };
    const Case cases[] = {
        {"b", "b", "syllable 'b': espeak-ng gave silence"},  // a lone b is empty
        {"ja", "W'a", "syllable 'ja': espeak-ng said"},      // unknown mnemonic
        {"ju", "", "no sound for ju"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "phonemes.txt") << phonemes_;
        setSound(c.name, c.input);
        const Run run = generate();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(dir_ / "out/inputs.sha256")) << "a failed run must not look cached";
    }
}

TEST_F(BankGenerator, ReusesTheBankUntilAnInputChangesAndRebuildsItIdentically) {
    const Run first = generate();
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("generation time"), std::string::npos) << first.output;
    const fs::path bin = dir_ / "out/soundbank.bin";
    const auto built = readFile(bin);
    // The content alone could not show a cache hit, because a rebuild gives the same bytes; an
    // unchanged write time does.
    const auto stamp = fs::last_write_time(bin);

    const Run cached = generate();
    ASSERT_EQ(cached.status, 0) << cached.output;
    EXPECT_NE(cached.output.find("up to date"), std::string::npos) << cached.output;
    EXPECT_EQ(fs::last_write_time(bin), stamp);

    setSound("a", "'e");
    const Run changed = generate();
    ASSERT_EQ(changed.status, 0) << changed.output;
    EXPECT_NE(changed.output.find("generation time"), std::string::npos) << changed.output;
    EXPECT_NE(readFile(bin), built);

    std::ofstream(dir_ / "phonemes.txt") << phonemes_;
    // The bank on disk now comes from the altered table, so matching the first build takes a real
    // rebuild and cannot be the old file left in place.
    const Run again = generate("--force");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(readFile(bin), built) << "same inputs, same bank";
}

}  // namespace
