// What the codec plays, as a WAV file (--audio), and the recorders of a run together.
//
// The WAV file is 16-bit stereo PCM at the IIS frame rate (31 250 frames/s once sys_init
// has set the 64 MHz clock).  It starts with the first sample the interface sends and
// follows the emulated time line from there: frames for which the interface sent nothing
// (silence between sentences, a stopped interface, an underrun's missing sample) are zero.
// Every sample is scaled by the codec's gain when it is played: volume, mute and the DAC's
// power (the codec model's gain()).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/board.h"
#include "front/cli/options.h"
#include "front/script/script.h"

namespace sim::front {

class AudioRecorder {
  public:
    // Creates the file at once; throws BoardError if it cannot.
    AudioRecorder(Board& board, const std::string& path);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Writes what is still pending and the header's sizes, and closes the file.  False,
    // with the reason, if the file could not be written.
    bool finish(std::string* error);

    std::uint64_t frames_written() const { return frames_; }

  private:
    struct Frame {
        std::int16_t ch[2] = {0, 0};
    };
    void take(Picos when, unsigned channel, std::int16_t value);
    void write_frames(const Frame& f, std::uint64_t count);
    void write_header();
    void fail();  // a write failed: keeps the first reason

    Board& board_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::string why_;  // of the first failure
    bool started_ = false;
    bool finished_ = false;
    std::uint32_t rate_ = 0;
    Picos origin_ = 0;           // start of frame 0
    std::uint64_t current_ = 0;  // index of the frame being assembled
    Frame pending_;
    std::uint64_t frames_ = 0;  // frames written to the file
};

class VcdRecorder;
class SpeechRecorder;
class ExecutionCounts;
class CoverageRecorder;
class ProfileRecorder;

// The recorders that the command line asks for (--audio, --speech, --vcd, --coverage,
// --profile).  The transcript is made for every run, so that wait-speech and expect-spoken
// hear everything; --speech writes it to a file too.
class Recorders {
  public:
    // Throws BoardError when a file cannot be created.
    Recorders(Context& ctx, const Options& options);
    ~Recorders();
    Recorders(const Recorders&) = delete;
    Recorders& operator=(const Recorders&) = delete;

    // Closes every file.  Returns `status`, or kExitUsage (after a message on stderr) when a
    // run that succeeded could not write a recording.
    int finish(int status);

  private:
    std::unique_ptr<AudioRecorder> audio_;
    SpeechRecorder& speech_;
    std::unique_ptr<VcdRecorder> vcd_;
    // Counts the instructions for the coverage and the profile (one sink feeds both).
    std::unique_ptr<ExecutionCounts> counts_;
    std::unique_ptr<CoverageRecorder> coverage_;
    std::unique_ptr<ProfileRecorder> profile_;
};

}  // namespace sim::front
