/*
 * Drives the touch panel and the buttons from script commands, and answers the firmware's
 * calibration screen by itself if asked to. The commands check the present state of the pen or
 * button at run time and then call the input actions. Calibration works in layers: pixel tests
 * find a mark and the prompt, InputWait decides whether the firmware has polled for input since
 * the relevant moment, and CalibrationAnswer joins both and schedules the touch. The calibrate
 * command and AutoCalibration both step such an answer, the first from run_until and the second
 * from its own time line events. Both depend on frequent steps, as a busy state is noticed only
 * when somebody looks.
 */
#include "front/script/input_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/symbols.h"
#include "devices/adc.h"
#include "devices/buttons.h"
#include "devices/iis.h"
#include "devices/lcd.h"
#include "devices/ports.h"
#include "devices/touch_panel.h"
#include "devices/uart0.h"
#include "front/input/input_actions.h"

namespace sim::front {

using input::pen_at;

namespace {

// The limit for each touch and each release in calibrate, and the default timeout of wait-idle.
constexpr Picos kDefaultWait = seconds(60);
// After a calibration touch the automatic answer keeps looking often for this long.
constexpr Picos kCalibrationSettled = seconds(1);
constexpr std::uint8_t kBlack = 15;
constexpr std::uint8_t kWhite = 0;

// The five letters of the word, 8 pixels wide each, cover x 10 to 49 and y 216 to 231.
constexpr unsigned kPromptX = 10, kPromptY = 216;
constexpr std::string_view kPromptWord = "Pulse";
constexpr unsigned kGlyphWidth = 8, kGlyphHeight = 16;

struct Pixel {
    unsigned x, y;
};

// A mark: pixels that must be black and pixels around them that must be white.
bool mark_shown(const Lcd& lcd, unsigned x0, unsigned y0, unsigned w, unsigned h,
                const std::vector<Pixel>& ring) {
    // The rectangle must be black in full, while the ring is only sampled at the points given. It
    // is the ring that keeps a larger black area, such as an all-black screen, from passing as a
    // mark.
    for (unsigned y = y0; y < y0 + h; ++y)
        for (unsigned x = x0; x < x0 + w; ++x)
            if (lcd.level(x, y) != kBlack) return false;
    for (const Pixel& p : ring)
        if (lcd.level(p.x, p.y) != kWhite) return false;
    return true;
}

// The square covers 0 to 3 both ways. Its ring is tested on the right and below only, because the
// other two sides are the edge of the screen.
bool upper_left_square(const Lcd& lcd) {
    return mark_shown(lcd, 0, 0, 4, 4, {{4, 0}, {4, 2}, {4, 4}, {0, 4}, {2, 4}});
}

// The mirror case: the square covers x 316 to 319 and y 236 to 239, with its ring on the left and
// above.
bool lower_right_square(const Lcd& lcd) {
    return mark_shown(lcd, 316, 236, 4, 4,
                      {{315, 235}, {315, 237}, {315, 239}, {317, 235}, {319, 235}});
}

// Two bars of 11 pixels that meet in (160, 120): x 155 to 165 and y 115 to 125. The white points
// past the ends fix their length, and the four diagonal neighbours of the centre tell the cross
// from a filled block.
bool cross(const Lcd& lcd) {
    return mark_shown(lcd, 155, 120, 11, 1, {{154, 120}, {166, 120}, {159, 119}, {161, 121}}) &&
           mark_shown(lcd, 160, 115, 1, 11, {{160, 114}, {160, 126}, {159, 121}, {161, 119}});
}

// The prompt line starts with "Pulse", drawn in black on white with the firmware's font.
bool prompt_shown(Board& board) {
    // A missing font or an unreadable table counts as no prompt, not as an error, so a caller that
    // polls just goes on looking.
    const Symbol* font = board.symbols().find("font");
    if (font == nullptr) return false;
    const Lcd& lcd = board.part<Lcd>();
    for (std::size_t i = 0; i < kPromptWord.size(); ++i) {
        std::array<std::uint8_t, kGlyphHeight> glyph{};
        const auto code = static_cast<unsigned char>(kPromptWord[i]);
        if (!board.bus().read_ram(font->address + code * kGlyphHeight, glyph.data(), glyph.size()))
            return false;
        // The cells are 8 pixels apart: the 'l' at index 2 starts at x 26.
        const unsigned x0 = kPromptX + static_cast<unsigned>(i) * kGlyphWidth;
        for (unsigned row = 0; row < kGlyphHeight; ++row)
            for (unsigned col = 0; col < kGlyphWidth; ++col) {
                // Bit 7 is the leftmost pixel. White pixels are compared as well, so other text or
                // a filled area in this place does not match.
                const bool ink = (glyph[row] >> (7 - col)) & 1;
                if (lcd.level(x0 + col, kPromptY + row) != (ink ? kBlack : kWhite)) return false;
            }
    }
    return true;
}

// Judges by the mark alone; calibration_target adds the test for the prompt.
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
    // The first event comes one period after construction, and `fn_` is set before arm is called.
    Ticker(Board& board, Picos period, Tick fn) : board_(board), fn_(std::move(fn)) { arm(period); }
    // This form has nothing to do at its events. Their presence on the time line is the purpose:
    // it bounds how far an idle fast-forward can jump between two looks of run_until.
    Ticker(Board& board, Picos period) : Ticker(board, period, [period] { return period; }) {}
    // The pending event holds `this`, so it must not outlive the ticker. Copying is ruled out for
    // the same reason.
    ~Ticker() { board_.time().cancel(event_); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    void arm(Picos period) {
        // The event runs `fn_` first and arms the next one with the period it returns, so exactly
        // one event is pending between ticks.
        event_ = board_.time().schedule_in(period, [this] { arm(fn_()); });
    }

    Board& board_;
    Tick fn_;
    Timeline::EventId event_ = 0;
};

// --calibrate auto: answers every calibration.  The screen is looked at only while a
// calibration may be under way: from power-on, and from every write of the touch panel's
// port (the firmware drives the panel to calibrate it, after power-on and after a reset),
// until nothing of a calibration has shown for kLookFor.  Meanwhile it looks every 10 ms,
// and every millisecond while a calibration is under way (a mark shows, a touch is held,
// or one ended less than a second ago).  Outside those stretches it puts no event on the
// time line, so the board's runs and fast-forwards are not cut every 10 ms.
class AutoCalibration {
  public:
    explicit AutoCalibration(Board& board) : board_(board) {
        board_.part<Ports>().on_output([this](Port p, std::uint32_t, std::uint32_t) {
            if (p == Port::E) wake();
        });
        // Starts the first stretch of looking, which covers the calibration at power-on before any
        // port write.
        wake();
    }
    ~AutoCalibration() { board_.time().cancel(event_); }
    AutoCalibration(const AutoCalibration&) = delete;
    AutoCalibration& operator=(const AutoCalibration&) = delete;

