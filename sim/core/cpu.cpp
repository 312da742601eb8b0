#include "cpu.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "arm.h"

namespace sim {

namespace {

// Exception numbers Unicorn passes to the interrupt hook (QEMU's EXCP_* for ARM).
constexpr std::uint32_t kExcpUndefined = 1;
constexpr std::uint32_t kExcpSwi = 2;
constexpr std::uint32_t kExcpPrefetchAbort = 3;
constexpr std::uint32_t kExcpDataAbort = 4;

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

}  // namespace

Cpu::Cpu(const MemoryMap& map)
    : model_(map), call_return_(map.call_return), registers_(map.registers) {
    ram_table_ = model_.ram_table();
    ram_base_ = model_.ram_table_base();
    ram_size_ = model_.ram_table_size();
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    // The one ARMv4T model: it rejects what an ARM7TDMI does not have (CLZ, BLX, ...).
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");

    uc_hook h;
    check(uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::on_code), this,
                      1, 0),
          "code hook");
    check(
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::on_interrupt), this, 1, 0),
        "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Cpu::on_invalid_insn),
                      this, 1, 0),
          "invalid-instruction hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID,
                      reinterpret_cast<void*>(&Cpu::on_invalid_memory), this, 1, 0),
          "invalid-memory hook");
}

Cpu::~Cpu() {
    if (uc_ != nullptr) uc_close(uc_);
}

// The first visit of an address (kept out of the hot path).
__attribute__((noinline)) void Cpu::decode_at(CycleModel::Entry& e, std::uint32_t pc,
                                              unsigned size) {
    std::uint32_t word = 0;
    uc_mem_read(uc_, pc, &word, size);
    // Four bytes in Thumb state: a BL pair, which Unicorn executes as one instruction.
    const bool thumb = size == 4 && (cpsr() & arm::kThumbBit) != 0;
    model_.fill(e, pc, size, word, thumb);
    if (&e == breakpoint_entry(pc) && is_breakpoint(pc))
        CycleModel::set_more(e, CycleModel::kBreakpoint, true);
}

// The hot path: one call per instruction, before the instruction executes.  Stopping here
// leaves the instruction unexecuted and uncounted; the next run starts with it.
//
// The common case (nothing rare pending, code in SDRAM, decoded, no flags, no stop) is a
// leaf that changes nothing until it has ruled out everything else; any other case goes to
// on_code_full from the start, which handles every case (a tail call: no frame here).
void Cpu::on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
    Cpu* cpu = static_cast<Cpu*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    const std::uint32_t ram = pc - cpu->ram_base_;
    if (cpu->rare_ == 0 && ram < cpu->ram_size_) [[likely]] {
        const CycleModel::Entry& e = cpu->ram_table_[ram >> 1];
        if (CycleModel::plain(e, size)) [[likely]] {
            // Not the sequential successor: the pc was written (a taken branch, a load of the
            // pc, an exception entry), and the pipeline refills here.
            const std::uint64_t cycles = cpu->cycles_ + (pc != cpu->next_pc_ ? e.refill : 0);
            if (cycles < cpu->limit_ && cpu->count_ < cpu->ilimit_ && pc != cpu->watch_pc_)
                [[likely]] {
                cpu->cycles_ = cycles + e.cycles;
                ++cpu->count_;
                cpu->last_pc_ = pc;
                cpu->next_pc_ = pc + e.step;
                return;
            }
        }
    }
    cpu->on_code_full(uc, pc, size);
}

// The hot path at a fixed CPI: the same common case, where every instruction costs the same
// and only the flags that need a look at run time (a write of the CPSR's control bits, a
// coprocessor instruction, a transfer that may be unaligned) lead to on_code_full.
void Cpu::on_code_fixed(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
    Cpu* cpu = static_cast<Cpu*>(self);
    const auto pc = static_cast<std::uint32_t>(address);
    const std::uint32_t ram = pc - cpu->ram_base_;
    if (cpu->rare_ == 0 && ram < cpu->ram_size_) [[likely]] {
        const CycleModel::Entry& e = cpu->ram_table_[ram >> 1];
        if (CycleModel::plain_at_fixed_cpi(e, size)) [[likely]] {
            if (cpu->cycles_ < cpu->limit_ && cpu->count_ < cpu->ilimit_ && pc != cpu->watch_pc_)
                [[likely]] {
                cpu->cycles_ += cpu->fixed_cpi_;
                ++cpu->count_;
                cpu->last_pc_ = pc;
                cpu->next_pc_ = pc + e.step;
                return;
            }
        }
    }
    cpu->on_code_full(uc, pc, size);
}

