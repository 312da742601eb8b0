// The panel through s3cev40-sim's scripts and options: screenshot, expect-pixel, and the
// --screenshot file written at exit.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks the simulated panel from outside: each test writes a script, runs the simulator binary on
// it through the shell, and judges the exit status, the stderr text and the PNG files left behind.
// The fixture gives each test its own temporary directory and puts the display start-up lines
// ahead of the test's script. Pictures are decoded to one grey byte per pixel and compared with
// panel levels, where level 0 is white (255) and level 15 is black (0).
struct Outcome {
    int status = -1;
    std::string err;
};

// Returns the pixels row by row, or an empty vector if either read step fails. The width and
// height are then left untouched, so callers must initialise them.
std::vector<std::uint8_t> png_grey(const fs::path& p, unsigned* width, unsigned* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return {};
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return {};
    *width = image.width;
    *height = image.height;
    return grey;
}

class LcdCliTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = sim::test::make_temp_dir("lcd_cli"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a script (after the lines that bring the display up) with extra options.
    Outcome run(const std::string& script, const std::string& options = "") {
        const fs::path file = dir_ / "test.sim";
        std::ofstream(file) << "wait 50ms\ncall lcd_init\ncall lcd_on\ncall lcd_clear\n" << script;
        const fs::path err = dir_ / "stderr.txt";
        const std::string command = std::string(SIM_BINARY) + " --headless --uart " +
                                    (dir_ / "uart.txt").string() + " " + options + " --script " +
                                    file.string() + " " + FIRMWARE_ELF + " > /dev/null 2> " +
                                    err.string();
        Outcome o;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code; -1 stands for a run that did not
        // exit normally.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(err);
        std::stringstream s;
        s << in.rdbuf();
        o.err = s.str();
        return o;
    }

    fs::path dir_;
};

// Top band (rows 0-3) black, the rest white, and one grey pixel at (101, 50).
const char* const kPicture =
    "call lcd_draw_hline 0 319 0 15 4\n"
    "call lcd_putpixel 101 50 6\n";

TEST_F(LcdCliTest, ScreenshotAndExpectPixelSeeThePanel) {
    const fs::path shot = dir_ / "shot.png";
    // The probes straddle the edges: row 3 is the band's last and row 4 the first white one, and
    // (100, 50) is the grey pixel's neighbour.
    Outcome o = run(std::string(kPicture) +
                    "expect-pixel 0 0 15\nexpect-pixel 319 3 15\nexpect-pixel 5 4 0\n"
                    "expect-pixel 101 50 6\nexpect-pixel 100 50 0\n"
                    "screenshot \"" +
                    shot.string() + "\"\n");
    ASSERT_EQ(o.status, 0) << o.err;
    unsigned w = 0, h = 0;
    const auto grey = png_grey(shot, &w, &h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const unsigned level = y < 4 ? 15 : (x == 101 && y == 50) ? 6 : 0;
            // Sixteen levels spread over 0 to 255 in steps of 17: level 6 gives 255 - 102 = 153.
            ASSERT_EQ(grey[y * w + x], 255 - 17 * level) << x << "," << y;
        }
}

TEST_F(LcdCliTest, FailedExpectPixelNamesThePixelAndWhatItShows) {
    Outcome o = run(std::string(kPicture) + "expect-pixel 101 50 6\nexpect-pixel 5 4 15\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("test.sim:8"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("pixel (5, 4) is level 0, expected 15"), std::string::npos) << o.err;
    // With the output off the panel is white even where the buffer is black.
    o = run(std::string(kPicture) + "call lcd_off\nexpect-pixel 0 0 0\n");
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(LcdCliTest, BadArgumentsAreRefusedBeforeTheRun) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"expect-pixel 320 0 0", "X must be below 320"},
        {"expect-pixel 0 240 0", "Y must be below 240"},
        {"expect-pixel 0 0 16", "LEVEL must be below 16"},
        {"expect-pixel 0 0", "expect-pixel X Y LEVEL"},
        {"screenshot", "screenshot FILE"},
    };
    for (const Case& c : cases) {
        Outcome o = run(std::string(c.line) + "\n");
        // Status 2 tells a refused script from a failed expectation, which exits with 1.
        EXPECT_EQ(o.status, 2) << c.line;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.line << ": " << o.err;
    }
    Outcome o = run("screenshot \"" + (dir_ / "no-such-dir" / "x.png").string() + "\"\n");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("no-such-dir"), std::string::npos) << o.err;
}

TEST_F(LcdCliTest, ScreenshotOptionWritesThePanelAtExit) {
    const fs::path shot = dir_ / "exit.png";
    Outcome o = run(std::string(kPicture) + "call lcd_putpixel 200 200 15\n",
                    "--screenshot " + shot.string());
    ASSERT_EQ(o.status, 0) << o.err;
    unsigned w = 0, h = 0;
    const auto grey = png_grey(shot, &w, &h);
    // Also guards the fixed indices below, since an unreadable file yields an empty vector.
    ASSERT_EQ(grey.size(), 320u * 240u);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[200 * 320 + 200], 0) << "drawn in the script's last line";
    EXPECT_EQ(grey[50 * 320 + 101], 255 - 17 * 6);
    EXPECT_EQ(grey[100 * 320 + 100], 255);
}

}  // namespace
