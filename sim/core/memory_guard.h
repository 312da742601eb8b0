// The memory guard: reports CPU writes into memory the firmware must not write (its code
// and constant data, the sound bank, the unused words after the slot table, the gaps below
// the stacks).
//
// Guarded memory is write-protected in Unicorn, page by page (1 KiB pages), so that loads and
// every other store stay on Unicorn's fast path: a write hook, even on a small range, sends
// every load and store of the CPU through Unicorn's slow path.  A store into a protected page
// comes to protected_write() through the CPU's invalid-access hook, with the address and the
// value; the instruction making it is the CPU's current one.  A page may hold guarded and
// unguarded bytes (the slot table's tail shares its page with the top of the SVC stack, the
// stack gaps are not page aligned): the trap reports only stores that overlap a guarded
// range, performs every store itself into the RAM buffer, and lets the CPU go on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "cpu.h"

namespace sim {

class MemoryBus;
class Timeline;

class MemoryGuard : public WriteTrap {
  public:
    // Reports beyond this many are counted but not kept (a runaway loop writes millions).
    static constexpr std::size_t kMaxReports = 1000;
    static constexpr std::uint32_t kPageSize = 1024;  // Unicorn's page on this CPU

    MemoryGuard(Cpu& cpu, MemoryBus& bus, Timeline& time);
    ~MemoryGuard() override;
    MemoryGuard(const MemoryGuard&) = delete;
    MemoryGuard& operator=(const MemoryGuard&) = delete;

    // Guards [begin, end) (SDRAM only).  `code`: the range holds instructions, so a write there
    // also drops their translations.
    void watch(std::uint32_t begin, std::uint32_t end, std::string what, bool code = false);
    // Drops every range (the board is loading an image again); the reports stay.
    void unwatch_all();
    // Called with each report and whether it is a guarded write (else add_report's): the
    // board makes it a board report.
    void on_report(std::function<void(const GuardReport&, bool guarded_write)> fn) {
        on_report_ = std::move(fn);
    }

    // Whether every byte of [begin, end) is guarded (so a CPU store there is reported).
    bool guards(std::uint32_t begin, std::uint32_t end) const;

    const std::vector<GuardReport>& reports() const { return reports_; }
    // A report of the board's other than a guarded write (an unaligned access), kept and
    // acted on as the guard's own.
    void add_report(std::uint32_t pc, std::uint32_t addr, std::string what);
    std::uint64_t total_reports() const { return total_; }
    // Guarded writes into the ranges named `what` ("below UND stack"), every one counted
    // (the kept reports stop at kMaxReports) and kept over unwatch_all.
    std::uint64_t writes_into(const std::string& what) const;

    bool protected_write(std::uint32_t addr, unsigned size, std::uint64_t value) override;

  private:
    struct Range {
        std::uint32_t begin, end;
        std::string what;
        bool code;
    };
    void protect(std::uint32_t begin, std::uint32_t end, std::uint32_t perms);
    bool page_protected(std::uint32_t addr) const;
    const Range* range_at(std::uint32_t addr, unsigned size) const;

    Cpu& cpu_;
    MemoryBus& bus_;
    Timeline& time_;
    std::vector<Range> ranges_;
    // The protected pages, as [begin, end) address spans with whole pages, and one flag per
    // page of RAM for the trap's lookup (it runs on every store into a protected page).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages_;
    std::vector<std::uint8_t> page_flags_;
    std::vector<GuardReport> reports_;
    std::uint64_t total_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> writes_by_what_;
    std::function<void(const GuardReport&, bool)> on_report_;
};

}  // namespace sim
