// The recorders: the transcript's recogniser on a small synthetic bank and on a bank file
// with its index, the WAV file of what the codec plays (gain, silence, header), and the VCD
// file of the L3 bus and the LEDs.
#include "front/recorders/audio_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "audio_support.h"
#include "devices/iis.h"
#include "devices/uda1341ts.h"
#include "front/recorders/speech_recorder.h"
#include "front/recorders/vcd_recorder.h"

namespace {

namespace fs = std::filesystem;
using sim::CallArg;
using sim::front::AudioRecorder;
using sim::front::SoundBankIndex;
using sim::front::SpeechRecorder;
using sim::front::VcdRecorder;
using Samples = std::vector<std::int16_t>;

// Samples like the bank's: a per-slot signature in the lowest bits of the first 16 samples
// (its number, then the complement), then a body.
Samples signed_slot(unsigned slot, std::size_t n, int body) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        int bit = 0;
        if (i < 8)
            bit = (slot >> i) & 1;
        else if (i < 16)
            bit = ((slot >> (i - 8)) & 1) ^ 1;
        s[i] = static_cast<std::int16_t>((body + static_cast<int>(i % 7) * 2) | bit);
    }
    return s;
}

Samples cat(std::initializer_list<Samples> parts) {
    Samples out;
    for (const Samples& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string words(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& w : v) s += (s.empty() ? "" : " ") + w;
    return s;
}

TEST(SpeechRecogniser, NamesTheSlotsThatMakeUpTheStream) {
    const Samples ba = signed_slot(24, 40, 100), la = signed_slot(59, 30, 100);
    const Samples s = signed_slot(18, 20, -300), espacio = signed_slot(179, 50, 0);
    const Samples bla = cat({signed_slot(119, 16, 100), Samples(30, 5)});
    const Samples tiny = {3, -3, 3};  // shorter than the signature
    const SoundBankIndex bank({{"ba", ba},
                               {"la", la},
                               {"s", s},
                               {"espacio", espacio},
                               {"bla", bla},
                               {"tiny", tiny},
                               {"empty", {}}});
    const Samples junk = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    struct Case {
        const char* what;
        Samples stream;
        const char* heard;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        {"one syllable", ba, "ba"},
        {"several in a row, repeats too", cat({la, s, espacio, la, la}), "la s espacio la la"},
        {"a stretch of unknown samples is one ?", cat({ba, junk, junk, s}), "ba ? s"},
        {"unknown at both ends", cat({junk, la, junk}), "? la ?"},
        {"a syllable cut short is not that syllable", cat({ba, Samples(la.begin(), la.end() - 1)}),
         "ba ?"},
        {"a recording shorter than the signature", cat({tiny, ba, tiny}), "tiny ba tiny"},
        {"after an unknown stretch, the next syllable is found", cat({junk, bla, ba}), "? bla ba"},
    };
    for (const Case& c : cases) EXPECT_EQ(words(bank.recognise(c.stream)), c.heard) << c.what;

    // Fed a sample at a time, as the recorder hears them, the stream is named the same: no
    // decision is taken before a whole longest recording has followed.
    for (const Case& c : cases) {
        Samples window;
        std::vector<std::string> names;
        bool in_unknown = false;
        for (const std::int16_t v : c.stream) {
            window.push_back(v);
            const std::size_t used = bank.recognise_some(window, false, in_unknown, names);
            EXPECT_LE(window.size() - used, bank.longest()) << c.what;
            window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(used));
        }
        bank.recognise_some(window, true, in_unknown, names);
        EXPECT_EQ(words(names), c.heard) << c.what << ", in pieces";
    }
}

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = sim::test::make_temp_dir("audio_recorder_test"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint16_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The bank file is read as the firmware's player reads it, and named by its index.
TEST_F(TempDir, BankIndexReadsEachSlotAsThePlayerDoesAndNamesItFromTheIndexFile) {
    std::vector<std::uint8_t> image(3 * 0x8000, 0);
    auto data_tag = [&](std::size_t at, std::uint32_t size) {
        std::memcpy(&image[at], "data", 4);
        for (int i = 0; i < 4; ++i) image[at + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    };
    // Slot 0: canonical, 3 frames.  Slot 1: the tag at 50, a size running past the slot and
    // not in whole frames.  Slot 2: no tag.
    data_tag(36, 12);
    for (int i = 0; i < 6; ++i) put16(image, 44 + 2 * i, static_cast<std::uint16_t>(i + 1));
    data_tag(0x8000 + 50, 0xFFFFFF);
    for (std::size_t i = 0x8000 + 58; i < 0x10000; i += 2) put16(image, i, 7);
    {
        std::ofstream(path("soundbank.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        std::ofstream(path("soundbank.txt")) << "0 a 3\n2 punto 0\n";
    }
    const SoundBankIndex bank = SoundBankIndex::load(path("soundbank.bin"));
    ASSERT_EQ(bank.slots().size(), 3u);
    EXPECT_EQ(bank.slots()[0].name, "a");
    EXPECT_EQ(bank.slots()[0].samples, (Samples{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bank.slots()[1].name, "1") << "not in the index: its number";
    EXPECT_EQ(bank.slots()[1].samples.size(), (0x8000u - 58) / 4 * 2);
    EXPECT_EQ(bank.slots()[2].name, "punto");
    EXPECT_TRUE(bank.slots()[2].samples.empty());
    EXPECT_THROW(SoundBankIndex::load(path("missing.bin")), sim::BoardError);
}

// ---- On the real image ------------------------------------------------------------------

class RecordersOnTheBoard : public TempDir {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE_AND_BANK();
        TempDir::SetUp();
        board_ = audio_test::parked_board();
    }
    sim::Board& board() { return *board_; }
    void call(const std::string& fn, std::vector<CallArg> args = {}) {
        ASSERT_EQ(board_->call(fn, args, sim::seconds(30)).reason, sim::StopReason::Returned) << fn;
    }
    void call(const std::string& fn, std::uint32_t a) { call(fn, {CallArg::integer(a)}); }
    void speak(const std::string& text) {
        call("iis_textToSpeech", {CallArg::string(text)});
        board_->run_until([&] { return !board_->part<sim::Iis>().playing(); }, sim::seconds(1));
    }

  private:
    std::unique_ptr<sim::Board> board_;
};

struct Wav {
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0, byte_rate = 0, riff_size = 0, data_size = 0;
    Samples samples;
};

Wav read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    Wav w;
    if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) != 0 ||
        std::memcmp(f.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(f.data() + 36, "data", 4) != 0) {
        ADD_FAILURE() << path << " is not a canonical WAV file";
        return w;
    }
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16);
    };
    w.riff_size = u32(4);
    w.format = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.byte_rate = u32(28);
    w.bits = u16(34);
    w.data_size = u32(40);
    for (std::size_t i = 44; i + 1 < f.size(); i += 2)
        w.samples.push_back(static_cast<std::int16_t>(u16(i)));
    return w;
}

// The WAV file holds the bank's samples of what was said, scaled by the codec's gain, and
// zeros where nothing was sent.
TEST_F(RecordersOnTheBoard, AudioFileIsWhatTheCodecPlays) {
    const SoundBankIndex bank = SoundBankIndex::load(sim::test::sound_bank());
    std::map<std::string, Samples> by_name;
    for (const auto& slot : bank.slots()) by_name[slot.name] = slot.samples;
    const Samples son_las =
        cat({by_name["so"], by_name["n"], by_name["espacio"], by_name["la"], by_name["s"]});
    const Samples rr = by_name["R"];

    auto recorder = std::make_unique<AudioRecorder>(board(), path("out.wav"));
    // The FIFO feeds whichever channel comes next: the first sample may be a right one, and
    // the file then starts with a left zero.
    int first_channel = -1;
    board().part<sim::Iis>().on_sample([&](const sim::Iis::Sample& s) {
        if (first_channel < 0) first_channel = static_cast<int>(s.channel);
    });
    call("uda1341ts_init");
    call("iis_init", 2);
    speak("Son las");  // full volume
    board().run_for(sim::millis(100));
    call("uda1341ts_setvol", 0x20);  // VOL_MED: 30 dB down
    speak("rr");
    call("uda1341ts_mute", 1);
    speak("rr");
    std::string error;
    ASSERT_TRUE(recorder->finish(&error)) << error;

    const Wav w = read_wav(path("out.wav"));
    EXPECT_EQ(w.format, 1u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.rate, 31250u);
    EXPECT_EQ(w.byte_rate, 125000u);
    EXPECT_EQ(w.data_size, 2 * w.samples.size());
    EXPECT_EQ(w.riff_size, 36 + w.data_size);
    EXPECT_EQ(recorder->frames_written() * 2, w.samples.size());

    ASSERT_GE(first_channel, 0);
    const auto lead = static_cast<std::size_t>(first_channel);
    ASSERT_GT(w.samples.size(), lead + son_las.size());
    if (lead == 1) {
        EXPECT_EQ(w.samples[0], 0);
    }
    const auto diff =
        std::mismatch(son_las.begin(), son_las.end(), w.samples.begin() + static_cast<long>(lead));
    EXPECT_EQ(diff.first, son_las.end())
        << "played at 0 dB; differs at sample " << (diff.first - son_las.begin());
    // Then silence until the next sentence, which is 30 dB down, then a muted one.
    std::size_t at = lead + son_las.size();
    std::size_t zeros = 0;
    while (at < w.samples.size() && w.samples[at] == 0) ++at, ++zeros;
    EXPECT_GE(zeros, 2u * 3125) << "100 ms of silence at 31 250 frames/s";
    const double gain = std::pow(10.0, -30.0 / 20);
    std::size_t i = 0;
    for (; i < rr.size(); ++i)
        if (std::round(rr[i] * gain) != 0) break;  // the recording may start with near-silence
    ASSERT_LT(i, rr.size());
    const std::size_t first = at - i;  // where the quiet "rr" started in the file
    ASSERT_LE(first + rr.size(), w.samples.size());
    for (std::size_t k = 0; k < rr.size(); ++k)
        ASSERT_EQ(w.samples[first + k], static_cast<std::int16_t>(std::round(rr[k] * gain))) << k;
    for (std::size_t k = first + rr.size(); k < w.samples.size(); ++k)
        ASSERT_EQ(w.samples[k], 0) << "muted";
}

// The VCD file shows the L3 bus: decoding its clock edges gives the bytes of uda1341ts_init,
// and the LED pins follow led_on.
TEST_F(RecordersOnTheBoard, VcdFileShowsTheL3BusAndTheLeds) {
    auto vcd = std::make_unique<VcdRecorder>(board(), path("pins.vcd"),
                                             sim::front::VcdSettings{{"l3", "leds"}});
    call("uda1341ts_init");
    call("led_on", 1);
    std::string error;
    ASSERT_TRUE(vcd->finish(&error)) << error;

    std::ifstream in(path("pins.vcd"));
    std::string line;
    std::map<std::string, char> ids;  // name -> identifier
    std::map<char, int> level;
    std::vector<std::pair<bool, unsigned>> bytes;  // (data mode, value)
    unsigned bit_count = 0, value = 0;
    std::vector<unsigned long long> times;
    int left_led_changes = 0;
    bool definitions = true;
    while (std::getline(in, line)) {
        if (definitions) {
            char id = 0;
            char name[32];
            if (std::sscanf(line.c_str(), "$var wire 1 %c %31s $end", &id, name) == 2)
                ids[name] = id;
            if (line == "$enddefinitions $end") definitions = false;
            continue;
        }
        if (line.empty() || line[0] == '$') continue;
        if (line[0] == '#') {
            times.push_back(std::stoull(line.substr(1)));
            continue;
        }
        const char id = line[1];
        const int v = line[0] - '0';
        if (id == ids["l3mode"] && v != level[id]) bit_count = value = 0;  // a new byte
        if (id == ids["l3clock"] && v == 1 && level[id] == 0) {
            value |= static_cast<unsigned>(level[ids["l3data"]]) << bit_count;
            if (++bit_count == 8) {
                bytes.emplace_back(level[ids["l3mode"]] == 1, value);
                bit_count = value = 0;
            }
        }
        if (id == ids["led_left"] && times.size() > 1) ++left_led_changes;
        level[id] = v;
    }
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "no time twice";
    const std::vector<std::pair<bool, unsigned>> expected = {
        {false, 0x16}, {true, 0x60}, {true, 0x20},  {false, 0x14}, {true, 0xC2},  {true, 0xE1},
        {false, 0x14}, {true, 0x00}, {false, 0x16}, {true, 0xA1},  {false, 0x16}, {true, 0xA3}};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(level[ids["led_left"]], 0) << "lit";
    EXPECT_EQ(level[ids["led_right"]], 1);
    EXPECT_EQ(left_led_changes, 1);
}

// The transcript file gets a line as each utterance ends, and the utterance still playing
// at the end becomes the last line.
TEST_F(RecordersOnTheBoard, TranscriptFileHasOneLinePerUtterance) {
    SpeechRecorder speech(board());
    speech.write_to(path("speech.txt"));
    call("uda1341ts_init");
    call("iis_init", 2);
    speak("Son las");
    speak("12");
    call("iis_textToSpeech", {CallArg::string("30")});  // still playing at the end
    std::ifstream early(path("speech.txt"));
    std::stringstream before;
    before << early.rdbuf();
    EXPECT_EQ(before.str(), "so n espacio la s\nu no Do s\n");
    std::string error;
    ASSERT_TRUE(speech.finish(&error)) << error;
    std::ifstream in(path("speech.txt"));
    std::stringstream all;
    all << in.rdbuf();
    // What had gone out: the last samples of "ro" were still in the FIFO.
    EXPECT_EQ(all.str(), "so n espacio la s\nu no Do s\ntre s ze ?\n");
    EXPECT_THROW(speech.write_to(path("no/such/dir/speech.txt")), sim::BoardError);
}

// An utterance that goes on and on (the alarm's ringing) is written as lines of at most
// kMaxLineSyllables syllables, each as soon as it is full, and nothing heard is lost.
TEST_F(RecordersOnTheBoard, AnEndlessUtteranceIsWrittenInLinesOfBoundedLength) {
    constexpr std::size_t kMax = SpeechRecorder::kMaxLineSyllables;
    SpeechRecorder speech(board());
    speech.write_to(path("speech.txt"));
    call("uda1341ts_init");
    call("iis_init", 2);
    std::string text;
    for (int i = 0; i < 150; ++i) text += "a ";
    // What the file holds when the first line is out (the call returns once all is queued).
    std::string file_then;
    bool playing_then = false;
    board().add_observer([&] {
        if (speech.lines().size() != 1 || !file_then.empty()) return;
        file_then = sim::test::read_file(path("speech.txt"));
        playing_then = board().part<sim::Iis>().playing();
    });
    call("iis_textToSpeech", {CallArg::string(text)});
    board().run_until([&] { return !board().part<sim::Iis>().playing(); }, sim::seconds(60));
    std::string error;
    ASSERT_TRUE(speech.finish(&error)) << error;

    const std::vector<std::string>& heard = speech.syllables();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "a"), 150) << words(heard);
    ASSERT_GT(heard.size(), kMax);
    const std::size_t n = (heard.size() + kMax - 1) / kMax;
    ASSERT_EQ(speech.lines().size(), n);
    std::string file;
    for (std::size_t i = 0; i < n; ++i) {
        const auto from = heard.begin() + static_cast<std::ptrdiff_t>(i * kMax);
        const auto to = i + 1 == n ? heard.end() : from + static_cast<std::ptrdiff_t>(kMax);
        EXPECT_EQ(speech.lines()[i], words({from, to})) << "line " << i;
        file += speech.lines()[i] + "\n";
    }
    EXPECT_EQ(sim::test::read_file(path("speech.txt")), file);
    EXPECT_EQ(file_then, speech.lines()[0] + "\n");
    EXPECT_TRUE(playing_then) << "the first line is written while the utterance plays";
}

