#include "idle_poll.h"

#include <algorithm>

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
    std::array<void*, 16> out{};
    for (std::size_t i = 0; i < r.size(); ++i) out[i] = &r[i];
    uc_reg_read_batch(cpu_.engine(), const_cast<int*>(ids.data()), out.data(),
                      static_cast<int>(ids.size()));
    return r;
}

void IdlePoll::cpu_read(Device& dev, std::uint32_t addr, std::uint32_t value) {
    const std::uint32_t pc = cpu_.current_pc();
    const std::uint64_t n = cpu_.instructions();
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
        return;
    }
    // Registers are compared only for repeated reads: the first repeat takes the snapshot,
    // the next one compares with it.
    const Registers regs = snapshot();
    if (!have_regs_ || regs != regs_) {
        regs_ = regs;
        have_regs_ = true;
        return;
    }
    last_idle_ = time_.now();
    ++idle_polls_;
    const std::uint64_t pass = n - icount_prev;
    // The same path each pass, from the same state: the same cycles each pass.
    const std::uint64_t pass_cycles = ccount_ - ccount_prev;
    if (!enabled_ || pass == 0 || pass_cycles == 0 || (quiet_ && !quiet_())) return;
    if (!store_free_path(pc, pass)) return;
    // Whole passes: each skipped read must come before the change (strictly), the last one
    // no later than the next event or the run's end.
    const std::uint64_t before_change = time_.cycles_until(dev.stable_until(addr));
    if (before_change == 0) return;
    std::uint64_t room =
        std::min(before_change - 1, time_.cycles_until(std::min(time_.next_event(), horizon_)));
    if (in_quantum_) room = std::min(room, cpu_.run_left());
    const std::uint64_t passes = std::min(room / pass_cycles, cpu_.skippable() / pass);
    if (passes == 0) return;
    const Picos from = time_.now();
    cpu_.account_skipped(passes * pass, passes * pass_cycles);
    skipped_ += time_.now() - from;
    instructions_skipped_ += passes * pass;
    ++fast_forwards_;
    last_idle_ = time_.now();
    icount_ = cpu_.instructions();  // this read now stands at the end of the skipped passes
    ccount_ = cpu_.cycles();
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

}  // namespace sim
