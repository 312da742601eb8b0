// Debugging sessions as a firmware developer has them: the board started with --gdb or
// --gdb-listen (with or without a script), then one gdb-multiarch after another, each a few
// commands, and what each printed, what the board said and how it ended.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gdb/gdb_process.h"
#include "test_support.h"

namespace {

using namespace sim::test;

// One gdb-multiarch run: its commands ("{remote}" connects to the board), and texts its
// output must hold.
struct GdbRun {
    // Entries run in this order. Only an entry that is exactly "{remote}" is replaced, by the
    // test's loop; the table can't hold the real command because start_board picks the port after
    // the table is built. An entry starting with "-x " is passed to gdb as a script file to run.
    std::vector<std::string> commands;
    // Each text is looked for on its own in gdb's standard output followed by its error output, so
    // their order here is not checked.
    std::vector<std::string> prints;
};

// One board process and the debuggers that attach to it in turn. The rows are initialised by
// position, so a field inserted in the middle shifts the values of every row.
struct Session {
    const char* what;
    std::string stub;  // --gdb or --gdb-listen
    std::vector<std::string> options;
    std::string script;  // empty: none
    std::vector<GdbRun> runs;
    // board_exit gives -1 for a board that a signal ended or that outlived its 60 s limit, so
    // neither passes for the 0 or 1 of a row.
    int exit_status;                  // the board's
    std::vector<std::string> logged;  // texts of the board's error output
    // Compared exactly, while `logged` only asks that a text be present: three gdb runs in the
    // first row must give 3.
    std::size_t attaches;             // "debugger attached" lines
};

const char* const kWelcome = "wait-spoken bi e n be ni Do punto espacio\n";
// Must stay above kWatchdogReset, whose initialiser reads it: namespace-scope objects of one file
// are initialised in the order of their definitions.
const std::string kWtcon = address_text(reg("WTCON"));
// WTCNT, then WTCON with the watchdog and its reset on: the board resets soon after.
const std::vector<std::string> kWatchdogReset = {
    "set {int}" + address_text(reg("WTCNT")) + " = 0x100", "set {int}" + kWtcon + " = 0x21"};

// `a` is taken by value, so the caller's list is unchanged and calls can nest: the last row's
// makes "{remote}", the two watchdog writes and "continue", four commands.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class GdbSession : public GdbProcess {};

TEST_F(GdbSession, SessionsOfAFirmwareDeveloper) {
    // Built inside the test because some rows need dir_, which SetUp fills. The old value 32801 in
    // the watchpoint row is 0x8021, the WTCON value that the monitor row expects in hex.
    const std::vector<Session> sessions = {
        {"attach, detach and attach again while the board runs; kill ends it",
         "--gdb-listen",
         {"--max-time", "600s"},
         "",
         {{{"{remote}", "detach"}, {"Remote target) detached"}},
          {{"{remote}", "detach"}, {"Remote target) detached"}},
          {{"{remote}", "monitor reset", "break sys_init", "continue", "kill"},
           {"Breakpoint 1, sys_init"}}},
         0,
         {"debugger detached; the board runs on", "killed by the debugger"},
         3},
        {"--gdb holds a script at main; the script runs on and its end is the exit",
         "--gdb",
         {},
         kWelcome,
         {{{"{remote}", "break sys_init", "continue", "bt", "delete", "continue"},
           {"Breakpoint 1, sys_init", "main ()", "exited normally"}}},
         0,
         {},
         1},
        {"a failing script is the exit status the debugger sees",
         "--gdb",
         {},
         "expect-uart \"not printed\"\n",
         {{{"{remote}", "continue"}, {"exited with code 01"}}},
         1,
         {"not printed"},
         1},
        {"a watchpoint on a device register stops after the write, with old and new value; "
         "one on a status register after a read",
         "--gdb",
         {"--max-time", "10s"},
         "",
         {{{"{remote}", "watch *(volatile unsigned *)" + kWtcon, "continue", "bt 1", "delete",
            "rwatch *(volatile unsigned *)" + address_text(reg("UFSTAT0")), "continue", "bt 1",
            "kill"},
           {"Hardware watchpoint 1: *(volatile unsigned *)" + kWtcon, "Old value = 32801",
            "New value = 0", "sys_init", "Hardware read watchpoint 2",
            "Value = ", "uart0_putchar"}}},
         0,
         {},
         1},
        {"each monitor command, and the registers GDB shows after a reset",
         "--gdb",
         {"--max-time", "10s"},
         "",
         {{{"-x " + source_dir() + "/board/debug.gdb", "{remote}", "break sys_init", "continue",
            "monitor help", "monitor time", "monitor regs watchdog", "monitor report",
            "monitor screenshot " + (dir_ / "lcd.png").string(), "monitor halt", "monitor reset",
            "info registers pc", "monitor reset run", "monitor halt", "kill"},
           {"reset [halt|run]", "emulated time 0.0", "WTCON      0x01d30000  0x00008021",
            "report: emulated time", "screenshot: " + (dir_ / "lcd.png").string(),
            "held at 0x0c102424", "board reset: the CPU at main, held", "pc             0xc100000",
            "running until the next command"}}},
         0,
         {"board reset by the debugger"},
         1},
        {"the memory map: the ROM read-only, devices and RAM writable, nothing else",
         "--gdb",
         {"--max-time", "10s"},
         "",
         {{{"{remote}", "info mem", "set {int}0 = 1", "set {int}0x08000000 = 1",
            "set {int}0x0C000000 = 0x12345678", "p/x *(int*)0x0C000000", "kill"},
           {"0x00000000 0x00200000 ro nocache", "0x01c00000 0x02000000 rw nocache",
            "0x0c000000 0x0c800000 rw nocache", "0x10000000 0x10002000 rw nocache",
            "Cannot access memory at address 0x0", "Cannot access memory at address 0x8000000",
            "= 0x12345678"}}},
         0,
         {},
         1},
        {"finish-exception runs from an interrupt handler to the interrupted code",
         "--gdb",
         {"--max-time", "20s"},
         "",
         {{{"-x " + source_dir() + "/board/debug.gdb", "{remote}", "break isr_tick", "continue",
            "p/x $cpsr & 0x1f", "finish-exception", "p/x $cpsr & 0x1f", "bt", "kill"},
           {"Breakpoint 1, isr_tick", "= 0x12", "Temporary breakpoint 2, ", "= 0x13", "main ()"}}},
         0,
         {},
         1},
        {"--gdb-listen with a script: the debugger attaches to the running script and makes "
         "what it waits for happen",
         "--gdb-listen",
         {},
         std::string(kWelcome) + "expect-reset 600s\n",
         {{with({"{remote}"}, with(kWatchdogReset, {"continue"})), {"exited normally"}}},
         0,
         {},
         1},
    };
    // Each row passes --bank, even those without a script, so without the bank the whole test is
    // skipped before a board starts.
    if (!file_exists(sound_bank())) GTEST_SKIP() << "no sound bank at " << sound_bank();
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.what);
        std::vector<std::string> options = with(s.options, {"--bank", sound_bank()});
        if (!s.script.empty()) {
            // The temporary stream is closed at the end of this statement, so the script is
            // complete on disk before the board is started.
            std::ofstream(dir_ / "session.sim") << s.script;
            options.push_back("--script");
            options.push_back((dir_ / "session.sim").string());
        }
        start_board(options, s.stub);
        // A fatal failure in start_board returns only from that function; without this check gdb
        // would be run with no board listening.
        if (HasFatalFailure()) return;
        // run_gdb waits for its gdb to end, so the debuggers of a row attach one after another,
        // never together.
        for (const GdbRun& run : s.runs) {
            // Symbols are loaded before the row's own commands, which name functions such as
            // sys_init.
            std::vector<std::string> commands = {"file " + firmware_elf()};
            for (const std::string& c : run.commands)
                commands.push_back(c == "{remote}" ? remote() : c);

            EXPECT_EQ(run_gdb(commands), 0) << gdb_out();
            const std::string out = gdb_out();
            for (const std::string& p : run.prints)
                EXPECT_NE(out.find(p), std::string::npos) << p << "\n" << out;
        }
        // Waits for the board to end and clears sim_, so that TearDown does not wait for it again.
        // The error output is read after this, when nothing more can be added to it.
        EXPECT_EQ(board_exit(), s.exit_status) << sim_err();
        const std::string err = sim_err();
        for (const std::string& l : s.logged)
            EXPECT_NE(err.find(l), std::string::npos) << l << "\n" << err;
        EXPECT_EQ(count(err, "debugger attached"), s.attaches) << err;
    }
}

}  // namespace
