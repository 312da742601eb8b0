// The board's window on a real X server (Xvfb), driven as a person would with synthetic
// input (xdotool): the window shows what the panel shows, the mouse touches a tile and the
// firmware switches mode, keys and drawn buttons hold the push buttons, the codec's output
// reaches the audio device (SDL's file-writing "disk" driver stands in for a sound card),
// the X server's copy of the window equals the window's own screenshot, emulated time keeps
// to the wall clock, and closing the window ends the run with exit 0 and the recordings
// complete.  Without a display the program runs headless.
//
// The tests skip when Xvfb is not installed; every other missing piece is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "front/recorders/png.h"
#include "front/window/window.h"
#include "front/window/window_canvas.h"
#include "test_support.h"

// Last: Xlib's macros (None, Status, True...) would clash with names above.
#ifdef HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sim::front::WindowLayout;
namespace shade = sim::front::shade;

// The countdown tile of the clock's screen: corner (7, 60), 36 x 48 pixels.
constexpr unsigned kTileX = 7 + 18, kTileY = 60 + 24;

using sim::test::read_file;

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// Polls `done` every 50 ms until it holds or `seconds` pass.
bool eventually(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A picture as 8-bit RGB.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool grey_at(unsigned x, unsigned y, std::uint8_t g) const {
        const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
        return p[0] == g && p[1] == g && p[2] == g;
    }
    std::uint8_t red(unsigned x, unsigned y) const {
        return rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    }
};

std::optional<Image> read_png(const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    png.format = PNG_FORMAT_RGB;
    Image img;
    img.width = png.width;
    img.height = png.height;
    img.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr)) return std::nullopt;
    return img;
}

// Pixels of the window's LCD area that differ from the panel screenshot `panel` (each
// panel pixel is a scale x scale block of the window).
unsigned lcd_differences(const Image& window, const Image& panel, const WindowLayout& layout) {
    unsigned wrong = 0;
    for (unsigned y = 0; y < panel.height; ++y)
        for (unsigned x = 0; x < panel.width; ++x)
            for (unsigned dy = 0; dy < layout.scale; ++dy)
                for (unsigned dx = 0; dx < layout.scale; ++dx) {
                    const unsigned wx = layout.lcd.x + x * layout.scale + dx;
                    const unsigned wy = layout.lcd.y + y * layout.scale + dy;
                    if (!window.grey_at(wx, wy, panel.red(x, y))) ++wrong;
                }
    return wrong;
}

// Samples of a stream of 16-bit little-endian frames with every zero sample left out: the
// silence an audio device plays while its queue is empty has no fixed length.
std::vector<std::int16_t> non_zero_samples(const std::string& bytes, std::size_t skip) {
    std::vector<std::int16_t> out;
    for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                 static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        if (s != 0) out.push_back(s);
    }
    return out;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// An X server of its own on a free display number (Xvfb picks it and reports it).
class Xvfb {
  public:
    explicit Xvfb(const fs::path& program) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number arrives once the server accepts clients.
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// s3cev40-sim running in the background, its output in files.
class Sim {
  public:
    Sim(const fs::path& dir, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env)
        : out_(dir / "sim.out"), err_(dir / "sim.err") {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            dup2(open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            std::vector<char*> argv{const_cast<char*>(SIM_BINARY)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(SIM_BINARY, argv.data());
            _exit(127);
        }
    }
    ~Sim() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }
    bool running() {
        if (status_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        status_ = st;
        return false;
    }
    // The exit status once the program has ended within `seconds`.
    std::optional<int> wait_exit(double seconds) {
        if (!eventually([this] { return !running(); }, seconds)) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

  private:
    pid_t pid_ = -1;
    fs::path out_, err_;
    std::optional<int> status_;
};

class WindowOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto xvfb = find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (!sim::front::kWindowBuilt)
            GTEST_SKIP() << "this build has no window (SDL2 was not found)";
        ASSERT_TRUE(find_program("xdotool")) << "xdotool is not installed";
        ASSERT_TRUE(find_program("import")) << "ImageMagick's import is not installed";
        ASSERT_TRUE(fs::exists(FIRMWARE_ELF)) << FIRMWARE_ELF;
        ASSERT_TRUE(fs::exists(SOUND_BANK)) << SOUND_BANK;
        dir_ = sim::test::make_temp_dir("window_xvfb");
        server_ = std::make_unique<Xvfb>(*xvfb);
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    }
    void TearDown() override {
        sim_.reset();
        server_.reset();
        if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
        if (HasFailure()) std::cerr << "files kept in " << dir_ << '\n';
    }

