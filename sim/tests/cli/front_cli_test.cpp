// s3cev40-sim as a user runs it: exit statuses and messages for bad input, the output of
// call and peek, expectations that fail, fatal errors, the console targets, determinism.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/s3cev40.h"
#include "core/elf.h"
#include "core/symbols.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Outcome = sim::test::ProgramRun;

using sim::test::read_file;

// Register addresses as scripts write them, from the models' tables.
std::string at(const char* reg) {
    return sim::test::address_text(sim::test::reg(reg));
}
// A line buffer in the monitor's scratch RAM, as scripts write it.
const std::string kLineBuffer = sim::test::address_text(sim::kS3cev40Map.scratch.base + 0xF0000);

// Replaces what the file held before, so cases can reuse a name. The stream is a temporary, so the
// text is flushed and the file closed before the function returns and a child process can read it.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". Most callers pass "\n" to count lines.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class FrontCli : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = sim::test::make_temp_dir("front_cli"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Asked at run time, because many cases here need no firmware image and still have to run
    // without one.
    static bool have_firmware() { return fs::exists(FIRMWARE_ELF); }

    fs::path file(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        write_file(p, text);
        return p;
    }

    // Runs the simulator with `args` in `cwd` (default: the temporary directory).
    Outcome run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        std::vector<std::string> argv{SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return sim::test::run_program(argv, dir_ / "stdout.txt", dir_ / "stderr.txt",
                                      cwd.empty() ? dir_ : cwd);
    }

    // Runs a script on the real image with the console in a file; returns the outcome.
    Outcome run_script(const std::string& script, std::vector<std::string> extra = {}) {
        // With the console sent to console.txt, the captured stdout is left to what the script
        // commands print. The script is named t.sim, which is the name the expected messages
        // carry.
        std::vector<std::string> args{"--headless",
                                      "--bank",
                                      SOUND_BANK,
                                      "--uart",
                                      (dir_ / "console.txt").string(),
                                      "--script",
                                      file("t.sim", script).string()};
        // Extra options go before the image, which stays the last argument.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(FIRMWARE_ELF);
        return run(args);
    }

    fs::path dir_;
};

// Waits for the whole start-up report, which ends with a line of asterisks after a blank line.
const std::string kBooted =
    "wait-uart \"\\n\\n*******************************************\\n\" 10s\n";

// ---- Bad input: every case names its problem and exits 2 ----

struct BadInput {
    const char* what;
    std::vector<std::string> args;  // {dir} is the temporary directory, {elf} the image
    std::map<std::string, std::string> files;
    const char* message;  // inside stderr
    bool needs_firmware;
    // Links and copies made in the temporary directory before the run.
    std::function<void(const fs::path& dir)> setup = nullptr;
};

