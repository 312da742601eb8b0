/*
 * Backs the board tests with file locations, console waits, memory and register lookups,
 * in-process script runs and child processes. A typical test takes a config, boots a board until
 * the end of its report, then reads or writes RAM by address or symbol, or runs a script on that
 * same board. Lookups by an unknown name throw, while a failed memory access or an incomplete boot
 * only records a test failure and lets the test go on. Programs run outside the process write to
 * files, which are read back once the child has ended.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/s3cev40.h"
#include "core/device.h"
#include "devices/uart0.h"
#include "front/recorders/console.h"
#include "front/script/script.h"

namespace sim::test {

#ifndef FIRMWARE_ELF
// This fallback and the three below are relative paths, so they resolve against the folder the
// tests run in.
#define FIRMWARE_ELF "build/arm/clock.elf"
#endif
#ifndef SOUND_BANK
#define SOUND_BANK "build/bank/soundbank.bin"
#endif
#ifndef SIM_BINARY
#define SIM_BINARY "build/host/s3cev40-sim"
#endif
#ifndef SOURCE_DIR
#define SOURCE_DIR "."
#endif

// Both leading newlines belong to the match: a row of stars without a blank line before it does
// not count.
const char* const kReportEnd = "\n\n*******************************************\n";

std::string firmware_elf() {
    return FIRMWARE_ELF;
}
std::string sound_bank() {
    return SOUND_BANK;
}
std::string sim_binary() {
    return SIM_BINARY;
}
std::string source_dir() {
    return SOURCE_DIR;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
    // mkdtemp replaces the six X's in this buffer, so the same string is the finished path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    return pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!keep_) std::filesystem::remove_all(path_, ec);
}

bool file_exists(const std::string& path) {
    // With an error_code, a missing path gives false instead of an exception; a folder gives false
    // too.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

BoardConfig firmware_config() {
    BoardConfig c;
    c.firmware = firmware_elf();
    if (file_exists(sound_bank())) c.bank = sound_bank();
    return c;
}

bool run_until_console(Board& board, const std::string& text, Picos timeout, std::size_t from) {
    const std::string& out = board.part<Uart0>().received();
    // The match must start at or after `from`: with "abcabc" received and `from` 3, "abc" is found
    // but "cab", which starts at 2, is not. `out` is a reference, so each call sees the bytes
    // received since.
    auto seen = [&] { return out.size() > from && out.find(text, from) != std::string::npos; };
    if (seen()) return true;
    board.run_until(seen, timeout);
    return seen();
}

std::unique_ptr<Board> booted_board(BoardConfig config) {
    auto board = std::make_unique<Board>(config);
    // The failure is not fatal, so the caller still gets a board, stopped wherever the two
    // emulated seconds ended.
    if (!run_until_console(*board, kReportEnd, seconds(2))) {
        ADD_FAILURE() << "the start-up report did not complete; console so far:\n"
                      << console(*board);
    }
    return board;
}

std::uint32_t reg_offset(const Device& dev, const std::string& name) {
    const Register* r = find_register(dev.registers(), name.c_str());
    if (r == nullptr) throw std::out_of_range(std::string(dev.name()) + " has no register " + name);
    return r->offset;
}

std::uint32_t reg(const std::string& name) {
    // Built on the first call and kept, so constants initialised at namespace scope can call this
    // too.
    static Board tables{BoardConfig{}};  // a bare board: its models hold the tables
    const std::size_t dot = name.find('.');
    const std::string device = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string reg_name = dot == std::string::npos ? name : name.substr(dot + 1);
    std::uint32_t found = 0;
    int matches = 0;
    for (const PlainRegister& r : kS3cev40PlainRegisters) {
        // Plain registers belong to no device, so a name with a device prefix never matches here.
        if (device.empty() && reg_name == r.name) {
            found = r.addr;
            ++matches;
        }
    }
    // The search goes on after a match, so that a name shared by two devices is counted twice and
    // refused below.
    for (const DeviceRow& row : kS3cev40Devices) {
        if (!device.empty() && device != row.name) continue;
        const auto* dev = dynamic_cast<const Device*>(tables.find_part(row.name));
        if (dev == nullptr) continue;
        if (const Register* r = find_register(dev->registers(), reg_name.c_str())) {
            found = row.base + r->offset;
            ++matches;
        }
    }
    if (matches != 1)
        throw std::out_of_range(matches == 0 ? "no register " + name
                                             : "register name " + name + " is not unique");
    return found;
}

std::uint32_t block(const std::string& name) {
    for (const RegisterBlock& b : kS3cev40Blocks)
        if (name == b.name) return b.base;
    throw std::out_of_range("no register block " + name);
}

std::string address_text(std::uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(addr));
    return buf;
}

std::uint32_t read_word(Board& board, std::uint32_t addr) {
    std::uint32_t v = 0;
    EXPECT_TRUE(board.bus().read_ram(addr, &v, 4)) << "no RAM at " << std::hex << addr;
    return v;
}

std::uint32_t read_word(Board& board, const std::string& symbol) {
    return read_word(board, board.symbols().address_of(symbol));
}

std::uint8_t read_byte(Board& board, std::uint32_t addr) {
    std::uint8_t v = 0;
    EXPECT_TRUE(board.bus().read_ram(addr, &v, 1)) << "no RAM at " << std::hex << addr;
    return v;
}

void write_word(Board& board, std::uint32_t addr, std::uint32_t value) {
    EXPECT_TRUE(board.bus().write_ram(addr, &value, 4)) << "no RAM at " << std::hex << addr;
}

void write_code(Board& board, std::uint32_t addr, const std::vector<std::uint32_t>& words) {
    // The length is in bytes: three instructions make 12.
    EXPECT_TRUE(board.bus().write_ram(addr, words.data(), words.size() * 4));
}

const std::string& console(Board& board) {
    return board.part<Uart0>().received();
}

namespace {

class DiscardedConsole : public front::Console {
  public:
    Kind kind() const override { return Kind::File; }
    void put(char) override {}
    void flush() override {}
};

}  // namespace

ScriptOutcome run_script_text(Board& board, const std::string& text, const std::string& name) {
    DiscardedConsole console;
    std::ostringstream out, err;
    front::Context ctx(board, console, out);
    // A script refused at parse time leaves here as a ScriptError, so `err` only ever holds
    // messages from the run.
    const front::Script script = front::parse_script(text, name, front::default_commands());
    const int status = front::run_script(script, ctx, err);
    return {status, out.str(), err.str()};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // An empty or unopened file inserts nothing, and the result is "".
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
            const std::filesystem::path& err, const std::filesystem::path& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The folder changes before the files are opened, so relative `out`, `err` and argv[0] are
        // taken from `cwd`. run_program reads the files from its own folder, so pass absolute
        // paths along with a `cwd`. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        dup2(in, 0);
        // The pointers borrow the strings of `argv`, which must hold at least the program's path;
        // execv needs the closing null and does not search PATH.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails, so a program that cannot start shows up as status 127.
        _exit(127);
    }
    return pid;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err, const std::filesystem::path& cwd) {
    const pid_t pid = spawn(argv, out, err, cwd);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", "cannot run " + argv[0]};
    // A child ended by signal 9 gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, read_file(out.string()), read_file(err.string())};
}

}  // namespace sim::test
