#include "front/gdb/replay.h"

#include <algorithm>

#include "core/cpu.h"

namespace sim::front::gdb {

Replay::Replay(Board& board, Target& target, std::size_t budget)
    : board_(board), target_(target), history_(board, budget) {}

Replay::~Replay() {
    try {
        to_present();
    } catch (const BoardError&) {
        // The present was captured from this very board: its load is not refused.
    }
    board_.set_replaying(false);
}

// ---- The driver's run ----

void Replay::at(Board::DebugPoint point) {
    switch (point) {
        case Board::DebugPoint::Entered:
            history_.entered();
            break;
        case Board::DebugPoint::Left:
            history_.left();
            break;
        default:
            history_.tick();
            break;
    }
    mute();
}

// The recorders record what they do not hold yet: from the instant they were at when the
// board first went back.
void Replay::mute() {
    board_.set_replaying(board_.time().now() < recorded_until_);
}

void Replay::input() {
    // In the past, the change abandons the future: here is the new present.
    present_.reset();
    history_.input();
}

// ---- Re-execution ----

// The debug hook while the board re-executes: a breakpoint or a watched access is taken
// (Collect), stopped at (StopAtHit) or passed (Seek); the re-execution ends at the boundary
// where the count is reached, its due exceptions entered, as a step forward ends.
bool Replay::serve(Board::DebugPoint point) {
    Cpu& cpu = board_.cpu();
    if (point == Board::DebugPoint::AfterRun) {
        const bool breakpoint = cpu.debug_stop() == Cpu::DebugStop::Breakpoint;
        const std::optional<StopEvent> watch = target_.watch_hit();
        if (!breakpoint && !watch) return false;
        if (mode_ != Mode::Seek) hits_.push_back(Hit{cpu.instructions(), watch});
        if (mode_ == Mode::StopAtHit && hits_.size() > stop_ordinal_) throw Reached{};
        target_.clear_watch_hit();
        if (breakpoint) {
            cpu.clear_debug_stop();
            cpu.pass_breakpoint();
        }
        return false;
    }
    if (point == Board::DebugPoint::BeforeRun && cpu.instructions() >= target_count_)
        throw Reached{};
    return false;
}

void Replay::run_to(std::uint64_t count, Mode mode) {
    Cpu& cpu = board_.cpu();
    mode_ = mode;
    target_count_ = count;
    target_.clear_watch_hit();
    cpu.clear_debug_stop();
    cpu.set_stop_count(count);
    replaying_ = true;
    board_.set_replaying(true);
    struct Done {
        Replay& r;
        ~Done() {
            r.replaying_ = false;
            r.board_.cpu().set_stop_count(Cpu::kNoStopCount);
            r.mute();
        }
    } done{*this};
    try {
        // A run ends early when the board becomes fatal or the watchdog resets it; it ends
        // for good when nothing can happen any more.
        for (;;) {
            const std::uint64_t before = cpu.instructions();
            const Picos then = board_.time().now();
            board_.run_until([] { return false; }, kNever);
            if (cpu.instructions() == before && board_.time().now() == then) break;
        }
    } catch (const Reached&) {
    }
    if (mode != Mode::StopAtHit || hits_.size() <= stop_ordinal_) cpu.clear_debug_stop();
}

// The board at count n: the latest checkpoint at or before it, and a run there.
void Replay::seek(std::uint64_t count) {
    const std::optional<std::size_t> k = history_.latest_at_or_before(count);
    history_.load(history_.at(*k));
    run_to(count, Mode::Seek);
}

// The board at the `ordinal`th stop (from 0) of the stretch after checkpoint k.
void Replay::seek_hit(std::size_t k, std::size_t ordinal) {
    history_.load(history_.at(k));
    hits_.clear();
    stop_ordinal_ = ordinal;
    const std::uint64_t end =
        k + 1 < history_.size() ? history_.at(k + 1).instructions : Cpu::kNoStopCount;
    run_to(end, Mode::StopAtHit);
}

// Before the board first goes back, the present is captured: false when it cannot be (an
// event no snapshot names is pending), and the board stays.
bool Replay::leave_present() {
    if (present_) return true;
    present_ = history_.capture();
    if (!present_) return false;
    present_count_ = board_.instructions();
    recorded_until_ = std::max(recorded_until_, board_.time().now());
    return true;
}

void Replay::to_present() {
    if (!present_) return;
    history_.load(*present_);
    present_.reset();
    mute();
}

// ---- Backwards ----

StopEvent Replay::reverse_step() {
    const std::uint64_t now = board_.instructions();
    const std::optional<std::uint64_t> begin = history_.begin();
    if (!begin || now <= *begin || !leave_present())
        return StopEvent{StopEvent::Kind::HistoryBegin};
    seek(now - 1);
    return StopEvent{StopEvent::Kind::Breakpoint};
}

// Each stretch between two checkpoints, latest first, is run again collecting the stops;
// the first stretch with one has the one sought, its last.  A breakpoint counts before now
// (not the one the board stands at); a watched access counts up to the instruction that
// brought the board here, whose access going backwards undoes first, and the board stops
// before the accessing instruction.
StopEvent Replay::reverse_continue() {
    const std::uint64_t now = board_.instructions();
    if (history_.empty() || !leave_present()) return StopEvent{StopEvent::Kind::HistoryBegin};
    for (std::size_t k = history_.size(); k-- > 0;) {
        const std::uint64_t from = history_.at(k).instructions;
        if (from >= now) continue;
        const std::uint64_t end =
            k + 1 < history_.size() ? std::min(history_.at(k + 1).instructions, now) : now;
        history_.load(history_.at(k));
        hits_.clear();
        run_to(end, Mode::Collect);
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < hits_.size(); ++i) {
            const Hit& h = hits_[i];
            if (h.watch ? h.instructions <= now : h.instructions < now) last = i;
        }
        if (!last) continue;
        const Hit hit = hits_[*last];
        if (hit.watch) {
            seek(hit.instructions - 1);
            return *hit.watch;
        }
        seek_hit(k, *last);
        return StopEvent{StopEvent::Kind::Breakpoint};
    }
    history_.load(history_.at(0));
    return StopEvent{StopEvent::Kind::HistoryBegin};
}

// ---- Forward from the past ----

std::optional<StopEvent> Replay::forward(bool step) {
    Cpu& cpu = board_.cpu();
    const std::uint64_t goal = step ? cpu.instructions() + 1 : present_count_;
    cpu.pass_breakpoint();
    for (;;) {
        const std::uint64_t now = cpu.instructions();
        const std::optional<std::size_t> input = history_.next_input_after(now);
        std::uint64_t until = std::min(goal, present_count_);
        if (input) until = std::min(until, history_.at(*input).instructions);
        hits_.clear();
        stop_ordinal_ = 0;
        run_to(until, Mode::StopAtHit);
        if (!hits_.empty()) {
            if (cpu.instructions() >= present_count_) to_present();
            const Hit& h = hits_.front();
            return h.watch ? *h.watch : StopEvent{StopEvent::Kind::Breakpoint};
        }
        if (until == present_count_) {
            to_present();
            // A breakpoint where the present stands is met before its instruction runs.
            if (step || target_.has_breakpoint(cpu.pc() & ~1u))
                return StopEvent{StopEvent::Kind::Breakpoint};
            return std::nullopt;
        }
        if (input && until == history_.at(*input).instructions) history_.load(history_.at(*input));
        if (until == goal) return StopEvent{StopEvent::Kind::Breakpoint};
    }
}

}  // namespace sim::front::gdb
