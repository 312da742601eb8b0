// Running backwards: the debugger's history of the board (core/history.h) and the
// re-executions that put the board at an instant of its past.
//
// The board stands at one instant of its history.  While it runs forward under its driver
// (a script, the window, the plain run), the history takes checkpoints and the inputs; that
// instant is the present, the furthest point reached.  Going back loads a checkpoint and
// re-executes from it: nested inside the debugger's hold, with the debug hook serving the
// re-execution (no stop is reported, no checkpoint taken) and the recorders recording
// nothing (Board::set_replaying).  Before the board first leaves the present, the present
// itself is captured.
//
// Forward from the past (continue, step) is re-execution too: up to the next input
// checkpoint, which is loaded, and so on up to the present, which is loaded as it was
// captured: the board is then exactly where its driver left it, and a continue hands it back
// to the driver's run, which goes on live.  A breakpoint or a watched access on the way is a
// stop, as forward.
//
// A change made in the past (a register, memory, a reset) starts a new present there: the
// abandoned future is dropped, and its recordings stay; the recorders record again once the
// board's time has passed the instants they hold.
#pragma once

#include <cstdint>
#include <optional>

#include "core/board.h"
#include "core/history.h"
#include "front/gdb/gdb_target.h"

namespace sim::front::gdb {

class Replay {
  public:
    Replay(Board& board, Target& target, std::size_t budget);
    // Back in the present, the recorders recording again.
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // The board at a debug point of its driver's run (no re-execution under way).
    void at(Board::DebugPoint point);
    // A re-execution is under way: the debug hook is this class's (serve()).
    bool replaying() const { return replaying_; }
    bool serve(Board::DebugPoint point);

    // The debugger changed the board here (a register, memory, a reset).
    void input();
    // One instruction back; to the last breakpoint hit or watched access before now.  At the
    // history's beginning: a HistoryBegin stop (the board does not move).
    StopEvent reverse_step();
    StopEvent reverse_continue();
    bool in_past() const { return present_.has_value(); }
    // Forward from the past: a stop on the way, or none when the board has come back to the
    // present (after a step, a stop there too).
    std::optional<StopEvent> forward(bool step);
    // Back to the present at once (the debugger leaves).
    void to_present();

    const History& history() const { return history_; }

  private:
    enum class Mode { Seek, Collect, StopAtHit };
    struct Hit {
        std::uint64_t instructions;
        std::optional<StopEvent> watch;  // a watched access; none: a breakpoint
    };
    struct Reached {};
    void run_to(std::uint64_t count, Mode mode);
    void seek(std::uint64_t count);
    void seek_hit(std::size_t checkpoint, std::size_t ordinal);
    bool leave_present();
    void mute();

    Board& board_;
    Target& target_;
    History history_;
    std::optional<History::Checkpoint> present_;  // while the board is in the past
    std::uint64_t present_count_ = 0;
    Picos recorded_until_ = 0;  // the recorders hold the board's outputs up to here
    bool replaying_ = false;
    Mode mode_ = Mode::Seek;
    std::uint64_t target_count_ = 0;
    std::size_t stop_ordinal_ = 0;
    std::vector<Hit> hits_;
};

}  // namespace sim::front::gdb
