// Exit statuses of the program, as every way of running the board (a script, the window, the
// GDB stub) ends it.
#pragma once

namespace sim::front {

enum ExitStatus : int {
    kExitOk = 0,            // the script ended and every expectation held
    kExitExpectFailed = 1,  // an expectation failed (or a wait timed out)
    kExitUsage = 2,         // bad usage, a bad script, unreadable input
    kExitFatal = 3,         // unexpected fatal exception or reset, an unannounced board report
};

}  // namespace sim::front
