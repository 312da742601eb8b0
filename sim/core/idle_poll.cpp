#include "idle_poll.h"

#include <algorithm>
#include <bit>

#include "cpu.h"
#include "timeline.h"

namespace sim {

void IdlePoll::forget() {
    have_read_ = false;
    have_regs_ = false;
}

IdlePoll::Registers IdlePoll::snapshot() const {
    static const std::array<int, 16> ids = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
    // One batch read: this runs on every repeated poll, so it is on the path of every sample
    // the firmware waits to put into the IIS FIFO.
    Registers r{};
    cpu_.read_registers(ids.data(), r.data(), static_cast<unsigned>(ids.size()));
    return r;
}

std::uint32_t IdlePoll::cpu_read(Device& dev, std::uint32_t addr, std::uint32_t offset,
                                 std::uint32_t value, unsigned size) {
    const std::uint32_t pc = cpu_.current_pc();
    const std::uint64_t n = cpu_.instructions();
    if (size != 0 && dev.read_is_pure(offset) &&
        poll_across_changes(dev, addr, offset, size, value))
        return value;
    const std::uint64_t marks = cpu_.debug_marks();
    const bool repeat = have_read_ && pc == pc_ && addr == addr_ && value == value_ &&
                        n - icount_ <= kMaxLoop && marks == marks_;
    const std::uint64_t icount_prev = icount_, ccount_prev = ccount_;
    have_read_ = true;
    pc_ = pc;
    addr_ = addr;
    value_ = value;
    icount_ = n;
    ccount_ = cpu_.cycles();
    marks_ = marks;
    if (!repeat) {
        have_regs_ = false;
        return value;
    }
    // Registers are compared only for repeated reads: the first repeat takes the snapshot,
    // the next one compares with it.
    const Registers regs = snapshot();
    if (!have_regs_ || regs != regs_) {
        regs_ = regs;
        have_regs_ = true;
        return value;
    }
    last_idle_ = time_.now();
    ++idle_polls_;
    const std::uint64_t pass = n - icount_prev;
    // The same path each pass, from the same state: the same cycles each pass.
    const std::uint64_t pass_cycles = ccount_ - ccount_prev;
    if (!enabled_ || pass == 0 || pass_cycles == 0 || (quiet_ && !quiet_())) return value;
    if (!store_free_path(pc, pass)) return value;
    // Whole passes: each skipped read must come before the change (strictly), the last one
    // no later than the next event or the run's end.
    const std::uint64_t before_change = time_.cycles_until(dev.stable_until(offset));
    if (before_change == 0) return value;
    std::uint64_t room =
        std::min(before_change - 1, time_.cycles_until(std::min(time_.next_event(), horizon_)));
    // And within the CPU's run: the run stops at its limit in cycles, whatever the time line
    // says of the next event.
    room = std::min(room, cpu_.run_left());
    const std::uint64_t passes = std::min(room / pass_cycles, instructions_left() / pass);
    if (passes == 0) return value;
    const Picos from = time_.now();
    cpu_.account_skipped(passes * pass, passes * pass_cycles);
    skipped_ += time_.now() - from;
    instructions_skipped_ += passes * pass;
    ++fast_forwards_;
    last_idle_ = time_.now();
    icount_ = cpu_.instructions();  // this read now stands at the end of the skipped passes
    ccount_ = cpu_.cycles();
    return value;
}

bool IdlePoll::store_free_path(std::uint32_t pc, std::uint64_t pass) {
    const auto key = std::make_pair(pc, pass);
    auto it = paths_.find(key);
    if (it == paths_.end()) it = paths_.emplace(key, decode_path(pc, pass)).first;
    return it->second;
}

namespace {

// Whether an ARM instruction may run inside a skipped pass: it writes no memory, does not
// call, writes neither the pc nor the CPSR's control bits, and raises no exception.
bool harmless(std::uint32_t insn) {
    const std::uint32_t cond = insn >> 28;
    if (cond == 0xF) return false;
    const bool writes_pc = ((insn >> 12) & 0xF) == 15;
    switch ((insn >> 25) & 7) {
        case 0:
        case 1: {
            if ((insn & 0x0FFFFFF0u) == 0x012FFF10u) return false;  // BX
            if ((insn & 0x0FB00FF0u) == 0x01000090u) return false;  // SWP, SWPB
            if ((insn & 0x0E000090u) == 0x00000090u && (insn & 0x60) != 0)
                return (insn & (1u << 20)) != 0 && !writes_pc;  // LDRH/LDRSB/LDRSH, not STRH
            if ((insn & 0x0FB0F000u) == 0x0320F000u || (insn & 0x0FB0FFF0u) == 0x0120F000u)
                return false;  // MSR
            const std::uint32_t opcode = (insn >> 21) & 0xF;
            const bool compare = opcode >= 8 && opcode <= 11;
            return compare || !writes_pc;
        }
        case 2:
        case 3:
            if ((insn & 0x0E000010u) == 0x06000010u) return false;  // undefined
            return (insn & (1u << 20)) != 0 && !writes_pc;  // LDR, LDRB (not STR), not to the pc
        case 4:
            return (insn & (1u << 20)) != 0 && (insn & (1u << 15)) == 0;  // LDM without the pc
        default:
            return false;  // branches, coprocessor, SWI
    }
}

}  // namespace

// The pass's path: from the first branch at or after `pc`, which must be conditional and go
// back to `pc` or before it, the instructions from its target to it must be exactly `pass`
// (the pass ran each once, in a straight line), each of them harmless.  ARM code only.
bool IdlePoll::decode_path(std::uint32_t pc, std::uint64_t pass) {
    if ((cpu_.cpsr() & (1u << 5)) != 0 || pass > kMaxLoop) return false;
    for (std::uint32_t at = pc; at < pc + 4 * kMaxLoop; at += 4) {
        std::uint32_t insn = 0;
        if (!bus_.read_ram(at, &insn, 4)) return false;
        if ((insn & 0x0E000000u) != 0x0A000000u) continue;                  // not B/BL
        if ((insn >> 28) >= 0xE || (insn & (1u << 24)) != 0) return false;  // B always, or BL
        const auto offset = static_cast<std::int32_t>(insn << 8) >> 6;
        const std::uint32_t target = at + 8 + static_cast<std::uint32_t>(offset);
        if (target > pc) return false;  // a forward branch: the path is not a straight line
        if ((at - target) / 4 + 1 != pass) return false;
        for (std::uint32_t i = target; i < at; i += 4) {
            if (!bus_.read_ram(i, &insn, 4) || !harmless(insn)) return false;
        }
        return true;
    }
    return false;
}

void IdlePoll::cpu_write(Device&, std::uint32_t) {
    forget();
}

// Learns what the last pass of a straight poll loop did with the value it read; when the
// value just read is one known to keep the loop going, counts passes across the register's
// changes (skip_across_changes) and gives the value the read has at the end: true then.
bool IdlePoll::poll_across_changes(Device& dev, std::uint32_t addr, std::uint32_t offset,
                                   unsigned size, std::uint32_t& value) {
    const std::uint32_t pc = cpu_.current_pc();
    PollLoop& loop = poll_loop(pc);
    if (!loop.straight) return false;
    std::array<std::uint32_t, 4> live{};
    cpu_.read_registers(loop.live.data(), live.data(), loop.live_count);
    const std::uint64_t timing = cpu_.cycle_model().timing_changes();
    // A breakpoint inserted or met, a watched access: what was learned may cross it.
    const std::uint64_t marks = cpu_.debug_marks();
    if (loop.addr != addr || loop.live_values != live || loop.timing != timing ||
        loop.marks != marks) {
        loop.addr = addr;
        loop.live_values = live;
        loop.timing = timing;
        loop.marks = marks;
        loop.cycles.clear();
    } else if (have_read_ && pc_ == pc && addr_ == addr && marks_ == marks &&
               cpu_.instructions() - icount_ == loop.pass && loop.cycles_with(value_) == nullptr &&
               loop.cycles.size() < kMaxValues) {
        // The previous read was this one's, one pass ago (no exception, no other access
        // between: those forget the read) and under the same timing: that pass is learned.
        loop.cycles.emplace_back(value_, cpu_.cycles() - ccount_);
    }
    if (!enabled_ || (quiet_ && !quiet_()) || loop.cycles_with(value) == nullptr) return false;
    value = skip_across_changes(dev, offset, value, size, loop);
    have_read_ = true;
    have_regs_ = false;
    pc_ = pc;
    addr_ = addr;
    value_ = value;
    icount_ = cpu_.instructions();
    ccount_ = cpu_.cycles();
    marks_ = marks;
    return true;
}

// Whole passes are counted while each of their reads gives a value known to keep the loop
// going, up to the next event, the run's end (and quantum) and a debugger's stop count.  The
// passes whose reads come before the register's next change see the value it has now; the
// one whose read comes at or after the change is counted only where it fits the limits too,
// and its read (the device's own, at that instant) gives the value the next round starts
// from.  The value returned is the one the in-flight read has at the end.
std::uint32_t IdlePoll::skip_across_changes(Device& dev, std::uint32_t offset, std::uint32_t value,
                                            unsigned size, const PollLoop& loop) {
    const Picos from = time_.now();
    std::uint64_t skipped = 0;
    for (const std::uint64_t* c = loop.cycles_with(value); c != nullptr && *c != 0;
         c = loop.cycles_with(value)) {
        std::uint64_t limit = time_.cycles_until(std::min(time_.next_event(), horizon_));
        limit = std::min(limit, cpu_.run_left());
        const std::uint64_t by_limit = std::min(limit / *c, instructions_left() / loop.pass);
        const std::uint64_t before_change = time_.cycles_until(dev.stable_until(offset));
        const std::uint64_t by_change = before_change == 0 ? 0 : (before_change - 1) / *c;
        const std::uint64_t passes = std::min(by_change, by_limit);
        cpu_.account_skipped(passes * loop.pass, passes * *c);
        skipped += passes * loop.pass;
        if (by_change >= by_limit) break;
        // The next pass's read crosses the change, and fits the limits.
        cpu_.account_skipped(loop.pass, *c);
        skipped += loop.pass;
        value = dev.read(offset, size) & (size >= 4 ? ~0u : (1u << (8 * size)) - 1);
        if (quiet_ && !quiet_()) break;
    }
    if (skipped > 0) {
        skipped_ += time_.now() - from;
        instructions_skipped_ += skipped;
        ++fast_forwards_;
        ++idle_polls_;
        last_idle_ = time_.now();
    }
    return value;
}

// Instructions a skip may count: no further than a debugger's stop count and, while a run
// waits for a condition, than the run's instruction limit (the condition is looked at where
// the run ends, as without skips).
std::uint64_t IdlePoll::instructions_left() const {
    const std::uint64_t left = cpu_.skippable();
    return in_quantum_ ? std::min(left, cpu_.run_left_instructions()) : left;
}

IdlePoll::PollLoop& IdlePoll::poll_loop(std::uint32_t pc) {
    // The same poll comes again and again: the last one is kept at hand (the map's entries
    // stay where they are until forget_paths clears it).
    if (last_loop_ != nullptr && last_loop_pc_ == pc) return *last_loop_;
    auto it = poll_loops_.find(pc);
    if (it == poll_loops_.end()) it = poll_loops_.emplace(pc, decode_poll_loop(pc)).first;
    last_loop_pc_ = pc;
    last_loop_ = &it->second;
    return it->second;
}

// The registers each instruction of the loop reads and writes.  Allowed: the read at pc (LDR
// or LDRB, immediate or register offset, pre-indexed without writeback), data processing
// that neither reads the carry (ADC, SBC, RSC, RRX) nor sets flags from a logical operation
// (which keeps C and V from before), all unconditional, and the closing conditional branch,
// whose flags the pass must have set.  ARM code only.
IdlePoll::PollLoop IdlePoll::decode_poll_loop(std::uint32_t pc) {
    PollLoop out;
    if ((cpu_.cpsr() & (1u << 5)) != 0) return out;
    constexpr unsigned kFlags = 16;  // bit of `written` for the flags
    std::uint32_t written = 0, live = 0;
    auto reads = [&](unsigned r) {
        if (r != 15 && !(written >> r & 1)) live |= 1u << r;  // the pc reads as a constant
    };
    auto rrx = [](std::uint32_t w) { return (w & 0x70) == 0x60 && ((w >> 7) & 31) == 0; };
    std::uint64_t pass = 0;
    for (std::uint32_t at = pc; at < pc + 4 * kMaxLoop && pass == 0; at += 4) {
        std::uint32_t w = 0;
        if (!bus_.read_ram(at, &w, 4)) return out;
        const std::uint32_t cond = w >> 28;
        if (at == pc) {
            const unsigned op = (w >> 25) & 7;
            if (cond != 0xE || (op != 2 && op != 3)) return out;
            const bool load = (w & (1u << 20)) != 0, pre = (w & (1u << 24)) != 0;
            if (!load || !pre || (w & (1u << 21)) != 0) return out;
            if (op == 3 && ((w & 0x10) != 0 || rrx(w))) return out;
            if (((w >> 12) & 15) == 15) return out;
            reads((w >> 16) & 15);
            if (op == 3) reads(w & 15);
            written |= 1u << ((w >> 12) & 15);
            continue;
        }
        if ((w & 0x0F000000u) == 0x0A000000u) {  // B (not BL)
            const auto offset = static_cast<std::int32_t>(w << 8) >> 6;
            if (at + 8 + static_cast<std::uint32_t>(offset) != pc || cond >= 0xE) return out;
            if (!(written >> kFlags & 1)) return out;
            pass = (at - pc) / 4 + 1;
            continue;
        }
        if (cond != 0xE || ((w >> 26) & 3) != 0) return out;
        if ((w & 0x0E000090u) == 0x00000090u) return out;  // multiplies, halfwords, swaps
        if ((w & 0x0D900000u) == 0x01000000u) return out;  // MRS, MSR, BX and the like
        const unsigned opcode = (w >> 21) & 0xF;
        if (opcode >= 5 && opcode <= 7) return out;  // ADC, SBC, RSC
        const bool sets_flags = (w & (1u << 20)) != 0;
        const bool arithmetic =
            opcode == 2 || opcode == 3 || opcode == 4 || opcode == 10 || opcode == 11;
        if (sets_flags && !arithmetic) return out;
        if (opcode != 13 && opcode != 15) reads((w >> 16) & 15);  // MOV, MVN have no Rn
        if (!(w & (1u << 25))) {
            if (rrx(w)) return out;
            reads(w & 15);
            if (w & 0x10) reads((w >> 8) & 15);
        }
        const bool compare = opcode >= 8 && opcode <= 11;
        if (!compare) {
            if (((w >> 12) & 15) == 15) return out;
            written |= 1u << ((w >> 12) & 15);
        }
        if (sets_flags) written |= 1u << kFlags;
    }
    if (pass == 0 || (live & written) != 0 || std::popcount(live) > 4) return out;
    static const int kIds[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                 UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                 UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                 UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    for (unsigned r = 0; r < 15; ++r)
        if (live >> r & 1) out.live[out.live_count++] = kIds[r];
    out.pass = pass;
    out.straight = true;
    return out;
}

}  // namespace sim
