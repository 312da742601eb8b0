#include "fast_forward.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "arm.h"
#include "cpu.h"
#include "memory_bus.h"
#include "memory_guard.h"
#include "timeline.h"

namespace sim {
namespace {

// Failed proofs back off: up to this many arrivals go by before the next attempt.
constexpr unsigned kMaxBackoff = 64;
// A watched pc that has not come up for this many instructions is given up.
constexpr std::uint64_t kStale = 1'000'000;
// After dropping a pc, the next one is picked this many instructions later.
constexpr std::uint64_t kCooldown = 20'000;

}  // namespace

LoopFastForward::~LoopFastForward() {
    if (context_ != nullptr) uc_context_free(context_);
}

void LoopFastForward::set_enabled(bool on) {
    enabled_ = on;
    if (!on) {
        forget();
        cpu_.watch_pc(Cpu::kNoWatch);
    }
}

void LoopFastForward::forget() {
    arrivals_.clear();
    have_candidate_ = false;
    short_gaps_ = 0;
    // The passes right after a break (an interrupt's work) differ as a rule: failures before
    // it say nothing of the passes after it.
    backoff_ = 0;
    wait_ = 0;
}

void LoopFastForward::state(StateIo& io) {
    std::uint32_t watched = cpu_.watched_pc();
    io(watched, seen_, proven_here_, sites_, next_site_, watched_since_, cooldown_until_, skips_,
       passes_skipped_, instructions_skipped_, last_pass_instructions_, last_pass_time_);
    if (io.loading()) {
        cpu_.watch_pc(watched);
        forget();
    }
}

void LoopFastForward::restart() {
    cpu_.watch_pc(Cpu::kNoWatch);
    forget();
    cooldown_until_ = 0;
}

void LoopFastForward::drop_pc() {
    cpu_.watch_pc(Cpu::kNoWatch);
    forget();
    cooldown_until_ = cpu_.instructions() + kCooldown;
}

// Return addresses saved on the stack, innermost first: the words above sp that point just
// after a BL in the image.  A pc that comes up too often is in an inner loop; the call site
// of the function around it comes up less often, and a loop's pass comes back to the call
// site of each function it calls.  (Any pc would do for the proof; these find the pass
// sooner.)
std::vector<std::uint32_t> LoopFastForward::return_sites() {
    constexpr std::size_t kScanWords = 1024;
    const std::uint32_t sp = cpu_.reg(UC_ARM_REG_SP) & ~3u;
    const MemoryMap& map = bus_.memory_map();
    std::vector<std::uint32_t> sites;
    for (std::size_t i = 0; i < kScanWords; ++i) {
        const std::uint32_t at = sp + static_cast<std::uint32_t>(4 * i);
        const std::uint8_t* p = bus_.ram_at(at, 4);
        if (p == nullptr) break;
        std::uint32_t w = 0;
        std::memcpy(&w, p, 4);
        if (w < map.image_base + 4 || w >= map.sound_bank.base) continue;
        std::uint32_t insn = 0;
        if ((w & 1) == 0) {
            if ((w & 3) != 0 || !bus_.read_ram(w - 4, &insn, 4)) continue;
            if ((insn & 0x0F000000u) != 0x0B000000u) continue;  // BL
        } else {
            std::uint16_t hi = 0, lo = 0;
            if (!bus_.read_ram((w & ~1u) - 4, &hi, 2) || !bus_.read_ram((w & ~1u) - 2, &lo, 2))
                continue;
            if ((hi & 0xF800) != 0xF000 || (lo & 0xF800) != 0xF800) continue;  // Thumb BL pair
        }
        sites.push_back(w & ~1u);
    }
    return sites;
}

void LoopFastForward::watch(std::uint32_t pc) {
    cpu_.watch_pc(pc);
    watched_since_ = cpu_.instructions();
    seen_ = 0;
    proven_here_ = false;
    forget();
}

void LoopFastForward::before_run() {
    if (!enabled_) return;
    if (cpu_.has_instruction_sink()) {
        if (cpu_.watched_pc() != Cpu::kNoWatch) restart();
        return;
    }
    const std::uint64_t n = cpu_.instructions();
    if (cpu_.watched_pc() != Cpu::kNoWatch) {
        // Not come up for long: the loop is not around this pc; a fresh pick later.
        const std::uint64_t last =
            arrivals_.empty() ? watched_since_ : arrivals_.back().instructions;
        if (n - last > kStale) drop_pc();
        return;
    }
    if (n < cooldown_until_) return;
    // The next instruction to run (a sample of where the CPU spends its time), then the
    // call sites around it, outwards.
    sites_ = return_sites();
    next_site_ = 0;
    watch(cpu_.pc() & ~1u);
}

// The exit of the inner loop around `pc` (ARM code): the instruction after the first
// conditional branch back to `pc` or before it, within 64 instructions; 0 if none.
std::uint32_t LoopFastForward::loop_exit(std::uint32_t pc) {
    if ((cpu_.cpsr() & arm::kThumbBit) != 0) return 0;
    for (std::uint32_t at = pc; at < pc + 64 * 4; at += 4) {
        std::uint32_t insn = 0;
        if (!bus_.read_ram(at, &insn, 4)) return 0;
        const bool branch = (insn & 0x0F000000u) == 0x0A000000u;  // B, not BL
        if (!branch || (insn >> 28) >= 0xE) continue;             // conditional only
        const auto offset = static_cast<std::int32_t>(insn << 8) >> 6;
        if (at + 8 + static_cast<std::uint32_t>(offset) <= pc) return at + 4;
    }
    return 0;
}

// The watched pc comes up too often: the exit of its inner loop, then the call sites
// outwards, or a fresh pick later.
void LoopFastForward::step_out() {
    const std::uint32_t exit = loop_exit(cpu_.watched_pc());
    if (exit != 0) {
        watch(exit);
        return;
    }
    if (next_site_ < sites_.size()) {
        watch(sites_[next_site_++]);
    } else {
        drop_pc();
    }
}

LoopFastForward::Arrival LoopFastForward::capture() const {
    static const std::array<int, 18> ids = {
        UC_ARM_REG_SP, UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4, UC_ARM_REG_R5,   UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,
        UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_LR,
        UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
    Arrival a{};
    std::array<void*, 18> out{};
    for (std::size_t i = 0; i < ids.size(); ++i) out[i] = &a.regs[i];
    uc_reg_read_batch(cpu_.engine(), const_cast<int*>(ids.data()), out.data(),
                      static_cast<int>(ids.size()));
    a.instructions = cpu_.instructions();
    a.cycles = cpu_.cycles();
    a.time = time_.now();
    a.device_accesses = bus_.cpu_device_accesses();
    a.debug_marks = cpu_.debug_marks();
    a.guard_reports = guard_.total_reports();
    a.events = time_.events_run();
    return a;
}

bool LoopFastForward::quiet_between(const Arrival& a, const Arrival& b) {
    return a.device_accesses == b.device_accesses && a.guard_reports == b.guard_reports &&
           a.events == b.events && a.debug_marks == b.debug_marks;
}

// All RAM but what the guard write-protects in whole (the sound bank): a store there is
// reported, so it cannot change unseen.
std::vector<LoopFastForward::Span> LoopFastForward::compared_ram() const {
    const MemoryMap& map = bus_.memory_map();
    const Region &sdram = map.sdram, &bank = map.sound_bank;
    std::vector<Span> spans;
    if (guard_.guards(bank.base, bank.end())) {
        spans.push_back({sdram.base, bank.base});
        spans.push_back({bank.end(), sdram.end()});
    } else {
        spans.push_back({sdram.base, sdram.end()});
    }
    spans.push_back({map.sram.base, map.sram.end()});
    return spans;
}

// Every register of every mode, as Unicorn keeps them.
const std::uint8_t* LoopFastForward::save_context() {
    if (context_ == nullptr && uc_context_alloc(cpu_.engine(), &context_) != UC_ERR_OK)
        throw std::runtime_error("unicorn: context");
    uc_context_save(cpu_.engine(), context_);
    return reinterpret_cast<const std::uint8_t*>(context_);
}

void LoopFastForward::copy_state(std::vector<std::uint8_t>& ram,
                                 std::vector<std::uint8_t>& context) {
    ram.clear();
    for (const Span& s : compared_ram()) {
        const std::uint8_t* p = bus_.ram_at(s.begin, s.end - s.begin);
        ram.insert(ram.end(), p, p + (s.end - s.begin));
    }
    const std::uint8_t* bytes = save_context();
    context.assign(bytes, bytes + uc_context_size(cpu_.engine()));
}

// Unicorn 2.0 keeps the CPU state after a 16-byte header; its 64-bit pc (the AArch64 one,
// 320 bytes in) is no state of a 32-bit core, and Unicorn leaves there where a run last
// stopped, which differs from pass to pass.  Other versions: the whole context counts.
#if UC_API_MAJOR == 2 && UC_API_MINOR == 0
constexpr std::size_t kScratchAt = 16 + 320, kScratchSize = 8;
#else
constexpr std::size_t kScratchAt = 0, kScratchSize = 0;
#endif

bool LoopFastForward::same_context(const std::vector<std::uint8_t>& saved) {
    const std::uint8_t* now = save_context();
    const std::size_t n = saved.size();
    if (n != uc_context_size(cpu_.engine())) return false;
    if (kScratchSize == 0 || n < kScratchAt + kScratchSize)
        return std::memcmp(saved.data(), now, n) == 0;
    const std::size_t tail = kScratchAt + kScratchSize;
    return std::memcmp(saved.data(), now, kScratchAt) == 0 &&
           std::memcmp(saved.data() + tail, now + tail, n - tail) == 0;
}

bool LoopFastForward::same_state(const Candidate& c) {
    // The context first (small), then the RAM span by span, stopping at the first difference.
    if (!same_context(c.context)) return false;
    std::size_t at = 0;
    for (const Span& s : compared_ram()) {
        const std::size_t n = s.end - s.begin;
        if (std::memcmp(c.ram.data() + at, bus_.ram_at(s.begin, n), n) != 0) return false;
        at += n;
    }
    return true;
}

void LoopFastForward::start_candidate(const Arrival& base, std::uint64_t length,
                                      std::uint64_t cycles) {
    candidate_.base = base;
    candidate_.length = length;
    candidate_.cycles = cycles;
    copy_state(candidate_.ram, candidate_.context);
    have_candidate_ = true;
}

bool LoopFastForward::skip(const Candidate& c, Picos horizon) {
    // An instruction sink (the coverage, the profile) counts every instruction it sees.
    if (cpu_.has_instruction_sink()) return false;
    const Picos until = std::min(time_.next_event(), horizon);
    if (until == kNever) return false;
    if (c.cycles == 0) return false;
    const std::uint64_t passes =
        std::min(time_.cycles_until(until) / c.cycles, cpu_.skippable() / c.length);
    if (passes == 0) return false;
    cpu_.account_skipped(passes * c.length, passes * c.cycles);
    ++skips_;
    passes_skipped_ += passes;
    instructions_skipped_ += passes * c.length;
    return true;
}

bool LoopFastForward::arrived(Picos horizon, bool quiet) {
    if (!enabled_) return false;
    const Arrival a = capture();
    if (!arrivals_.empty() && a.instructions - arrivals_.back().instructions < kMinGap) {
        if (++short_gaps_ > kMaxShortGaps) {
            step_out();
            return false;
        }
    } else {
        short_gaps_ = 0;
    }
    // Comes up more often in a pass than the arrivals remembered: a pass is never found here.
    if (++seen_ > 2 * kArrivals && !proven_here_) {
        step_out();
        return false;
    }
    if (have_candidate_) {
        const Candidate& c = candidate_;
        const std::uint64_t end = c.base.instructions + c.length;
        if (a.instructions < end) return false;  // an arrival inside the pass
        have_candidate_ = false;
        const bool proven = a.instructions == end && a.cycles - c.base.cycles == c.cycles &&
                            a.regs == c.base.regs && quiet_between(c.base, a) && same_state(c);
        if (!proven) {
            backoff_ = std::min(kMaxBackoff, std::max(1u, backoff_ * 2));
            wait_ = backoff_;
            arrivals_.clear();
            arrivals_.push_back(a);
            return false;
        }
        backoff_ = 0;
        proven_here_ = true;
        last_pass_instructions_ = c.length;
        last_pass_time_ = a.time - c.base.time;
        // The state is the candidate's again: it stays proven for the next arrival.
        candidate_.base = a;
        have_candidate_ = true;
        return quiet && skip(candidate_, horizon);
    }
    if (wait_ > 0) {
        --wait_;
    } else {
        for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
            // The stack pointer first: it tells most arrivals apart at the cost of one word.
            if (it->regs[0] != a.regs[0] || it->regs != a.regs || !quiet_between(*it, a)) continue;
            start_candidate(a, a.instructions - it->instructions, a.cycles - it->cycles);
            break;
        }
    }
    arrivals_.push_back(a);
    if (arrivals_.size() > kArrivals) arrivals_.pop_front();
    return false;
}

}  // namespace sim