void Cpu::set_fixed_cpi(unsigned cpi) {
    if ((cpi == 0) != (fixed_cpi_ == 0)) {
        check(uc_hook_del(uc_, code_hook_), "code hook");
        void* hook = cpi == 0 ? reinterpret_cast<void*>(&Cpu::on_code)
                              : reinterpret_cast<void*>(&Cpu::on_code_fixed);
        check(uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, hook, this, 1, 0), "code hook");
    }
    fixed_cpi_ = cpi;
}

// Every case: a pending fix-up, breakpoints, an instruction sink, a first visit, code outside
// SDRAM, a flagged instruction, a stop.
__attribute__((noinline)) void Cpu::on_code_full(uc_engine* uc, std::uint32_t pc,
                                                 std::uint32_t size) {
    if (fix_.kind != Fixup::Kind::None) fix_up(false);
    if (sp_check_ || sp_unaligned_) check_stack_pointer();
    CycleModel::Entry* slot = model_.lookup(ram_table_, pc);
    if (!CycleModel::decoded(*slot, size)) decode_at(*slot, pc, size);
    if ((slot->flags & CycleModel::kMore) && (slot->more & CycleModel::kNative) && !rare_ &&
        native_on_ && memory_hooks_ == 0 && run_native(uc, pc))
        return;
    if (!account(uc, pc, size, *slot)) uc_emu_stop(uc);
}

// What happens to the counters at the instruction at `pc` before it executes, the code
// hook's and the native loops' alike: false when the run stops before it.
bool Cpu::account(uc_engine* uc, std::uint32_t pc, std::uint32_t size, const CycleModel::Entry& e) {
    if (pc != next_pc_) {
        if (fixed_cpi_ == 0) cycles_ += e.refill;
        next_pc_ = pc;
    }
    if (cycles_ >= limit_ || count_ >= ilimit_) return false;
    if (!breakpoints_.empty() && at_breakpoint(pc)) return false;
    if (pc == watch_pc_ && count_ != run_start_) {
        watch_hit_ = true;
        return false;
    }
    // Before the count: the sink reads the time line as the instruction starts.
    if (sink_ != nullptr) sink_->on_instruction(pc, size);
    ++count_;
    last_pc_ = pc;
    next_pc_ = pc + e.step;
    unsigned cost = fixed_cpi_;
    if (e.flags == 0) {
        if (cost == 0) cost = e.cycles;
    } else {
        cost = flagged_cost(uc, e, pc);
    }
    if (sp_unaligned_ && e.stack) check_alignment(e, pc);
    cycles_ += cost;
    return true;
}

void Cpu::check_stack_pointer() {
    sp_check_ = false;
    sp_unaligned_ = (reg(UC_ARM_REG_SP) & 3) != 0;
    update_rare();
}

void Cpu::update_rare() {
    rare_ = (fix_.kind != Fixup::Kind::None) || sink_ != nullptr || sp_check_ || sp_unaligned_;
}

// An instruction the decode flagged: a cost that depends on the state before it, a write of
// the CPSR's control bits, a coprocessor instruction.
__attribute__((noinline)) unsigned Cpu::flagged_cost(uc_engine* uc, const CycleModel::Entry& e,
                                                     std::uint32_t pc) {
    unsigned cost = fixed_cpi_;
    if (cost == 0) {
        cost = slow_cost(e);
    } else if (e.flags & CycleModel::kStopAfter) {
        limit_ = 0;
    }
    if ((e.flags & CycleModel::kCoprocessor) && coprocessor_traps(e)) {
        // No coprocessor answers: the core takes the undefined-instruction trap instead of
        // executing it (Unicorn's CPU model would: it has a CP15).
        end_run(CpuExit::Kind::Undefined, pc);
        uc_emu_stop(uc);
    }
    if (e.flags & CycleModel::kAlignCheck) check_alignment(e, pc);
    if (e.flags & CycleModel::kMore) {
        if (e.more & CycleModel::kFidelityCheck) check_fidelity(e, pc);
        if (e.more & CycleModel::kSpWrite) sp_check_ = true;
    }
    // A mode change (a CPSR write) brings another bank's stack pointer.
    if (e.flags & CycleModel::kStopAfter) sp_check_ = true;
    rare_ = rare_ || sp_check_;
    return cost;
}

