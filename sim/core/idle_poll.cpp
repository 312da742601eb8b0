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
    const bool repeat =
        have_read_ && pc == pc_ && addr == addr_ && value == value_ && n - icount_ <= kMaxLoop;
    const std::uint64_t icount_prev = icount_;
    have_read_ = true;
    pc_ = pc;
    addr_ = addr;
    value_ = value;
    icount_ = n;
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
    if (!enabled_ || pass == 0 || (quiet_ && !quiet_())) return;
    // Whole passes: each skipped read must come before the change (strictly), the last one
    // no later than the next event or the run's end.
    const std::uint64_t before_change = time_.instructions_until(dev.stable_until(addr));
    if (before_change == 0) return;
    std::uint64_t room = std::min(before_change - 1,
                                  time_.instructions_until(std::min(time_.next_event(), horizon_)));
    if (in_quantum_) room = std::min(room, cpu_.run_left());
    room = std::min(room, cpu_.skippable());
    const std::uint64_t passes = room / pass;
    if (passes == 0) return;
    const Picos from = time_.now();
    cpu_.account_skipped(passes * pass);
    skipped_ += time_.now() - from;
    instructions_skipped_ += passes * pass;
    ++fast_forwards_;
    last_idle_ = time_.now();
    icount_ = cpu_.instructions();  // this read now stands at the end of the skipped passes
}

void IdlePoll::cpu_write(Device&, std::uint32_t) {
    forget();
}

}  // namespace sim
