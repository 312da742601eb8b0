/*
 * Turns the samples heard from the board back into the names of the sound bank's recordings by
 * exact comparison. Samples gather in a stream; when it grows long or an utterance ends, its
 * decided front part is turned into names and erased. The names go both to a flat list of
 * syllables and to the current line, which is closed when the utterance ends and copied to the
 * transcript file if one is open. The script commands search those two lists, with separate marks
 * for how far a script has checked each.
 */
#include "front/recorders/speech_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "devices/iis.h"

namespace sim::front {

namespace {

constexpr Picos kDefaultSpeechWait = seconds(60);
// Limits how much of what was heard a failure message repeats.
constexpr std::size_t kShownSyllables = 40;

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BoardError(path + ": cannot read the sound bank (" + std::strerror(errno) + ")");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// "slot name frames" lines; anything else is skipped.
std::unordered_map<std::size_t, std::string> read_index(const std::string& path) {
    // Stays empty when the index cannot be opened; the slots then go by their numbers.
    std::unordered_map<std::size_t, std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::size_t slot = 0;
        std::string name;
        // The third field is not read. A line whose first word is not a number fails the
        // extraction and is passed over; a repeated slot takes its last name.
        if (fields >> slot >> name) names[slot] = name;
    }
    return names;
}

// Joins the half-open range [from, to), so equal bounds give an empty string.
std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += (i == from ? "" : " ") + words[i];
    return s;
}

}  // namespace

// ---- The bank ---------------------------------------------------------------------------

std::vector<std::int16_t> SoundBankIndex::wav_samples(const std::uint8_t* file, std::size_t size) {
    // The caller passes all that is left of the image; only one slot of it belongs to this
    // recording.
    size = std::min(size, kSlotBytes);
    // Searches for the tag byte by byte instead of walking the chunks. The bound keeps the tag and
    // its 4-byte length inside the slot.
    for (std::size_t pos = 0; pos + 8 <= size; ++pos) {
        if (std::memcmp(file + pos, "data", 4) != 0) continue;
        std::size_t bytes = file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 |
                            static_cast<std::size_t>(file[pos + 7]) << 24;
        // The stated length is held to what the slot contains, then rounded down to a multiple of
        // 4 bytes, which is an even number of samples: 1003 becomes 1000 bytes and 500 samples.
        bytes = std::min(bytes, size - (pos + 8)) & ~std::size_t{3};
        std::vector<std::int16_t> samples(bytes / 2);
        const std::uint8_t* p = file + pos + 8;
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(p[2 * i] | p[2 * i + 1] << 8);
        return samples;
    }
    return {};
}

SoundBankIndex SoundBankIndex::load(const std::string& bank_path) {
    // No bank means no slots, so whatever is heard comes out as "?".
    if (bank_path.empty()) return SoundBankIndex();
    const std::vector<std::uint8_t> image = read_file(bank_path);
    const auto names =
        read_index((std::filesystem::path(bank_path).parent_path() / "soundbank.txt").string());
    std::vector<Slot> slots;
    // Slots lie at a fixed stride. A last slot that is cut short is still read, as far as it goes.
    for (std::size_t n = 0; n * kSlotBytes < image.size(); ++n) {
        const auto it = names.find(n);
        slots.push_back(
            Slot{it != names.end() ? it->second : std::to_string(n),
                 wav_samples(image.data() + n * kSlotBytes, image.size() - n * kSlotBytes)});
    }
    return SoundBankIndex(std::move(slots));
}

// Sorts the recordings for match_at(): those with at least kKeySamples samples are found by a hash
// of their beginning, while shorter ones cannot be hashed and are tried at every position. The
// longest length tells recognise_some() how far it must look ahead.
SoundBankIndex::SoundBankIndex(std::vector<Slot> slots) : slots_(std::move(slots)) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const auto& s = slots_[i].samples;
        if (s.empty()) continue;  // plays nothing, so it is never heard
        longest_ = std::max(longest_, s.size());
        if (s.size() < kKeySamples)
            short_slots_.push_back(static_cast<int>(i));
        else
            by_key_[key_of(s.data())].push_back(static_cast<int>(i));
    }
}