std::uint32_t Cpu::shifted_offset(std::uint32_t w, std::uint32_t rm, std::uint32_t cpsr) {
    const unsigned amount = (w >> 7) & 31;
    switch ((w >> 5) & 3) {
        case 0:
            return rm << amount;
        case 1:
            return amount == 0 ? 0 : rm >> amount;
        case 2:
            return amount == 0
                       ? (rm & 0x80000000u ? 0xFFFFFFFFu : 0)
                       : static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> amount);
        default:
            if (amount == 0) return ((cpsr >> 29) & 1) << 31 | rm >> 1;  // RRX
            return rm >> amount | rm << (32 - amount);
    }
}

std::uint32_t Cpu::reg_n(unsigned n) const {
    static const int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    const std::uint32_t v = reg(kRegs[n & 15]);
    return n == 15 ? v + 8 : v;  // the pc reads 8 ahead
}

// The ARM7TDMI rotates an unaligned word load and ignores the low bits of a word store's
// address, of a multiple transfer's and of a swap's; Unicorn does none of it (its swap takes
// an alignment fault).  The access is found before it executes; its result is put right
// before the next instruction (fix_up).  Halfword transfers at an odd address are reported
// only: there the ARM7TDMI loads the aligned halfword rotated right by 8 in the register
// (LDRH), the byte at the address sign-extended (LDRSH), and stores the aligned halfword
// (STRH), while Unicorn accesses the two bytes at the address.  Every report is a firmware
// fault to fix; the fidelity of the result matters less there than for a word.
void Cpu::check_alignment(const CycleModel::Entry& e, std::uint32_t pc) {
    const std::uint32_t w = e.word;
    const bool plain = e.cond == 14 && ((w >> 25) & 7) != 3;  // no flags needed
    const std::uint32_t cpsr = plain ? 0 : reg(UC_ARM_REG_CPSR);
    if (!CycleModel::condition_passes(e.cond, cpsr) && e.cond != 14) return;
    const unsigned op = (w >> 25) & 7;
    const std::uint32_t base = reg_n((w >> 16) & 15);
    const bool up = (w & (1u << 23)) != 0, pre = (w & (1u << 24)) != 0;
    const bool load = (w & (1u << 20)) != 0;
    std::uint32_t addr = base;
    unsigned align = 4;
    const char* what = nullptr;
    if (op == 2 || op == 3) {
        const std::uint32_t off = op == 2 ? (w & 0xFFF) : shifted_offset(w, reg_n(w & 15), cpsr);
        if (pre) addr = up ? base + off : base - off;
        what = load ? "unaligned word load" : "unaligned word store";
    } else if (op == 4) {
        what = load ? "unaligned multiple load" : "unaligned multiple store";
    } else if ((w & 0x0FB00FF0) == 0x01000090) {
        what = "unaligned swap";
    } else {  // halfword transfers
        const std::uint32_t off =
            (w & (1u << 22)) ? (((w >> 4) & 0xF0) | (w & 0xF)) : reg_n(w & 15);
        if (pre) addr = up ? base + off : base - off;
        align = 2;
        what = load ? "unaligned halfword load" : "unaligned halfword store";
    }
    if ((addr & (align - 1)) == 0) return;
    report(pc, addr, what);
    if (align == 2) return odd_halfword(w, addr);
    if (op == 4) return align_multiple(w, base, plain ? reg(UC_ARM_REG_CPSR) : cpsr);
    if (align == 4 && op == 0) return align_swap(w, base);
    if (op != 2 && op != 3) return;
    const unsigned rd = (w >> 12) & 15;
    const std::uint32_t aligned = addr & ~3u;
    if (load) {
        std::uint32_t word = 0;
        if (rd == 15 || uc_mem_read(uc_, aligned, &word, 4) != UC_ERR_OK) return;
        const unsigned rot = 8 * (addr & 3);
        fix_ = Fixup{Fixup::Kind::Register, rd, word >> rot | word << (32 - rot), aligned, {}};
        rare_ = true;
    } else {
        Fixup f{Fixup::Kind::Store, rd, reg_n(rd) + (rd == 15 ? 4 : 0), aligned, {}};
        f.restore = true;
        if (uc_mem_read(uc_, aligned, f.saved, sizeof f.saved) != UC_ERR_OK) return;
        fix_ = f;
        rare_ = true;
    }
}

