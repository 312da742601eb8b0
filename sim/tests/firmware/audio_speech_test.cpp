// The speech engine on the real image with the real sound bank, heard through the IIS and
// the transcript: each sentence is the right syllables, as one utterance, without underruns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "audio_support.h"
#include "devices/iis.h"
#include "front/recorders/speech_recorder.h"

namespace {

using sim::CallArg;
using sim::front::SpeechRecorder;

class SpeechOnTheBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE_AND_BANK();
        board_ = audio_test::parked_board();
        recorder_ = std::make_unique<SpeechRecorder>(*board_);
        call("uda1341ts_init", {});
        call("iis_init", {CallArg::integer(2)});
    }
    sim::Board& board() { return *board_; }
    SpeechRecorder& recorder() { return *recorder_; }
    void call(const std::string& fn, const std::vector<CallArg>& args) {
        ASSERT_EQ(board_->call(fn, args, sim::seconds(30)).reason, sim::StopReason::Returned) << fn;
    }
    // Speaks `text` and returns the transcript line of the utterance, or "(silence)".
    std::string say(const std::string& text) {
        const std::uint64_t before = recorder().utterances_ended();
        call("iis_textToSpeech", {CallArg::string(text)});
        board().run_until(
            [&] { return recorder().utterances_ended() > before && !recorder().playing(); },
            sim::millis(100));
        if (recorder().utterances_ended() == before) return "(silence)";
        EXPECT_EQ(recorder().utterances_ended(), before + 1) << "one utterance per sentence";
        return recorder().lines().back();
    }

  private:
    // Members are destroyed in reverse order, so the recorder goes before the board it refers to;
    // keep this order.
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<SpeechRecorder> recorder_;
};

TEST_F(SpeechOnTheBoard, SentencesAreHeardAsTheirSyllables) {
    struct Case {
        const char* text;
        const char* heard;
    };
    const Case cases[] = {
        {"Bienvenido. ", "bi e n be ni Do punto espacio"},
        {"Son las", "so n espacio la s"},
        {"horas y ", "o ra s espacio i espacio"},
        {" del a\xf1o ", "espacio de l espacio a No espacio"},
        {"por ciento. ", "po r espacio zi e n to punto espacio"},
        {"Cronometro acabado en ", "kro no me tro espacio a ka ba Do espacio e n espacio"},
        {"12", "u no Do s"},
        {"30", "tre s ze ro"},
        {"rr", "R"},
        {"Hoy es el", "o i espacio e s espacio e l"},
        {"la rosa", "la espacio Ro sa"},
        {"", "(silence)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(say(c.text), c.heard);
    }
    EXPECT_EQ(board().part<sim::Iis>().underruns(), 0u);
}

// A long sentence, for the figures as well: it must play without a single underrun; the host
// time it takes and the underruns are printed (make bench shows the lines).
TEST_F(SpeechOnTheBoard, LongSentencePlaysWithoutUnderruns) {
    const std::string text =
        "Son las 12 horas y 30 minutos. Cronometro acabado en 45 segundos. Alarma a las 7 y "
        "cuarto, por ciento. ";
    const sim::Picos t0 = board().time().now();
    const auto wall0 = std::chrono::steady_clock::now();
    const std::string heard = say(text);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double emulated = sim::to_seconds(board().time().now() - t0);
    EXPECT_EQ(heard.find('?'), std::string::npos) << heard;
    EXPECT_EQ(heard.substr(0, 17), "so n espacio la s");
    EXPECT_EQ(board().part<sim::Iis>().underruns(), 0u);
    EXPECT_GT(emulated, 5.0) << "the sentence is several seconds long";
    const double speed = emulated / wall;
    std::printf(
        "speech speed:          %7.3f s host per emulated second (%.1fx real time; target at least "
        "100x: %s)\n",
        wall / emulated, speed, speed >= 100 ? "met" : "NOT MET");
    std::printf("speech underruns:      %7llu inside a %.1f s sentence (target 0)\n",
                static_cast<unsigned long long>(board().part<sim::Iis>().underruns()), emulated);
}

}  // namespace
