// Where Unicorn's CPU model gives another result than the ARM7TDMI, the CPU puts the core's
// in place: instructions Unicorn rejects as undefined that the core executes (the compares
// that restore the CPSR, multiple transfers with an empty register list), stores of the pc
// (address + 12, not + 8), and a data-processing operand read from the pc with a
// register-specified shift (address + 12).  Each is a board report: firmware written for the
// architecture relies on none of them.  (Unaligned transfers: check_alignment in cpu.cpp.)
#include <bit>

#include "arm.h"
#include "cpu.h"

namespace sim {

namespace {

const int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                      UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                      UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

constexpr std::uint32_t kCarry = 1u << 29;

struct Shifted {
    std::uint32_t value;
    bool carry;
};

// The shifter with the amount in a register (its low byte).
Shifted shift_by_register(unsigned type, std::uint32_t rm, unsigned amount, bool carry) {
    if (amount == 0) return {rm, carry};
    switch (type) {
        case 0:  // LSL
            if (amount < 32) return {rm << amount, (rm >> (32 - amount) & 1) != 0};
            return {0, amount == 32 && (rm & 1) != 0};
        case 1:  // LSR
            if (amount < 32) return {rm >> amount, (rm >> (amount - 1) & 1) != 0};
            return {0, amount == 32 && (rm >> 31) != 0};
        case 2:  // ASR
            if (amount < 32) {
                return {static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> amount),
                        (rm >> (amount - 1) & 1) != 0};
            }
            return {(rm >> 31) ? 0xFFFFFFFFu : 0, (rm >> 31) != 0};
        default: {  // ROR
            const unsigned r = amount & 31;
            if (r == 0) return {rm, (rm >> 31) != 0};
            return {rm >> r | rm << (32 - r), (rm >> (r - 1) & 1) != 0};
        }
    }
}

struct AluResult {
    std::uint32_t value;
    std::uint32_t flags;  // N, Z, C, V in the CPSR's bits
};

AluResult add_with_carry(std::uint32_t a, std::uint32_t b, bool carry_in) {
    const std::uint64_t wide = std::uint64_t{a} + b + (carry_in ? 1 : 0);
    const auto r = static_cast<std::uint32_t>(wide);
    const std::uint32_t v = (~(a ^ b) & (a ^ r)) >> 31;
    return {r, static_cast<std::uint32_t>(wide >> 32) << 29 | v << 28};
}

// The ALU's result and flags for `opcode` on `a` (Rn) and the shifter's `b`.
AluResult alu(unsigned opcode, std::uint32_t a, Shifted b, std::uint32_t cpsr) {
    const bool c = (cpsr & kCarry) != 0;
    AluResult r{};
    bool logical = false;
    switch (opcode) {
        case 0:
        case 8:
            r.value = a & b.value, logical = true;
            break;
        case 1:
        case 9:
            r.value = a ^ b.value, logical = true;
            break;
        case 2:
        case 10:
            r = add_with_carry(a, ~b.value, true);
            break;
        case 3:
            r = add_with_carry(b.value, ~a, true);
            break;
        case 4:
        case 11:
            r = add_with_carry(a, b.value, false);
            break;
        case 5:
            r = add_with_carry(a, b.value, c);
            break;
        case 6:
            r = add_with_carry(a, ~b.value, c);
            break;
        case 7:
            r = add_with_carry(b.value, ~a, c);
            break;
        case 12:
            r.value = a | b.value, logical = true;
            break;
        case 13:
            r.value = b.value, logical = true;
            break;
        case 14:
            r.value = a & ~b.value, logical = true;
            break;
        default:
            r.value = ~b.value, logical = true;
            break;
    }
    // Logical operations: C from the shifter, V unchanged.
    if (logical) r.flags = (b.carry ? kCarry : 0) | (cpsr & (1u << 28));
    r.flags |= (r.value & 0x80000000u) | (r.value == 0 ? 1u << 30 : 0);
    return r;
}

}  // namespace

// A data-processing instruction with a register-specified shift whose Rn or Rm is the pc:
// the core reads the pc 12 ahead (the shift register is read in an extra cycle), Unicorn 8.
// The result and the flags are worked out here before it executes and put in place after.
void Cpu::pc_operand_with_register_shift(std::uint32_t w, std::uint32_t pc, std::uint32_t cpsr) {
    const unsigned rn = (w >> 16) & 15, rd = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
    const auto value = [&](unsigned r) { return r == 15 ? pc + 12 : reg(kIds[r]); };
    const unsigned opcode = (w >> 21) & 15;
    const Shifted b =
        shift_by_register((w >> 5) & 3, value(rm), value(rs) & 0xFF, (cpsr & kCarry) != 0);
    const AluResult r = alu(opcode, value(rn), b, cpsr);
    report(pc, pc + 12, "pc read with a register-specified shift");
    if (rd == 15) return;  // a jump: only reported
    Fixup f{};
    f.kind = Fixup::Kind::Register;
    f.reg = opcode >= 8 && opcode <= 11 ? kNoRegister : rd;
    f.value = r.value;
    if (w & (1u << 20)) {
        f.set_flags = true;
        f.flags = r.flags;
    }
    fix_ = f;
    rare_ = true;
}

