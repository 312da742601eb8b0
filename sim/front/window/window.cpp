/*
 * Runs the board in an SDL window, a short slice of emulated time after another, and between
 * slices carries mouse and keys to the board and its picture and sound to the host. run_in_window
 * opens a BoardWindow and gives it the run; its loop drains SDL events, steps the board as far as
 * the Pacer allows, moves finished frames from the AudioFeed to the AudioOut queue, redraws and
 * sleeps. The window must open successfully before it runs or idles, since drawing uses the
 * renderer and texture unchecked. With no window, the result is empty and the board has not moved.
 */
#include "front/window/window.h"

#include <cstdlib>

#ifdef HAVE_SDL2
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/board.h"
#include "devices/buttons.h"
#include "devices/lcd.h"
#include "devices/leds.h"
#include "devices/segs.h"
#include "devices/uart0.h"
#include "front/cli/exit_status.h"
#include "front/gdb/debugger.h"
#include "front/recorders/console.h"
#include "front/recorders/png.h"
#include "front/window/window_audio.h"
#include "front/window/window_canvas.h"
#include "front/window/window_input.h"
#include "front/window/window_pacer.h"
#endif

namespace sim::front {

namespace {

#ifdef HAVE_SDL2

// A variable that is set but empty counts as unset. Asking here, before SDL is touched, lets a
// host with no display go headless without a message.
bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The steady clock does not jump when the host's date is changed. Its epoch is arbitrary, so only
// differences between two readings mean anything.
Picos wall_now() {
    using namespace std::chrono;
    return static_cast<Picos>(
               duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) *
           kPicosPerNano;
}

// Rounds down: 2.9 ms gives 2, and anything under a millisecond gives 0.
std::uint32_t to_ms(Picos t) {
    return static_cast<std::uint32_t>(t / kPicosPerMilli);
}

// Runs a function with stderr (file descriptor 2) on /dev/null, as libraries print there.
class QuietStderr {
  public:
    template <class F>
    bool run(F f) {
        // Text buffered earlier must reach the real stderr before the switch; the second flush,
        // after f, sends what f left in the buffer to /dev/null before the descriptor is put back.
        std::fflush(stderr);
        const int saved = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Switches only when there is a saved copy to return to; otherwise f still runs, with
        // stderr as it was.
        if (saved >= 0 && null >= 0) dup2(null, 2);
        const bool result = f();
        std::fflush(stderr);
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
        if (null >= 0) close(null);
        return result;
    }
};

// The host's audio output, fed from a queue.  Without a device the run is silent.
class AudioOut {
  public:
    static constexpr unsigned kUsualRate = 31250;  // the interface's rate once the PLL runs
    static constexpr Picos kLead =
        millis(60);  // silence before a sentence: absorbs the slices' jitter
    static constexpr Picos kMostQueued = seconds(1);

    explicit AudioOut(std::ostream& err) {
        // The audio libraries below SDL (ALSA's) print their own lines when no device
        // exists; the board says it once, in its own words.
        const bool opened = QuietStderr().run(
            [this] { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && open(kUsualRate); });
        // On failure device_ stays 0, which makes available() false and play() return at once.
        if (!opened) {
            err << "s3cev40-sim: no audio device (" << SDL_GetError() << "); running silent\n";
            return;
        }
    }
    ~AudioOut() {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
    }
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    bool available() const { return device_ != 0; }