// A halfword transfer at an odd address: LDRH loads the aligned halfword rotated right by 8
// in the register, LDRSH the byte at the address sign-extended, STRH stores the aligned
// halfword; Unicorn would access the two bytes at the address.
void Cpu::odd_halfword(std::uint32_t w, std::uint32_t addr) {
    const unsigned rd = (w >> 12) & 15;
    if (rd == 15) return;
    const std::uint32_t aligned = addr & ~1u;
    if ((w & (1u << 20)) == 0) {
        Fixup f{Fixup::Kind::Store, rd, reg_n(rd) & 0xFFFF, aligned, {}};
        f.size = 2;
        f.restore = true;
        if (uc_mem_read(uc_, addr & ~3u, f.saved, sizeof f.saved) != UC_ERR_OK) return;
        fix_ = f;
        rare_ = true;
        return;
    }
    std::uint32_t value = 0;
    if (w & (1u << 6)) {  // LDRSH
        std::int8_t byte = 0;
        if (uc_mem_read(uc_, addr, &byte, 1) != UC_ERR_OK) return;
        value = static_cast<std::uint32_t>(static_cast<std::int32_t>(byte));
    } else {
        std::uint16_t half = 0;
        if (uc_mem_read(uc_, aligned, &half, 2) != UC_ERR_OK) return;
        value = std::rotr(static_cast<std::uint32_t>(half), 8);
    }
    fix_ = Fixup{Fixup::Kind::Register, rd, value, aligned, {}};
    rare_ = true;
}

namespace {

const int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                         UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                         UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

// Whether the current mode's register `r` is another register than the user mode's.
bool banked(unsigned r, std::uint32_t cpsr) {
    const std::uint32_t mode = cpsr & arm::kModeMask;
    if (mode == arm::kModeUsr || mode == arm::kModeSys) return false;
    return r >= 13 || (r >= 8 && mode == arm::kModeFiq);
}

}  // namespace

// A multiple transfer ignores the low bits of its base: the words at the aligned addresses,
// and the writeback from the base as it is (Rn +- 4n, low bits kept).  Unicorn would access
// the unaligned addresses, so the instruction runs with the base aligned and the low bits go
// back after it.  (The stack pointer is never checked: see CycleModel::needs_align_check.)
void Cpu::align_multiple(std::uint32_t w, std::uint32_t base, std::uint32_t cpsr) {
    const unsigned rn = (w >> 16) & 15;
    if (rn == 15) return;
    const std::uint32_t list = w & 0xFFFF;
    const bool load = (w & (1u << 20)) != 0;
    // With the S bit (and not an exception return) the user mode's registers are transferred.
    const bool user_bank = (w & (1u << 22)) && !(load && (list & 0x8000));
    const bool transferred = (list >> rn & 1) && !(user_bank && banked(rn, cpsr));
    const std::uint32_t aligned = base & ~3u;
    Fixup f{};
    f.kind = Fixup::Kind::Multiple;
    f.reg = rn;
    f.low = base & 3;
    // A load of the base itself keeps the loaded word.
    f.restore_base = !(load && transferred);
    if (!load && transferred) {
        const auto n = static_cast<std::uint32_t>(std::popcount(list));
        const bool up = (w & (1u << 23)) != 0, pre = (w & (1u << 24)) != 0;
        const std::uint32_t lowest = up ? aligned + (pre ? 4 : 0) : aligned - 4 * n + (pre ? 0 : 4);
        f.addr = lowest + 4 * static_cast<std::uint32_t>(std::popcount(list & ((1u << rn) - 1)));
        f.stored_base = true;
    }
    set_reg(kRegIds[rn], aligned);
    fix_ = f;
    rare_ = true;
}

