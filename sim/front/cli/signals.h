// Ending a run on SIGINT, SIGTERM or SIGHUP with its recordings complete.
//
// The handler only notes the signal.  The run notices it between two steps of the board (an
// observer) and while the GDB stub waits for its debugger, and unwinds with Terminated to
// the program's top, which finishes every recorder and exits with 128 + the signal's number,
// as a shell reports a process the signal ended.  A second signal ends the process at once.
#pragma once

namespace sim::front {

struct Terminated {
    int signal;
};

// Installs the handlers (without SA_RESTART, so that a wait in poll() returns).
void catch_termination_signals();
// The signal received, or 0.
int termination_signal();
// Throws Terminated once a signal has been received.
void stop_if_terminated();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* signal_name(int signal);

}  // namespace sim::front
