#include "front/cli/progress.h"

#include <unistd.h>

#include "devices/uart0.h"
#include "front/script/script.h"

namespace sim::front {

namespace {

constexpr auto kFirstShown = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The clock is read once in so many board steps (a step is a few thousand instructions).
constexpr unsigned kStepsPerLook = 16;

}  // namespace

ProgressLine::ProgressLine(Board& board, std::function<std::string()> doing, std::FILE* terminal)
    : board_(board), doing_(std::move(doing)), terminal_(terminal) {
    active_ = terminal_ != nullptr && isatty(fileno(terminal_)) == 1;
    if (!active_) return;
    board_.part<Uart0>().on_transmit([this](char c) {
        if (!active_) return;
        erase();
        mid_line_ = c != '\n';
    });
    board_.add_observer([this] { tick(); });
}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::start() {
    if (!active_ || started_) return;
    started_ = true;
    start_ = last_wall_ = Clock::now();
    next_ = start_ + kFirstShown;
    last_emulated_ = board_.time().now();
}

void ProgressLine::finish() {
    erase();
    active_ = false;
}

void ProgressLine::tick() {
    if (!started_ || !active_ || ++calls_ % kStepsPerLook != 0) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    const double wall = std::chrono::duration<double>(now - last_wall_).count();
    const Picos emulated = board_.time().now();
    if (wall > 0) speed_ = to_seconds(emulated - last_emulated_) / wall;
    last_wall_ = now;
    last_emulated_ = emulated;
    next_ = now + kRedrawEvery;
    // A console line under way is printed whole at its end: the line waits for it.
    if (!mid_line_) draw();
}

void ProgressLine::draw() {
    char head[96];
    std::snprintf(head, sizeof head, "s3cev40-sim: %s emulated, x%.1f",
                  format_duration(board_.time().now()).c_str(), speed_);
    std::string text = head;
    const std::string doing = doing_ ? doing_() : "";
    if (!doing.empty()) text += ", " + doing;
    // One terminal line: the cursor goes back to its start, so that other output written
    // over it is not pushed along.
    std::fprintf(terminal_, "\r%s\033[K\r", text.c_str());
    std::fflush(terminal_);
    shown_ = true;
}

void ProgressLine::erase() {
    if (!shown_) return;
    std::fprintf(terminal_, "\r\033[K");
    std::fflush(terminal_);
    shown_ = false;
}

}  // namespace sim::front
