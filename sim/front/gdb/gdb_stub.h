// The GDB stub of the virtual board (--gdb PORT).
//
// The program listens on 127.0.0.1:PORT only (the port is for a debugger on this machine;
// the stub has no authentication), waits there for one debugger before the board runs, and
// then serves the GDB remote serial protocol over that connection:
//   ?  g G p P  m M X  c s C S vCont  Z0-Z4 z0-z4  D k  qSupported qXfer:features:read
//   qAttached qC qfThreadInfo qsThreadInfo qRcmd (monitor reset, monitor help)  H T
// and a 0x03 byte while the board runs (Ctrl-C).  Stops are reported as signals:
//   5 SIGTRAP  breakpoint, step, watchpoint      2 SIGINT   interrupted by the debugger
//   6 SIGABRT  the firmware's fatal-error report 11 SIGSEGV --strict memory-guard stop
// and the end of --max-time as the program's exit (W00).
//
// Emulated time passes only while the debugger lets the board run (continue or step).
// Detaching (D), or the debugger closing the connection, leaves the board running free, as
// a real board does when its JTAG probe lets go: the program then runs as without a script
// (until --max-time, or for ever).  `kill` (k) ends the program; its recorders are flushed
// as at any normal end.  `monitor reset` presses the board's reset (Board::reset): the
// image and the sound bank are loaded again and the CPU waits at main; emulated time, the
// console and the recorders run on.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/board.h"
#include "front/gdb/gdb_target.h"
#include "front/gdb/gdb_wire.h"
#include "front/script/script.h"

namespace sim::front {

// How a debugging session ended.
enum class DebugEnd {
    Detached,   // D, or the connection closed: the board runs on
    Killed,     // k: the program ends
    TimeLimit,  // --max-time was reached while the board ran: the program ends
};

// Serves the protocol on one connection.  Tests use it over a socketpair.
class GdbStub {
  public:
    GdbStub(gdb::Connection& connection, gdb::Target& target, std::ostream& log);
    DebugEnd serve();

  private:
    // The reply to one packet, or none (k, a debugger gone while the board ran); sets end_
    // when the session ends.
    std::optional<std::string> handle(const std::string& packet);
    std::string query(const std::string& packet);
    std::string monitor(const std::string& hex_command);
    std::string read_registers();
    std::string write_registers(const std::string& hex);
    std::string read_memory(const std::string& args);
    std::string write_memory(const std::string& args, bool binary);
    std::string debug_point(const std::string& packet, bool insert);
    std::string features(const std::string& annex_and_range);
    std::optional<std::string> resume(bool step, const std::string& address);
    std::optional<std::string> vcont(const std::string& actions);
    std::string stop_reply(const gdb::StopEvent& stop) const;

    gdb::Connection& connection_;
    gdb::Target& target_;
    std::ostream& log_;
    std::string last_stop_ = "S05";
    std::optional<DebugEnd> end_;
};

// The program's run with --gdb: listens on 127.0.0.1:port, says so on `err`, waits for a
// debugger and serves it; after a detach the board runs on as without a script.  Returns the
// exit status (2 when it cannot listen, with the reason on `err`).
int run_gdb_session(Context& ctx, unsigned port, std::ostream& err);

}  // namespace sim::front
