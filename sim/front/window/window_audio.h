// The sound the codec plays, live, for the window's audio output.
//
// The feed listens to the samples the IIS interface sends to the codec and assembles them
// into 16-bit stereo frames at the interface's frame rate, each sample scaled by the codec's
// gain (volume, mute, DAC power) as it is played, the way the --audio recorder does.  A frame
// for which the interface sent nothing inside a sentence (an underrun) is silence.  The
// pause between sentences (the interface's utterance ends after 20 ms without a sample) is
// not queued at all: the output simply runs dry, and the next sentence starts afresh.
//
// The feed stays subscribed to the board for the board's whole life (the interface has no
// way to unsubscribe); once the feed is destroyed its listeners do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sim_time.h"

namespace sim {
class Board;
}

namespace sim::front {

class AudioFeed {
  public:
    explicit AudioFeed(Board& board);
    ~AudioFeed();
    AudioFeed(const AudioFeed&) = delete;
    AudioFeed& operator=(const AudioFeed&) = delete;

    // The frames completed since the last call, left and right interleaved.  The frame in
    // progress comes with a later call (or when its sentence ends).
    std::vector<std::int16_t> take();
    // Frames per second of the sentence being fed (0 before the first sample).
    unsigned rate() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim::front
