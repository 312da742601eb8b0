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
        UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
        UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR};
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
    const bool repeat = have_read_ && pc == pc_ && addr == addr_ && value == value_ &&
                        n - icount_ <= kMaxLoop;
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
    const Picos now = time_.now();
    last_idle_ = now;
    ++idle_polls_;
    const Picos next = std::min(time_.next_event(), horizon_);
    const Picos target = std::min(next, dev.stable_until(addr));
    if (!enabled_ || target == kNever || target <= now) return;
    skipped_ += target - now;
    ++fast_forwards_;
    time_.skip_to(target);
    if (target >= next) {
        // Events are now due (or the run is over): end the run so that the board runs them.
        cpu_.request_stop();
    } else {
        // Only the register itself changes at `target`: go on without leaving the CPU, but
        // end the run in time for the next event, which is now fewer cycles away.
        cpu_.limit_run(time_.cycles_until(next));
    }
}

void IdlePoll::cpu_write(Device&, std::uint32_t) { forget(); }

}  // namespace sim