    void play(const std::vector<std::int16_t>& frames, unsigned rate) {
        if (device_ == 0 || frames.empty() || rate == 0) return;
        // A new rate means a new device, and what the old one still had queued is lost. If the
        // reopening fails, device_ is 0 and the run stays silent from then on.
        if (rate != rate_ && !open(rate)) return;
        // A frame is two 16-bit samples, so 4 bytes: 31250 frames a second make 125000 bytes a
        // second, and with kMostQueued at one second also 125000 bytes as the limit. Above it the
        // whole batch is dropped, which keeps the sound from trailing ever further behind the
        // picture.
        const Uint32 bytes_per_second = rate_ * 4;
        const Uint32 queued = SDL_GetQueuedAudioSize(device_);
        if (queued > bytes_per_second * to_ms(kMostQueued) / 1000) return;  // the board ran ahead
        // An empty queue means that a sentence starts or that the output ran dry. At 31250 Hz the
        // lead is 2 * 31250 * 60 / 1000 = 3750 samples, or 1875 frames, which last 60 ms.
        if (queued == 0) {
            std::vector<std::int16_t> lead(
                2 * static_cast<std::size_t>(rate_) * to_ms(kLead) / 1000, 0);
            SDL_QueueAudio(device_, lead.data(), static_cast<Uint32>(lead.size() * 2));
        }
        SDL_QueueAudio(device_, frames.data(), static_cast<Uint32>(frames.size() * 2));
    }