// An unaligned SWP on the ARM7TDMI loads the aligned word rotated, as LDR does, and stores
// to the aligned word; Unicorn's swap would take an alignment fault.  It runs with the base
// aligned; the base, the rotation and (when the stored register is the base) the stored
// word are put right after it.
void Cpu::align_swap(std::uint32_t w, std::uint32_t base) {
    const unsigned rn = (w >> 16) & 15, rd = (w >> 12) & 15, rm = w & 15;
    if (rn == 15 || rd == 15) return;
    Fixup f{};
    f.kind = Fixup::Kind::Swap;
    f.reg = rn;
    f.rd = rd;
    f.low = base & 3;
    f.addr = base & ~3u;
    f.value = base;
    f.restore_base = rn != rd;
    f.stored_base = rm == rn;
    set_reg(kRegIds[rn], f.addr);
    fix_ = f;
    rare_ = true;
}

void Cpu::fix_up(bool aborted) {
    const Fixup f = fix_;
    fix_.kind = Fixup::Kind::None;
    update_rare();
    switch (f.kind) {
        case Fixup::Kind::None:
            break;
        case Fixup::Kind::Register:
            if (aborted) break;
            if (f.reg != kNoRegister) set_reg(kRegIds[f.reg], f.value);
            if (f.set_flags) set_cpsr((cpsr() & 0x0FFFFFFFu) | f.flags);
            break;
        case Fixup::Kind::Store:
            if (aborted) break;
            // What an unaligned store wrote across two words goes back; the value is stored
            // at the aligned address.
            if (f.restore) uc_mem_write(uc_, f.addr & ~3u, f.saved, sizeof f.saved);
            uc_mem_write(uc_, f.addr, &f.value, f.size);
            break;
        case Fixup::Kind::Multiple: {
            // An abort leaves the base as it ran (no writeback).
            if (f.restore_base || aborted) set_reg(kRegIds[f.reg], reg(kRegIds[f.reg]) + f.low);
            std::uint32_t word = 0;
            if (!aborted && f.stored_base && uc_mem_read(uc_, f.addr, &word, 4) == UC_ERR_OK) {
                word += f.low;
                uc_mem_write(uc_, f.addr, &word, 4);
            }
            if (!aborted && f.store_pc) uc_mem_write(uc_, f.pc_slot, &f.pc_value, 4);
            break;
        }
        case Fixup::Kind::Swap: {
            if (f.restore_base || aborted) set_reg(kRegIds[f.reg], f.value);
            if (aborted) break;
            const std::uint32_t loaded = reg(kRegIds[f.rd]);
            const unsigned rot = 8 * f.low;
            set_reg(kRegIds[f.rd], loaded >> rot | loaded << (32 - rot));
            if (f.stored_base) uc_mem_write(uc_, f.addr, &f.value, 4);
            break;
        }
    }
}

bool Cpu::coprocessor_traps(const CycleModel::Entry& e) {
    return (e.flags & CycleModel::kConditional) == 0 ||
           CycleModel::condition_passes(e.cond, reg(UC_ARM_REG_CPSR));
}

// Costs that depend on the state before the instruction: its condition, the multiplier.
unsigned Cpu::slow_cost(const CycleModel::Entry& e) {
    static const int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    const std::uint32_t cpsr = (e.flags & CycleModel::kConditional) ? reg(UC_ARM_REG_CPSR) : 0;
    const std::uint32_t rs = (e.flags & CycleModel::kMultiply) ? reg(kRegs[e.rs & 15]) : 0;
    // After an instruction that may unmask an interrupt the run ends, so that the board
    // delivers it at this boundary.
    if (e.flags & CycleModel::kStopAfter) limit_ = 0;
    // A write of the pc that happens refills at the next instruction, even the sequential one.
    if ((e.flags & CycleModel::kWritesPc) && CycleModel::condition_passes(e.cond, cpsr))
        next_pc_ |= 1;
    return CycleModel::dynamic_cost(e, cpsr, rs);
}

void Cpu::charge_device_access(std::uint32_t addr, unsigned size, bool write) {
    if (fixed_cpi_ != 0 || !running_) return;
    const int delta = model_.register_access_delta(addr, size, write);
    if (delta < 0 && cycles_ < static_cast<std::uint64_t>(-delta)) return;
    cycles_ += static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));
}

