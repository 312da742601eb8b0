#include "front/script/input_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/symbols.h"
#include "devices/buttons.h"
#include "devices/iis.h"
#include "devices/lcd.h"
#include "devices/touch_panel.h"
#include "devices/uart0.h"

namespace sim::front {

namespace {

constexpr Picos kDefaultWait = seconds(60);
// After a calibration touch the automatic answer keeps looking often for this long.
constexpr Picos kCalibrationSettled = seconds(1);
constexpr std::uint8_t kBlack = 15;
constexpr std::uint8_t kWhite = 0;

constexpr unsigned kPromptX = 10, kPromptY = 216;
constexpr std::string_view kPromptWord = "Pulse";
constexpr unsigned kGlyphWidth = 8, kGlyphHeight = 16;

struct Pixel {
    unsigned x, y;
};

// A mark: pixels that must be black and pixels around them that must be white.
bool mark_shown(const Lcd& lcd, unsigned x0, unsigned y0, unsigned w, unsigned h,
                const std::vector<Pixel>& ring) {
    for (unsigned y = y0; y < y0 + h; ++y)
        for (unsigned x = x0; x < x0 + w; ++x)
            if (lcd.level(x, y) != kBlack) return false;
    for (const Pixel& p : ring)
        if (lcd.level(p.x, p.y) != kWhite) return false;
    return true;
}

bool upper_left_square(const Lcd& lcd) {
    return mark_shown(lcd, 0, 0, 4, 4, {{4, 0}, {4, 2}, {4, 4}, {0, 4}, {2, 4}});
}

bool lower_right_square(const Lcd& lcd) {
    return mark_shown(lcd, 316, 236, 4, 4,
                      {{315, 235}, {315, 237}, {315, 239}, {317, 235}, {319, 235}});
}

bool cross(const Lcd& lcd) {
    return mark_shown(lcd, 155, 120, 11, 1, {{154, 120}, {166, 120}, {159, 119}, {161, 121}}) &&
           mark_shown(lcd, 160, 115, 1, 11, {{160, 114}, {160, 126}, {159, 121}, {161, 119}});
}

// The prompt line starts with "Pulse", drawn in black on white with the firmware's font.
bool prompt_shown(Board& board) {
    const Symbol* font = board.symbols().find("font");
    if (font == nullptr) return false;
    const Lcd& lcd = board.lcd();
    for (std::size_t i = 0; i < kPromptWord.size(); ++i) {
        std::array<std::uint8_t, kGlyphHeight> glyph{};
        const auto code = static_cast<unsigned char>(kPromptWord[i]);
        if (!board.bus().read_ram(font->address + code * kGlyphHeight, glyph.data(), glyph.size()))
            return false;
        const unsigned x0 = kPromptX + static_cast<unsigned>(i) * kGlyphWidth;
        for (unsigned row = 0; row < kGlyphHeight; ++row)
            for (unsigned col = 0; col < kGlyphWidth; ++col) {
                const bool ink = (glyph[row] >> (7 - col)) & 1;
                if (lcd.level(x0 + col, kPromptY + row) != (ink ? kBlack : kWhite)) return false;
            }
    }
    return true;
}

CalibrationTarget mark_target(const Lcd& lcd) {
    if (upper_left_square(lcd)) return CalibrationTarget::UpperLeft;
    if (lower_right_square(lcd)) return CalibrationTarget::LowerRight;
    if (cross(lcd)) return CalibrationTarget::Cross;
    return CalibrationTarget::None;
}

// An event every `period` for as long as the ticker lives.  `fn` runs at each and returns
// the period to the next one.
class Ticker {
  public:
    using Tick = std::function<Picos()>;
    Ticker(Board& board, Picos period, Tick fn) : board_(board), fn_(std::move(fn)) { arm(period); }
    Ticker(Board& board, Picos period) : Ticker(board, period, [period] { return period; }) {}
    ~Ticker() { board_.time().cancel(event_); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    void arm(Picos period) {
        event_ = board_.time().schedule_in(period, [this] { arm(fn_()); });
    }

    Board& board_;
    Tick fn_;
    Timeline::EventId event_ = 0;
};

// --calibrate auto: answers every calibration.  The screen is looked at every 10 ms, and
// every millisecond while a calibration is under way (a mark shows, a touch is held, or one
// ended less than a second ago).
class AutoCalibration {
  public:
    explicit AutoCalibration(Board& board)
        : board_(board), ticker_(board, kSlowLook, [this] { return tick(); }) {}

  private:
    static constexpr Picos kSlowLook = millis(10);

    Picos tick() {
        const Picos now = board_.time().now();
        if (answer_.step(board_) != CalibrationTarget::None) answered_ = now;
        const bool under_way = answer_.shown() != CalibrationTarget::None ||
                               board_.touch_panel().busy() ||
                               (answered_ != kNever && now - answered_ < kCalibrationSettled);
        return under_way ? kInputWatchPeriod : kSlowLook;
    }

