// The command line of s3cev40-sim.
//
// Options are one table (options.cpp): name, value placeholder, help line, whether this
// build has the feature, and a setter that checks the value into Options.  Adding an
// option is a field here and a row there; an option whose feature is not built yet keeps
// `available = false`, so it is parsed and checked but then refused with exit 2.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/sim_time.h"

namespace sim::front {

// A bad command line (exit 2).  The message is one line.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The program's version, as --version prints it.
constexpr const char* kVersion = "0.1.0";

// Where the sound bank is looked for when --bank names none: as the build leaves it, from the
// current directory, and beside the image's own build tree (build/arm/clock.elf has
// build/bank/soundbank.bin).
constexpr const char* kDefaultBank = "build/bank/soundbank.bin";
// --bank none: a board without a sound bank, which plays silence.
constexpr const char* kNoBank = "none";

struct Options {
    std::string firmware;     // the ELF file
    std::string bank;         // sound bank image; empty for none (--bank none, or none found)
    bool bank_given = false;  // --bank on the command line
    std::vector<std::string> bank_searched;  // where the default was looked for, in vain
    std::string script;
    bool headless = false;
    Picos max_time = kNever;
    std::string uart = "-";  // "-", "pty" or a file
    bool strict = false;
    bool reports_warn = false;        // --reports warn: unannounced board reports only print
    bool fast_forward = true;         // --no-fast-forward: every instruction emulated
    std::string dump_state;           // file for the final registers and RAM
    std::string save_state;           // snapshot of the whole board at exit
    std::string load_state;           // snapshot the run starts from
    unsigned resume_at = 0;           // with load_state: the script's first line to run
    unsigned cpi = 0;                 // 0: the cycle model
    unsigned speed_per_mille = 1000;  // --speed in thousandths
    std::string trace_mmio;
    std::vector<std::string> trace_only;  // devices the MMIO trace keeps; empty: all
    std::string audio;
    std::string speech;
    std::string screenshot;
    std::string vcd;
    std::vector<std::string> vcd_pins;  // the VCD's groups; empty: all
    bool vcd_bits = false;              // --vcd-detail bits: the IIS bit clock and data
    std::string coverage;               // lcov tracefile of the firmware's lines
    std::string profile;                // gmon.out of the firmware
    std::string calibrate = "auto";     // "auto" or "manual"
    bool ideal_inputs = false;          // no bounce, no panel noise or settling
    unsigned gdb_port = 0;              // --gdb: the stub, the board held for the first debugger
    unsigned gdb_listen = 0;            // --gdb-listen: the stub, the board running
    std::size_t history_mib = 256;      // memory for running backwards, in MiB
    unsigned scale = 2;                 // window scale factor
    bool help = false;                  // --help or -h
    bool version = false;               // --version
};

// `args` without the program name.  Throws UsageError.
Options parse_options(const std::vector<std::string>& args);
std::string usage_text();
// "s3cev40-sim VERSION" and the versions of what it is built on, one per line.
std::string version_text();

// Each option as --help shows it: "--speed F", and its help line (the README's table of
// options is checked against these).
struct OptionRow {
    std::string usage;
    std::string help;
};
std::vector<OptionRow> option_rows();

}  // namespace sim::front