void Cpu::end_run(CpuExit::Kind kind, std::uint32_t pc) {
    if (exit_.kind == CpuExit::Kind::Stopped) {
        exit_.kind = kind;
        exit_.pc = pc;
    }
    request_stop();
}

// Unicorn calls this after the instruction that raised the exception; the pc register then
// holds the next instruction, and last_pc_ the one that raised it.
void Cpu::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
    Cpu* cpu = static_cast<Cpu*>(self);
    switch (intno) {
        case kExcpSwi:
            cpu->end_run(CpuExit::Kind::Swi, cpu->last_pc_);
            break;
        case kExcpUndefined:
            cpu->end_run(CpuExit::Kind::Undefined, cpu->last_pc_);
            break;
        case kExcpPrefetchAbort:
            cpu->end_run(CpuExit::Kind::PrefetchAbort, cpu->last_pc_);
            break;
        case kExcpDataAbort:
            cpu->end_run(CpuExit::Kind::DataAbort, cpu->last_pc_);
            break;
        default:
            cpu->end_run(CpuExit::Kind::Error, cpu->last_pc_);
            cpu->exit_.error = "unexpected CPU exception " + std::to_string(intno);
            break;
    }
}

// Unicorn stops the run after this hook either way; the pc is the undefined instruction.
bool Cpu::on_invalid_insn(uc_engine*, void* self) {
    Cpu* cpu = static_cast<Cpu*>(self);
    cpu->end_run(CpuExit::Kind::Undefined, cpu->pc());
    return true;
}

// An access outside the map (or a write to ROM, a fetch from registers).  Returning false
// makes Unicorn end the run with the instruction unexecuted.
bool Cpu::on_invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* self) {
    Cpu* cpu = static_cast<Cpu*>(self);
    const auto addr = static_cast<std::uint32_t>(address);
    if (type == UC_MEM_WRITE_PROT && cpu->write_trap_ != nullptr &&
        cpu->write_trap_->protected_write(addr, static_cast<unsigned>(size),
                                          static_cast<std::uint64_t>(value)))
        return true;
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (fetch) {
        cpu->end_run(CpuExit::Kind::PrefetchAbort, addr);
    } else {
        cpu->end_run(CpuExit::Kind::DataAbort, cpu->last_pc_);
        cpu->exit_.fault_write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    }
    cpu->exit_.fault_addr = addr;
    return false;
}

CpuExit Cpu::run(std::uint64_t max_cycles, std::uint64_t max_instructions) {
    exit_ = CpuExit{};
    limit_ = max_cycles > kNoStopCount - cycles_ ? kNoStopCount : cycles_ + max_cycles;
    ilimit_ = max_instructions > kNoStopCount - count_ ? kNoStopCount : count_ + max_instructions;
    ilimit_ = std::min(ilimit_, stop_count_);
    run_start_ = count_;
    watch_hit_ = false;
    const std::uint32_t thumb = (cpsr() & arm::kThumbBit) ? 1 : 0;
    running_ = true;
    // The remote-call return address is the run's end address: the CPU stops before
    // executing there, at no cost to the other instructions.
    const uc_err err = uc_emu_start(uc_, pc() | thumb, call_return_, 0, 0);
    if (native_resume_) {
        native_resume_ = false;
        set_reg(UC_ARM_REG_PC, native_pc_);
    }
    // An aborted transfer loaded and stored nothing: only a base it ran with goes back.
    if (fix_.kind != Fixup::Kind::None) fix_up(exit_.kind == CpuExit::Kind::DataAbort);
    // What Unicorn rejects and the core executes: done here, the run ends after it.
    if (exit_.kind == CpuExit::Kind::Undefined) {
        const std::uint32_t at = exit_.pc;
        exit_ = CpuExit{};
        if (!execute_rejected(at)) {
            exit_.kind = CpuExit::Kind::Undefined;
            exit_.pc = at;
        }
    }
    running_ = false;
    if (stale_end_ > stale_begin_) {
        uc_ctl_remove_cache(uc_, stale_begin_, stale_end_);
        stale_begin_ = stale_end_ = 0;
    }
    if (count_ >= stop_count_) debug_stop_ = DebugStop::StopCount;
    if (exit_.kind == CpuExit::Kind::Stopped) {
        if (err != UC_ERR_OK) {
            exit_.kind = CpuExit::Kind::Error;
            exit_.pc = last_pc_;
            exit_.error = uc_strerror(err);
        } else if (pc() == call_return_) {
            exit_.kind = CpuExit::Kind::ReachedCallReturn;
            exit_.pc = call_return_;
        }
    }
    return exit_;
}

