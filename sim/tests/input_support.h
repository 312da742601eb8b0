// Helpers for the tests of the input drivers on the real image: calls with results in
// scratch RAM, text on the LCD compared with the firmware's font, a program the CPU runs in
// place of main, and an answerer of the calibration screen that touches given raw readings.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/cpu.h"
#include "core/symbols.h"
#include "devices/lcd.h"
#include "devices/touch_panel.h"
#include "front/script/input_commands.h"
#include "test_support.h"

namespace input_test {

using sim::Picos;
using sim::front::CalibrationTarget;

// Scratch RAM for the results that drivers store through pointers (uint16 each).
constexpr std::uint32_t kResults = sim::kS3cev40Map.scratch.base + 0x90000;
constexpr std::uint32_t kX = kResults, kY = kResults + 4, kMs = kResults + 8;
// A small program in scratch RAM (see run_in_loop / run_as_program).
constexpr std::uint32_t kProgram = kResults + 0x1000;

inline std::uint16_t read16(sim::Board& b, std::uint32_t addr) {
    std::uint16_t v = 0;
    EXPECT_TRUE(b.bus().read_ram(addr, &v, 2));
    return v;
}

inline void clear_results(sim::Board& b, std::uint16_t fill = 0xBEEF) {
    const std::array<std::uint16_t, 6> words = {fill, fill, fill, fill, fill, fill};
    b.bus().write_ram(kResults, words.data(), sizeof words);
}

// Whether `text` is drawn at (x, y) in black on white with the firmware's 8x16 font (cells
// past the right edge are not looked at: they were clipped).
inline bool text_at(sim::Board& b, unsigned x, unsigned y, const std::string& text) {
    const std::uint32_t font = b.symbols().address_of("font");
    const sim::Lcd& lcd = b.part<sim::Lcd>();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned x0 = x + 8 * static_cast<unsigned>(i);
        std::array<std::uint8_t, 16> glyph{};
        b.bus().read_ram(font + 16 * static_cast<unsigned char>(text[i]), glyph.data(), 16);
        for (unsigned row = 0; row < 16; ++row)
            for (unsigned col = 0; col < 8 && x0 + col < 320; ++col) {
                const bool ink = (glyph[row] >> (7 - col)) & 1;
                if (lcd.level(x0 + col, y + row) != (ink ? 15 : 0)) return false;
            }
    }
    return true;
}

// An event every millisecond for the rest of the board's life: idle fast-forward then never
// jumps further, so that an observer sees the firmware begin to wait.
inline void tick_every_millisecond(sim::Board& b) {
    struct Tick {
        static void arm(sim::Board& board) {
            board.time().schedule_in(sim::millis(1), [&board] { arm(board); });
        }
    };
    Tick::arm(b);
}

// Makes the CPU run `function(args)` in place of whatever it was running; the function
// returns into a branch-to-self, with its result left in r0.
inline void run_as_program(sim::Board& b, const std::string& function,
                           const std::vector<std::uint32_t>& args = {}) {
    sim::test::write_code(b, kProgram, {0xEAFFFFFE});  // b .
    for (std::size_t i = 0; i < args.size() && i < 4; ++i)
        b.cpu().set_reg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    b.cpu().set_reg(UC_ARM_REG_LR, kProgram);
    b.cpu().set_pc(b.symbols().address_of(function));
}

inline bool program_returned(sim::Board& b) {
    return b.cpu().pc() == kProgram;
}

// Makes the CPU call `function()` again and again for ever.
inline void run_in_loop(sim::Board& b, const std::string& function) {
    sim::test::write_code(b, kProgram,
                          {
                              0xE59FC008,  // ldr r12, [pc, #8]
                              0xE1A0E00F,  // mov lr, pc
                              0xE12FFF1C,  // bx r12
                              0xEAFFFFFB,  // b kProgram
                              b.symbols().address_of(function),
                          });
    b.cpu().set_pc(kProgram);
}

struct Raw {
    std::uint16_t vx, vy;
};

// Answers the calibration screen with the given raw readings, one touch (150 ms) per mark,
// each when the firmware waits for it, and records what the screen showed.
class CalibrationPlayer {
  public:
    static constexpr unsigned kOkY = 216;
    static constexpr std::array<unsigned, 3> kOkX = {304, 288, 178};

    // Attaches a player to the board for the board's lifetime.
    static std::shared_ptr<CalibrationPlayer> attach(sim::Board& b, std::deque<Raw> touches) {
        auto p = std::make_shared<CalibrationPlayer>(b, std::move(touches));
        b.add_observer([p] { p->step(); });
        tick_every_millisecond(b);
        return p;
    }

    CalibrationPlayer(sim::Board& b, std::deque<Raw> touches)
        : b_(b), touches_(std::move(touches)) {}

    // The mark shown at each touch, whether title and prompt were right then, and the x of
    // each "OK" seen on the prompt line between touches, in order.
    std::vector<CalibrationTarget> marks;
    std::vector<bool> prompts_right;
    std::vector<unsigned> oks;
    std::size_t left() const { return touches_.size(); }
    // Answers nothing more.
    void finish() {
        touches_.clear();
        ok_watch_ = false;
    }

  private:
    static const char* prompt(CalibrationTarget t) {
        switch (t) {
            case CalibrationTarget::UpperLeft:
                return "Pulse la esquina superior izquierda:";
            case CalibrationTarget::LowerRight:
                return "Pulse la esquina inferior derecha:     ";
            case CalibrationTarget::Cross:
                return "Pulse sobre la cruz:                  ";
            case CalibrationTarget::None:
                break;
        }
        return "";
    }

    void step() {
        sim::TouchPanel& panel = b_.part<sim::TouchPanel>();
        watch_oks();
        if (panel.busy() || touches_.empty()) return;
        const CalibrationTarget t = sim::front::calibration_target(b_);
        if (t != shown_) {
            shown_ = t;
            wait_.restart(b_.time().now());
        }
        if (t == CalibrationTarget::None || !wait_.waiting(b_)) return;
        marks.push_back(t);
        prompts_right.push_back(text_at(b_, 10, 200, "Calibrando la pantalla tactil...") &&
                                text_at(b_, 10, 216, prompt(t)));
        const Raw r = touches_.front();
        touches_.pop_front();
        panel.pen_down_raw(r.vx, r.vy);
        b_.time().schedule_in(sim::millis(150), [&panel] { panel.pen_up(); });
        ok_watch_ = true;
    }

    // Between a touch and the next mark, each "OK" shows for a short while.
    void watch_oks() {
        if (!ok_watch_) return;
        for (unsigned x : kOkX)
            if (text_at(b_, x, kOkY, "OK") && (oks.empty() || oks.back() != x)) {
                oks.push_back(x);
                ok_watch_ = false;
            }
    }

    sim::Board& b_;
    std::deque<Raw> touches_;
    CalibrationTarget shown_ = CalibrationTarget::None;
    sim::front::InputWait wait_;
    bool ok_watch_ = false;
};

}  // namespace input_test