TEST_F(FrontCli, BadInputExitsTwoWithItsMessage) {
    const BadInput cases[] = {
        {"missing ELF", {"--headless", "{dir}/none.elf"}, {}, "none.elf", false},
        {"not an ELF",
         {"--headless", "{dir}/text.elf"},
         {{"text.elf", "hello\n"}},
         "not an ELF file",
         false},
        {"bad option", {"--frobnicate", "{elf}"}, {}, "unknown option --frobnicate", false},
        {"no image", {"--headless"}, {}, "no firmware image given", false},
        {"unknown command",
         {"--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\nfly 3\n"}},
         "s.sim:2: unknown command \"fly\"",
         false},
        {"malformed argument",
         {"--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "# comment\nwait 3 s\n"}},
         "s.sim:2: wait takes 1 argument",
         false},
        {"missing script",
         {"--script", "{dir}/none.sim", "{elf}"},
         {},
         "none.sim: cannot read",
         false},
        {"resume without a snapshot",
         {"--resume-at", "3", "--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\n"}},
         "--resume-at needs --load-state and --script",
         false},
        {"missing explicit bank",
         {"--bank", "{dir}/none.bin", "--max-time", "1ms", "{elf}"},
         {},
         "none.bin",
         true},
        {"unknown function",
         {"--bank", SOUND_BANK, "--uart", "{dir}/c.txt", "--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\ncall no_such_function 1\n"}},
         "s.sim:2: call: no function no_such_function in the firmware",
         true},
        {"unwritable console",
         {"--bank", SOUND_BANK, "--uart", "{dir}/no/such/dir/c.txt", "--max-time", "1ms", "{elf}"},
         {},
         "cannot write",
         true},
        {"console on a full device",
         {"--bank", SOUND_BANK, "--uart", "/dev/full", "--max-time", "1ms", "{elf}"},
         {},
         "--uart /dev/full: cannot write (No space left on device)",
         true},
        {"MMIO trace on a full device",
         {"--bank", SOUND_BANK, "--uart", "/dev/null", "--trace-mmio", "/dev/full", "--max-time",
          "1ms", "{elf}"},
         {},
         "--trace-mmio /dev/full: cannot write (No space left on device)",
         true},
        {"a trace kept to a device the board does not have",
         {"--uart", "/dev/null", "--trace-mmio", "{dir}/t.txt", "--trace-only", "uart0,uart1",
          "--max-time", "1ms", "{elf}"},
         {},
         "--trace-only: no device uart1 on this board (devices: ",
         true},
        {"a trace kept to no device",
         {"--trace-mmio", "{dir}/t.txt", "--trace-only", "iis,", "{elf}"},
         {},
         "--trace-only needs names separated by commas",
         false},
        {"--trace-only without a trace",
         {"--trace-only", "iis", "{elf}"},
         {},
         "--trace-only needs --trace-mmio FILE",
         false},
        {"an unknown pin group",
         {"--vcd", "{dir}/p.vcd", "--vcd-pins", "uart,spi", "{elf}"},
         {},
         "--vcd-pins: no group \"spi\"",
         false},
        {"an unknown level of detail",
         {"--vcd", "{dir}/p.vcd", "--vcd-detail", "all", "{elf}"},
         {},
         "--vcd-detail is frames or bits, not \"all\"",
         false},
        {"pin groups without a VCD",
         {"--vcd-pins", "uart", "{elf}"},
         {},
         "--vcd-pins and --vcd-detail need --vcd FILE",
         false},
        {"a directory as the script",
         {"--script", "{dir}", "{elf}"},
         {},
         ": is a directory",
         false},
        {"an endless script",
         {"--script", "/dev/zero", "{elf}"},
         {},
         "/dev/zero: larger than 16 MiB",
         false},
        {"an endless image",
         {"--headless", "/dev/zero"},
         {},
         "/dev/zero: larger than 64 MiB",
         false},
        {"two recorders into one file",
         {"--audio", "{dir}/out.wav", "--vcd", "{dir}/sub/../out.wav", "{elf}"},
         {},
         "--audio and --vcd name the same file",
         false},
        {"two recorders into one file still to be made, one name relative",
         {"--audio", "a.wav", "--speech", "./a.wav", "{elf}"},
         {},
         "--audio and --speech name the same file ./a.wav",
         false},
        {"two recorders into one file through a hard link",
         {"--uart", "{dir}/x.out", "--vcd", "{dir}/hard.out", "{elf}"},
         {{"x.out", ""}},
         "--uart and --vcd name the same file",
         false,
         [](const fs::path& d) { fs::create_hard_link(d / "x.out", d / "hard.out"); }},
        {"two recorders into one file through a link to a file still to be made",
         {"--uart", "{dir}/later.out", "--speech", "{dir}/link.out", "{elf}"},
         {},
         "--uart and --speech name the same file",
         false,
         [](const fs::path& d) { fs::create_symlink("later.out", d / "link.out"); }},
        {"a recorder over the script it runs",
         {"--script", "{dir}/s.sim", "--speech", "{dir}/./s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\n"}},
         "--script and --speech name the same file",
         false},
        {"a recorder over the firmware image",
         {"--dump-state", "{dir}/copy.elf", "{dir}/copy.elf"},
         {{"copy.elf", "not yet an image"}},
         "the firmware image and --dump-state name the same file",
         false},
        {"the profile's call stacks over another recording",
         {"--profile", "{dir}/p", "--vcd", "{dir}/p.folded", "{elf}"},
         {},
         "--vcd and --profile's call stacks name the same file",
         false},
        {"audio on a full device",
         {"--bank", SOUND_BANK, "--uart", "/dev/null", "--audio", "/dev/full", "--max-time", "1ms",
          "{elf}"},
         {},
         "--audio /dev/full: cannot write (No space left on device)",
         true},
        {"no bank named, none here and none beside the image's build",
         {"--uart", "/dev/null", "--max-time", "1ms", "{dir}/img/clock.elf"},
         {},
         "no sound bank at build/bank/soundbank.bin nor at ",
         true,
         [](const fs::path& d) {
             fs::create_directory(d / "img");
             fs::copy_file(FIRMWARE_ELF, d / "img" / "clock.elf");
         }},
        {"text whose cells wrap around past the screen",
         {"--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "expect-x3 0 4294967290 \"A\" 15\n"}},
         "s.sim:1: expect-x3: the text runs off the screen",
         false},
        {"a peek at a symbol the image does not have",
         {"--bank", SOUND_BANK, "--uart", "{dir}/c.txt", "--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\npeek no_such_symbol+4\n"}},
         "s.sim:2: peek: no symbol no_such_symbol in the firmware",
         true},
        {"a poke at a symbol's unaligned offset",
         {"--bank", SOUND_BANK, "--uart", "{dir}/c.txt", "--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "poke heap_base+2 1\n"}},
         "(heap_base+2) is not a multiple of 4",
         true},
        {"a call whose time limit is no duration",
         {"--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "call adc_init within soon\n"}},
         "s.sim:1: call:",
         false},
        {"a poke into the ROM",
         {"--bank", SOUND_BANK, "--uart", "{dir}/c.txt", "--script", "{dir}/s.sim", "{elf}"},
         {{"s.sim", "wait 1ms\npoke 0x100 0\n"}},
         "s.sim:2: poke: 0x00000100 is in the ROM, which is read-only",
         true},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_firmware && !have_firmware()) {
            ADD_FAILURE() << "no firmware image at " << FIRMWARE_ELF;
            continue;
        }
        for (const auto& [name, text] : c.files) file(name, text);
        if (c.setup) c.setup(dir_);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir_.string());
            if (a == "{elf}") a = have_firmware() ? FIRMWARE_ELF : (dir_ / "x.elf").string();
            args.push_back(a);
        }
        Outcome o = run(args);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(count_of(o.err, "\n"), 1u) << "one line: " << o.err;
        for (const auto& [name, text] : c.files)
            EXPECT_EQ(read_file(dir_ / name), text) << name << " is left as it was";
    }
}

