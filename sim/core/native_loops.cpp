#include "native_loops.h"

#include "arm.h"
#include "cpu.h"

namespace sim {

namespace {

constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

std::uint32_t ror(std::uint32_t v, unsigned n) {
    n &= 31;
    return n == 0 ? v : (v >> n | v << (32 - n));
}

// The shifter: `v` shifted as an immediate-shift operand gives it, with its carry out.
[[gnu::always_inline]] inline std::uint32_t shifted(std::uint32_t v, unsigned type, unsigned amount,
                                                    bool carry_in, bool& carry) {
    carry = carry_in;
    switch (type) {
        case 0:  // LSL
            if (amount == 0) return v;
            carry = (v >> (32 - amount)) & 1;
            return v << amount;
        case 1:  // LSR (#0 is #32)
            if (amount == 0) {
                carry = v >> 31;
                return 0;
            }
            carry = (v >> (amount - 1)) & 1;
            return v >> amount;
        case 2:  // ASR (#0 is #32)
            if (amount == 0) {
                carry = v >> 31;
                return carry ? 0xFFFFFFFFu : 0;
            }
            carry = (v >> (amount - 1)) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
        default:  // ROR (#0 is RRX)
            if (amount == 0) {
                carry = v & 1;
                return (carry_in ? kN : 0) | v >> 1;
            }
            carry = (v >> (amount - 1)) & 1;
            return ror(v, amount);
    }
}

// For each condition, one bit per value of NZCV (bit NZCV = 8N + 4Z + 2C + V): whether it
// passes.
constexpr std::array<std::uint16_t, 16> condition_table() {
    std::array<std::uint16_t, 16> t{};
    for (unsigned cond = 0; cond < 16; ++cond) {
        for (unsigned f = 0; f < 16; ++f) {
            const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
            bool pass = true;
            switch (cond) {
                case 0:
                    pass = z;
                    break;
                case 1:
                    pass = !z;
                    break;
                case 2:
                    pass = c;
                    break;
                case 3:
                    pass = !c;
                    break;
                case 4:
                    pass = n;
                    break;
                case 5:
                    pass = !n;
                    break;
                case 6:
                    pass = v;
                    break;
                case 7:
                    pass = !v;
                    break;
                case 8:
                    pass = c && !z;
                    break;
                case 9:
                    pass = !c || z;
                    break;
                case 10:
                    pass = n == v;
                    break;
                case 11:
                    pass = n != v;
                    break;
                case 12:
                    pass = !z && n == v;
                    break;
                case 13:
                    pass = z || n != v;
                    break;
                default:
                    pass = true;
                    break;
            }
            if (pass) t[cond] |= static_cast<std::uint16_t>(1u << f);
        }
    }
    return t;
}
constexpr std::array<std::uint16_t, 16> kConditions = condition_table();

// A data-processing instruction on the registers `r` (r[15]: the CPSR); `Flags`: whether it
// sets them (op.sets_flags), so that one that does not works out no carry or overflow.
template <bool Flags>
void alu(const NativeLoops::Op& op, std::uint32_t* r) {
    std::uint32_t& cpsr = r[15];
    const bool c_in = (cpsr & kC) != 0, v_in = (cpsr & kV) != 0;
    bool carry = c_in;
    std::uint32_t b = op.imm;
    if (op.immediate) {
        if (op.rotated) carry = op.imm_carry;
    } else {
        b = shifted(r[op.rm], op.shift_type, op.shift, c_in, carry);
    }
    const std::uint32_t a = r[op.rn];
    std::uint32_t result = 0;
    bool arithmetic = true, v = v_in;
    auto add = [&](std::uint32_t x, std::uint32_t y, bool cin) {
        const std::uint64_t sum = std::uint64_t(x) + y + (cin ? 1 : 0);
        const auto s = static_cast<std::uint32_t>(sum);
        carry = (sum >> 32) != 0;
        v = ((~(x ^ y) & (x ^ s)) >> 31) != 0;
        return s;
    };
    switch (op.opcode) {
        case 0:  // AND
        case 8:  // TST
            result = a & b;
            arithmetic = false;
            break;
        case 1:  // EOR
        case 9:  // TEQ
            result = a ^ b;
            arithmetic = false;
            break;
        case 2:   // SUB
        case 10:  // CMP
            result = add(a, ~b, true);
            break;
        case 3:  // RSB
            result = add(b, ~a, true);
            break;
        case 4:   // ADD
        case 11:  // CMN
            result = add(a, b, false);
            break;
        case 5:  // ADC
            result = add(a, b, c_in);
            break;
        case 6:  // SBC
            result = add(a, ~b, c_in);
            break;
        case 7:  // RSC
            result = add(b, ~a, c_in);
            break;
        case 12:  // ORR
            result = a | b;
            arithmetic = false;
            break;
        case 13:  // MOV
            result = b;
            arithmetic = false;
            break;
        case 14:  // BIC
            result = a & ~b;
            arithmetic = false;
            break;
        default:  // MVN
            result = ~b;
            arithmetic = false;
            break;
    }
    if (op.opcode < 8 || op.opcode > 11) r[op.rd] = result;
    if (Flags) {
        cpsr &= ~(kN | kZ | kC | kV);
        cpsr |= (result & kN) | (result == 0 ? kZ : 0) | (carry ? kC : 0);
        if (arithmetic ? v : v_in) cpsr |= kV;
    }
}

void execute_data(const NativeLoops::Op& op, std::uint32_t* r) {
    if (op.sets_flags)
        alu<true>(op, r);
    else
        alu<false>(op, r);
}

constexpr std::uint8_t kNativeFlags =
    CycleModel::kConditional | CycleModel::kAlignCheck | CycleModel::kWritesPc | CycleModel::kMore;

bool passes(unsigned cond, std::uint32_t cpsr) {
    return cond == 14 || (kConditions[cond] >> (cpsr >> 28) & 1) != 0;
}

}  // namespace

bool NativeLoops::decode(std::uint32_t w, Op& op) {
    op = Op{};
    op.cond = static_cast<std::uint8_t>(w >> 28);
    if (op.cond == 0xF) return false;
    const unsigned rd = (w >> 12) & 15, rn = (w >> 16) & 15, rm = w & 15;
    op.rd = static_cast<std::uint8_t>(rd);
    op.rn = static_cast<std::uint8_t>(rn);
    op.rm = static_cast<std::uint8_t>(rm);
    switch ((w >> 25) & 7) {
        case 0:
        case 1: {
            const bool imm = (w & (1u << 25)) != 0;
            if (!imm && (w & 0x90) == 0x90) {
                // Halfword and signed transfers (not multiplies, not swaps).
                const unsigned sh = (w >> 5) & 3;
                if (sh == 0) return false;
                const bool load = (w & (1u << 20)) != 0;
                if (!load && sh != 1) return false;  // LDRD/STRD are not ARMv4T's
                op.kind = load ? Op::Load : Op::Store;
                op.size = sh == 2 ? 1 : 2;
                op.sign = sh != 1;
                op.pre = (w & (1u << 24)) != 0;
                op.up = (w & (1u << 23)) != 0;
                op.writeback = !op.pre || (w & (1u << 21)) != 0;
                op.immediate = (w & (1u << 22)) != 0;
                op.imm = ((w >> 4) & 0xF0) | (w & 0xF);
                if (!op.immediate && rm == 15) return false;
                if (rd == 15 || (rn == 15 && (!load || op.writeback))) return false;
                if ((load && rd == 13) || (op.writeback && rn == 13)) return false;
                return !(op.writeback && rn == rd);
            }
            const unsigned opcode = (w >> 21) & 15;
            op.sets_flags = (w & (1u << 20)) != 0;
            if (opcode >= 8 && opcode <= 11 && !op.sets_flags) return false;  // MRS, MSR, BX
            if (!imm && (w & 0x10)) return false;  // a register-specified shift
            // No write of the pc, nor of sp (whose alignment the CPU watches).
            if ((rd == 15 || rd == 13) && !(opcode >= 8 && opcode <= 11)) return false;
            op.kind = Op::Data;
            op.opcode = static_cast<std::uint8_t>(opcode);
            op.immediate = imm;
            if (imm) {
                const unsigned rot = 2 * ((w >> 8) & 15);
                op.imm = ror(w & 0xFF, rot);
                op.rotated = rot != 0;
                op.imm_carry = (op.imm >> 31) != 0;
            } else {
                if (rm == 15) return false;
                op.shift_type = static_cast<std::uint8_t>((w >> 5) & 3);
                op.shift = static_cast<std::uint8_t>((w >> 7) & 31);
            }
            const bool no_rn = opcode == 13 || opcode == 15;  // MOV, MVN
            return no_rn || rn != 15;
        }
        case 2:
        case 3: {
            if ((w & (1u << 25)) && (w & 0x10)) return false;  // undefined
            const bool load = (w & (1u << 20)) != 0;
            op.kind = load ? Op::Load : Op::Store;
            op.size = (w & (1u << 22)) ? 1 : 4;
            op.pre = (w & (1u << 24)) != 0;
            op.up = (w & (1u << 23)) != 0;
            op.writeback = !op.pre || (w & (1u << 21)) != 0;
            if (!op.pre && (w & (1u << 21))) return false;  // LDRT/STRT
            op.immediate = (w & (1u << 25)) == 0;
            op.imm = w & 0xFFF;
            op.shift_type = static_cast<std::uint8_t>((w >> 5) & 3);
            op.shift = static_cast<std::uint8_t>((w >> 7) & 31);
            if (!op.immediate && rm == 15) return false;
            if (rd == 15 || (rn == 15 && (!load || op.writeback))) return false;
            if ((load && rd == 13) || (op.writeback && rn == 13)) return false;
            return !(op.writeback && rn == rd);
        }
        case 5:
            if (w & (1u << 24)) return false;  // BL
            op.kind = Op::Branch;
            return true;
        default:
            return false;
    }
}

// ---- Executing a loop (the Cpu's side) ------------------------------------------------------

namespace {
const int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                         UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                         UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
}  // namespace

bool Cpu::native_reg(int id, std::uint32_t& value) const {
    if (!native_active_) return false;
    static_assert(UC_ARM_REG_R12 - UC_ARM_REG_R0 == 12);
    unsigned i = 0;
    if (id >= UC_ARM_REG_R0 && id <= UC_ARM_REG_R12) {
        i = static_cast<unsigned>(id - UC_ARM_REG_R0);
    } else if (id == UC_ARM_REG_SP) {
        i = 13;
    } else if (id == UC_ARM_REG_LR) {
        i = 14;
    } else if (id == UC_ARM_REG_CPSR) {
        i = 15;
    } else if (id == UC_ARM_REG_PC) {
        value = native_pc_;
        return true;
    } else {
        return false;
    }
    value = native_regs_[i];
    return true;
}

// A device access at current_pc(): the loop around it is proven once per address (and again
// after the cycle model forgot its decoded instructions), and its first instruction flagged.
void Cpu::native_consider() {
    if (!native_on_ || native_bus_ == nullptr) return;
    const std::uint32_t pc = last_pc_;
    Considered& c = considered_[(pc >> 2) % considered_.size()];
    if (c.pc != pc || c.timing != model_.timing_changes()) {
        c.pc = pc;
        c.timing = model_.timing_changes();
        c.head = 0;
        if ((cpsr() & arm::kThumbBit) != 0) return;
        NativeLoops::Loop loop;
        auto read = [this](std::uint32_t a, std::uint32_t& w) {
            const std::uint8_t* p = native_bus_->ram_at(a, 4);
            if (p == nullptr || a - ram_base_ >= ram_size_) return false;
            w = load_le(p, 4);
            return true;
        };
        if (!NativeLoops::prove(pc, read, loop)) return;
        c.head = loop.head;
        native_loops_[loop.head] = std::move(loop);
    }
    if (c.head == 0) return;
    CycleModel::Entry& e = *model_.lookup(ram_table_, c.head);
    if (CycleModel::decoded(e, 4)) {
        e.flags |= CycleModel::kMore;
        e.more |= CycleModel::kNative;
    }
}

// account() for an instruction of a native loop, with what is known here: no breakpoint, no
// sink, no flag but a condition, an alignment check (the address was found aligned) and a
// conditional write of the pc (a branch); `pass`: whether its condition passes.
[[gnu::always_inline]] inline bool Cpu::account_native(std::uint32_t pc, const CycleModel::Entry& e,
                                                       bool pass) {
    if (pc != next_pc_) {
        if (fixed_cpi_ == 0) cycles_ += e.refill;
        next_pc_ = pc;
    }
    if (cycles_ >= limit_ || count_ >= ilimit_) return false;
    if (pc == watch_pc_ && count_ != run_start_) {
        watch_hit_ = true;
        return false;
    }
    ++count_;
    ++native_count_;
    last_pc_ = pc;
    next_pc_ = pc + e.step;
    if ((e.flags & CycleModel::kWritesPc) && pass) next_pc_ |= 1;
    if (fixed_cpi_ != 0)
        cycles_ += fixed_cpi_;
    else
        cycles_ += (e.flags & CycleModel::kConditional) && !pass ? e.fail : e.cycles;
    return true;
}

// A run of unconditional data-processing instructions from the loop's instruction `first`,
// executed and accounted at once: their costs are fixed (entries with no flag), none reaches
// memory or a device, so nothing looks at the counters between them; the run's limits and
// the watched pc are checked for the whole of it, so that it ends where one instruction at a
// time would.  False: nothing was done (a limit or the watched pc falls inside, or a cost is
// not fixed), the instructions go one at a time.
bool Cpu::run_data_block(NativeLoops::Loop& loop, unsigned first) {
    const unsigned n = loop.runs[first];
    const std::uint32_t at = loop.head + 4 * first, last = at + 4 * (n - 1);
    if ((watch_pc_ >= at && watch_pc_ <= last) || count_ + n > ilimit_) return false;
    // A breakpoint flags its instruction's entry without a change of the model's count: while
    // there are any, the entries are looked at each time.
    NativeLoops::Loop::RunCost& cost = loop.costs[first];
    const bool stale = cost.stamp != model_.changes() || !breakpoints_.empty();
    if (stale && !cost_data_block(loop, first, cost)) return false;
    std::uint64_t cycles = cycles_, last_start = 0;  // the cycles as the last instruction starts
    if (fixed_cpi_ != 0) {
        last_start = cycles + std::uint64_t{fixed_cpi_} * (n - 1);
        cycles += std::uint64_t{fixed_cpi_} * n;
    } else {
        if (at != next_pc_) cycles += cost.refill;
        last_start = cycles + cost.before_last;
        cycles += cost.cycles;
    }
    if (last_start >= limit_) return false;
    for (unsigned k = 0; k < n; ++k) execute_data(loop.ops[first + k], native_regs_.data());
    count_ += n;
    native_count_ += n;
    cycles_ = cycles;
    last_pc_ = last;
    next_pc_ = last + cost.step;
    native_pc_ = last + 4;
    return true;
}

// The cost of the run of data processing from `first`, from the cycle model's entries: false
// when one of them is not decoded or has a flag (its cost is not fixed), nothing stamped then.
bool Cpu::cost_data_block(const NativeLoops::Loop& loop, unsigned first,
                          NativeLoops::Loop::RunCost& cost) {
    const unsigned n = loop.runs[first];
    const std::uint32_t at = loop.head + 4 * first;
    std::uint32_t cycles = 0, before_last = 0;
    const CycleModel::Entry* e = nullptr;
    for (unsigned k = 0; k < n; ++k) {
        e = model_.lookup(ram_table_, at + 4 * k);
        if (!CycleModel::plain(*e, 4)) return false;
        before_last = cycles;
        cycles += e->cycles;
    }
    cost.refill = model_.lookup(ram_table_, at)->refill;
    cost.cycles = cycles;
    cost.before_last = before_last;
    cost.step = e->step;
    cost.stamp = model_.changes();
    return true;
}

// From the code hook at a loop's first instruction: executes the loop until an instruction
// it does not execute, which Unicorn then takes (the pc is redirected there), or until the
// run stops (the pc is left there).  False: nothing was done (the loop is not there any more).
bool Cpu::run_native(uc_engine* uc, std::uint32_t pc) {
    const auto it = native_loops_.find(pc);
    if (it == native_loops_.end()) return false;
    NativeLoops::Loop& loop = it->second;
    // The code may have changed since it was proven.
    for (std::size_t i = 0; i < loop.words.size(); ++i) {
        const std::uint8_t* p =
            native_bus_->ram_at(loop.head + 4 * static_cast<std::uint32_t>(i), 4);
        if (p == nullptr || load_le(p, 4) != loop.words[i]) {
            native_loops_.erase(it);
            return false;
        }
    }
    std::array<void*, 16> out{};
    for (unsigned i = 0; i < 16; ++i) out[i] = &native_regs_[i];
    uc_reg_read_batch(uc, const_cast<int*>(kRegIds), out.data(), 16);
    if ((native_regs_[15] & arm::kThumbBit) != 0) return false;
    const std::array<std::uint32_t, 16> entry_regs = native_regs_;
    const std::uint64_t entry_count = count_;
    native_active_ = true;
    native_pc_ = pc;
    bool stopped = false;
    while (native_pc_ >= loop.head && native_pc_ <= loop.tail) {
        const std::uint32_t at = native_pc_;
        const unsigned index = (at - loop.head) / 4;
        if (loop.runs[index] > 1 && run_data_block(loop, index)) continue;
        const NativeLoops::Op& op = loop.ops[index];
        CycleModel::Entry* slot = model_.lookup(ram_table_, at);
        if (!CycleModel::decoded(*slot, 4)) decode_at(*slot, at, 4);
        // A cost or a check account_native() does not give.
        if ((slot->flags & ~kNativeFlags) != 0 || (slot->more & ~CycleModel::kNative) != 0 ||
            slot->stack != 0)
            break;
        const bool pass = passes(op.cond, native_regs_[15]);
        // A transfer: its address, and whether it can be done here exactly.
        std::uint32_t addr = 0, base = 0;
        std::uint8_t* ram = nullptr;
        if (pass && (op.kind == NativeLoops::Op::Load || op.kind == NativeLoops::Op::Store)) {
            base = op.rn == 15 ? at + 8 : native_regs_[op.rn];
            std::uint32_t offset = op.imm;
            if (!op.immediate) {
                bool carry = false;
                offset = shifted(native_regs_[op.rm], op.shift_type, op.shift,
                                 (native_regs_[15] & kC) != 0, carry);
            }
            const std::uint32_t moved = op.up ? base + offset : base - offset;
            addr = op.pre ? moved : base;
            if ((addr & (op.size - 1)) != 0) break;  // the alignment check's, Unicorn's
            ram = native_bus_->ram_at(addr, op.size);
            const bool device = registers_.contains(addr);
            if (op.kind == NativeLoops::Op::Store ? !device : (ram == nullptr && !device)) break;
            if (op.writeback) base = moved;
        }
        if (!account_native(at, *slot, pass)) {
            stopped = true;
            break;
        }
        native_pc_ = at + 4;
        if (!pass) continue;
        std::uint32_t* r = native_regs_.data();
        switch (op.kind) {
            case NativeLoops::Op::Branch:
                native_pc_ = op.target;
                break;
            case NativeLoops::Op::Load: {
                std::uint32_t v = ram != nullptr ? load_le(ram, op.size)
                                                 : native_bus_->cpu_device_read(addr, op.size);
                if (op.sign)
                    v = op.size == 1 ? static_cast<std::uint32_t>(static_cast<std::int8_t>(v))
                                     : static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
                if (op.writeback) r[op.rn] = base;
                r[op.rd] = v;
                break;
            }
            case NativeLoops::Op::Store: {
                const std::uint32_t mask = op.size == 4 ? ~0u : (1u << (8 * op.size)) - 1;
                native_bus_->cpu_device_write(addr, r[op.rd] & mask, op.size);
                if (op.writeback) r[op.rn] = base;
                break;
            }
            case NativeLoops::Op::Data:
                execute_data(op, r);
                break;
        }
    }
    native_active_ = false;
    // The registers back, only those that changed (a CPSR write is Unicorn's slow path).
    for (unsigned i = 0; i < 16; ++i)
        if (native_regs_[i] != entry_regs[i]) uc_reg_write(uc, kRegIds[i], &native_regs_[i]);
    // Nothing done (the first instruction cannot be done here): the hook goes on as usual.
    if (native_pc_ == pc && !stopped && count_ == entry_count) return false;
    if (stopped) {
        // The run stops before the instruction at native_pc_: run() puts the pc there once
        // Unicorn has returned (a write of the pc from a hook would undo the stop).
        native_resume_ = true;
        uc_emu_stop(uc);
    } else {
        // A write of the pc from a hook makes Unicorn leave the translated block and go on
        // at the new pc.
        uc_reg_write(uc, UC_ARM_REG_PC, &native_pc_);
    }
    return true;
}

}  // namespace sim
