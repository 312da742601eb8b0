#include "memory_guard.h"

#include <stdexcept>

#include "cpu.h"
#include "timeline.h"

namespace sim {

MemoryGuard::~MemoryGuard() {
    for (auto& r : ranges_) uc_hook_del(cpu_.engine(), r->hook);
}

void MemoryGuard::watch(std::uint32_t begin, std::uint32_t end, std::string what) {
    if (end <= begin) return;
    auto r = std::make_unique<Range>(Range{this, begin, end, std::move(what), 0});
    // Unicorn's hook ranges include their last address.
    const uc_err err = uc_hook_add(cpu_.engine(), &r->hook, UC_HOOK_MEM_WRITE,
                                   reinterpret_cast<void*>(&MemoryGuard::on_write), r.get(),
                                   begin, end - 1);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: guard hook: ") + uc_strerror(err));
    ranges_.push_back(std::move(r));
}

void MemoryGuard::unwatch_all() {
    for (auto& r : ranges_) uc_hook_del(cpu_.engine(), r->hook);
    ranges_.clear();
}

void MemoryGuard::on_write(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                           void* range) {
    auto* r = static_cast<Range*>(range);
    MemoryGuard& g = *r->guard;
    ++g.total_;
    const GuardReport report{g.cpu_.current_pc(), static_cast<std::uint32_t>(address), r->what,
                             g.time_.now()};
    if (g.reports_.size() < kMaxReports) g.reports_.push_back(report);
    if (g.on_report_) g.on_report_(report);
}

}  // namespace sim
