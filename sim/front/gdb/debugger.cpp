#include "front/gdb/debugger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/cpu.h"
#include "front/cli/signals.h"
#include "front/gdb/gdb_stub.h"
#include "front/gdb/gdb_wire.h"
#include "front/gdb/replay.h"

namespace sim::front {

namespace {

using namespace gdb;
using Clock = std::chrono::steady_clock;

// How often a running board looks for the debugger's Ctrl-C and for a new debugger, in
// wall time (a look costs a system call).
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// How often a held board calls the idle function (the window's frames), in milliseconds.
constexpr int kIdleMs = 20;

// A listening socket on the loopback interface only.
int listen_on_loopback(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        const int e = errno;
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(e));
    }
    return fd;
}

// A connection waiting on the listener: its socket, or -1 when none waits (or `wait_ms`
// passed; -1 waits for ever).
int accept_one(int listener, int wait_ms) {
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) {
            stop_if_terminated();
            continue;
        }
        if (ready <= 0) return -1;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Small packets both ways, each waiting for the other side: without this, Nagle's
            // algorithm and delayed acknowledgements cost 40 ms a packet.
            const int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return fd;
        }
        if (errno == EINTR) stop_if_terminated();
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
            throw std::runtime_error(std::string("accept failed: ") + std::strerror(errno));
    }
}

}  // namespace

struct Debugger::Session {
    Session(Board& board, int fd, std::ostream& log, std::size_t budget)
        : connection(fd),
          target(board),
          stub(connection, target, log),
          replay(board, target, budget) {}
    Connection connection;
    Target target;
    GdbStub stub;
    Replay replay;  // first to go: the board back in the present
};

Debugger::Debugger(Board& board, std::ostream& log) : board_(board), log_(log) {
    board_.set_debug_hook([this](Board::DebugPoint point) { return at(point); });
}

Debugger::~Debugger() {
    board_.set_debug_hook(nullptr);
    session_.reset();
    Cpu& cpu = board_.cpu();
    cpu.set_stop_count(Cpu::kNoStopCount);
    cpu.clear_debug_stop();
    if (listener_ >= 0) close(listener_);
}

void Debugger::listen(unsigned port) {
    listener_ = listen_on_loopback(port);
    log_ << "s3cev40-sim: waiting for a debugger on 127.0.0.1:" << port << std::endl;
}

void Debugger::attach(int fd) {
    start_session(fd);
}

void Debugger::set_idle(std::function<void()> idle) {
    idle_ = std::move(idle);
}

void Debugger::hold_for_debugger() {
    if (!session_) {
        if (listener_ < 0) return;
        start_session(accept_one(listener_, -1));
    }
    hold(StopEvent{StopEvent::Kind::Attached}, false);
}

void Debugger::program_exited(int status) {
    if (!session_) return;
    char reply[8];
    std::snprintf(reply, sizeof reply, "W%02x", static_cast<unsigned>(status) & 0xFF);
    session_->connection.send(reply);
    end_session("");
}

// ---- Sessions ----

void Debugger::start_session(int fd) {
    session_ = std::make_unique<Session>(board_, fd, log_, history_budget_);
    ++sessions_;
    log_ << "s3cev40-sim: debugger attached" << std::endl;
}

void Debugger::end_session(const std::string& why) {
    session_.reset();  // the board is free of breakpoints and the connection closed
    Cpu& cpu = board_.cpu();
    cpu.set_stop_count(Cpu::kNoStopCount);
    cpu.clear_debug_stop();
    if (!why.empty()) log_ << "s3cev40-sim: " << why << std::endl;
}

bool Debugger::poll_due() {
    const auto now = Clock::now();
    if (now - last_poll_ < kPollInterval) return false;
    last_poll_ = now;
    return true;
}

// A debugger connecting while another is attached is turned away; one connecting to a board
// without a debugger attaches.
void Debugger::accept_waiting() {
    if (listener_ < 0) return;
    const int fd = accept_one(listener_, 0);
    if (fd < 0) return;
    if (session_) {
        close(fd);
        log_ << "s3cev40-sim: a second debugger was turned away" << std::endl;
        return;
    }
    start_session(fd);
}

// ---- Run control: the one place where the debugger stops and resumes the board ----