void Cpu::request_stop() {
    limit_ = 0;
}

void Cpu::forget_code(std::uint32_t addr, std::size_t n) {
    if (n == 0) return;
    model_.forget(addr, n);  // its decoded costs too
    const auto end = static_cast<std::uint32_t>(addr + n);
    if (!running_) {
        uc_ctl_remove_cache(uc_, addr, end);
        return;
    }
    // Dropping the translation being executed would pull it from under the CPU: the run
    // ends after this instruction and the translations go then.
    stale_begin_ = stale_end_ > stale_begin_ ? std::min(stale_begin_, addr) : addr;
    stale_end_ = std::max(stale_end_, end);
    request_stop();
}

// From the code hook: a breakpoint stops the run before its instruction, unless that
// instruction is the one allowed to pass (resuming from the breakpoint).
bool Cpu::at_breakpoint(std::uint32_t address) {
    if (!is_breakpoint(address)) return false;
    if (count_ + 1 == pass_count_ && address == pass_pc_) {
        ++debug_marks_;
        return false;
    }
    debug_stop_ = DebugStop::Breakpoint;
    return true;
}

bool Cpu::is_breakpoint(std::uint32_t address) const {
    const std::uint32_t bit = (address >> 1) % kFilterBits;
    if ((breakpoint_filter_[bit / 64] >> (bit % 64) & 1) == 0) return false;
    return breakpoints_.count(address) != 0;
}

// The cycle model's entry that routes a breakpoint's instruction to the full path: code in
// SDRAM (any other address takes the full path anyway).
CycleModel::Entry* Cpu::breakpoint_entry(std::uint32_t address) {
    const std::uint32_t ram = address - ram_base_;
    return ram < ram_size_ ? &ram_table_[ram >> 1] : nullptr;
}

// Flags the entry when it is decoded; an entry decoded later is flagged by decode_at.
void Cpu::flag_breakpoint(std::uint32_t address, bool on) {
    CycleModel::Entry* e = breakpoint_entry(address);
    if (e != nullptr && e->size != 0) CycleModel::set_more(*e, CycleModel::kBreakpoint, on);
}

void Cpu::add_breakpoint(std::uint32_t address) {
    breakpoints_.insert(address);
    ++debug_marks_;
    const std::uint32_t bit = (address >> 1) % kFilterBits;
    breakpoint_filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    flag_breakpoint(address, true);
}