    // A command's standard output, run with this test's display.
    std::string shell(const std::string& command) {
        const std::string line = "DISPLAY=" + server_->display() + " " + command + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(line.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
            pclose(p);
        }
        return out;
    }

    // The program in a window on this test's display; its audio device writes device.raw
    // unless `audio_driver` names another SDL driver.
    void start(std::vector<std::string> args, const std::string& audio_driver = "disk") {
        args.insert(args.begin(), {"--bank", SOUND_BANK});
        args.push_back(FIRMWARE_ELF);
        sim_ = std::make_unique<Sim>(dir_, args,
                                     std::map<std::string, std::string>{
                                         {"DISPLAY", server_->display()},
                                         {"SDL_AUDIODRIVER", audio_driver},
                                         {"SDL_DISKAUDIOFILE", (dir_ / "device.raw").string()},
                                     });
    }

    // The window's X id, once it is there.
    std::string window_id() {
        const std::string out = shell("timeout 30 xdotool search --sync --name '^s3cev40-sim'");
        return out.substr(0, out.find('\n'));
    }

    std::pair<unsigned, unsigned> window_size(const std::string& id) {
        std::smatch m;
        const std::string out = shell("xdotool getwindowgeometry " + id);
        if (!std::regex_search(out, m, std::regex("Geometry: (\\d+)x(\\d+)"))) return {0, 0};
        return {std::stoul(m[1]), std::stoul(m[2])};
    }

    // F12: the window writes a screenshot and prints its name.
    std::optional<Image> window_screenshot(const std::string& id) {
        const auto count = [this] {
            const std::string out = sim_->out();
            std::size_t n = 0;
            for (std::size_t at = out.find("screenshot: "); at != std::string::npos;
                 at = out.find("screenshot: ", at + 1))
                ++n;
            return n;
        };
        const std::size_t before = count();
        shell("xdotool key --window " + id + " F12");
        if (!eventually([&] { return count() > before; }, 10)) return std::nullopt;
        const std::string out = sim_->out();
        const std::size_t at = out.rfind("screenshot: ") + std::strlen("screenshot: ");
        const std::string printed = out.substr(at, out.find('\n', at) - at);
        EXPECT_EQ(printed.rfind("out/s3cev40-window-", 0), 0u) << "into out/: " << printed;
        const fs::path name = dir_ / printed;
        return read_png(name);
    }

    // Takes window screenshots until `good` holds for one (or `seconds` pass).
    std::optional<Image> screenshot_until(const std::string& id,
                                          const std::function<bool(const Image&)>& good,
                                          double seconds) {
        std::optional<Image> last;
        eventually(
            [&] {
                last = window_screenshot(id);
                return last && good(*last);
            },
            seconds);
        return last && good(*last) ? last : std::nullopt;
    }

    // A panel screenshot of a headless run of `script` (the reference the window must show).
    Image headless_panel(const std::string& name, const std::string& script) {
        const fs::path s = dir_ / (name + ".sim"), png = dir_ / (name + ".png");
        std::ofstream(s) << script << "screenshot \"" << png.string() << "\"\n";
        const std::string command = std::string(SIM_BINARY) + " --headless --bank " + SOUND_BANK +
                                    " --script " + s.string() + " " + FIRMWARE_ELF + " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::optional<Image> img = read_png(png);
        EXPECT_TRUE(img) << png;
        return img.value_or(Image{});
    }

    // Closes the window as a window manager does: WM_DELETE_WINDOW.
    bool close_window(const std::string& id) {
#ifdef HAVE_X11
        Display* d = XOpenDisplay(server_->display().c_str());
        if (d == nullptr) return false;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = std::stoul(id);
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev) != 0;
        XCloseDisplay(d);
        return sent;
#else
        (void)id;
        ADD_FAILURE() << "built without libX11: cannot close the window as a window manager does";
        return false;
#endif
    }

    fs::path dir_;
    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<Sim> sim_;
};

