// Helpers for the tests of the virtual board: boards with the real image and sound bank,
// running until the console shows a text, reading the firmware's memory by symbol.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/symbols.h"

namespace sim::test {

// The files the build passes in (FIRMWARE_ELF, SOUND_BANK, SIM_BINARY, SOURCE_DIR).
std::string firmware_elf();
std::string sound_bank();
std::string sim_binary();
std::string source_dir();
bool file_exists(const std::string& path);

// Config of a board with the real image, and the sound bank when it has been built.
BoardConfig firmware_config();

// The last line of the start-up report that sys_init prints.
extern const char* const kReportEnd;

// Runs until the terminal has received `text` at or after byte `from` of everything it has
// received; true if it did within `timeout`.
bool run_until_console(Board& board, const std::string& text, Picos timeout = seconds(5),
                       std::size_t from = 0);
// A board with the real image, run until the end of its start-up report (sys_init done).
// Fails the calling test (with ADD_FAILURE) if the report does not complete.
std::unique_ptr<Board> booted_board(BoardConfig config = firmware_config());

// Memory by address or by the firmware's symbol names (RAM only, no device side effects).
std::uint32_t read_word(Board& board, std::uint32_t addr);
std::uint32_t read_word(Board& board, const std::string& symbol);
std::uint8_t read_byte(Board& board, std::uint32_t addr);
void write_word(Board& board, std::uint32_t addr, std::uint32_t value);
// Puts ARM instructions at `addr` (the monitor's scratch RAM is free for this, past its
// first 64 KiB, where remote calls put their strings).
void write_code(Board& board, std::uint32_t addr, const std::vector<std::uint32_t>& words);

// Registers by the names of the models' tables, placed as the board's description places
// them: "INTPND", or "intc.INTPND" where two models share a name; the board's plain
// registers ("SBUSCON") too.  An unknown name throws std::out_of_range, so that a test cannot
// run on a made-up address.
std::uint32_t reg(const std::string& name);
// The base of a block of the chip's register window by its name in the board's description
// ("sio", "uart1"), modelled or not; an unknown name throws std::out_of_range.
std::uint32_t block(const std::string& name);
// An address as scripts and debuggers take it: "0x01d30000".
std::string address_text(std::uint32_t addr);
// The offset of register `name` within `dev`'s block (for the model's own functions).
std::uint32_t reg_offset(const Device& dev, const std::string& name);

// Everything the terminal has received so far (the console as a person reads it).
const std::string& console(Board& board);

// A script run in this process on `board` from where it stands, with the console discarded:
// its exit status, what it printed (call, peek, report lines) and its messages.
struct ScriptOutcome {
    int status = -1;
    std::string out, err;
};
ScriptOutcome run_script_text(Board& board, const std::string& text,
                              const std::string& name = "case.sim");

// A fresh folder of its own under the temporary directory ($TMPDIR, else /tmp), named
// PREFIX_ and six random characters.  Tests write their files only in such folders.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The same folder, removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "s3cev40_test") : path_(make_temp_dir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Leaves the folder in place (to look at after a failure).
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// A whole file's bytes ("" when it cannot be read).
std::string read_file(const std::string& path);

// Starts the program argv[0] with `argv`, stdin from /dev/null, stdout and stderr into the
// files `out` and `err`, in the folder `cwd` (empty: this one); the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
            const std::filesystem::path& err, const std::filesystem::path& cwd = {});

// A program run to its end: its exit status (128 + the signal's number when a signal ended
// it) and what it wrote on stdout and stderr.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};
ProgramRun run_program(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err, const std::filesystem::path& cwd = {});

}  // namespace sim::test

// Skips a test when the firmware image has not been built.
#define SKIP_WITHOUT_FIRMWARE()                                                     \
    do {                                                                            \
        if (!::sim::test::file_exists(::sim::test::firmware_elf()))                 \
            GTEST_SKIP() << "no firmware image at " << ::sim::test::firmware_elf(); \
    } while (0)

// Skips a test when the firmware image or the sound bank has not been built.
#define SKIP_WITHOUT_FIRMWARE_AND_BANK()                                      \
    do {                                                                      \
        SKIP_WITHOUT_FIRMWARE();                                              \
        if (!::sim::test::file_exists(::sim::test::sound_bank()))             \
            GTEST_SKIP() << "no sound bank at " << ::sim::test::sound_bank(); \
    } while (0)