// Images the board cannot run: linked outside SDRAM, in SDRAM but not at 0x0C100000, and
// a host executable.
TEST_F(FrontCli, ElfFilesThatAreNoImageAreRefused) {
    // A single branch to itself: an entry point is all the linker needs here, as -nostdlib leaves
    // out the start-up code and libraries.
    write_file(dir_ / "start.s", ".global _start\n_start: b _start\n");
    struct Case {
        const char* name;
        const char* build;
    };
    // -Ttext sets the address the code is linked at. The output names are relative because the
    // shell command changes into the temporary directory first.
    const Case cases[] = {
        {"low.elf", "arm-none-eabi-gcc -nostdlib -Ttext=0x8000 -o low.elf start.s"},
        {"sdram.elf", "arm-none-eabi-gcc -nostdlib -Ttext=0x0C008000 -o sdram.elf start.s"},
        {"host.elf", "echo 'void _start(void) {}' | gcc -nostdlib -o host.elf -x c -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cc = "cd " + dir_.string() + " && " + c.build;
        // Fatal, because a file that was never built would also make the simulator exit with 2,
        // and the case could pass for the wrong reason.
        ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
        Outcome o = run({"--headless", "--max-time", "1ms", (dir_ / c.name).string()});
        EXPECT_EQ(o.status, 2) << o.err;
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the image's path.
        EXPECT_EQ(o.err.rfind((dir_ / c.name).string() + ": ", 0), 0u) << o.err;
        EXPECT_EQ(count_of(o.err, "\n"), 1u) << o.err;
    }
}

// The options of features that are not built yet are listed by --help as such, and a run
// that asks for one is refused rather than run without it.
TEST_F(FrontCli, UnbuiltOptionsAreRefused) {
    // Options that get a value of a particular kind; any other marked option is given a file name.
    const std::map<std::string, std::string> values = {
        {"--calibrate", "auto"}, {"--gdb", "1234"}, {"--scale", "2"}};
    std::istringstream help(run({"--help"}).out);
    for (std::string line; std::getline(help, line);) {
        // The help text itself supplies the cases, so an option drops out of this test once its
        // line loses the mark. With no marked line left, the loop checks nothing and passes.
        if (line.find("(not in this build)") == std::string::npos) continue;
        // Expects the option after an indent of two spaces and takes it up to the next space. In "
        // --gdb PORT" that space is at 7, so 7 - 2 = 5 characters are taken: "--gdb".
        std::string option = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(option);
        std::string value = values.count(option) ? values.at(option) : "out.file";
        // No x.elf exists, so the refusal must come before the image is opened.
        Outcome o = run({option, value, "x.elf"});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "s3cev40-sim: option " + option +
                             " is not available in this build (see --help)\n");
    }
}