// Reads exactly kKeySamples samples, which the caller must have. Equal keys do not prove equal
// recordings, so match_at() still compares every sample.
std::uint64_t SoundBankIndex::key_of(const std::int16_t* samples) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the samples' bits
    for (std::size_t i = 0; i < kKeySamples; ++i) {
        h ^= static_cast<std::uint16_t>(samples[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// The slot whose whole recording starts the stream at `pos` (the longest if several), or -1.
int SoundBankIndex::match_at(const std::vector<std::int16_t>& stream, std::size_t pos) const {
    const std::size_t left = stream.size() - pos;
    int best = -1;
    std::size_t best_len = 0;
    auto consider = [&](int slot) {
        const auto& s = slots_[static_cast<std::size_t>(slot)].samples;
        // Skips what would run past the stream and what is no longer than the match already held.
        // Of two identical recordings the lower slot therefore wins.
        if (s.size() > left || s.size() <= best_len) return;
        if (std::equal(s.begin(), s.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos))) {
            best = slot;
            best_len = s.size();
        }
    };
    if (left >= kKeySamples) {
        const auto it = by_key_.find(key_of(stream.data() + pos));
        if (it != by_key_.end())
            for (int slot : it->second) consider(slot);
    }
    // Shorter than any keyed recording, so after a keyed match the length test in consider()
    // rejects them without a comparison.
    for (int slot : short_slots_) consider(slot);
    return best;
}

std::vector<std::string> SoundBankIndex::recognise(const std::vector<std::int16_t>& stream) const {
    std::vector<std::string> names;
    bool in_unknown = false;
    recognise_some(stream, true, in_unknown, names);
    return names;
}

std::size_t SoundBankIndex::recognise_some(const std::vector<std::int16_t>& stream, bool at_end,
                                           bool& in_unknown, std::vector<std::string>& names,
                                           std::vector<Span>* spans) const {
    // While more samples may follow, a position is decided only if the longest recording would fit
    // after it; otherwise a longer match might still be arriving. With a longest of 1000 and 5000
    // samples, starts below 4000 are decided, though a match at 3900 may carry the result past
    // 4000. At the end there is nothing to wait for.
    const std::size_t end =
        at_end ? stream.size() : (stream.size() > longest_ ? stream.size() - longest_ : 0);
    std::size_t pos = 0;
    while (pos < end) {
        const int slot = match_at(stream, pos);
        if (slot >= 0) {
            names.push_back(slots_[static_cast<std::size_t>(slot)].name);
            const std::size_t length = slots_[static_cast<std::size_t>(slot)].samples.size();
            if (spans != nullptr) spans->emplace_back(pos, pos + length);
            pos += length;
            in_unknown = false;
            continue;
        }
        // A whole stretch without a match gives one "?". The flag belongs to the caller, so a
        // stretch that spans two calls is not reported twice.
        if (!in_unknown) names.emplace_back("?");
        in_unknown = true;
        ++pos;
    }
    return std::min(pos, stream.size());
}

// ---- The recorder -----------------------------------------------------------------------

SpeechRecorder::SpeechRecorder(Board& board)
    : board_(board), bank_(SoundBankIndex::load(board.config().bank)) {
    // Nothing while the debugger re-executes the past: those instants are recorded already.
    board_.part<Iis>().on_sample([this](const Iis::Sample& s) {
        if (finished_ || board_.replaying()) return;
        // Stored before the sample is added, so the position is that of the first sample after the
        // gap.
        if (s.missed != 0) gaps_.emplace_back(stream_.size(), s.missed);
        stream_.push_back(s.heard);
        // Recognised in pieces of about a longest recording: few passes, bounded memory.
        if (stream_.size() >= 2 * bank_.longest() + 4096) recognise(false);
    });
    board_.part<Iis>().on_utterance_end([this](Picos) {
        if (!finished_ && !board_.replaying()) end_utterance();
    });
    // A snapshot holds the transcript so far and the utterance under way, so that a resumed
    // run completes that utterance and its scripts see what was said before.
    board_.add_state_part({"speech",
                           [this](StateIo& io) {
                               // The gaps are positions in the stream, so the two have to be saved
                               // and restored together.
                               io(stream_, gaps_, underruns_, in_unknown_, line_, split_, lines_,
                                  syllables_);
                           },
                           {},
                           true});
}

SpeechRecorder::~SpeechRecorder() {
    board_.remove_state_part("speech");
}

bool SpeechRecorder::playing() const {
    return board_.part<Iis>().playing();
}

void SpeechRecorder::write_to(const std::string& path) {
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_)
        throw BoardError("--speech " + path + ": cannot create (" + std::strerror(errno) + ")");
    path_ = path;
    // Lines closed before the file was opened go in first, so it holds the transcript from the
    // beginning.
    for (const std::string& line : lines_) file_ << line << '\n';
    file_.flush();
}

void SpeechRecorder::recognise(bool at_end) {
    std::vector<std::string> names;
    std::vector<SoundBankIndex::Span> spans;
    const std::size_t used = bank_.recognise_some(stream_, at_end, in_unknown_, names, &spans);
    count_underruns(spans, used);
    // Must remove exactly `used` samples: count_underruns() has already shifted the remaining gaps
    // by that much.
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(used));
    for (std::string& name : names) {
        // Copied here before the next line moves the string away.
        syllables_.push_back(name);
        line_.push_back(std::move(name));
        // Splits a very long utterance over several lines. The flat syllable list is not affected.
        if (line_.size() >= kMaxLineSyllables) {
            close_line();
            split_ = true;
        }
    }
}