TEST_F(WindowOnX, ShowsTheClockPlaysItsSpeechAndClosesCleanly) {
    const Image clock_screen = headless_panel("clock", "wait 10s\n");
    start({"--audio", "recorded.wav"});
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << sim_->err();
    const WindowLayout layout(2);  // the default scale
    EXPECT_EQ(window_size(id), std::make_pair(unsigned(layout.width), unsigned(layout.height)));

    // Wait for the clock's screen, past the start-up report and the welcome.
    const auto shot = screenshot_until(
        id, [&](const Image& w) { return lcd_differences(w, clock_screen, layout) == 0; }, 60);
    ASSERT_TRUE(shot) << "the window never showed the clock's screen\n" << sim_->out();
    EXPECT_NE(sim_->out().find(sim::test::kReportEnd), std::string::npos);
    EXPECT_EQ(shot->width, unsigned(layout.width));
    EXPECT_EQ(shot->height, unsigned(layout.height));

    // What the X server shows of the window is that picture, pixel for pixel.
    const fs::path capture = dir_ / "x-window.png";
    shell("import -window " + id + " " + capture.string());
    const std::optional<Image> x = read_png(capture);
    ASSERT_TRUE(x) << "import wrote no picture";
    ASSERT_EQ(x->width, shot->width);
    ASSERT_EQ(x->height, shot->height);
    unsigned differing = 0;
    for (std::size_t i = 0; i < x->rgb.size(); ++i) differing += x->rgb[i] != shot->rgb[i];
    EXPECT_EQ(differing, 0u) << "of " << x->rgb.size() << " colour values";

    ASSERT_TRUE(close_window(id));
    const std::optional<int> status = sim_->wait_exit(15);
    ASSERT_TRUE(status) << "the program did not end after the window closed";
    EXPECT_EQ(*status, 0) << sim_->err();

    // The recording is complete: its sizes match the file.
    const std::string wav = read_file(dir_ / "recorded.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 24), 31250u);
    // The audio device got the same sound: the welcome and more, sample for sample (the
    // device's output also has the silences of an empty queue, which have no fixed length).
    const std::vector<std::int16_t> played = non_zero_samples(read_file(dir_ / "device.raw"), 0);
    const std::vector<std::int16_t> recorded = non_zero_samples(wav, 44);
    const std::size_t compared = std::min(played.size(), recorded.size());
    ASSERT_GT(compared, 31250u) << "less than half a second of sound reached the device";
    EXPECT_TRUE(
        std::equal(played.begin(), played.begin() + static_cast<long>(compared), recorded.begin()));
}

TEST_F(WindowOnX, MouseIsThePenAndKeysAndDrawnButtonsHoldThePushButtons) {
    const Image clock_screen = headless_panel("clock", "wait 10s\n");
    const Image countdown_screen =
        headless_panel("countdown", "wait 10s\ntouch " + std::to_string(kTileX) + " " +
                                        std::to_string(kTileY) + "\nwait 2s\n");
    start({});
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << sim_->err();
    const WindowLayout layout(2);
    ASSERT_TRUE(screenshot_until(
        id, [&](const Image& w) { return lcd_differences(w, clock_screen, layout) == 0; }, 60))
        << sim_->out();

    // A click on the countdown tile: the firmware reports the touch near the pixel clicked
    // and changes mode, and the window shows the countdown's screen.
    const std::size_t before = sim_->out().size();
    const int cx = layout.lcd.x + static_cast<int>(kTileX * layout.scale) + 1;
    const int cy = layout.lcd.y + static_cast<int>(kTileY * layout.scale) + 1;
    shell("xdotool mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy) +
          " click 1");
    ASSERT_TRUE(eventually(
        [&] { return sim_->out().find("Se ha cambiado de modo", before) != std::string::npos; },
        20))
        << sim_->out().substr(before);
    const std::string trace = sim_->out().substr(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(trace, m, std::regex(" TS \\((\\d+), (\\d+)\\)\n"))) << trace;
    EXPECT_NEAR(std::stoi(m[1]), int(kTileX), 3) << trace;
    EXPECT_NEAR(std::stoi(m[2]), int(kTileY), 3) << trace;
    EXPECT_TRUE(screenshot_until(
        id, [&](const Image& w) { return lcd_differences(w, countdown_screen, layout) == 0; }, 20))
        << "the window never showed the countdown's screen";

    // Keys and a mouse press on a drawn button hold the board's push buttons (the drawing
    // shows the board's button state).
    const auto face_is = [&](const sim::front::Rect& r, std::uint8_t level) {
        return [&r, level](const Image& w) {
            return w.grey_at(r.x + r.w / 4, r.y + r.h / 4, sim::front::png_grey(level));
        };
    };
    struct Case {
        std::string hold, release;
        bool left, right;
    };
    const std::string bx = std::to_string(layout.button_right.x + layout.button_right.w / 4);
    const std::string by = std::to_string(layout.button_right.y + layout.button_right.h / 4);
    const Case cases[] = {
        {"keydown --window " + id + " Left", "keyup --window " + id + " Left", true, false},
        {"keydown --window " + id + " Right", "keyup --window " + id + " Right", false, true},
        {"keydown --window " + id + " space", "keyup --window " + id + " space", true, true},
        {"mousemove --window " + id + " " + bx + " " + by + " mousedown 1", "mouseup 1", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        shell("xdotool " + c.hold);
        const auto held = screenshot_until(
            id,
            [&](const Image& w) {
                return face_is(layout.button_left,
                               c.left ? shade::kButtonDown : shade::kButtonUp)(w) &&
                       face_is(layout.button_right,
                               c.right ? shade::kButtonDown : shade::kButtonUp)(w);
            },
            10);
        EXPECT_TRUE(held);
        shell("xdotool " + c.release);
        EXPECT_TRUE(screenshot_until(
            id,
            [&](const Image& w) {
                return face_is(layout.button_left, shade::kButtonUp)(w) &&
                       face_is(layout.button_right, shade::kButtonUp)(w);
            },
            10))
            << "a button stayed down";
    }
    ASSERT_TRUE(close_window(id));
    EXPECT_EQ(sim_->wait_exit(15), std::optional<int>(0)) << sim_->err();
}

// Also: without an audio device the window runs silent.
TEST_F(WindowOnX, KeepsToTheWallClockAtEveryScaleAndEndsAtMaxTime) {
    struct Case {
        unsigned scale;
        std::string audio_driver;
        bool silent;
    };
    // ALSA with no sound card: its library's own complaints stay off the terminal.
    const Case cases[] = {{1, "disk", false}, {3, "no-such-driver", true}, {2, "alsa", true}};
    for (const Case& c : cases) {
        const unsigned scale = c.scale;
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto t0 = Clock::now();
        start({"--scale", std::to_string(scale), "--max-time", "3s"}, c.audio_driver);
        const std::string id = window_id();
        ASSERT_FALSE(id.empty()) << sim_->err();
        const WindowLayout layout(scale);
        EXPECT_EQ(window_size(id), std::make_pair(unsigned(layout.width), unsigned(layout.height)));
        const std::optional<int> status = sim_->wait_exit(60);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << sim_->err();
        // Three emulated seconds take three wall seconds, not the fraction the board needs.
        EXPECT_GE(wall, 2.9);
        EXPECT_LT(wall, 30.0);
        EXPECT_EQ(sim_->err().find("no audio device") != std::string::npos, c.silent)
            << sim_->err();
        EXPECT_EQ(sim_->err().find("ALSA lib"), std::string::npos) << sim_->err();
        sim_.reset();
    }
}

// No display, or one that cannot be opened: the run is headless, as with --headless.
TEST(WindowWithoutDisplay, RunsHeadless) {
    ASSERT_TRUE(fs::exists(FIRMWARE_ELF)) << FIRMWARE_ELF;
    const fs::path dir = sim::test::make_temp_dir("window_nodisplay");
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        bool says_no_window;
    };
    const Case cases[] = {
        {"no DISPLAY", {}, false},
        // A display name for which no server runs (display numbers go up to 65535).
        {"no server", {{"DISPLAY", ":65000"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<int> status;
        std::string out, err;
        {
            Sim sim(dir, {"--bank", SOUND_BANK, "--max-time", "2s", FIRMWARE_ELF}, c.env);
            status = sim.wait_exit(60);
            out = sim.out();
            err = sim.err();
        }
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << err;
        EXPECT_NE(out.find(sim::test::kReportEnd), std::string::npos) << out;
        EXPECT_EQ(err.find("cannot open the window") != std::string::npos, c.says_no_window) << err;
    }
    fs::remove_all(dir);
}

}  // namespace