// An underrun is a slot the FIFO lacked inside a syllable's recording.  A pause between two
// sentences that is too short to end the utterance (the alarm's repetitions, a report in
// pieces) leaves the IIS model's count of empty slots but is none; a board too slow to keep
// the FIFO fed starves it inside the recordings, and every empty slot is one.
TEST_F(RecordersOnTheBoard, UnderrunsAreTheSlotsMissingInsideARecording) {
    SpeechRecorder speech(board());
    call("uda1341ts_init");
    call("iis_init", 2);
    call("iis_textToSpeech", {CallArg::string("a")});
    board().run_for(sim::millis(5));
    speak("a");
    ASSERT_EQ(speech.lines(), (std::vector<std::string>{"a a"})) << "one utterance";
    EXPECT_GT(board().part<sim::Iis>().underruns(), 0u) << "the pause's empty slots";
    EXPECT_EQ(speech.underruns(), 0u);

    // 100 cycles an instruction, each 20 times as long: far too slow to keep the FIFO fed.
    sim::BoardConfig slow_config = sim::test::firmware_config();
    slow_config.cpi = 100;
    slow_config.speed_per_mille = 20000;
    const std::unique_ptr<sim::Board> slow = audio_test::parked_board(slow_config);
    SpeechRecorder slow_speech(*slow);
    for (const auto& [fn, args] : std::vector<std::pair<std::string, std::vector<CallArg>>>{
             {"uda1341ts_init", {}},
             {"iis_init", {CallArg::integer(2)}},
             {"iis_textToSpeech", {CallArg::string("a")}}})
        ASSERT_EQ(slow->call(fn, args, sim::seconds(60)).reason, sim::StopReason::Returned) << fn;
    slow->run_until([&] { return !slow->part<sim::Iis>().playing(); }, sim::seconds(1));
    ASSERT_EQ(slow_speech.lines(), (std::vector<std::string>{"a"}));
    EXPECT_GT(slow_speech.underruns(), 0u);
    EXPECT_EQ(slow_speech.underruns(), slow->part<sim::Iis>().underruns())
        << "one recording: every empty slot is inside it";
}

}  // namespace
