// One updating line on the terminal while a long headless run goes on: the emulated time,
// the speed (emulated seconds per wall second), and what the script waits for.
//
// Only when stderr is a terminal: a run into files or a pipe gets none of it.  The line shows
// after the first second of wall time (a short run never shows it), is redrawn a few times a
// second, and is erased before the console's next character and at the end of the run, so
// that it never lands in the middle of other output.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/board.h"

namespace sim::front {

class ProgressLine {
  public:
    // `doing` says what the run does now ("scenarios/demo:12 wait-speech"); the line goes
    // to `terminal` when it is one (stderr by default).  Attach before the console, so that
    // the line is erased before a console character reaches the terminal.
    ProgressLine(Board& board, std::function<std::string()> doing, std::FILE* terminal = stderr);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The run is headless from now on: the line may show (a window run shows its title).
    void start();
    // Erases the line for good (the run is over).
    void finish();
    bool active() const { return active_; }

  private:
    using Clock = std::chrono::steady_clock;
    void tick();
    void draw();
    void erase();

    Board& board_;
    std::function<std::string()> doing_;
    std::FILE* terminal_;
    bool active_ = false;  // stderr is a terminal and the run has not ended
    bool started_ = false;
    bool shown_ = false;
    bool mid_line_ = false;  // the console has begun a line it has not ended
    unsigned calls_ = 0;
    Clock::time_point start_, next_;
    Clock::time_point last_wall_;
    Picos last_emulated_ = 0;
    double speed_ = 0;
};

}  // namespace sim::front
