// The debugger on the board: the GDB stub's listening socket, one session at a time, and
// all of the stub's run control.
//
// The debugger never runs the board.  Whatever runs it (a script, the window, the plain
// run) does, and the debugger sits at the run loop's debug points (Board::set_debug_hook):
// when a breakpoint, a watched access, a finished step, the debugger's Ctrl-C, a new fatal
// error or a --strict board report calls for a stop, it holds the board there and serves
// the debugger's packets until the debugger lets it run again (continue, step), detaches or
// kills the program.  A held board is between two instructions: its emulated time, its
// devices and the script that runs it all wait.
//
// The program listens on 127.0.0.1:PORT only (the port is for a debugger on this machine;
// the stub has no authentication), for the whole run: after one debugger detaches or goes
// away, another may attach, and an attach halts the running board as a JTAG probe's does.
// A second debugger while one is attached is turned away (its connection is closed).  The
// program's end (the script's, --max-time) is reported to an attached debugger as the exit
// of the program with its exit status.  `kill` ends the program (ProgramEnd).
//
// A session keeps the board's history from its attach (replay.h): the debugger runs the
// board backwards (reverse-stepi, reverse-continue ...) inside the hold, and forward again
// up to where the driver's run stands, from where a continue lets the driver's run go on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/board.h"
#include "core/history.h"
#include "front/gdb/gdb_stub.h"
#include "front/gdb/gdb_target.h"

namespace sim::front {

// Thrown out of the board's run to end the program at once, its recordings complete: the
// debugger's `kill`.  `message` says why, for the program's error output.
struct ProgramEnd {
    std::string message;
};

class Debugger {
  public:
    Debugger(Board& board, std::ostream& log);
    // Leaves the board free of breakpoints and watchpoints, and off the run loop.
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    // Listens on 127.0.0.1:port, saying so on the log.  Throws std::runtime_error with the
    // reason when it cannot.
    void listen(unsigned port);
    // Serves a connection made elsewhere (one end of a test's socketpair) as a debugger that
    // has just attached, with the board held where it is.
    void attach(int fd);
    // --gdb: waits for the first debugger (unless one is attached), then holds the board
    // where it is until the debugger lets it run.
    void hold_for_debugger();
    // While the board is held, `idle` is called some 50 times a second (the window keeps
    // its LCD, LEDs and segments live).
    void set_idle(std::function<void()> idle);
    // The program ends with exit status `status`: an attached debugger sees the exit.
    void program_exited(int status);

    // Memory the history's checkpoints may take in each session (History::kDefaultBudget).
    void set_history_budget(std::size_t bytes) { history_budget_ = bytes; }

    bool attached() const { return session_ != nullptr; }
    // Debuggers served so far.
    unsigned sessions() const { return sessions_; }

  private:
    struct Session;
    bool at(Board::DebugPoint point);
    std::optional<gdb::StopEvent> stop_at(Board::DebugPoint point);
    void hold(const gdb::StopEvent& stop, bool tell);
    void resume(bool step, bool until_packet = false);
    std::optional<gdb::StopEvent> run_control(Then then);
    void start_session(int fd);
    void end_session(const std::string& why);
    bool poll_due();
    void accept_waiting();

    Board& board_;
    std::ostream& log_;
    int listener_ = -1;
    std::unique_ptr<Session> session_;
    unsigned sessions_ = 0;
    bool was_fatal_ = false;  // the board was fatal when it was let run
    // `monitor reset run`: the debugger believes the board halted; it runs until the
    // debugger's next packet, and no stop is reported.
    bool until_packet_ = false;
    std::function<void()> idle_;
    std::size_t history_budget_ = History::kDefaultBudget;
    std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace sim::front