  private:
    bool open(unsigned rate) {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        // The zeroed spec has no callback, and that is what makes SDL take its data from
        // SDL_QueueAudio.
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(rate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        // No changes allowed: SDL converts the interface's rate to the device's.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) return false;
        rate_ = rate;
        // SDL opens a device paused; without this call the queue would fill and nothing would be
        // heard.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    SDL_AudioDeviceID device_ = 0;
    unsigned rate_ = 0;
};

// Emulated seconds per wall second over the last interval.
struct SpeedMeter {
    void start(Picos emulated, Picos wall) {
        emulated0 = emulated;
        wall0 = wall;
    }
    // Example: 480 ms emulated in 500 ms of wall time gives 0.96. When no wall time has passed the
    // result is 0, which avoids a division by zero.
    double speed(Picos emulated, Picos wall) const {
        return wall > wall0
                   ? static_cast<double>(emulated - emulated0) / static_cast<double>(wall - wall0)
                   : 0.0;
    }
    Picos emulated0 = 0, wall0 = 0;
};

// Ties one board to one window. The constructor only stores its arguments; open() acquires the SDL
// objects, and the destructor frees whichever of them exist, so an open() that failed halfway is
// cleaned up too. The board and both streams must outlive it.
class BoardWindow {
  public:
    static constexpr Picos kFrame = micros(16667);  // about 60 frames a second
    // Also the span over which the speed in the title is averaged, as each new title restarts the
    // meter.
    static constexpr Picos kTitleEvery = millis(500);

    BoardWindow(Board& board, const Options& options, Picos max_time, std::ostream& out,
                std::ostream& err)
        : board_(board),
          max_time_(max_time),
          out_(out),
          err_(err),
          layout_(options.scale),
          input_(board_) {}
    ~BoardWindow();
    BoardWindow(const BoardWindow&) = delete;
    BoardWindow& operator=(const BoardWindow&) = delete;

    // Opens SDL and the window; false (SDL's reason in SDL_GetError) when there is none.
    bool open();
    int run();
    // While a debugger holds the board: input, frames and the title go on.
    void idle_while_held();

  private:
    std::optional<int> step();
    void handle(const SDL_Event& e);
    void key(SDL_Keycode code, bool down);
    void mouse_down(int x, int y);
    void mouse_move(int x, int y);
    void mouse_up();
    void release_all();
    void update_buttons();
    Canvas render();
    void screenshot();
    void update_title(Picos wall);
    int finish();

    Board& board_;
    Picos max_time_;  // --max-time (kNever without it)
    std::ostream& out_;
    std::ostream& err_;
    WindowLayout layout_;
    WindowInput input_;
    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::unique_ptr<AudioOut> audio_;
    std::unique_ptr<AudioFeed> feed_;
    // ARGB colour of each grey level, filled once by open().
    std::array<std::uint32_t, 16> colours_{};
    std::vector<std::uint32_t> pixels_;

    Pacer pacer_;
    SpeedMeter meter_;
    // Wall times. Zero means due at once, so the first pass of the loop draws a frame.
    Picos next_frame_ = 0, next_title_ = 0;
    bool closing_ = false;
    // Once set it stays set: the board runs on, and finish() turns the flag into the exit status.
    bool fatal_ = false;

    // What holds the buttons: keys, and the mouse on a drawn button.
    bool key_left_ = false, key_right_ = false, key_both_ = false;
    WindowLayout::Part grabbed_ =
        WindowLayout::Part::None;  // where the left mouse button went down
};

// The order matters: the feed goes first so that its listeners on the board fall silent, the audio
// device closes while SDL is still up, and the texture goes before the renderer that owns it.
BoardWindow::~BoardWindow() {
    feed_.reset();
    audio_.reset();
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
}

bool BoardWindow::open() {
    // SDL_MAIN_HANDLED leaves main to the program, so SDL has to be told before SDL_Init that this
    // is intended.
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    sdl_ = true;
    // Without a reachable display SDL falls back to drivers that show nothing (offscreen).
    const std::string driver = SDL_GetCurrentVideoDriver();
    if (driver != "x11" && driver != "wayland") {
        // Stored as SDL's own error so that run_in_window reports it through SDL_GetError like the
        // other failures.
        SDL_SetError("no X11 or Wayland display reachable");
        return false;
    }
    window_ = SDL_CreateWindow("s3cev40-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               layout_.width, layout_.height, 0);
    if (window_ == nullptr) return false;
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return false;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 layout_.width, layout_.height);
    if (texture_ == nullptr) return false;
    for (unsigned level = 0; level < colours_.size(); ++level) {
        const std::uint32_t g = png_grey(static_cast<std::uint8_t>(level));
        // Opaque alpha, then the same value in red, green and blue: a g of 0x80 would give
        // 0xFF808080.
        colours_[level] = 0xFF000000u | g << 16 | g << 8 | g;
    }
    audio_ = std::make_unique<AudioOut>(err_);
    // Missing audio does not fail open(). Without a device there is no feed either, and the loop
    // skips the sound.
    if (audio_->available()) feed_ = std::make_unique<AudioFeed>(board_);
    return true;
}

int BoardWindow::run() {
    const Picos wall = wall_now();
    // Ties the present emulated time to the present wall time, so a board that does not start at
    // zero neither races nor waits to match the clock.
    pacer_.start(board_.time().now(), wall);
    meter_.start(board_.time().now(), wall);
    next_title_ = wall;
    while (!closing_) {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) handle(e);
        if (closing_) break;
        if (std::optional<int> status = step()) return *status;
        if (feed_) audio_->play(feed_->take(), feed_->rate());
        const Picos now = wall_now();
        if (now >= next_frame_) {
            render();
            // Counted from now rather than from the previous due time, so frames missed during a
            // stall are skipped, not drawn in a burst.
            next_frame_ = now + kFrame;
        }
        if (now >= next_title_) update_title(now);
        // Sleep only while the board is ahead of the wall clock, and wake for any event.
        const Picos wait = std::min(pacer_.wait(board_.time().now(), wall_now()),
                                    next_frame_ - std::min(next_frame_, now));
        // The null event leaves whatever arrived in the queue for the poll above. Rounding down to
        // whole milliseconds may wake the loop early; it then just goes round again.
        if (wait >= kPicosPerMilli) SDL_WaitEventTimeout(nullptr, static_cast<int>(to_ms(wait)));
    }
    return finish();
}

// Runs from the debugger's idle callback, inside a step of the board's run. Input handled here is
// put on the board's time line and takes effect only once the board runs on. Wall time spent here
// makes the board late, but the Pacer forgets all of that beyond kMaxLag.
void BoardWindow::idle_while_held() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) handle(e);
    // The board cannot run on to see the window closed: the program ends here.
    if (closing_) throw ProgramEnd{"the window was closed while the debugger held the board"};
    render();
    SDL_SetWindowTitle(window_, "s3cev40-sim   held by the debugger");
    next_title_ = 0;  // the speed title comes back once the board runs
}

// One slice of emulated time, as much as the wall clock allows; a status ends the run.
std::optional<int> BoardWindow::step() {
    const Picos now = board_.time().now();
    // max_time_ is a point on the board's time line, not a length counted from the start of the
    // run. With the limit at 1000 ms and the board at 995 ms, the slice is cut to 5 ms and the
    // next call finds nothing left.
    const Picos left = max_time_ == kNever ? kNever : (max_time_ > now ? max_time_ - now : 0);
    if (left == 0) return kExitOk;  // --max-time
    const Picos dt = std::min(pacer_.slice(board_.time().now(), wall_now()), left);
    // The board is ahead of the wall clock; the loop still handles input and draws.
    if (dt == 0) return std::nullopt;
    const StopReason reason = board_.run_for(dt);
    if (reason == StopReason::Guard) {
        err_ << "s3cev40-sim: stopped on a board report (--strict)\n";
        return kExitFatal;
    }
    // A fatal board goes on blinking its code, to be watched until the window closes.
    if (reason == StopReason::Fatal || board_.fatal()) fatal_ = true;
    return std::nullopt;
}

int BoardWindow::finish() {
    if (!fatal_) return kExitOk;
    const std::string report = fatal_report(board_.part<Uart0>().received());
    err_ << "s3cev40-sim: the firmware hit a fatal error" << (report.empty() ? "" : ":\n" + report)
         << '\n';
    return kExitFatal;
}

void BoardWindow::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            closing_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) closing_ = true;
            // A key or mouse button let go in another window never reports its release here.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all();
            break;
        case SDL_KEYDOWN:
            // Auto-repeat is ignored; otherwise holding F12 would write one screenshot after
            // another.
            if (e.key.repeat == 0) key(e.key.keysym.sym, true);
            break;
        case SDL_KEYUP:
            key(e.key.keysym.sym, false);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) mouse_down(e.button.x, e.button.y);
            break;
        case SDL_MOUSEMOTION:
            if ((e.motion.state & SDL_BUTTON_LMASK) != 0) mouse_move(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) mouse_up();
            break;
        default:
            break;
    }
}