// The gaps in the decided part [0, used) of the stream that fall inside a recording; the
// others (at a recording's start, in a `?` stretch) are pauses.  Both lists are in order.
void SpeechRecorder::count_underruns(const std::vector<SoundBankIndex::Span>& spans,
                                     std::size_t used) {
    std::size_t g = 0;
    auto span = spans.begin();
    // A gap exactly at `used` is settled now as well: it lies between the decided part and what
    // follows, never inside a recording.
    for (; g < gaps_.size() && gaps_[g].first <= used; ++g) {
        const std::size_t at = gaps_[g].first;
        while (span != spans.end() && span->second <= at) ++span;
        // For a recording at [100, 500), a gap at 300 is an underrun. One at 100 comes before its
        // first sample, and one at 500 has already moved on to the next recording.
        if (span != spans.end() && span->first < at) underruns_ += gaps_[g].second;
    }
    gaps_.erase(gaps_.begin(), gaps_.begin() + static_cast<std::ptrdiff_t>(g));
    // What is left lies beyond `used`, so the subtraction cannot wrap.
    for (auto& gap : gaps_) gap.first -= used;
}

void SpeechRecorder::close_line() {
    lines_.push_back(joined(line_, 0, line_.size()));
    line_.clear();
    if (file_.is_open()) {
        file_ << lines_.back() << '\n';
        // Flushed line by line, so the transcript can be followed during the run.
        file_.flush();
    }
}

void SpeechRecorder::end_utterance() {
    // Nothing more can join this utterance, so the samples held back for a longer match are
    // decided now.
    recognise(true);
    // Lets an unknown stretch at the start of the next utterance give its own "?".
    in_unknown_ = false;
    // A long utterance whose last line was just closed leaves no empty line behind.
    if (!(split_ && line_.empty())) close_line();
    split_ = false;
}