  private:
    static constexpr Picos kSlowLook = millis(10);
    static constexpr Picos kLookFor = seconds(2);

    // Each call prolongs the stretch by moving its start. If a look is already pending it stays as
    // it is, so a burst of port writes neither piles up events nor puts the next look off.
    void wake() {
        const Picos now = board_.time().now();
        active_since_ = now;
        if (event_ != 0) return;
        arm(kSlowLook);
        // Called from a register write in the middle of a run: the run ends at this
        // instruction, so that the new event is seen in time.
        board_.request_stop();
    }

    void arm(Picos period) {
        event_ = board_.time().schedule_in(period, [this] {
            // Cleared before tick, which may decide not to arm again. The zero then tells the next
            // wake that no look is pending.
            event_ = 0;
            tick();
        });
    }

    // One look at the board: lets the answer take a step, works out whether a calibration is under
    // way, and picks the time of the next look or none.
    void tick() {
        const Picos now = board_.time().now();
        // step returns a target only when it has just started a touch, so this is the time of the
        // latest answer.
        if (answer_.step(board_) != CalibrationTarget::None) answered_ = now;
        // kNever is ruled out before the subtraction, which would make no sense with it. The
        // settling time bridges the gap between one mark vanishing and the next being drawn.
        const bool under_way = answer_.shown() != CalibrationTarget::None ||
                               board_.part<TouchPanel>().busy() ||
                               (answered_ != kNever && now - answered_ < kCalibrationSettled);
        if (under_way) active_since_ = now;
        // With a last port write at 5 s and nothing shown since, the first look at or after 7 s
        // ends the stretch. event_ stays 0 and the next write to port E begins a new one.
        if (now - active_since_ >= kLookFor) return;  // nothing to answer: stop looking
        arm(under_way ? kInputWatchPeriod : kSlowLook);
    }

