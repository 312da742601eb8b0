/*
 * Saves the LCD picture to a PNG file and checks or awaits the grey level of single pixels.
 * Arguments are checked when a command is prepared, and the returned Runner reads the Lcd part
 * when it runs. Saving is shared by the screenshot command, which reports a failure as a usage
 * error, and by the end of the program, which turns it into an exit status.
 */
#include "front/script/lcd_commands.h"

#include <iostream>

#include "devices/lcd.h"
#include "front/recorders/png.h"

namespace sim::front {

// Returns false when the file could not be written, with the reason in `*error`.
bool save_screenshot(Board& board, const std::string& path, std::string* error) {
    const Lcd& lcd = board.part<Lcd>();
    return write_png(path, lcd.frame(), Lcd::kWidth, Lcd::kHeight, error);
}

int finish_with_screenshot(Board& board, const std::string& path, int status) {
    // An empty path means that no screenshot was asked for.
    if (path.empty()) return status;
    std::string error;
    if (save_screenshot(board, path, &error)) return status;
    std::cerr << "s3cev40-sim: --screenshot: " << error << '\n';
    // A failed screenshot spoils only a successful run; a status that already reports a failure is
    // kept.
    return status == kExitOk ? kExitUsage : status;
}

namespace {

Prepared prepare_screenshot(const Args& a) {
    std::string path = a.token(0).text;
    if (path.empty()) throw ArgError("the file name is empty");
    return Runner([path](Context& ctx) {
        std::string error;
        if (!save_screenshot(ctx.board(), path, &error)) ctx.usage_error("screenshot: " + error);
    });
}

// `limit` is exclusive: with 16 for LEVEL, 15 passes and 16 is refused. Checking here keeps the
// runners from asking for a pixel outside the screen.
std::uint32_t bounded(const Args& a, std::size_t i, std::uint32_t limit, const char* what) {
    std::uint32_t v = a.number(i);
    if (v >= limit)
        throw ArgError(std::string(what) + " must be below " + std::to_string(limit) + ", not " +
                       std::to_string(v));
    return v;
}

Prepared prepare_expect_pixel(const Args& a) {
    const unsigned x = bounded(a, 0, Lcd::kWidth, "X");
    const unsigned y = bounded(a, 1, Lcd::kHeight, "Y");
    const unsigned level = bounded(a, 2, 16, "LEVEL");
    return Runner([x, y, level](Context& ctx) {
        const unsigned seen = ctx.board().part<Lcd>().level(x, y);
        if (seen != level)
            ctx.fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is level " +
                     std::to_string(seen) + ", expected " + std::to_string(level));
    });
}

// Runs until the pixel shows the level, failing after T.
Prepared prepare_wait_pixel(const Args& a) {
    const unsigned x = bounded(a, 0, Lcd::kWidth, "X");
    const unsigned y = bounded(a, 1, Lcd::kHeight, "Y");
    const unsigned level = bounded(a, 2, 16, "LEVEL");
    const Picos timeout = a.duration_or(3, seconds(10));
    return Runner([=](Context& ctx) {
        const Lcd& lcd = ctx.board().part<Lcd>();
        // The pixel is read afresh at each test. After a timeout the message reads it once more,
        // so it names the level at the end of the wait.
        if (ctx.run_until([&] { return lcd.level(x, y) == level; }, timeout) !=
            StopReason::Condition)
            ctx.fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is level " +
                     std::to_string(lcd.level(x, y)) + ", not " + std::to_string(level) +
                     " within " + format_duration(timeout));
    });
}

}  // namespace

// Only wait-pixel has an optional argument, hence its range of 3 to 4.
void register_lcd_commands(CommandTable& table) {
    table.add({"screenshot", "screenshot FILE", 1, 1, prepare_screenshot});
    table.add({"expect-pixel", "expect-pixel X Y LEVEL", 3, 3, prepare_expect_pixel});
    table.add({"wait-pixel", "wait-pixel X Y LEVEL [T]", 3, 4, prepare_wait_pixel});
}

}  // namespace sim::front