bool SpeechRecorder::finish(std::string* error) {
    if (finished_) return true;
    // Must precede finished_ = true, after which the sample callback discards whatever arrives.
    board_.part<Iis>().sync();
    // An utterance cut off by the end of the run is closed as if it had ended.
    if (!stream_.empty() || !line_.empty()) end_utterance();
    finished_ = true;
    if (!file_.is_open()) return true;
    file_.close();
    // The stream keeps its error state, so this also catches a line that failed to be written
    // earlier.
    if (file_.fail()) {
        if (error != nullptr) *error = "--speech " + path_ + ": cannot write";
        return false;
    }
    return true;
}

// ---- Script commands --------------------------------------------------------------------

namespace {

// Runs until the utterance playing when the command starts has ended or, when none is
// playing, the next one has started and ended.  What ended before the command (during a
// wait, a press) does not count: a script that needs it says so with wait-spoken.
Prepared prepare_wait_speech(const Args& a) {
    const Picos timeout = a.duration_or(0, kDefaultSpeechWait);
    return Runner([timeout](Context& ctx) {
        const SpeechRecorder& rec = ctx.state<SpeechScriptState>().recorder;
        const std::uint64_t before = rec.utterances_ended();
        const bool was_playing = rec.playing();
        // The count must have risen and nothing may be playing, so an utterance that follows at
        // once is waited for too.
        auto done = [&] { return !rec.playing() && rec.utterances_ended() > before; };
        if (ctx.run_until(done, timeout) == StopReason::Condition) return;
        // If the count has not moved and something was playing at the start, it is still that same
        // utterance; otherwise a later one is under way.
        if (rec.playing())
            ctx.fail(std::string(was_playing && rec.utterances_ended() == before
                                     ? "the utterance playing"
                                     : "the next utterance") +
                     " did not end within " + format_duration(timeout));
        ctx.fail("nothing was spoken within " + format_duration(timeout));
    });
}

Prepared prepare_expect_spoken(const Args& a) {
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < a.size(); ++i) wanted.push_back(a.word(i));
    return Runner([wanted](Context& ctx) {
        SpeechScriptState& st = ctx.state<SpeechScriptState>();
        const std::vector<std::string>& heard = st.recorder.syllables();
        // Keeps the start of the search within the list, even if the mark lies beyond its end.
        const std::size_t from = std::min(st.expected, heard.size());
        // Looks for an unbroken run in the flat list, so a match may begin inside one utterance
        // and end in the next.
        const auto it = std::search(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end(),
                                    wanted.begin(), wanted.end());
        if (it != heard.end()) {
            // The mark moves past the match, and the syllables skipped before it are used up too:
            // with "a b c d e" heard and the mark at 2, finding "d" sets it to 4, and "c" can no
            // longer match. A failure leaves the mark alone.
            st.expected = static_cast<std::size_t>(it - heard.begin()) + wanted.size();
            return;
        }
        std::string seen = "nothing was heard";
        if (from < heard.size()) {
            // With 100 syllables heard and the mark at 10, 90 are too many, so the text starts at
            // 60 after "... ".
            const std::size_t start =
                heard.size() - from > kShownSyllables ? heard.size() - kShownSyllables : from;
            seen = std::string("heard ") + (start > from ? "... " : "") +
                   joined(heard, start, heard.size());
        }
        if (st.recorder.playing()) seen += " (an utterance is still playing: wait-speech first)";
        ctx.fail(quote(joined(wanted, 0, wanted.size())) +
                 " not spoken since the last expect-spoken; " + seen);
    });
}