// Each key has its own flag, so letting go of one does not release a button that another key still
// holds. Keys that hold no button return before the update.
void BoardWindow::key(SDL_Keycode code, bool down) {
    switch (code) {
        case SDLK_LEFT:
            key_left_ = down;
            break;
        case SDLK_RIGHT:
            key_right_ = down;
            break;
        case SDLK_SPACE:
            key_both_ = down;
            break;
        case SDLK_F12:
            if (down) screenshot();
            return;
        default:
            return;
    }
    update_buttons();
}

void BoardWindow::mouse_down(int x, int y) {
    grabbed_ = layout_.part_at(x, y);
    if (grabbed_ == WindowLayout::Part::Lcd) {
        // Relies on part_at() and lcd_pixel() agreeing on where the LCD is, since the pixel is
        // used without a test.
        const auto pixel = layout_.lcd_pixel(x, y);
        input_.pen_down(pixel->x, pixel->y);
    }
    update_buttons();
}

// A pen dragged off the LCD lifts; dragged back on, it touches again.
void BoardWindow::mouse_move(int x, int y) {
    // What counts is where the press began: a drag from a drawn button onto the LCD does not touch
    // the panel.
    if (grabbed_ != WindowLayout::Part::Lcd) return;
    if (const auto pixel = layout_.lcd_pixel(x, y))
        input_.pen_down(pixel->x, pixel->y);
    else
        input_.pen_up();
}

// Goes by grabbed_, not by the pointer's position, so a button or the pen is released wherever the
// mouse was let go.
void BoardWindow::mouse_up() {
    if (grabbed_ == WindowLayout::Part::Lcd) input_.pen_up();
    grabbed_ = WindowLayout::Part::None;
    update_buttons();
}

void BoardWindow::release_all() {
    key_left_ = key_right_ = key_both_ = false;
    // Comes after the keys are cleared, because the update_buttons() at its end then releases the
    // buttons for keys and mouse together.
    mouse_up();
}

