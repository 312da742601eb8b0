#include "front/recorders/audio_recorder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "devices/iis.h"
#include "devices/uda1341ts.h"
#include "front/recorders/coverage.h"
#include "front/recorders/execution_counts.h"
#include "front/recorders/profile.h"
#include "front/recorders/speech_recorder.h"
#include "front/recorders/vcd_recorder.h"

namespace sim::front {

namespace {

constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kBytesPerFrame = 4;
// The RIFF sizes are 32-bit: a longer recording stops there.
constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - kHeaderBytes) / kBytesPerFrame;

// Low byte first, as WAV fields require whatever the host's byte order: 0x1234 in 2 bytes gives 34
// 12.
void put_le(std::uint8_t* p, std::uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The clamp comes before the cast because converting a double outside the range of int16_t is
// undefined: 20000 at a gain of 2.0 gives 32767.
std::int16_t scaled(std::int16_t v, double gain) {
    const double s = std::round(v * gain);
    return static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, s)));
}

}  // namespace

AudioRecorder::AudioRecorder(Board& board, const std::string& path) : board_(board), path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        throw BoardError("--audio " + path + ": cannot create (" + std::strerror(errno) + ")");
    // The header goes out at once: a file that cannot take its first 44 bytes (a full disk,
    // /dev/full) is refused before the run, not found empty after it.
    write_header();
    if (!failed_ && std::fflush(file_) != 0) fail();
    if (failed_) throw BoardError("--audio " + path + ": cannot write (" + why_ + ")");
    board_.part<Iis>().on_sample([this](const Iis::Sample& s) {
        // The debugger re-executing the past: those samples are recorded already.
        if (!board_.replaying()) take(s.when, s.channel, s.heard);
    });
    // Samples still in the FIFO go out with the gain they meet: work them off before the
    // codec's settings change.
    board_.part<Uda1341ts>().on_change([this] {
        if (!finished_) board_.part<Iis>().sync();
    });
    // A resumed run's file goes on from the frame under way at the snapshot: its frames are
    // the unbroken run's from there.
    board_.add_state_part({"audio",
                           [this](StateIo& io) {
                               io(started_, rate_, origin_, current_, pending_.ch);
                               if (io.loading()) write_header();
                           },
                           {},
                           true});
}

AudioRecorder::~AudioRecorder() {
    board_.remove_state_part("audio");
    if (file_ != nullptr) std::fclose(file_);
}

void AudioRecorder::take(Picos when, unsigned channel, std::int16_t value) {
    if (finished_) return;
    if (!started_) {
        started_ = true;
        rate_ = static_cast<std::uint32_t>(std::lround(board_.part<Iis>().frame_rate()));
        if (rate_ == 0) rate_ = 1;
        const Picos half = kPicosPerSecond / rate_ / 2;
        origin_ = channel == 1 && when >= half ? when - half : when;
    }
    const double period = static_cast<double>(kPicosPerSecond) / rate_;
    const auto index =
        static_cast<std::uint64_t>((static_cast<double>(when - origin_) + period / 4) / period);
    if (index > current_) {
        write_frames(pending_, 1);
        write_frames(Frame{}, index - current_ - 1);
        pending_ = Frame{};
        current_ = index;
    }
    pending_.ch[channel & 1] = scaled(value, board_.part<Uda1341ts>().gain());
}

void AudioRecorder::write_frames(const Frame& f, std::uint64_t count) {
    if (failed_) return;
    count = std::min(count, kMaxFrames - frames_);
    std::uint8_t bytes[kBytesPerFrame];
    put_le(bytes, static_cast<std::uint16_t>(f.ch[0]), 2);
    put_le(bytes + 2, static_cast<std::uint16_t>(f.ch[1]), 2);
    for (std::uint64_t i = 0; i < count; ++i)
        if (std::fwrite(bytes, 1, sizeof bytes, file_) != sizeof bytes) fail();
    frames_ += count;
}