// Runs until the syllables have been said since the last expect-spoken and the utterance
// they are in has ended: a sentence the clock speaks in several pieces (each `hablar` its
// own utterance when the board is slow enough for the pause between them to count as one)
// is waited for whole, whatever the board's speed.  Then counts as an expect-spoken.
Prepared prepare_wait_spoken(const Args& a) {
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < a.size(); ++i) wanted.push_back(a.word(i));
    return Runner([wanted](Context& ctx) {
        SpeechScriptState& st = ctx.state<SpeechScriptState>();
        const SpeechRecorder& rec = st.recorder;
        // Set by found() on a match and read once the wait is over.
        std::size_t end = 0;
        auto found = [&] {
            const std::vector<std::string>& heard = rec.syllables();
            const std::size_t from = std::min(st.expected, heard.size());
            const auto it = std::search(heard.begin() + static_cast<std::ptrdiff_t>(from),
                                        heard.end(), wanted.begin(), wanted.end());
            if (it == heard.end()) return false;
            end = static_cast<std::size_t>(it - heard.begin()) + wanted.size();
            return true;
        };
        // Both must hold at the same check, so `end` comes from the search that ended the wait.
        const bool said = ctx.run_until([&] { return found() && !rec.playing(); },
                                        kDefaultSpeechWait) == StopReason::Condition;
        if (!said) {
            const std::vector<std::string>& heard = rec.syllables();
            const std::size_t from = std::min(st.expected, heard.size());
            const std::size_t start =
                heard.size() - from > kShownSyllables ? heard.size() - kShownSyllables : from;
            ctx.fail(quote(joined(wanted, 0, wanted.size())) + " not spoken within " +
                     format_duration(kDefaultSpeechWait) + "; heard " +
                     (from < heard.size()
                          ? (start > from ? "... " : "") + joined(heard, start, heard.size())
                          : std::string("nothing")));
        }
        st.expected = end;
    });
}

// Splits at any white space, so extra spaces in a script do not affect a comparison.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The utterances from `from` on, each quoted, the last few only.
std::string heard_lines(const std::vector<std::string>& lines, std::size_t from) {
    constexpr std::size_t kShownLines = 4;
    if (from >= lines.size()) return "nothing was said";
    // With 10 lines, a `from` of 2 starts at 6 and a `from` of 8 stays at 8. The inner min keeps
    // the unsigned subtraction from wrapping when there are fewer than four lines.
    const std::size_t start = std::max(from, lines.size() - std::min(lines.size(), kShownLines));
    std::string seen = "said ";
    if (start > from) seen += "... ";
    for (std::size_t i = start; i < lines.size(); ++i)
        seen += (i == start ? "" : ", then ") + quote(lines[i]);
    return seen;
}

Prepared prepare_expect_said(const Args& a) {
    const std::vector<std::string> wanted = words_of(a.string(0));
    // Checked while the command is prepared, before its runner exists.
    if (wanted.empty()) throw ArgError("needs the syllables of the utterance, not an empty string");
    return Runner([wanted](Context& ctx) {
        SpeechScriptState& st = ctx.state<SpeechScriptState>();
        const std::vector<std::string>& lines = st.recorder.lines();
        for (std::size_t i = st.said; i < lines.size(); ++i) {
            // The whole line has to match, word for word. An utterance split at kMaxLineSyllables
            // is several lines here, each compared on its own.
            if (words_of(lines[i]) != wanted) continue;
            // A mark of its own, apart from the one expect-spoken and wait-spoken share. Lines
            // passed over before the match are used up as well.
            st.said = i + 1;
            return;
        }
        std::string seen = heard_lines(lines, st.said);
        if (st.recorder.playing()) seen += " (an utterance is still playing: wait-speech first)";
        ctx.fail(quote(joined(wanted, 0, wanted.size())) +
                 " was not said as a whole utterance since the last expect-said; " + seen);
    });
}

}  // namespace

// The two numbers bound the argument count. The minimum of 1 matters for expect-spoken and
// wait-spoken, because a search for an empty run succeeds at once.
void register_speech_commands(CommandTable& table) {
    table.add({"wait-speech", "wait-speech [T]", 0, 1, prepare_wait_speech});
    table.add({"expect-spoken", "expect-spoken SYL...", 1, 1000, prepare_expect_spoken});
    table.add({"wait-spoken", "wait-spoken SYL...", 1, 1000, prepare_wait_spoken});
    table.add({"expect-said", "expect-said \"SYL ...\"", 1, 1, prepare_expect_said});
}

}  // namespace sim::front
