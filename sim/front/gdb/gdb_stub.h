// The GDB remote serial protocol on one connection: what each packet asks of the board.
//
//   ?  g G p P  m M X  c s C S vCont  bs bc  Z0-Z4 z0-z4  D k  qSupported qXfer:features:read
//   qXfer:memory-map:read
//   qAttached qC qfThreadInfo qsThreadInfo qRcmd (monitor commands)  H T
// Stops are reported as signals:
//   5 SIGTRAP  breakpoint, step, watchpoint, attach  2 SIGINT  interrupted by the debugger
//   6 SIGABRT  the firmware's fatal-error report     11 SIGSEGV --strict board report
// and the end of the program as its exit (W and the exit status).  Running backwards (bs, bc)
// stops with SIGTRAP too, or with replaylog:begin at the beginning of the history.
//
// The stub answers packets; it does not run the board.  A packet that lets the board run
// (c, s, vCont), detach (D) or kill (k) is handed back to the debugger (debugger.h), which
// holds the board in the run loop and owns all run control.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/board.h"
#include "front/gdb/gdb_target.h"
#include "front/gdb/gdb_wire.h"

namespace sim::front {

// What the debugger does after a packet.
// RunUntilPacket: `monitor reset run`, the board runs while the debugger believes it halted,
// until the debugger's next packet.  ReverseStep, ReverseContinue: bs, bc.
enum class Then {
    Stay,
    Continue,
    Step,
    Detach,
    Kill,
    RunUntilPacket,
    ReverseStep,
    ReverseContinue
};

class GdbStub {
  public:
    struct Answer {
        std::optional<std::string> reply;  // none: c, s, k (the stop or nothing answers them)
        Then then = Then::Stay;
        bool input = false;  // the packet changed the board (a register, memory, a reset)
    };

    GdbStub(gdb::Connection& connection, gdb::Target& target, std::ostream& log);
    Answer handle(const std::string& packet);
    // The stop reply for `stop`, kept as the answer to `?`.
    std::string stop_reply(const gdb::StopEvent& stop);

  private:
    std::string query(const std::string& packet);
    Answer monitor(const std::string& hex_command);
    std::string read_registers();
    std::string write_registers(const std::string& hex);
    std::string read_memory(const std::string& args);
    std::string write_memory(const std::string& args, bool binary);
    std::string debug_point(const std::string& packet, bool insert);
    std::string xfer(const std::string& object, const std::string& annex_and_range);
    Answer resume(Then then, const std::string& address);
    Answer vcont(const std::string& actions);
    static Answer changed(const std::string& reply);

    gdb::Connection& connection_;
    gdb::Target& target_;
    std::ostream& log_;
    std::string last_stop_ = "S05";
};

}  // namespace sim::front
