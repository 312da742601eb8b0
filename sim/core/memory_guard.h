// The memory guard: reports CPU writes into memory the firmware must not write (its code
// and constant data, the sound bank, the unused words after the slot table, the gaps below
// the stacks).  Each range is one Unicorn write hook restricted to it.
//
// Cost: with any write hook installed Unicorn checks every guest store against the hooks'
// ranges; on a store-heavy loop this costs about a tenth of the speed (tools/bench shows it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "board.h"

namespace sim {

class Cpu;
class Timeline;

class MemoryGuard {
public:
    // Reports beyond this many are counted but not kept (a runaway loop writes millions).
    static constexpr std::size_t kMaxReports = 1000;

    MemoryGuard(Cpu& cpu, Timeline& time) : cpu_(cpu), time_(time) {}
    ~MemoryGuard();
    MemoryGuard(const MemoryGuard&) = delete;
    MemoryGuard& operator=(const MemoryGuard&) = delete;

    // Guards [begin, end).
    void watch(std::uint32_t begin, std::uint32_t end, std::string what);
    // Drops every range (the board is loading an image again); the reports stay.
    void unwatch_all();
    // Called with each report (the board makes it a board report).
    void on_report(std::function<void(const GuardReport&)> fn) { on_report_ = std::move(fn); }

    const std::vector<GuardReport>& reports() const { return reports_; }
    std::uint64_t total_reports() const { return total_; }

private:
    struct Range {
        MemoryGuard* guard;
        std::uint32_t begin, end;
        std::string what;
        uc_hook hook;
    };
    static void on_write(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void* range);

    Cpu& cpu_;
    Timeline& time_;
    std::vector<std::unique_ptr<Range>> ranges_;
    std::vector<GuardReport> reports_;
    std::uint64_t total_ = 0;
    std::function<void(const GuardReport&)> on_report_;
};

}  // namespace sim