bool Debugger::at(Board::DebugPoint point) {
    if (session_ && session_->replay.replaying()) return session_->replay.serve(point);
    if (point == Board::DebugPoint::Entered || point == Board::DebugPoint::Left) {
        if (session_) session_->replay.at(point);
        return false;
    }
    if (session_) session_->replay.at(point);
    if (!session_) {
        if (point != Board::DebugPoint::BeforeRun || !poll_due()) return false;
        accept_waiting();
        if (!session_) return false;
        // An attach halts the board, as a probe's does; the debugger asks why with `?`.
        was_fatal_ = board_.fatal();
        hold(StopEvent{StopEvent::Kind::Attached}, false);
        return true;
    }
    const std::optional<StopEvent> stop = stop_at(point);
    if (!stop) return false;
    hold(*stop, !until_packet_);
    return true;
}

// Why the board must stop here, if it must.  After a run: a breakpoint, a watched access, a
// new fatal error, a --strict report (before the exception the instruction raised is
// entered).  Before a run: a step that has ended (its exception entered), the debugger's
// Ctrl-C or its going away.
std::optional<StopEvent> Debugger::stop_at(Board::DebugPoint point) {
    Cpu& cpu = board_.cpu();
    if (board_.fatal() && !was_fatal_) {
        was_fatal_ = true;
        return StopEvent{StopEvent::Kind::Fatal};
    }
    if (point == Board::DebugPoint::AfterRun) {
        if (session_->target.watch_hit()) return *session_->target.watch_hit();
        if (cpu.debug_stop() == Cpu::DebugStop::Breakpoint)
            return StopEvent{StopEvent::Kind::Breakpoint};
        if (board_.report_stop_pending()) return StopEvent{StopEvent::Kind::Guard};
        return std::nullopt;
    }
    if (cpu.debug_stop() == Cpu::DebugStop::StopCount)
        return StopEvent{StopEvent::Kind::Breakpoint};
    if (!poll_due()) return std::nullopt;
    accept_waiting();
    if (until_packet_) {
        if (session_->connection.pending()) return StopEvent{StopEvent::Kind::Interrupted};
        return std::nullopt;
    }
    switch (session_->connection.poll()) {
        case Connection::Poll::Interrupt:
            return StopEvent{StopEvent::Kind::Interrupted};
        case Connection::Poll::Closed:
            end_session("the debugger went away; the board runs on");
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Serves the debugger with the board held, until it lets the board run, detaches, goes away
// or kills the program.  `tell`: the stop is reported (else the debugger asks with `?`).
void Debugger::hold(const StopEvent& stop, bool tell) {
    Session& s = *session_;
    Cpu& cpu = board_.cpu();
    cpu.set_stop_count(Cpu::kNoStopCount);
    until_packet_ = false;
    const std::string reply = s.stub.stop_reply(stop);
    s.connection.set_idle(idle_, kIdleMs);
    if (tell && !s.connection.send(reply)) {
        end_session("the debugger went away; the board runs on");
        return;
    }
    for (;;) {
        const std::optional<std::string> packet = s.connection.receive();
        if (!packet) {
            end_session("the debugger went away; the board runs on");
            return;
        }
        const GdbStub::Answer answer = s.stub.handle(*packet);
        if (answer.input) s.replay.input();
        if (answer.reply && !s.connection.send(*answer.reply)) {
            end_session("the debugger went away; the board runs on");
            return;
        }
        switch (answer.then) {
            case Then::Stay:
                break;
            case Then::Continue:
            case Then::Step:
            case Then::ReverseStep:
            case Then::ReverseContinue:
                if (const std::optional<StopEvent> held = run_control(answer.then)) {
                    if (!s.connection.send(s.stub.stop_reply(*held))) {
                        end_session("the debugger went away; the board runs on");
                        return;
                    }
                    break;
                }
                resume(answer.then == Then::Step);
                return;
            case Then::RunUntilPacket:
                resume(false, true);
                return;
            case Then::Detach:
                end_session("debugger detached; the board runs on");
                return;
            case Then::Kill:
                end_session("");
                throw ProgramEnd{"killed by the debugger"};
        }
    }
}

// Backwards, and forward while the board is in its past, the board moves inside the hold:
// the stop it comes to.  None: the board is where the driver's run stands, which goes on
// (a continue, a step from there).
std::optional<StopEvent> Debugger::run_control(Then then) {
    Replay& replay = session_->replay;
    switch (then) {
        case Then::ReverseStep:
            return replay.reverse_step();
        case Then::ReverseContinue:
            return replay.reverse_continue();
        default:
            if (!replay.in_past()) return std::nullopt;
            return replay.forward(then == Then::Step);
    }
}

void Debugger::resume(bool step, bool until_packet) {
    until_packet_ = until_packet;
    session_->connection.set_idle(nullptr, -1);
    session_->target.arm(step);
    was_fatal_ = board_.fatal();
    last_poll_ = Clock::now();
}

}  // namespace sim::front