    Board& board_;
    CalibrationAnswer answer_;
    Picos answered_ = kNever;
    Picos active_since_ = 0;
    // Zero stands for no pending event; wake tests for it.
    Timeline::EventId event_ = 0;
};

// Gives the earliest poll time that counts after a release. The added 1 excludes a poll at the
// very instant of the release, and kNever becomes 0 so that it has no effect in the maximum taken
// by InputWait::waiting.
Picos after(Picos released) {
    return released == kNever ? 0 : released + 1;
}

// ---- Commands ----

constexpr std::array<CalibrationTarget, 3> kCalibrationOrder = {
    CalibrationTarget::UpperLeft, CalibrationTarget::LowerRight, CalibrationTarget::Cross};

// `limit` is exclusive and `what` names the argument in the message. The number is unsigned, so no
// lower bound needs a test.
unsigned coordinate(const Args& a, std::size_t i, unsigned limit, const char* what) {
    const std::uint32_t v = a.number(i);
    if (v >= limit)
        throw ArgError(std::string(what) + " must be below " + std::to_string(limit) + ", not " +
                       std::to_string(v));
    return v;
}

// The braces evaluate left to right, so X is the one reported when both coordinates are too large.
PanelPoint pixel(const Args& a) {
    return {coordinate(a, 0, TouchPanel::kWidth, "X"), coordinate(a, 1, TouchPanel::kHeight, "Y")};
}

// Indexed with the value of a Button in hold and release, so the order must follow the
// enumerators.
constexpr std::array<const char*, 2> kButtonNames = {"left", "right"};

Button button_arg(const Args& a) {
    return a.choice(0, {"left", "right"}) == 0 ? Button::Left : Button::Right;
}

// The pen's state depends on the commands that ran before, so it can be checked only here and not
// in the prepare step.
void pen_down(Context& ctx, PanelPoint p) {
    TouchPanel& panel = ctx.board().part<TouchPanel>();
    if (panel.pen_is_down()) ctx.usage_error("the pen is already down (pen-move moves it)");
    pen_at(ctx.board(), p.x, p.y);
}

void pen_up(Context& ctx) {
    TouchPanel& panel = ctx.board().part<TouchPanel>();
    if (!panel.pen_is_down()) ctx.usage_error("the pen is not down");
    // The qualified name is needed: this wrapper has the same name as the input action it calls.
    input::pen_up(ctx.board());
}

void hold(Context& ctx, Button b) {
    Buttons& buttons = ctx.board().part<Buttons>();
    if (buttons.held(b))
        ctx.usage_error(std::string("the ") + kButtonNames[static_cast<unsigned>(b)] +
                        " button is already held");
    input::hold(ctx.board(), b);
}

void release(Context& ctx, Button b) {
    Buttons& buttons = ctx.board().part<Buttons>();
    if (!buttons.held(b))
        ctx.usage_error(std::string("the ") + kButtonNames[static_cast<unsigned>(b)] +
                        " button is not held");
    input::release(ctx.board(), b);
}

Prepared prepare_touch(const Args& a) {
    const PanelPoint p = pixel(a);
    const Picos held = a.duration_or(2, kDefaultTouch);
    return Runner([p, held](Context& ctx) {
        pen_down(ctx, p);
        // The board runs while the pen is down, so the script goes on only after the release.
        ctx.run_for(held);
        pen_up(ctx);
    });
}

Prepared prepare_pen_down(const Args& a) {
    const PanelPoint p = pixel(a);
    return Runner([p](Context& ctx) { pen_down(ctx, p); });
}

// Needs an earlier pen-down. It uses the same action as pen_down, with the opposite check in
// front.
Prepared prepare_pen_move(const Args& a) {
    const PanelPoint p = pixel(a);
    return Runner([p](Context& ctx) {
        TouchPanel& panel = ctx.board().part<TouchPanel>();
        if (!panel.pen_is_down()) ctx.usage_error("the pen is not down (pen-down puts it down)");
        pen_at(ctx.board(), p.x, p.y);
    });
}

Prepared prepare_pen_up(const Args&) {
    return Runner([](Context& ctx) { pen_up(ctx); });
}

Prepared prepare_press(const Args& a) {
    const std::size_t which = a.choice(0, {"left", "right", "both"});
    const Picos held = a.duration_or(1, kDefaultTouch);
    return Runner([which, held](Context& ctx) {
        // The index is 0 for left, 1 for right and 2 for both; 2 passes both tests, while 0 and 1
        // each fail one.
        const bool left = which != 1, right = which != 0;
        if (left) hold(ctx, Button::Left);
        if (right) hold(ctx, Button::Right);
        // Both buttons are set before the board runs, so for "both" one stretch of board time
        // covers the two.
        ctx.run_for(held);
        if (left) release(ctx, Button::Left);
        if (right) release(ctx, Button::Right);
    });
}

Prepared prepare_hold(const Args& a) {
    const Button b = button_arg(a);
    return Runner([b](Context& ctx) { hold(ctx, b); });
}

Prepared prepare_release(const Args& a) {
    const Button b = button_arg(a);
    return Runner([b](Context& ctx) { release(ctx, b); });
}

// Answers three calibration touches in their order, each when the firmware waits for it (a
// touch the automatic answer makes counts as well), and returns after the last release.
Prepared prepare_calibrate(const Args&) {
    return Runner([](Context& ctx) {
        Board& board = ctx.board();
        TouchPanel& panel = board.part<TouchPanel>();
        // Keeps events a millisecond apart on the time line until the command ends, so that `done`
        // is tested often enough to see a new wait soon.
        const Ticker watch(board, kInputWatchPeriod);
        // One answer serves all three rounds, so its record of the mark last seen carries over
        // from one touch to the next.
        CalibrationAnswer answer;
        for (const CalibrationTarget expected : kCalibrationOrder) {
            const std::uint64_t before = panel.touches();
            CalibrationTarget touched = CalibrationTarget::None;
            auto done = [&] {
                // If the touch count has moved, another source has made the touch and the target
                // is read off the screen. Otherwise step may start the touch itself, and it
                // returns None until it does.
                touched =
                    panel.touches() != before ? calibration_target(board) : answer.step(board);
                // A touch from elsewhere ends the wait even if no mark can be read any more. The
                // target is then None and the order check below reports "nothing".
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
            // The next round must not begin during the touch: the count taken there would be mixed
            // up with this one, and step ignores the screen while the panel is busy.
            ctx.run_until([&] { return !panel.busy(); }, kDefaultWait);
        }
    });
}

Prepared prepare_wait_idle(const Args& a) {
    const Picos timeout = a.duration_or(0, kDefaultWait);
    return Runner([timeout](Context& ctx) {
        Board& board = ctx.board();
        // The watch begins at the present time, so an idle poll from before the command does not
        // satisfy it.
        InputWait wait(board.time().now());
        const Ticker watch(board, kInputWatchPeriod);
        if (ctx.run_until([&] { return wait.waiting(board); }, timeout) != StopReason::Condition)
            ctx.fail("the firmware did not wait for input within " + format_duration(timeout));
    });
}

}  // namespace

// The prompt is compared only when a mark shows, which spares reading the font at most looks. Both
// are required, as a mark alone could belong to another picture.
CalibrationTarget calibration_target(Board& board) {
    const CalibrationTarget t = mark_target(board.part<Lcd>());
    if (t == CalibrationTarget::None || !prompt_shown(board)) return CalibrationTarget::None;
    return t;
}

// None yields the same point as the upper-left mark, so a caller has to test for None beforehand,
// as CalibrationAnswer::step does.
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

// First rules out anything in progress, then asks whether the latest idle poll is recent enough.
// It changes since_ while the board is busy, so the calls themselves are part of the rule.
bool InputWait::waiting(Board& board) {
    const TouchPanel& panel = board.part<TouchPanel>();
    const Buttons& buttons = board.part<Buttons>();
    if (panel.busy() || buttons.busy() || board.part<Uart0>().tx_count() != 0 ||
        board.part<Iis>().playing()) {
        // Moves the start up to now, so polls made during the busy time do not count later. The
        // maximum keeps it from going backwards.
        since_ = std::max(since_, board.time().now());
        return false;
    }
    // The latest of three moments counts. With a watch since 100 and a touch released at 250 this
    // is 251: a poll at 250 is too early, one at 300 will do.
    const Picos from =
        std::max({since_, after(panel.last_release()), after(buttons.last_release())});
    const Picos polled = board.last_idle_poll();
    return polled != kNever && polled >= from;
}

CalibrationTarget CalibrationAnswer::step(Board& board) {
    // Leaves shown_ alone during a touch, so a mark redrawn or erased meanwhile is taken up at the
    // first step after the release.
    if (board.part<TouchPanel>().busy()) return CalibrationTarget::None;
    const CalibrationTarget t = calibration_target(board);
    // A new mark restarts the watch, so an idle poll made before it was seen cannot trigger the
    // touch. A change to None counts as well, which makes the same mark new when it comes back.
    if (t != shown_) {
        shown_ = t;
        wait_.restart(board.time().now());
    }
    if (t == CalibrationTarget::None || !wait_.waiting(board)) return CalibrationTarget::None;
    const PanelPoint p = calibration_point(t);
    // The touch starts at the present time and is released by the panel's own schedule, so this
    // returns at once.
    board.part<TouchPanel>().schedule_touch(board.time().now(), p.x, p.y, kDefaultTouch);
    return t;
}

void enable_auto_calibration(Board& board) {
    // The board's observers live as long as the board: one keeps the answer alive.
    auto answer = std::make_shared<AutoCalibration>(board);
    // The observer does nothing when called; it exists for the shared pointer it captures. The
    // port callback and the time line events hold a plain `this`, so the object has to stay alive
    // while they can run.
    board.add_observer([answer] {});
}

// The numbers are the fewest and the most arguments. Where they differ, the last argument is an
// optional duration with a default in the prepare function.
void register_input_commands(CommandTable& table) {
    table.add({"touch", "touch X Y [T]", 2, 3, prepare_touch});
    table.add({"press", "press left|right|both [T]", 1, 2, prepare_press});
    table.add({"hold", "hold left|right", 1, 1, prepare_hold});
    table.add({"release", "release left|right", 1, 1, prepare_release});
    table.add({"pen-down", "pen-down X Y", 2, 2, prepare_pen_down});
    table.add({"pen-move", "pen-move X Y", 2, 2, prepare_pen_move});
    table.add({"pen-up", "pen-up", 0, 0, prepare_pen_up});
    table.add({"calibrate", "calibrate", 0, 0, prepare_calibrate});
    table.add({"wait-idle", "wait-idle [T]", 0, 1, prepare_wait_idle});
}

}  // namespace sim::front