    Board& board_;
    CalibrationAnswer answer_;
    Picos answered_ = kNever;
    Ticker ticker_;
};

Picos after(Picos released) {
    return released == kNever ? 0 : released + 1;
}

// ---- Commands ----

constexpr std::array<CalibrationTarget, 3> kCalibrationOrder = {
    CalibrationTarget::UpperLeft, CalibrationTarget::LowerRight, CalibrationTarget::Cross};

unsigned coordinate(const Args& a, std::size_t i, unsigned limit, const char* what) {
    const std::uint32_t v = a.number(i);
    if (v >= limit)
        throw ArgError(std::string(what) + " must be below " + std::to_string(limit) + ", not " +
                       std::to_string(v));
    return v;
}

Prepared prepare_touch(const Args& a) {
    const unsigned x = coordinate(a, 0, TouchPanel::kWidth, "X");
    const unsigned y = coordinate(a, 1, TouchPanel::kHeight, "Y");
    const Picos held = a.duration_or(2, kDefaultTouch);
    return Runner([x, y, held](Context& ctx) {
        TouchPanel& panel = ctx.board().touch_panel();
        panel.pen_down(x, y);
        ctx.run_for(held);
        panel.pen_up();
    });
}

Prepared prepare_press(const Args& a) {
    const std::size_t which = a.choice(0, {"left", "right", "both"});
    const Picos held = a.duration_or(1, kDefaultTouch);
    return Runner([which, held](Context& ctx) {
        Buttons& buttons = ctx.board().buttons();
        const bool left = which != 1, right = which != 0;
        if (left) buttons.press(Button::Left);
        if (right) buttons.press(Button::Right);
        ctx.run_for(held);
        if (left) buttons.release(Button::Left);
        if (right) buttons.release(Button::Right);
    });
}

// Answers three calibration touches in their order, each when the firmware waits for it (a
// touch the automatic answer makes counts as well), and returns after the last release.
Prepared prepare_calibrate(const Args&) {
    return Runner([](Context& ctx) {
        Board& board = ctx.board();
        TouchPanel& panel = board.touch_panel();
        const Ticker watch(board, kInputWatchPeriod);
        CalibrationAnswer answer;
        for (const CalibrationTarget expected : kCalibrationOrder) {
            const std::uint64_t before = panel.touches();
            CalibrationTarget touched = CalibrationTarget::None;
            auto done = [&] {
                touched =
                    panel.touches() != before ? calibration_target(board) : answer.step(board);
                return touched != CalibrationTarget::None || panel.touches() != before;
            };
            if (ctx.run_until(done, kDefaultWait) != StopReason::Condition)
                ctx.fail(std::string("the calibration did not wait for a touch on the ") +
                         calibration_target_name(expected) + " within " +
                         format_duration(kDefaultWait));
            if (touched != expected)
                ctx.fail(std::string("the calibration asked for the ") +
                         calibration_target_name(touched) + " where the " +
                         calibration_target_name(expected) + " comes next");
            ctx.run_until([&] { return !panel.busy(); }, kDefaultWait);
        }
    });
}

Prepared prepare_wait_idle(const Args& a) {
    const Picos timeout = a.duration_or(0, kDefaultWait);
    return Runner([timeout](Context& ctx) {
        Board& board = ctx.board();
        InputWait wait(board.time().now());
        const Ticker watch(board, kInputWatchPeriod);
        if (ctx.run_until([&] { return wait.waiting(board); }, timeout) != StopReason::Condition)
            ctx.fail("the firmware did not wait for input within " + format_duration(timeout));
    });
}

}  // namespace

CalibrationTarget calibration_target(Board& board) {
    const CalibrationTarget t = mark_target(board.lcd());
    if (t == CalibrationTarget::None || !prompt_shown(board)) return CalibrationTarget::None;
    return t;
}

PanelPoint calibration_point(CalibrationTarget target) {
    switch (target) {
        case CalibrationTarget::UpperLeft:
            return {0, 0};
        case CalibrationTarget::LowerRight:
            return {319, 239};
        case CalibrationTarget::Cross:
            return {160, 120};
        case CalibrationTarget::None:
            break;
    }
    return {0, 0};
}

const char* calibration_target_name(CalibrationTarget target) {
    switch (target) {
        case CalibrationTarget::UpperLeft:
            return "upper-left corner";
        case CalibrationTarget::LowerRight:
            return "lower-right corner";
        case CalibrationTarget::Cross:
            return "cross";
        case CalibrationTarget::None:
            break;
    }
    return "nothing";
}

bool InputWait::waiting(Board& board) {
    const TouchPanel& panel = board.touch_panel();
    const Buttons& buttons = board.buttons();
    if (panel.busy() || buttons.busy() || board.uart0().tx_count() != 0 || board.iis().playing()) {
        since_ = std::max(since_, board.time().now());
        return false;
    }
    const Picos from =
        std::max({since_, after(panel.last_release()), after(buttons.last_release())});
    const Picos polled = board.last_idle_poll();
    return polled != kNever && polled >= from;
}

CalibrationTarget CalibrationAnswer::step(Board& board) {
    if (board.touch_panel().busy()) return CalibrationTarget::None;
    const CalibrationTarget t = calibration_target(board);
    if (t != shown_) {
        shown_ = t;
        wait_.restart(board.time().now());
    }
    if (t == CalibrationTarget::None || !wait_.waiting(board)) return CalibrationTarget::None;
    const PanelPoint p = calibration_point(t);
    board.touch_panel().schedule_touch(board.time().now(), p.x, p.y, kDefaultTouch);
    return t;
}

void enable_auto_calibration(Board& board) {
    // The board's observers live as long as the board: one keeps the answer alive.
    auto answer = std::make_shared<AutoCalibration>(board);
    board.add_observer([answer] {});
}

void register_input_commands(CommandTable& table) {
    table.add({"touch", "touch X Y [T]", 2, 3, prepare_touch});
    table.add({"press", "press left|right|both [T]", 1, 2, prepare_press});
    table.add({"calibrate", "calibrate", 0, 0, prepare_calibrate});
    table.add({"wait-idle", "wait-idle [T]", 0, 1, prepare_wait_idle});
}

}  // namespace sim::front
