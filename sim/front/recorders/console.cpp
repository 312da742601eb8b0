#include "front/recorders/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "core/board.h"
#include "devices/uart0.h"

namespace sim::front {
namespace {

// Line-buffered output to a stdio stream (stdout or a file opened by us).
class StreamConsole : public Console {
  public:
    StreamConsole(Kind kind, std::FILE* file) : kind_(kind), file_(file) {}
    ~StreamConsole() override {
        write_line();
        if (kind_ == Kind::File) std::fclose(file_);
    }
    Kind kind() const override { return kind_; }

    void put(char c) override {
        line_.push_back(c);
        if (c == '\n') write_line();
    }
    void flush() override { write_line(); }
    std::string write_error() const override { return error_; }

  private:
    void write_line() {
        if (line_.empty()) return;
        const bool ok = std::fwrite(line_.data(), 1, line_.size(), file_) == line_.size() &&
                        std::fflush(file_) == 0;
        if (!ok && error_.empty()) error_ = std::strerror(errno);
        line_.clear();
    }

    Kind kind_;
    std::FILE* file_;
    std::string line_;
    std::string error_;
};

// A pseudo-terminal: the program holds the master side; a terminal program opens the slave.
// The slave is kept open here too, in raw mode, so that the line behaves like a serial
// cable (bytes unchanged, no echo) and output written before anyone attaches is kept.
class PtyConsole : public Console {
  public:
    PtyConsole(int master, int slave) : master_(master), slave_(slave) {}
    ~PtyConsole() override {
        drain();
        close(slave_);
        close(master_);
    }
    Kind kind() const override { return Kind::Pty; }

    void put(char c) override {
        // Non-blocking: with nobody reading and the buffer full, characters are dropped
        // rather than stopping the board.
        [[maybe_unused]] ssize_t n = write(master_, &c, 1);
        unflushed_ = true;
    }
    void flush() override { drain(); }

    std::string take_input() override {
        std::string text;
        char buf[256];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    // Closing the master hangs the line up and discards what the terminal has not read
    // yet, so give it a moment to take the last characters.  The kernel moves written
    // characters to the terminal's side a little later, hence the first pause.
    void drain() {
        if (!unflushed_) return;
        unflushed_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        for (int waited_ms = 0; waited_ms < kDrainMs; ++waited_ms) {
            int unread = 0;
            if (ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static constexpr int kSettleMs = 20;
    static constexpr int kDrainMs = 500;
    int master_, slave_;
    bool unflushed_ = false;
};

std::unique_ptr<Console> open_pty(std::ostream& err) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) throw ConsoleError(std::string("pty: cannot open: ") + std::strerror(errno));
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
        int e = errno;
        close(master);
        throw ConsoleError(std::string("pty: cannot set up: ") + std::strerror(e));
    }
    std::string slave_name = name;
    int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        int e = errno;
        close(master);
        throw ConsoleError("pty: cannot open " + slave_name + ": " + std::strerror(e));
    }
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    err << "console on " << slave_name << std::endl;
    return std::make_unique<PtyConsole>(master, slave);
}

// Someone at a terminal talks to the board in real time, so with a pty the emulated time
// is kept from running ahead of the wall clock (it may fall behind when the host is slow).
struct PtyPacer {
    Picos start_emulated;
    std::chrono::steady_clock::time_point start_wall;

    void hold_back(Picos now) const {
        auto emulated = std::chrono::nanoseconds((now - start_emulated) / kPicosPerNano);
        auto ahead = emulated - (std::chrono::steady_clock::now() - start_wall);
        if (ahead > std::chrono::nanoseconds(0)) std::this_thread::sleep_for(ahead);
    }
};

void poll_pty(Board& board, Console& console, const PtyPacer& pacer) {
    // The terminal sends at 115200 baud; what is typed faster waits in the pty (whose writer
    // then blocks) instead of piling up here.
    if (board.part<Uart0>().rx_waiting() < Uart0::kFifoDepth) {
        std::string typed = console.take_input();
        if (!typed.empty()) board.part<Uart0>().receive(typed);
    }
    pacer.hold_back(board.time().now());
    board.time().schedule_in(millis(1),
                             [&board, &console, pacer] { poll_pty(board, console, pacer); });
}

}  // namespace

std::unique_ptr<Console> Console::open(const std::string& target, std::ostream& err) {
    if (target == "-") return std::make_unique<StreamConsole>(Kind::Stdout, stdout);
    if (target == "pty") return open_pty(err);
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (file == nullptr) throw ConsoleError(target + ": cannot write: " + std::strerror(errno));
    return std::make_unique<StreamConsole>(Kind::File, file);
}

void attach_console(Board& board, Console& console) {
    // Not while the debugger re-executes the past: those characters are out already.
    board.part<Uart0>().on_transmit([&board, &console](char c) {
        if (!board.replaying()) console.put(c);
    });
    if (console.kind() == Console::Kind::Pty)
        poll_pty(board, console, PtyPacer{board.time().now(), std::chrono::steady_clock::now()});
}

std::string fatal_report(const std::string& console_text) {
    std::size_t at = console_text.rfind("*** ERROR FATAL");
    if (at == std::string::npos) return {};
    std::string report = console_text.substr(at);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

}  // namespace sim::front
