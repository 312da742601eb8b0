// The speech transcript: which syllables of the sound bank the clock has played.
//
// The recogniser compares the stream of samples the IIS sent to the codec with the samples
// of the bank's slots.  Every slot's recording starts with its own signature (the lowest
// bits of its first 16 samples), so at a syllable boundary the next 8 samples name at most
// a few candidate slots; a candidate is taken when its whole recording follows.  Samples
// that start no slot's recording form a `?` stretch until a slot's recording starts again.
// The comparison ignores channels: a sample the FIFO lacked for a slot (an underrun) delays
// the stream but does not break it.
//
// One line per utterance (the IIS model ends an utterance after 20 ms without a sample):
// the syllables' names separated by single spaces.  Samples are recognised as they arrive,
// a longest recording behind, so only that much of the stream is kept.  The names come from the
// bank's index, soundbank.txt next to the bank image (lines "slot name frames"); a slot it does not
// name is called by its number.
//
// Script commands (register_speech_commands):
//   wait-speech [T]        run until the utterance playing has ended or, when none plays,
//                          the next one to start (fail after T, default 60s); one that
//                          ended before the command does not count
//   expect-spoken SYL...   the transcript since the last expect-spoken holds these
//                          syllables in a row (across utterances); the next expect-spoken
//                          looks after them
//   expect-said "SYL ..."  one whole utterance that ended since the last expect-said is
//                          exactly these syllables, as its transcript line writes them (names
//                          separated by blanks; how many blanks does not matter); nothing
//                          more before or after it.  The next expect-said looks after it
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board.h"
#include "front/script/script.h"

namespace sim::front {

class SoundBankIndex {
  public:
    struct Slot {
        std::string name;
        std::vector<std::int16_t> samples;  // the data chunk as the firmware's player reads it
    };
    static constexpr std::size_t kSlotBytes = 0x8000;
    static constexpr std::size_t kKeySamples = 8;  // 4 frames: the signature's first half

    SoundBankIndex() = default;
    explicit SoundBankIndex(std::vector<Slot> slots);
    // The bank image and the index next to it.  An empty path gives an empty bank.  Throws
    // BoardError when the image cannot be read.
    static SoundBankIndex load(const std::string& bank_path);
    // The samples of one WAV file at the start of `file`, as the firmware's player finds
    // them: after the first "data" tag in the slot, for the data size cut to the slot and to
    // whole frames; none without a tag.
    static std::vector<std::int16_t> wav_samples(const std::uint8_t* file, std::size_t size);

    const std::vector<Slot>& slots() const { return slots_; }
    // Names of the slots whose recordings make up `stream`, `?` for each stretch that
    // starts none.
    std::vector<std::string> recognise(const std::vector<std::int16_t>& stream) const;
    // The same a piece at a time: recognises `stream` from its start, appending to `names`,
    // and returns how many samples it has decided.  Unless `at_end`, it stops where fewer
    // samples than the longest recording are left (they may still start it), so feeding a
    // stream in pieces names it exactly as a whole.  `in_unknown` carries a `?` stretch
    // across pieces.
    // With `spans`, also appends where each named slot's recording lies in `stream`
    // ([begin, end) in samples).
    using Span = std::pair<std::size_t, std::size_t>;
    std::size_t recognise_some(const std::vector<std::int16_t>& stream, bool at_end,
                               bool& in_unknown, std::vector<std::string>& names,
                               std::vector<Span>* spans = nullptr) const;
    // Samples of the longest recording.
    std::size_t longest() const { return longest_; }

  private:
    static std::uint64_t key_of(const std::int16_t* samples);
    int match_at(const std::vector<std::int16_t>& stream, std::size_t pos) const;

    std::vector<Slot> slots_;
    std::unordered_map<std::uint64_t, std::vector<int>> by_key_;  // slots by their first samples
    std::vector<int> short_slots_;                                // fewer than kKeySamples
    std::size_t longest_ = 0;
};

class SpeechRecorder {
  public:
    // Listens to the board's IIS; the bank is the board's (config().bank).
    explicit SpeechRecorder(Board& board);
    ~SpeechRecorder();
    SpeechRecorder(const SpeechRecorder&) = delete;
    SpeechRecorder& operator=(const SpeechRecorder&) = delete;

    // An utterance longer than this many syllables (the alarm's endless ringing) is written
    // as several lines, closed at a syllable boundary, so that memory stays bounded and the
    // file shows it as it goes.
    static constexpr std::size_t kMaxLineSyllables = 200;

    // Writes each line to `path` as its utterance ends.  Throws BoardError if it cannot.
    void write_to(const std::string& path);
    // Ends the transcript: the utterance still playing becomes a line of what it has sent so
    // far.  False, with the reason, when the file could not be written.
    bool finish(std::string* error);

    // Lines of the utterances that have ended, and their syllables in one sequence.
    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<std::string>& syllables() const { return syllables_; }
    bool playing() const;
    std::uint64_t utterances_ended() const { return lines_.size(); }
    // Underruns inside a syllable: slots the FIFO lacked in the middle of a recording that
    // was then heard whole.  A pause between two recordings (between syllables, between the
    // sentences of a report spoken in pieces, between the alarm's repetitions) is none, even
    // when it is too short to end the utterance.  Counted as the stream is recognised.
    std::uint64_t underruns() const { return underruns_; }

  private:
    void recognise(bool at_end);
    void count_underruns(const std::vector<SoundBankIndex::Span>& spans, std::size_t used);
    void close_line();
    void end_utterance();

    Board& board_;
    SoundBankIndex bank_;
    std::vector<std::int16_t> stream_;  // samples of the utterance playing not yet recognised
    // Where stream_ had slots missing: (index of the sample after them, how many).
    std::vector<std::pair<std::size_t, std::uint64_t>> gaps_;
    std::uint64_t underruns_ = 0;
    bool in_unknown_ = false;        // the recognised part ends in a `?` stretch
    std::vector<std::string> line_;  // names of the line being heard
    bool split_ = false;             // the utterance playing has had a line closed
    std::vector<std::string> lines_;
    std::vector<std::string> syllables_;
    std::ofstream file_;
    std::string path_;
    bool finished_ = false;
};

// The transcript of a script run: made when the run starts (Recorders), so that it hears
// everything, with the cursors of expect-spoken and expect-said.
struct SpeechScriptState {
    explicit SpeechScriptState(Context& ctx) : recorder(ctx.board()) {}
    static constexpr const char* kSnapshotName = "speech-cursors";
    void state(StateIo& io) { io(expected, said); }
    SpeechRecorder recorder;
    std::size_t expected = 0;  // syllables expect-spoken has consumed
    std::size_t said = 0;      // utterances expect-said has consumed
};

// wait-speech [T], expect-spoken SYL..., expect-said "SYL ..."
void register_speech_commands(CommandTable& table);

}  // namespace sim::front