void AudioRecorder::write_header() {
    const auto data = static_cast<std::uint32_t>(frames_ * kBytesPerFrame);
    std::uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);  // format chunk size
    put_le(h + 20, 1, 2);   // PCM
    put_le(h + 22, 2, 2);   // channels
    put_le(h + 24, rate_, 4);
    put_le(h + 28, rate_ * kBytesPerFrame, 4);  // bytes per second
    put_le(h + 32, kBytesPerFrame, 2);          // block align
    put_le(h + 34, 16, 2);                      // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data, 4);
    // Seeking flushes what is buffered: its failure is a failed write too.
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h ||
        std::fseek(file_, 0, SEEK_END) != 0)
        fail();
}

void AudioRecorder::fail() {
    if (!failed_) why_ = std::strerror(errno);
    failed_ = true;
}

void AudioRecorder::checkpoint() {
    if (finished_ || failed_) return;
    if (rate_ == 0) return;  // nothing played yet: the header at open still holds
    write_header();
    if (std::fflush(file_) != 0) fail();
}

bool AudioRecorder::finish(std::string* error) {
    if (finished_) return !failed_;
    board_.part<Iis>().sync();
    if (started_) write_frames(pending_, 1);
    finished_ = true;
    if (rate_ == 0)
        rate_ = static_cast<std::uint32_t>(std::lround(board_.part<Iis>().frame_rate()));
    write_header();
    if (std::fflush(file_) != 0) fail();
    if (std::fclose(file_) != 0) fail();
    file_ = nullptr;
    if (failed_ && error != nullptr) *error = "--audio " + path_ + ": cannot write (" + why_ + ")";
    return !failed_;
}

// ---- The recorders of a run -------------------------------------------------------------

Recorders::Recorders(Context& ctx, const Options& options)
    : speech_(ctx.state<SpeechScriptState>().recorder),
      board_(ctx.board()),
      alive_(std::make_shared<Recorders*>(this)) {
    // A run killed outright (SIGKILL, a crash of the host) finishes nothing: what the files
    // hold then is what the last checkpoint wrote.
    board_.add_observer([alive = alive_] {
        if (*alive != nullptr) (*alive)->checkpoint();
    });
    if (!options.audio.empty())
        audio_ = std::make_unique<AudioRecorder>(ctx.board(), options.audio);
    if (!options.speech.empty()) speech_.write_to(options.speech);
    if (!options.vcd.empty())
        vcd_ = std::make_unique<VcdRecorder>(
            ctx.board(), options.vcd,
            VcdSettings{options.vcd_pins, options.vcd_bits ? VcdDetail::Bits : VcdDetail::Frames});
    if (options.coverage.empty() && options.profile.empty()) return;
    counts_ = std::make_unique<ExecutionCounts>(ctx.board());
    if (!options.coverage.empty())
        coverage_ = std::make_unique<CoverageRecorder>(*counts_, ctx.board().config().firmware,
                                                       options.coverage);
    if (!options.profile.empty())
        profile_ =
            std::make_unique<ProfileRecorder>(*counts_, ctx.board().symbols(), options.profile);
}

Recorders::~Recorders() {
    *alive_ = nullptr;
}

void Recorders::checkpoint() {
    const Picos now = board_.time().now();
    if (now - last_checkpoint_ < kCheckpointEvery) return;
    last_checkpoint_ = now;
    if (audio_) audio_->checkpoint();
    if (vcd_) vcd_->write_out();
    // The transcript needs none: each line is flushed as its utterance ends.
}

int Recorders::finish(int status) {
    std::string error;
    bool ok = true;
    auto report = [&](bool done) {
        if (done) return;
        std::cerr << "s3cev40-sim: " << error << '\n';
        ok = false;
    };
    if (audio_) report(audio_->finish(&error));
    report(speech_.finish(&error));
    if (vcd_) report(vcd_->finish(&error));
    if (coverage_) {
        report(coverage_->finish(&error));
        if (const auto missing = coverage_->left_out(); !missing.empty())
            std::cerr << "s3cev40-sim: --coverage: " << missing.size()
                      << " source files that are not on this machine left out (" << missing[0]
                      << (missing.size() > 1 ? ", ..." : "") << ")\n";
    }
    if (profile_) report(profile_->finish(&error));
    return ok || status != kExitOk ? status : kExitUsage;
}

}  // namespace sim::front