void Cpu::remove_breakpoint(std::uint32_t address) {
    if (breakpoints_.erase(address) == 0) return;
    flag_breakpoint(address, false);
    breakpoint_filter_.fill(0);
    for (const std::uint32_t a : breakpoints_) {
        const std::uint32_t bit = (a >> 1) % kFilterBits;
        breakpoint_filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

void Cpu::pass_breakpoint() {
    pass_pc_ = pc() & ~1u;
    pass_count_ = count_ + 1;
}

std::uint32_t Cpu::reg(int id) const {
    std::uint32_t value = 0;
    if (native_reg(id, value)) return value;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Cpu::read_registers(const int* ids, std::uint32_t* out, unsigned n) const {
    if (native_active_) {
        for (unsigned i = 0; i < n; ++i) out[i] = reg(ids[i]);
        return;
    }
    std::array<void*, 32> ptrs{};
    n = std::min<unsigned>(n, ptrs.size());
    for (unsigned i = 0; i < n; ++i) ptrs[i] = &out[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs.data(), static_cast<int>(n));
}

void Cpu::set_reg(int id, std::uint32_t value) {
    uc_reg_write(uc_, id, &value);
    sp_check_ = true;  // it may be sp, or the CPSR bringing another bank's
    rare_ = true;
}

void Cpu::set_pc(std::uint32_t value) {
    const bool thumb = (cpsr() & arm::kThumbBit) != 0;
    // Unicorn takes the instruction set from bit 0 of a pc write.
    set_reg(UC_ARM_REG_PC, thumb ? (value | 1) : (value & ~3u));
}

void Cpu::enter(CpuException e, std::uint32_t at, std::uint32_t handler) {
    using namespace arm;
    const std::uint32_t old = cpsr();
    const bool thumb = (old & kThumbBit) != 0;
    const std::uint32_t next = at + (thumb ? 2 : 4);  // the instruction after `at`
    std::uint32_t mode = kModeUnd, lr = 0, masks = kIrqMaskBit;
    switch (e) {
        case CpuException::Undefined:
            mode = kModeUnd;
            lr = next;
            break;
        case CpuException::Swi:
            mode = kModeSvc;
            lr = next;
            break;
        case CpuException::PrefetchAbort:
            mode = kModeAbt;
            lr = at + 4;
            break;
        case CpuException::DataAbort:
            mode = kModeAbt;
            lr = at + 8;
            break;
        case CpuException::Irq:
            mode = kModeIrq;
            lr = at + 4;
            break;
        case CpuException::Fiq:
            mode = kModeFiq;
            lr = at + 4;
            masks |= kFiqMaskBit;
            break;
    }
    if (fixed_cpi_ == 0) {
        cycles_ += model_.exception_dispatch_cycles();
        if (e == CpuException::Undefined) cycles_ += CycleModel::kUndefinedEntryCycles;
    }
    // CPSR first: it switches to the new mode's bank of SP, LR and SPSR.
    set_cpsr((old & ~(kModeMask | kThumbBit)) | mode | masks);
    set_reg(UC_ARM_REG_SPSR, old);
    set_reg(UC_ARM_REG_LR, lr);
    // Exceptions start in ARM state; the vector's load ignores the address's low bits.
    set_reg(UC_ARM_REG_PC, handler & ~3u);
}

Cpu::Context::Context(uc_engine* uc) {
    check(uc_context_alloc(uc, &ctx_), "context alloc");
    check(uc_context_save(uc, ctx_), "context save");
}

Cpu::Context::~Context() {
    if (ctx_ != nullptr) uc_context_free(ctx_);
}

std::unique_ptr<Cpu::Context> Cpu::save_context() {
    return std::make_unique<Context>(uc_);
}

void Cpu::restore_context(Context& ctx) {
    check(uc_context_restore(uc_, ctx.get()), "context restore");
    sp_check_ = true;
    rare_ = true;
}

namespace {

// The registers each mode has of its own (user and system mode share one bank, which holds
// r8-r14 of every mode but FIQ).
struct ModeBank {
    std::uint32_t mode;
    std::vector<int> ids;
};

const std::vector<ModeBank>& mode_banks() {
    using namespace arm;
    static const std::vector<ModeBank> banks = {
        {kModeSys,
         {UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,
          UC_ARM_REG_SP, UC_ARM_REG_LR}},
        {kModeFiq,
         {UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,
          UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR}},
        {kModeIrq, {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR}},
        {kModeSvc, {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR}},
        {kModeAbt, {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR}},
        {kModeUnd, {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR}},
    };
    return banks;
}

}  // namespace

void Cpu::state(StateIo& io) {
    using namespace arm;
    std::uint32_t cpsr_now = cpsr();
    io(cpsr_now);
    // Each bank is reached by switching the mode (ARM state, interrupts masked), as the
    // debugger's banked registers are; the CPSR comes back last.
    for (const ModeBank& b : mode_banks()) {
        set_cpsr((cpsr_now & ~(kModeMask | kThumbBit)) | kIrqMaskBit | kFiqMaskBit | b.mode);
        for (const int id : b.ids) {
            std::uint32_t v = io.loading() ? 0 : reg(id);
            io(v);
            if (io.loading()) set_reg(id, v);
        }
    }
    set_cpsr(cpsr_now);
    const int common[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                          UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
    for (const int id : common) {
        std::uint32_t v = io.loading() ? 0 : reg(id);
        io(v);
        if (io.loading()) set_reg(id, v);
    }
    std::uint32_t pc_now = pc();
    io(pc_now);
    if (io.loading()) set_pc(pc_now);
    io(cycles_, count_, last_pc_, next_pc_);
    // A breakpoint the debugger let pass belongs to the run it resumed, not to a loaded state.
    if (io.loading()) pass_count_ = 0;
    watch_pc_ = kNoWatch;
    watch_hit_ = false;
}

}  // namespace sim
