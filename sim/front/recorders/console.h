// Where the firmware's console (UART0) goes: stdout, a file, or a pseudo-terminal.
//
// stdout and files get whole lines (written and flushed at each line feed), so that the
// console and the script's own output (call, peek) interleave line by line: a line the
// script prints while the console is in the middle of one comes out before it.  A pty gets
// each character at once, and what is typed into it goes to UART0's receiver.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace sim {
class Board;
}

namespace sim::front {

// A console target that cannot be opened (exit 2).
class ConsoleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Console {
  public:
    enum class Kind { Stdout, File, Pty };

    virtual ~Console() = default;

    // `target` is "-" (stdout), "pty", or a file name.  A pty's name is printed on `err`.
    static std::unique_ptr<Console> open(const std::string& target, std::ostream& err);

    virtual Kind kind() const = 0;
    // One character the firmware transmitted.
    virtual void put(char c) = 0;
    // Writes out an unfinished line (at exit).
    virtual void flush() = 0;
    // Why writing failed (a full disk, /dev/full), or "" while every write has gone out.
    virtual std::string write_error() const { return {}; }
    // Characters typed into the console since the last call (pty only).
    virtual std::string take_input() { return {}; }
};

// Connects the console to the board's UART0: transmitted characters go to the console;
// for a pty, typed characters are polled every millisecond of emulated time and sent on,
// and the emulated time is held back to the wall clock (a person is typing).
void attach_console(Board& board, Console& console);

// The fatal-error report at the end of the console text ("*** ERROR FATAL: ..." and
// "*** DIRECCION: 0x..."), or an empty string if the console shows none.
std::string fatal_report(const std::string& console_text);

}  // namespace sim::front
