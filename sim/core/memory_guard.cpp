#include "memory_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "memory_bus.h"
#include "timeline.h"

namespace sim {

namespace {

// Index of the page of `sdram` holding `addr` (SDRAM only: the guard watches nothing else).
std::size_t page_of(const Region& sdram, std::uint32_t addr) {
    return addr >= sdram.base ? (addr - sdram.base) / MemoryGuard::kPageSize : SIZE_MAX;
}

}  // namespace

MemoryGuard::MemoryGuard(Cpu& cpu, MemoryBus& bus, Timeline& time)
    : cpu_(cpu), bus_(bus), time_(time) {
    cpu_.set_write_trap(this);
}

MemoryGuard::~MemoryGuard() {
    cpu_.set_write_trap(nullptr);
}

void MemoryGuard::protect(std::uint32_t begin, std::uint32_t end, std::uint32_t perms) {
    const uc_err err = uc_mem_protect(cpu_.engine(), begin, end - begin, perms);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: guard: ") + uc_strerror(err));
}

void MemoryGuard::watch(std::uint32_t begin, std::uint32_t end, std::string what, bool code) {
    if (end <= begin) return;
    const Region& sdram = bus_.memory_map().sdram;
    if (begin < sdram.base || end > sdram.end())
        throw std::logic_error("memory guard: " + what + " is not in SDRAM");
    ranges_.push_back(Range{begin, end, std::move(what), code});
    const std::uint32_t first = begin & ~(kPageSize - 1);
    const std::uint32_t last = (end + kPageSize - 1) & ~(kPageSize - 1);
    protect(first, last, UC_PROT_READ | UC_PROT_EXEC);
    pages_.emplace_back(first, last);
    if (page_flags_.empty()) page_flags_.assign(sdram.size / kPageSize, 0);
    for (std::uint32_t p = first; p < last; p += kPageSize) page_flags_[page_of(sdram, p)] = 1;
}

void MemoryGuard::unwatch_all() {
    for (const auto& [first, last] : pages_) protect(first, last, UC_PROT_ALL);
    pages_.clear();
    ranges_.clear();
    std::fill(page_flags_.begin(), page_flags_.end(), 0);
}

bool MemoryGuard::page_protected(std::uint32_t addr) const {
    const std::size_t p = page_of(bus_.memory_map().sdram, addr);
    return p < page_flags_.size() && page_flags_[p] != 0;
}

const MemoryGuard::Range* MemoryGuard::range_at(std::uint32_t addr, unsigned size) const {
    for (const Range& r : ranges_)
        if (addr < r.end && r.begin < addr + size) return &r;
    return nullptr;
}

bool MemoryGuard::guards(std::uint32_t begin, std::uint32_t end) const {
    for (const Range& r : ranges_)
        if (r.begin <= begin && end <= r.end) return true;
    return false;
}

bool MemoryGuard::protected_write(std::uint32_t addr, unsigned size, std::uint64_t value) {
    if (size == 0 || size > 8 || !page_protected(addr)) return false;
    std::uint8_t* ram = bus_.ram_at(addr, size);
    if (ram == nullptr) return false;
    // The host is little-endian, as the board is: the value's low bytes in address order.
    std::memcpy(ram, &value, size);
    const Range* r = range_at(addr, size);
    if (r == nullptr) return true;
    if (r->code) cpu_.forget_code(addr, size);
    ++total_;
    ++writes_by_what_[r->what];
    const GuardReport report{cpu_.current_pc(), addr, r->what, time_.now()};
    if (reports_.size() < kMaxReports) reports_.push_back(report);
    if (on_report_) on_report_(report, true);
    return true;
}

std::uint64_t MemoryGuard::writes_into(const std::string& what) const {
    const auto it = writes_by_what_.find(what);
    return it == writes_by_what_.end() ? 0 : it->second;
}

void MemoryGuard::add_report(std::uint32_t pc, std::uint32_t addr, std::string what) {
    ++total_;
    const GuardReport report{pc, addr, std::move(what), time_.now()};
    if (reports_.size() < kMaxReports) reports_.push_back(report);
    if (on_report_) on_report_(report, false);
}

}  // namespace sim
