// The stub's monitor commands (GDB's `monitor ...`, the qRcmd packet): one table of names,
// usages and help lines, and what each does to the held board.
//
//   reset [halt|run]  the board's reset and the monitor's start again (Board::reset): held at
//                     main (halt, the default), or running until the debugger's next packet
//   halt              the board is held (after `reset run`: the packet itself halted it)
//   screenshot FILE   the LCD as the panel shows it, as a PNG
//   report            the board's counters and reports
//   regs DEVICE       each register of a device's table: name, address, value
//   time              emulated time, cycles and instructions
//   help              the list
#pragma once

#include <string>

#include "core/board.h"

namespace sim::front {

struct MonitorResult {
    std::string text;        // for the debugger's console
    bool ok = true;          // false: the reply is an error
    bool registers = false;  // the CPU's registers changed (a reset)
    bool run = false;        // let the board run until the debugger's next packet
};

MonitorResult run_monitor_command(Board& board, const std::string& line);
const std::string& monitor_help();

}  // namespace sim::front