// STR of the pc stores the instruction's address + 12; STM with the pc in its list too.
void Cpu::store_of_pc(std::uint32_t w, std::uint32_t pc) {
    report(pc, 0, "store of the pc (address + 12)");
    const std::uint32_t stored = pc + 12;
    const unsigned rn = (w >> 16) & 15;
    const std::uint32_t base = rn == 15 ? pc + 8 : reg(kIds[rn]);
    const bool up = (w & (1u << 23)) != 0, pre = (w & (1u << 24)) != 0;
    if (((w >> 25) & 7) == 4) {
        const auto n = static_cast<std::uint32_t>(std::popcount(w & 0xFFFF));
        const std::uint32_t lowest = up ? base + (pre ? 4 : 0) : base - 4 * n + (pre ? 0 : 4);
        const std::uint32_t slot = (lowest & ~3u) + 4 * (n - 1);  // the highest: r15's
        if (fix_.kind == Fixup::Kind::Multiple) {  // an unaligned base, put right too
            fix_.pc_slot = slot;
            fix_.pc_value = stored;
            fix_.store_pc = true;
            return;
        }
        fix_ = Fixup{};
        fix_.kind = Fixup::Kind::Store;
        fix_.addr = slot;
        fix_.value = stored;
        fix_.size = 4;
        rare_ = true;
        return;
    }
    if (fix_.kind != Fixup::Kind::None) return;  // an unaligned store: check_alignment's
    const bool byte = (w & (1u << 22)) != 0;
    std::uint32_t off = w & 0xFFF;
    if (w & (1u << 25)) off = shifted_offset(w, reg_n(w & 15), reg(UC_ARM_REG_CPSR));
    const std::uint32_t addr = pre ? (up ? base + off : base - off) : base;
    fix_ = Fixup{};
    fix_.kind = Fixup::Kind::Store;
    fix_.addr = byte ? addr : addr & ~3u;
    fix_.value = byte ? (stored & 0xFF) : stored;
    fix_.size = byte ? 1 : 4;
    rare_ = true;
}

// An instruction the decode flagged (CycleModel::kFidelityCheck) for a result Unicorn gives
// otherwise, before it executes.
void Cpu::check_fidelity(const CycleModel::Entry& e, std::uint32_t pc) {
    const std::uint32_t w = e.word;
    const std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    if (!CycleModel::condition_passes(w >> 28, cpsr)) return;
    if (((w >> 25) & 7) == 0) return pc_operand_with_register_shift(w, pc, cpsr);
    store_of_pc(w, pc);
}

// After Unicorn rejected the instruction at `pc` as undefined: executes it when the core
// defines it.  True when it did (the run goes on at the next instruction).
bool Cpu::execute_rejected(std::uint32_t pc) {
    const std::uint32_t cpsr = this->cpsr();
    const bool thumb = (cpsr & arm::kThumbBit) != 0;
    std::uint32_t w = 0;
    if (uc_mem_read(uc_, pc, &w, thumb ? 2 : 4) != UC_ERR_OK) return false;
    if (thumb) {
        // LDMIA, STMIA Rb!, {} as its ARM twin.
        if ((w & 0xF0FF) != 0xC000) return false;
        return empty_list(0xE8A00000 | ((w >> 11) & 1) << 20 | ((w >> 8) & 7) << 16, pc, true);
    }
    if (!CycleModel::condition_passes(w >> 28, cpsr)) return false;
    if ((w & 0x0E00FFFF) == 0x08000000) return empty_list(w, pc, false);
    // TSTP, TEQP, CMPP, CMNP: a compare with Rd = 15 (and not a halfword transfer).
    const bool compare_to_pc =
        (w & 0x0D90F000) == 0x0110F000 && ((w & (1u << 25)) != 0 || (w & 0x90) != 0x90);
    if (!compare_to_pc) return false;
    const std::uint32_t mode = cpsr & arm::kModeMask;
    if (mode == arm::kModeUsr || mode == arm::kModeSys) return false;  // no SPSR
    const std::uint32_t spsr = this->spsr();
    report(pc, 0, "compare with Rd = pc: SPSR copied to the CPSR");
    set_cpsr(spsr);
    set_reg(UC_ARM_REG_PC, (spsr & arm::kThumbBit) ? (pc + 4) | 1 : pc + 4);
    return true;
}

// LDM or STM (`w`, an ARM encoding; `thumb`: its Thumb twin) with an empty register list: the
// core transfers r15 at the first address of a 16-register transfer and moves the base by
// 0x40.  A stored pc is the instruction's address + 12 (+ 6 in Thumb state).
bool Cpu::empty_list(std::uint32_t w, std::uint32_t pc, bool thumb) {
    const unsigned rn = (w >> 16) & 15;
    if (rn == 15) return false;
    const std::uint32_t base = reg(kIds[rn]);
    const bool up = (w & (1u << 23)) != 0, pre = (w & (1u << 24)) != 0;
    const bool load = (w & (1u << 20)) != 0, writeback = (w & (1u << 21)) != 0;
    const std::uint32_t first = (up ? base + (pre ? 4 : 0) : base - 0x40 + (pre ? 0 : 4)) & ~3u;
    std::uint32_t word = thumb ? pc + 6 : pc + 12;
    const uc_err err =
        load ? uc_mem_read(uc_, first, &word, 4) : uc_mem_write(uc_, first, &word, 4);
    if (err != UC_ERR_OK) {
        exit_.kind = CpuExit::Kind::DataAbort;
        exit_.pc = pc;
        exit_.fault_addr = first;
        exit_.fault_write = !load;
        return true;
    }
    report(pc, first,
           load ? "multiple load of an empty list: r15 loaded"
                : "multiple store of an empty list: r15 stored");
    if (writeback) set_reg(kIds[rn], up ? base + 0x40 : base - 0x40);
    const std::uint32_t next = pc + (thumb ? 2 : 4);
    const std::uint32_t target = load ? word : next;
    set_reg(UC_ARM_REG_PC, thumb ? (target | 1) : (target & ~3u));
    return true;
}

}  // namespace sim
