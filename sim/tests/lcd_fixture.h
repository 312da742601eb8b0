// Shared by the LCD tests that run the real firmware image: one booted board per test
// program, remote calls of the drawing functions, and a model of the frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/lcd.h"
#include "test_support.h"

namespace lcdtest {

constexpr unsigned W = 320, H = 240;
constexpr std::uint32_t kBufferBytes = 38400;
constexpr std::uint8_t BLACK = 15, WHITE = 0;

inline sim::CallArg I(std::uint32_t v) {
    return sim::CallArg::integer(v);
}
inline sim::CallArg S(std::string s) {
    return sim::CallArg::string(std::move(s));
}

// Grey levels of the whole screen, row by row; the test's own picture of what should be there.
struct Screen {
    std::vector<std::uint8_t> level = std::vector<std::uint8_t>(W * H, 0);

    std::uint8_t at(unsigned x, unsigned y) const { return level[y * W + x]; }
    void set(unsigned x, unsigned y, std::uint8_t c) {
        if (x < W && y < H) level[y * W + x] = c;
    }
    void fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint8_t c) {
        for (unsigned y = y0; y <= y1; y++)
            for (unsigned x = x0; x <= x1; x++) set(x, y, c);
    }
    // A one-pixel rectangle outline.
    void ring(unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint8_t c) {
        fill(x0, y0, x1, y0, c);
        fill(x0, y1, x1, y1, c);
        fill(x0, y0, x0, y1, c);
        fill(x1, y0, x1, y1, c);
    }
    // The frame buffer bytes this screen is stored as.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b(kBufferBytes);
        for (unsigned y = 0; y < H; y++)
            for (unsigned x = 0; x < W; x += 2)
                b[y * 160 + x / 2] = static_cast<std::uint8_t>(at(x, y) << 4 | at(x + 1, y));
        return b;
    }
    static Screen of(const std::vector<std::uint8_t>& bytes) {
        Screen s;
        for (unsigned y = 0; y < H; y++)
            for (unsigned x = 0; x < W; x++) {
                std::uint8_t b = bytes[y * 160 + x / 2];
                s.set(x, y, x % 2 == 0 ? b >> 4 : b & 0xF);
            }
        return s;
    }
};

// First differing pixel, for messages: "(x, y) is 3, expected 15", or "" when equal.
inline std::string first_difference(const Screen& seen, const Screen& want) {
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++)
            if (seen.at(x, y) != want.at(x, y))
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(seen.at(x, y)) + ", expected " +
                       std::to_string(want.at(x, y));
    return "";
}

class FirmwareLcd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!sim::test::file_exists(sim::test::firmware_elf())) return;
        board_ = sim::test::booted_board();
        buffer_ = symbol("lcd_buffer");
        font_ = read(symbol("font"), 4096);
    }
    static void TearDownTestSuite() { board_.reset(); }

    // Every test starts with the controller programmed, the output on and a white screen.
    void SetUp() override {
        SKIP_WITHOUT_FIRMWARE();
        call("lcd_init");
        call("lcd_on");
        call("lcd_clear");
    }

    static bool have_board() { return board_ != nullptr; }
    static sim::Board& board() { return *board_; }
    static std::uint32_t symbol(const std::string& name) {
        return board_->symbols().address_of(name);
    }

    static std::uint32_t call(const std::string& fn, const std::vector<sim::CallArg>& args = {}) {
        sim::CallResult r = board_->call(fn, args, sim::seconds(20));
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn << " did not return";
        return r.r0;
    }
    static std::vector<std::uint8_t> read(std::uint32_t addr, std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        EXPECT_TRUE(board_->bus().read_ram(addr, bytes.data(), n));
        return bytes;
    }
    static void write(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(board_->bus().write_ram(addr, bytes.data(), bytes.size()));
    }
    static std::uint32_t buffer_address() { return buffer_; }
    static std::vector<std::uint8_t> buffer() { return read(buffer_, kBufferBytes); }
    static Screen screen() { return Screen::of(buffer()); }
    // What the panel shows, through the controller model.
    static Screen panel() {
        Screen s;
        s.level = board_->part<sim::Lcd>().frame();
        return s;
    }
    // The bytes just outside the frame buffer, which drawing must never change.
    static std::vector<std::uint8_t> surroundings() {
        std::vector<std::uint8_t> before = read(buffer_ - 256, 256);
        std::vector<std::uint8_t> after = read(buffer_ + kBufferBytes, 256);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    }
    static void set_global(const std::string& name, std::uint8_t value) {
        write(symbol(name), {value});
    }
    // Row `row` of the glyph of `code` in the image's font.
    static std::uint8_t glyph_row(std::uint8_t code, unsigned row) {
        return font_[code * 16 + row];
    }
    static const std::vector<std::uint8_t>& font() { return font_; }

    // The test's picture of a character cell: every font pixel a scale x scale block, ink
    // `color` on white.
    static void draw_glyph(Screen& s, unsigned x, unsigned y, std::uint8_t color, std::uint8_t code,
                           unsigned scale) {
        for (unsigned line = 0; line < 16 * scale; line++)
            for (unsigned col = 0; col < 8 * scale; col++) {
                bool ink = glyph_row(code, line / scale) & (0x80 >> (col / scale));
                s.set(x + col, y + line, ink ? color : WHITE);
            }
    }
    static void draw_text(Screen& s, unsigned x, unsigned y, std::uint8_t color,
                          const std::string& text, unsigned scale) {
        for (unsigned char ch : text) {
            draw_glyph(s, x, y, color, ch, scale);
            x += 8 * scale;
        }
    }

  private:
    static inline std::unique_ptr<sim::Board> board_;
    static inline std::uint32_t buffer_ = 0;
    static inline std::vector<std::uint8_t> font_;
};

}  // namespace lcdtest