void BoardWindow::update_buttons() {
    using Part = WindowLayout::Part;
    // A button is held while at least one source holds it: with space and the left arrow down,
    // letting go of the arrow changes nothing. WindowInput ignores a state equal to the last one
    // asked for, so this may be called after every event.
    input_.button(Button::Left, key_left_ || key_both_ || grabbed_ == Part::LeftButton);
    input_.button(Button::Right, key_right_ || key_both_ || grabbed_ == Part::RightButton);
}

Canvas BoardWindow::render() {
    BoardView view;
    view.lcd = board_.part<Lcd>().frame();
    view.segs = board_.part<Segs>().latch();
    view.led_left = board_.part<Leds>().left_on();
    view.led_right = board_.part<Leds>().right_on();
    // Read from the board, not from the keys, so the drawing shows what the firmware can see,
    // including a release that WindowInput has put off.
    view.button_left = board_.part<Buttons>().held(Button::Left);
    view.button_right = board_.part<Buttons>().held(Button::Right);
    Canvas canvas = draw_window(layout_, view);
    pixels_.resize(canvas.levels.size());
    // The mask keeps the index inside the 16 colours.
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = colours_[canvas.levels[i] & 0xF];
    // The last argument is the length of a row in bytes, at 4 bytes a pixel.
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), canvas.width * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    return canvas;
}

// The first unused out/s3cev40-window-N.png under the current directory: beside the other
// outputs of `make run`, out of the source tree.
std::string screenshot_name() {
    std::error_code ec;
    std::filesystem::create_directories("out", ec);
    for (unsigned n = 1;; ++n) {
        std::string name = "out/s3cev40-window-" + std::to_string(n) + ".png";
        std::error_code ec;
        // An error from exists() also gives false, so the search ends even where out cannot be
        // read, and the failure is left for write_png to report.
        if (!std::filesystem::exists(name, ec)) return name;
    }
}

void BoardWindow::screenshot() {
    // Draws afresh, so the file and the window both show the board as it is now.
    const Canvas canvas = render();
    const std::string name = screenshot_name();
    std::string error;
    if (write_png(name, canvas.levels, static_cast<unsigned>(canvas.width),
                  static_cast<unsigned>(canvas.height), &error))
        out_ << "screenshot: " << name << '\n' << std::flush;
    else
        err_ << "s3cev40-sim: screenshot " << name << ": " << error << '\n';
}

void BoardWindow::update_title(Picos wall) {
    const Picos emulated = board_.time().now();
    char title[128];
    std::snprintf(title, sizeof title, "s3cev40-sim   %.1f s emulated   x%.2f real time%s",
                  to_seconds(emulated), meter_.speed(emulated, wall),
                  fatal_ ? "   fatal error" : "");
    SDL_SetWindowTitle(window_, title);
    // Restarts the measurement, so the next title shows the recent speed, not the average of the
    // whole run.
    meter_.start(emulated, wall);
    next_title_ = wall + kTitleEvery;
}

#endif  // HAVE_SDL2

}  // namespace

std::optional<int> run_in_window(Board& board, const Options& options, Picos max_time,
                                 std::ostream& out, std::ostream& err, Debugger* debugger) {
#ifdef HAVE_SDL2
    if (!options.headless && display_named()) {
        BoardWindow window(board, options, max_time, out, err);
        if (window.open()) {
            if (debugger == nullptr) return window.run();
            debugger->set_idle([&window] { window.idle_while_held(); });
            struct Unset {
                Debugger& d;
                // The callback refers to the window, so it must be gone before the window is.
                // Being declared later, unset is destroyed first, also when ProgramEnd is thrown
                // out of run().
                ~Unset() { d.set_idle(nullptr); }
            } unset{*debugger};
            return window.run();
        }
        // Still inside the window's scope: its destructor, which shuts SDL down, runs only after
        // the reason has been read.
        err << "s3cev40-sim: cannot open the window (" << SDL_GetError() << "); running headless\n";
    }
#else
    (void)board, (void)options, (void)max_time, (void)out, (void)err, (void)debugger;
#endif
    return std::nullopt;
}

}  // namespace sim::front