TEST_F(FrontCli, HelpListsTheOptionsAndExitsZero) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        Outcome o = run({help});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind("usage: s3cev40-sim [options] FIRMWARE.elf\n", 0), 0u) << o.out;
        EXPECT_NE(o.out.find("--trace-mmio FILE"), std::string::npos);
        EXPECT_NE(o.out.find("--version"), std::string::npos);
    }
    Outcome o = run({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("s3cev40-sim ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("\nUnicorn 2."), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
}

// ---- On the real image ----

class FrontFirmware : public FrontCli {
  protected:
    void SetUp() override {
        FrontCli::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests of this fixture
        // can take the image for granted. The base SetUp goes first so that TearDown has a
        // directory to remove.
        if (!have_firmware()) GTEST_FAIL() << "no firmware image at " << FIRMWARE_ELF;
    }
    std::string console() { return read_file(dir_ / "console.txt"); }

    // The board running `script` with its console on a pseudo-terminal: its pid, the
    // terminal's path (from the first line it writes on stderr) and that stderr's pipe.
    struct PtyBoard {
        pid_t pid = -1;
        // The read end of the pipe. The test that started the board has to close it, and also has
        // to reap `pid`.
        int err_fd = -1;
        std::string pts;
    };
    // Returns void and fills in `board` because the ASSERT macros can only leave a void function.
    // They do not stop the caller, which is why callers wrap this in ASSERT_NO_FATAL_FAILURE.
    static void start_on_pty(const fs::path& script, PtyBoard& board) {
        int err_pipe[2];
        ASSERT_EQ(pipe(err_pipe), 0);
        board.pid = fork();
        if (board.pid == 0) {
            dup2(err_pipe[1], 2);
            close(err_pipe[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(SIM_BINARY, SIM_BINARY, "--headless", "--bank", SOUND_BANK, "--uart", "pty",
                  "--script", script.c_str(), FIRMWARE_ELF, nullptr);
            _exit(127);
        }
        // The parent must give up its copy of the write end. Otherwise, if the child died before
        // writing a line, the read below would wait forever instead of seeing the end of the pipe.
        close(err_pipe[1]);
        board.err_fd = err_pipe[0];
        std::string err;
        char c;
        // One byte at a time, so nothing beyond the first line is taken from the pipe. The loop
        // also ends if the child closes stderr early, and the assertion then shows what did
        // arrive.
        while (err.find('\n') == std::string::npos && read(board.err_fd, &c, 1) == 1)
            err.push_back(c);
        ASSERT_EQ(err.rfind("console on /dev/", 0), 0u) << err;
        // "console on " is 11 characters, and the newline makes 12 to leave out. "console on
        // /dev/pts/4\n" has 22, so 10 are kept: "/dev/pts/4".
        board.pts = err.substr(11, err.size() - 12);
    }
};

// A call line is `FUNCTION = DECIMAL (0xHEX)`, both the same number; "" if `line` is none.
std::string call_function(const std::string& line) {
    unsigned long long dec = 0, hex = 0;
    char name[64];
    int used = 0;
    // %n is not counted in the result, so a full match gives 3. It comes after the closing
    // parenthesis, so `used` stays 0 if that is missing and falls short if text follows it.
    // "uart0_gethex = 31 (0x1f)" yields its name; a peek line fails at the "=" and yields "". The
    // width 63 leaves room in `name` for the terminating NUL.
    if (std::sscanf(line.c_str(), "%63s = %llu (0x%llx)%n", name, &dec, &hex, &used) != 3 ||
        used != static_cast<int>(line.size()) || dec != hex)
        return "";
    return name;
}

TEST_F(FrontFirmware, CallAndPeekPrintTheirResults) {
    Outcome o = run_script(kBooted +
                           "call uart0_putint 0\n"
                           "call uart0_putint -2147483648\n"
                           "call uart0_puthex 0xFFFFFFFF\n"
                           "call uart0_puts \"|\\n\"\n"
                           "wait-uart \"0-2147483648ffffffff|\\n\" 1s\n"
                           "send \"-42\\n1f\\nab\\r\\n\\n\"\n"
                           "call uart0_getint\n"
                           "call uart0_gethex\n"
                           "call uart0_gets " +
                           kLineBuffer + "\npeek " + kLineBuffer +
                           "\n"
                           "call uart0_getint\n"
                           "peek " +
                           at("UFSTAT0") + "\n");
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines, called;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) {
        called.push_back(call_function(line));
        // The procedures return nothing: what r0 holds afterwards is not theirs to promise.
        if (line.rfind("uart0_put", 0) != 0 && line.rfind("uart0_gets", 0) != 0)
            lines.push_back(line);
    }
    EXPECT_EQ(called, (std::vector<std::string>{"uart0_putint", "uart0_putint", "uart0_puthex",
                                                "uart0_puts", "uart0_getint", "uart0_gethex",
                                                "uart0_gets", "", "uart0_getint", ""}))
        << o.out;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "uart0_getint = 4294967254 (0xffffffd6)",
                         "uart0_gethex = 31 (0x1f)",
                         "peek " + kLineBuffer + " = 0x000d6261",
                         "uart0_getint = 0 (0x0)",
                         "peek " + at("UFSTAT0") + " = 0x00000000",
                     }))
        << o.out;
}

