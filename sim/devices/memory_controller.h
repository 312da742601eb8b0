// The S3C44B0X memory controller: BWSCON, BANKCON0-7, REFRESH, BANKSIZE, MRSRB6, MRSRB7.
//
// The registers hold the bus width and the wait states of each bank.  Nothing on the board
// depends on them but time: every write hands the cycle model the timing they give (see
// timing()), so a user can set their own board's values by script or debugger.  The
// resident monitor sets them at power-on (the board's settings, sim/board); the firmware
// never writes them.
//
// How the fields become cycles (one transfer of the bank's width; a wider access is several
// transfers, the first at the N or S cost, the rest sequential):
//   ROM/SRAM banks (BANKCON0-5, and 6/7 with MT = 00):
//     N = Tacs + Tcos + Tacc + Tcoh + Tcah (at least 1),
//     S = Tacp with page mode on (PMC != 0), else N; reads and writes alike.
//   SDRAM banks (BANKCON6/7 with MT = 11), CAS latency CL from MRSRB6/7:
//     read  N = Trcd + CL (row activation, then the column),  read  S = CL (a page hit),
//     write N = Trcd + 1,                                      write S = 1.
// DW0 (the ROM's width) is set by the board's OM pins: 16 bits, read-only.  Reserved bits read 0.
#pragma once

#include <array>
#include <cstdint>

#include "../core/cycle_model.h"
#include "../core/device.h"

namespace sim {

class Board;

class MemoryController : public Device {
  public:
    static constexpr std::uint32_t kSize = 0x34;
    static constexpr std::size_t kRegisterCount = kSize / 4;
    enum Index : std::size_t {
        BWSCON = 0,
        BANKCON0 = 1,
        BANKCON6 = 7,
        BANKCON7 = 8,
        REFRESH = 9,
        BANKSIZE = 10,
        MRSRB6 = 11,
        MRSRB7 = 12
    };
    using Values = std::array<std::uint32_t, kRegisterCount>;

    explicit MemoryController(Board& board);
    const char* name() const override { return "memctl"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    void reset() override;
    RegisterTable registers() const override;

    std::uint32_t reg(std::size_t index) const { return regs_[index]; }
    // Every register at once, as the monitor sets them (DW0 stays the pins').
    void set_all(const Values& values);
    // What the current settings make of each bank.
    static BusTiming timing(const Values& regs);

    // The registers; loading gives the cycle model their timing again.
    void state(StateIo& io) override {
        io(regs_);
        if (io.loading()) apply();
    }

  private:
    // Keeps the register's writable bits of `value`; the others stay as at power-on.
    void store(std::size_t index, std::uint32_t value);
    void apply();

    Board& board_;
    Values regs_{};
};

}  // namespace sim
