#include "front/window/window_audio.h"

#include <algorithm>
#include <cmath>

#include "core/board.h"
#include "devices/iis.h"
#include "devices/uda1341ts.h"

namespace sim::front {

namespace {

std::int16_t with_gain(std::int16_t v, double gain) {
    const double s = std::round(v * gain);
    return static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0));
}

}  // namespace

struct AudioFeed::State {
    explicit State(Board& b) : board(b) {}

    void sample(const Iis::Sample& s);
    void end_sentence();
    void emit(const std::int16_t* frame, std::uint64_t count);

    Board& board;
    bool alive = true;
    bool in_sentence = false;
    unsigned rate = 0;
    Picos origin = 0;           // start of frame 0 of the sentence
    std::uint64_t current = 0;  // index of the frame being assembled
    std::int16_t pending[2] = {0, 0};
    std::vector<std::int16_t> out;
};

void AudioFeed::State::emit(const std::int16_t* frame, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) out.insert(out.end(), frame, frame + 2);
}

void AudioFeed::State::sample(const Iis::Sample& s) {
    if (!alive) return;
    const Picos when = s.when;
    if (!in_sentence) {
        in_sentence = true;
        rate = std::max<unsigned>(
            1, static_cast<unsigned>(std::lround(board.part<Iis>().frame_rate())));
        // A sentence may start on a right-channel slot: its frame began half a frame earlier.
        const Picos half = kPicosPerSecond / rate / 2;
        origin = s.channel == 1 && when >= half ? when - half : when;
        current = 0;
        pending[0] = pending[1] = 0;
    }
    const double period = static_cast<double>(kPicosPerSecond) / rate;
    const auto index =
        static_cast<std::uint64_t>((static_cast<double>(when - origin) + period / 4) / period);
    if (index > current) {
        emit(pending, 1);
        // Inside a sentence every gap is shorter than the pause that ends it; the bound
        // only keeps a stray late sample from queueing a long silence.
        const std::uint64_t missing = index - current - 1;
        const auto longest =
            static_cast<std::uint64_t>(static_cast<double>(Iis::kUtteranceGap) / period);
        const std::int16_t silence[2] = {0, 0};
        emit(silence, std::min(missing, longest));
        pending[0] = pending[1] = 0;
        current = index;
    }
    pending[s.channel & 1] = with_gain(s.heard, board.part<Uda1341ts>().gain());
}

void AudioFeed::State::end_sentence() {
    if (!alive || !in_sentence) return;
    emit(pending, 1);
    in_sentence = false;
}

AudioFeed::AudioFeed(Board& board) : state_(std::make_shared<State>(board)) {
    std::shared_ptr<State> st = state_;
    // The past the debugger re-executes was heard already.
    board.part<Iis>().on_sample([st, &board](const Iis::Sample& s) {
        if (!board.replaying()) st->sample(s);
    });
    board.part<Iis>().on_utterance_end([st, &board](Picos) {
        if (!board.replaying()) st->end_sentence();
    });
    // Samples still in the FIFO meet the gain of their own time: work them off before the
    // codec's settings change.
    board.part<Uda1341ts>().on_change([st] {
        if (st->alive) st->board.part<Iis>().sync();
    });
}

AudioFeed::~AudioFeed() {
    state_->alive = false;
}

std::vector<std::int16_t> AudioFeed::take() {
    std::vector<std::int16_t> frames;
    frames.swap(state_->out);
    return frames;
}

unsigned AudioFeed::rate() const {
    return state_->rate;
}

}  // namespace sim::front