TEST_F(FrontFirmware, ConsoleOnStdoutKeepsScriptLinesApart) {
    // "abc" has no newline when the first call returns, so its result line could land in the
    // middle of the console's line. The final wait leaves time for sending: at about 11.5
    // characters a millisecond, the seven of "abcdef\n" need roughly 0.6 ms.
    fs::path s =
        file("t.sim", kBooted + "call uart0_puts \"abc\"\ncall uart0_puts \"def\\n\"\nwait 10ms\n");
    // No --uart here, so the console shares stdout with the call lines.
    Outcome o = run({"--headless", "--bank", SOUND_BANK, "--script", s.string(), FIRMWARE_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Kolm Firmware 0.01"), std::string::npos) << o.out;
    // The console's line is not cut by the call lines printed while it was being sent.
    std::size_t line = o.out.find("\nabcdef\n");
    EXPECT_NE(line, std::string::npos) << o.out;
    EXPECT_EQ(count_of(o.out, "\nuart0_puts = "), 2u) << o.out;
    // Together with the count above, this puts both result lines before the finished console line.
    EXPECT_EQ(o.out.find("uart0_puts = ", line), std::string::npos) << o.out;
}

struct Failing {
    const char* what;
    std::string script;
    std::vector<std::string> extra;
    // In these cases 1 means that a script line was not met or that time ran out, and 3 that
    // something on the board ended the run: a fatal error, a --strict stop or an unawaited reset.
    int status;
    std::vector<std::string> messages;  // each inside stderr
};

TEST_F(FrontFirmware, FailuresEndWithTheirStatusAndSayWhy) {
    const Failing cases[] = {
        {"expect-uart misses",
         kBooted + "expect-uart \"Plataforma\"\nexpect-uart \"Kolm\"\nquit\n",
         {},
         1,
         {"t.sim:3: expect-uart: \"Kolm\" not printed since the last expect-uart",
          "\\n\\n*******************************************\\n\""}},
        {"wait-uart times out",
         kBooted + "wait-uart \"never printed\" 20ms\n",
         {},
         1,
         {"t.sim:2: wait-uart: \"never printed\" not seen within 20ms",
          "the terminal received nothing"}},
        {"unexpected fatal error",
         kBooted + "fault undef\nwait 100ms\nwait 1ms\n",
         {},
         3,
         {"t.sim:3: the firmware hit a fatal error:\n*** ERROR FATAL: ejecutando isr_UNDEF_dummy\n"
          "*** DIRECCION: 0x"}},
        {"wrong fatal code",
         kBooted + "fault dabort\nexpect-fatal 1\n",
         {},
         1,
         {"t.sim:3: expect-fatal: the display blinks code 5, not 1"}},
        {"expect-fatal without one",
         kBooted + "expect-fatal 1\n",
         {},
         1,
         {"t.sim:2: expect-fatal: no fatal error within 2s"}},
        {"max-time first",
         kBooted + "wait 10s\n",
         {"--max-time", "1s"},
         1,
         {"t.sim:2: --max-time reached before the script ended"}},
        {"guard stop with --strict",
         kBooted + "send \"x\\n\"\ncall uart0_gets 0x0C100000\nwait 1ms\n",
         {"--strict"},
         3,
         {"t.sim:3: stopped by the memory guard (--strict)\nguard: write to code at 0x0c100000 by "
          "the instruction at 0x"}},
        {"a board report's stop with --strict",
         kBooted + "poke " + at("UBRDIV0") + " 3\ncall uart0_puts \"x\"\nwait 1ms\n",
         {"--strict"},
         3,
         {"t.sim:3: stopped by a board report (--strict)\nuart0: 1000000 baud (UBRDIV0 3 at mclk "
          "64000000 Hz), the terminal runs at 115200 +- 3 % by the instruction at 0x",
          "(uart0_puts+0x"}},
        {"a watchdog reset no expect-reset awaits",
         kBooted + "poke " + at("WTCNT") + " 0x100\npoke " + at("WTCON") + " 0x8021\nwait 1s\n",
         {},
         3,
         {"t.sim:4: the watchdog reset the board (no expect-reset)"}},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_script(c.script, c.extra);
        EXPECT_EQ(o.status, c.status) << o.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(o.err.find(m), std::string::npos) << o.err;
    }
}

TEST_F(FrontFirmware, UnannouncedGuardReportsFailTheScriptAtItsEnd) {
    Outcome o = run_script(
        kBooted + "send \"x\\n\"\ncall uart0_gets 0x0C100000\ncall uart0_puts \"end\\n\"\n");
    EXPECT_EQ(o.status, 3) << o.err;
    // The script ran to its end, and then the verdict lists the two writes: 'x' and the NUL
    // after it, each written by the line reader.
    EXPECT_NE(o.out.find("uart0_puts = "), std::string::npos) << o.out;
    EXPECT_NE(
        o.err.find("t.sim: 2 board reports that the script did not announce (expect-report):\n"
                   "  guard: write to code at 0x0c100000 by the instruction at 0x"),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("  guard: write to code at 0x0c100001"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(uart0_"), std::string::npos) << "names the writer: " << o.err;
    EXPECT_EQ(count_of(o.err, "guard: write to code"), 2u) << "each listed once: " << o.err;
}

// The verdict on board reports: announced ones pass and are still printed, an announcement
// without its report fails, --reports warn prints without failing.
TEST_F(FrontFirmware, BoardReportsAreTheScriptsVerdictUnlessAnnounced) {
    const std::string wrong_rate =
        kBooted + "poke " + at("UBRDIV0") + " 3\ncall uart0_puts \"x\"\nwait 1ms\n";
    const std::string rate_line = "uart0: 1000000 baud (UBRDIV0 3 at mclk 64000000 Hz)";
    struct Verdict {
        const char* what;
        std::string script;
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> messages;  // each inside stderr
        std::size_t rate_lines;             // how often the report is printed
    };
    const Verdict cases[] = {
        {"announced, before it comes",
         "expect-report uart0 \"1000000 baud\"\n" + wrong_rate,
         {},
         0,
         {rate_line},
         1},
        {"announced after it came, by source alone",
         wrong_rate + "expect-report uart0\n",
         {},
         0,
         {rate_line},
         1},
        {"unannounced",
         wrong_rate,
         {},
         3,
         {"t.sim: 1 board report that the script did not announce (expect-report):\n  " +
          rate_line},
         1},
        {"announced with another text",
         wrong_rate + "expect-report uart0 \"ULCON0\"\n",
         {},
         3,
         {"t.sim:5: expect-report: no board report from uart0 with \"ULCON0\" came",
          "did not announce (expect-report):\n  " + rate_line},
         1},
        {"announced from another source",
         wrong_rate + "expect-report iis\n",
         {},
         3,
         {"t.sim:5: expect-report: no board report from iis came", "  " + rate_line},
         1},
        {"announced, none came",
         kBooted + "expect-report guard \"code\"\nwait 1ms\n",
         {},
         1,
         {"t.sim:2: expect-report: no board report from guard with \"code\" came"},
         0},
        {"--reports warn", wrong_rate, {"--reports", "warn"}, 0, {rate_line}, 1},
        {"--reports warn keeps the announcements",
         kBooted + "expect-report lcd\n",
         {"--reports=warn"},
         1,
         {"t.sim:2: expect-report: no board report from lcd came"},
         0},
    };
    for (const Verdict& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_script(c.script, c.extra);
        EXPECT_EQ(o.status, c.status) << o.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(o.err.find(m), std::string::npos) << o.err;
        EXPECT_EQ(count_of(o.err, rate_line), c.rate_lines) << o.err;
    }
}

// The console checks read what the terminal decoded at 115200 8N1, not what the chip sent:
// on a variant of the image whose console divisor comes from the 8 MHz clock before the PLL
// (about 1 Mbaud), the start-up report is garbage on the terminal, and every check says so.
TEST_F(FrontFirmware, ConsoleChecksFailOnTextSentAtTheWrongRate) {
    const std::string variant =
        (fs::path(FIRMWARE_ELF).parent_path() / "clock_uart_clock_before_pll.elf").string();
    ASSERT_TRUE(fs::exists(variant)) << variant << " (built by make firmware)";
    const std::string boot_report = std::string(SOURCE_DIR) + "/sim/tests/scripts/boot_report.sim";
    const std::string rate = "expect-report uart0 \"1000000 baud (UBRDIV0 3 at mclk 64000000\"\n";
    struct Case {
        const char* what;
        std::string script;  // a file, or the text of t.sim
        std::string message;
    };
    const Case cases[] = {
        {"the start-up report's script", boot_report,
         "boot_report.sim:2: wait-uart: \"\\n\\n*****"},
        {"expect-uart", rate + "wait 1s\nexpect-uart \"Kolm Firmware\"\n",
         "t.sim:3: expect-uart: \"Kolm Firmware\" not printed since the last expect-uart; "
         "the terminal received \""},
        {"expect-uart-count", rate + "wait 1s\nexpect-uart-count \"Kolm Firmware\" 1\n",
         "t.sim:3: expect-uart-count: \"Kolm Firmware\" received 0 times, expected 1; the "
         "terminal received \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script =
            c.script == boot_report ? boot_report : file("t.sim", c.script).string();
        Outcome o = run({"--headless", "--bank", SOUND_BANK, "--uart",
                         (dir_ / "console.txt").string(), "--script", script, variant});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // What the terminal received is shown, and it is not the text the chip sent: the
        // framing errors come out as SUB.
        EXPECT_NE(o.err.find("\\x1a"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("Kolm Firmware 0.01"), std::string::npos) << o.err;
        // The console file holds the same garbage.
        EXPECT_EQ(read_file(dir_ / "console.txt").find("Kolm"), std::string::npos);
    }
}

// Run from elsewhere (here the temporary directory), the board finds the bank beside the
// image's build; --bank none asks for a silent board.
TEST_F(FrontFirmware, DefaultBankIsFoundBesideTheImagesBuildOrNoneIsAskedFor) {
    fs::path spoken = file("spoken.sim", "wait-spoken bi e n be ni Do punto espacio\n");
    Outcome o = run({"--headless", "--uart", (dir_ / "console.txt").string(), "--script",
                     spoken.string(), FIRMWARE_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    o = run({"--headless", "--bank", "none", "--uart", (dir_ / "console.txt").string(), "--script",
             file("booted.sim", kBooted + "expect-silence 3s\n").string(), FIRMWARE_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
}

TEST_F(FrontFirmware, WithoutAScriptRunsUntilMaxTime) {
    // Reaching --max-time is the normal end of a run without a script, hence 0; with a script
    // still unfinished it gives 1.
    Outcome o = run({"--bank", SOUND_BANK, "--max-time", "300ms", FIRMWARE_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("- Plataforma ......... Embest S3CEV40\n"), std::string::npos) << o.out;
}

TEST_F(FrontFirmware, SameInputsGiveTheSameConsoleAndTrace) {
    std::string script = kBooted + "send \"12\\n\"\ncall uart0_getint\nirq tick\nwait 20ms\n";
    std::vector<std::string> outputs;
    for (int run_no = 0; run_no < 2; ++run_no) {
        std::string n = std::to_string(run_no);
        // The traces get a name per run, but console.txt is overwritten by the next one, so it has
        // to be read inside the loop. `outputs` ends up as trace 0, console 0, trace 1, console 1.
        Outcome o = run_script(script, {"--trace-mmio", (dir_ / ("trace" + n)).string()});
        ASSERT_EQ(o.status, 0) << o.err;
        outputs.push_back(read_file(dir_ / ("trace" + n)));
        outputs.push_back(console());
    }
    // Two empty traces would also be equal; this makes sure there was something to compare.
    EXPECT_GT(outputs[0].size(), 1000u);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both traces in full.
    EXPECT_TRUE(outputs[0] == outputs[2]) << "MMIO traces differ";
    EXPECT_TRUE(outputs[1] == outputs[3]) << "consoles differ";
}

// A terminal on the pty sees the console and its typing reaches the firmware.
TEST_F(FrontFirmware, PtyCarriesBothDirections) {
    fs::path s = file("t.sim", kBooted + "call uart0_gets " + kLineBuffer + "\ncall uart0_puts " +
                                   kLineBuffer + "\nwait-uart \"hola\" 1s\n");
    PtyBoard board;
    ASSERT_NO_FATAL_FAILURE(start_on_pty(s, board));
    const int pid = board.pid, err_fd = board.err_fd;
    const std::string& pts = board.pts;
    int term = open(pts.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(term, 0) << pts;

    // Read until the report has ended, then type a line.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto read_until = [&](const std::string& text) {
        while (seen.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{term, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[256];
                ssize_t n = read(term, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
            }
        }
        return seen.find(text) != std::string::npos;
    };
    EXPECT_TRUE(read_until("\n\n*******************************************\n")) << seen;
    ASSERT_EQ(write(term, "hola\n", 5), 5);
    EXPECT_TRUE(read_until("hola")) << seen;
    int status = 0;
    waitpid(pid, &status, 0);
    close(term);
    close(err_fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The board takes typed input only as fast as a 115200-baud line carries it: a writer that
// types faster finds the pty full instead of the board's memory growing without bound.
TEST_F(FrontFirmware, PtyInputIsTakenAtTheLinesRate) {
    // The wait outlasts the second of typing, so the board is still running while input is
    // measured.
    fs::path s = file("t.sim", kBooted + "wait 2s\n");
    PtyBoard board;
    ASSERT_NO_FATAL_FAILURE(start_on_pty(s, board));
    const int pid = board.pid, err_fd = board.err_fd;
    const std::string& pts = board.pts;
    // Non-blocking, so a full pty makes write fail at once instead of holding up the loop past its
    // second.
    int term = open(pts.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(term, 0) << pts;
    // Type for a second of wall time (the pty keeps the board to the wall clock).
    const std::string chunk(4096, 'x');
    std::size_t accepted = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = write(term, chunk.data(), chunk.size());
        // A write may take part of the chunk; what counts is the number of bytes accepted.
        if (n > 0) accepted += static_cast<std::size_t>(n);
        char sink[4096];
        // Drains what the terminal sends back so that it does not pile up. Read returns -1 when
        // nothing is waiting, which ends the loop.
        while (read(term, sink, sizeof sink) > 0) {
        }
        if (n <= 0) usleep(1000);
    }
    // 11.5 kB a second on the line, and the pty's own buffers; a board that took everything
    // would accept hundreds of megabytes here.
    EXPECT_LT(accepted, 512u * 1024) << accepted << " bytes accepted in one second";
    // A pty that accepted nothing at all would also stay under the limit.
    EXPECT_GT(accepted, 0u);
    // Ends the board without waiting for its script. The status is collected to reap the child and
    // is not checked.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(term);
    close(err_fd);
}

}  // namespace

namespace {

// A function waiting for a button on a board in its fatal blink never returns: the script
// says so (exit 1), rather than showing a return value it does not have.
// On a board in its fatal state the CPU belongs to the error handler (its mode, its stack,
// interrupts masked): a function that would return there is not called at all.
TEST_F(FrontFirmware, CallOnAFatalBoardIsRefused) {
    Outcome o = run_script(kBooted + "fault undef\nexpect-fatal 1\ncall adc_init\nwait 1ms\n");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.find("adc_init ="), std::string::npos) << o.out;
    EXPECT_NE(
        o.err.find("t.sim:4: call: call adc_init refused: the firmware is in its fatal state"),
        std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("guard:"), std::string::npos) << "nothing ran: " << o.err;
}

// `within T` gives a call its own time limit, longer or shorter than the default 60s.
TEST_F(FrontFirmware, CallWithinSetsItsTimeLimit) {
    Outcome o = run_script(kBooted + "call timer3_delay_s 65 within 70s\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("timer3_delay_s = "), std::string::npos) << o.out;
    o = run_script(kBooted + "call pb_wait_any_keydown within 300ms\n");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("t.sim:2: call: pb_wait_any_keydown did not return within 300ms"),
              std::string::npos)
        << o.err;
    o = run_script(kBooted + "call timer3_delay_s 65\n");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("timer3_delay_s did not return within 60s"), std::string::npos) << o.err;
}

// peek and poke take a symbol of the image, with an offset, as well as a number; a name of
// an anonymous namespace without it.
TEST_F(FrontFirmware, PeekAndPokeTakeSymbols) {
    const sim::Symbols symbols(sim::read_elf(FIRMWARE_ELF).symbols);
    const sim::Symbol* heap = symbols.find("heap_base");
    const sim::Symbol* loop_s = symbols.find("(anonymous namespace)::loop_s");
    ASSERT_NE(heap, nullptr);
    ASSERT_NE(loop_s, nullptr);
    char heap_hex[16], next_hex[16], loop_hex[16];
    std::snprintf(heap_hex, sizeof heap_hex, "0x%08x", heap->address);
    std::snprintf(next_hex, sizeof next_hex, "0x%08x", heap->address + 4);
    std::snprintf(loop_hex, sizeof loop_hex, "0x%08x", loop_s->address);
    Outcome o = run_script(kBooted + "peek heap_base\npeek " + heap_hex +
                           "\npoke heap_base+4 7\npeek " + next_hex + "\npeek heap_base+0x4\n" +
                           "wait-spoken bi e n be ni Do punto espacio\npeek loop_s\n");
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << o.out;
    EXPECT_EQ(lines[0].rfind("peek " + std::string(heap_hex) + " = 0x0c1", 0), 0u) << o.out;
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], "peek " + std::string(next_hex) + " = 0x00000007");
    EXPECT_EQ(lines[3], lines[2]);
    const std::string loop_line = "peek " + std::string(loop_hex) + " = 0x";
    EXPECT_NE(o.out.find(loop_line), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(loop_line + "00000000"), std::string::npos) << "measured: " << o.out;
}

// A run ended by a signal completes its recordings (the WAV header's sizes and rate, the
// transcript's sentence in progress) and exits with 128 + the signal, as shells expect.
// SIGKILL ends it on the spot: the files hold what the last checkpoint (once an emulated
// second) wrote, a WAV whose header counts the frames before it, the VCD's changes so far.
TEST_F(FrontFirmware, SignalsFinishEveryRecorderAndExitWith128PlusTheSignal) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        const bool finished = sig != SIGKILL;
        const fs::path wav = dir_ / "a.wav", speech = dir_ / "s.txt", err = dir_ / "err.txt";
        const fs::path vcd = dir_ / "pins.vcd";
        fs::remove(wav);
        fs::remove(speech);
        fs::remove(vcd);
        const pid_t pid = fork();
        if (pid == 0) {
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            execl(SIM_BINARY, SIM_BINARY, "--headless", "--bank", SOUND_BANK, "--uart", "/dev/null",
                  "--audio", wav.c_str(), "--speech", speech.c_str(), "--vcd", vcd.c_str(),
                  FIRMWARE_ELF, nullptr);
            _exit(127);
        }
        // Signalled while the second sentence plays: the welcome is a line by then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(speech).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (finished) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
            EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << read_file(err);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
        }

        const std::string w = read_file(wav);
        ASSERT_GT(w.size(), 44u);
        auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(w[at + i]);
            return v;
        };
        EXPECT_EQ(u32(4), u32(40) + 36) << "RIFF size";
        EXPECT_GT(u32(24), 0u) << "frame rate";
        EXPECT_EQ(u32(40) % 4, 0u) << "whole frames";
        if (finished) {
            EXPECT_EQ(u32(40), w.size() - 44) << "data size";
        } else {
            // Frames of up to an emulated second after the header's count are not counted.
            EXPECT_GT(u32(40), 0u) << "data size";
            EXPECT_LE(u32(40), w.size() - 44) << "data size";
            EXPECT_GE(u32(40) + 4 * u32(24), w.size() - 44) << "data size";
        }
        const std::string lines = read_file(speech);
        EXPECT_GE(count_of(lines, "\n"), finished ? 2u : 1u)
            << "the sentence in progress is written: " << lines;
        EXPECT_EQ(lines.back(), '\n');
        const std::string pins = read_file(vcd);
        EXPECT_EQ(pins.rfind("$version", 0), 0u) << pins.substr(0, 200);
        EXPECT_NE(pins.find("$enddefinitions $end\n"), std::string::npos);
        // Killed, the file holds what the last checkpoint wrote out and maybe part of a line
        // the write buffer sent after it.
        if (finished) {
            EXPECT_EQ(pins.back(), '\n') << "whole lines";
        } else {
            EXPECT_GT(pins.size(), pins.find("$enddefinitions $end\n") + 22) << "changes";
        }
    }
}

}  // namespace
