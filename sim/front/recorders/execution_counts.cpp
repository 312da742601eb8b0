#include "front/recorders/execution_counts.h"

#include <algorithm>
#include <optional>

#include "core/elf.h"

namespace sim::front {

namespace {

constexpr std::uint8_t kSttFunc = 2;

}  // namespace

ExecutionCounts::ExecutionCounts(Board& board) : board_(board) {
    const ElfImage image = read_elf(board.config().firmware);
    low_ = UINT32_MAX;
    for (const ElfSection& s : image.sections) {
        if ((s.flags & kShfExec) == 0 || s.size == 0) continue;
        low_ = std::min(low_, s.addr);
        high_ = std::max(high_, s.addr + s.size);
    }
    if (high_ == 0) throw BoardError(board.config().firmware + ": no code section");
    slots_.resize((high_ - low_ + 1) / 2);
    for (const ElfSymbol& sym : image.symbols) {
        const std::uint32_t at = sym.value & ~1u;
        if (sym.type == kSttFunc && in_code(at)) slots_[slot(at)].entry = true;
    }
    board_.cpu().set_instruction_sink(this);
}

ExecutionCounts::~ExecutionCounts() {
    board_.cpu().set_instruction_sink(nullptr);
}

void ExecutionCounts::on_instruction(std::uint32_t pc, std::uint32_t size) {
    settle();
    if (in_code(pc)) {
        Slot& s = slots_[slot(pc)];
        ++s.count;
        if (s.entry && have_last_ && pc != last_pc_ + last_size_) note_call(pc);
    }
    have_last_ = true;
    last_pc_ = pc;
    last_size_ = size;
}

void ExecutionCounts::settle() {
    const std::uint64_t now = board_.time().cycles();
    if (have_last_) {
        const std::uint64_t spent = now - last_cycles_;
        if (in_code(last_pc_))
            slots_[slot(last_pc_)].cycles += spent;
        else
            outside_cycles_ += spent;
    }
    last_cycles_ = now;
}

// The target of the B instruction at `pc` (ARM B, or a Thumb B, conditional or not), or
// nullopt when the instruction is no B.
std::optional<std::uint32_t> ExecutionCounts::branch_target(std::uint32_t pc,
                                                            std::uint32_t size) const {
    std::uint32_t word = 0;
    if (uc_mem_read(board_.cpu().engine(), pc, &word, size) != UC_ERR_OK) return std::nullopt;
    const auto signed_field = [](std::uint32_t v, int bits) {
        return static_cast<std::int32_t>(v << (32 - bits)) >> (32 - bits);
    };
    if (size == 4) {
        if ((word & 0x0F000000u) != 0x0A000000u || (word >> 28) == 0xF) return std::nullopt;
        return pc + 8 + static_cast<std::uint32_t>(signed_field(word & 0xFFFFFFu, 24) * 4);
    }
    const std::uint32_t half = word & 0xFFFFu;
    if ((half & 0xF800u) == 0xE000u)
        return pc + 4 + static_cast<std::uint32_t>(signed_field(half & 0x7FFu, 11) * 2);
    if ((half & 0xF000u) == 0xD000u && (half & 0x0F00u) < 0x0E00u)
        return pc + 4 + static_cast<std::uint32_t>(signed_field(half & 0xFFu, 8) * 2);
    return std::nullopt;
}

void ExecutionCounts::note_call(std::uint32_t to) {
    if (!in_code(last_pc_)) return;
    const std::uint32_t lr = board_.cpu().reg(UC_ARM_REG_LR) & ~1u;
    const std::optional<std::uint32_t> target = branch_target(last_pc_, last_size_);
    std::uint32_t from = last_pc_;
    if (target) {
        // A B that went elsewhere: an exception came in before its target ran.
        if (*target != to) return;
        // A tail call: the function returns to its caller's caller, whose call it continues.
        from = lr - 4;
        if (!in_code(from)) return;
    } else if (lr != last_pc_ + last_size_) {
        return;  // an exception entry, or a jump that is no call
    }
    ++arcs_[static_cast<std::uint64_t>(from) << 32 | to];
}

std::vector<ExecutionCounts::Arc> ExecutionCounts::arcs() const {
    std::vector<Arc> out;
    out.reserve(arcs_.size());
    for (const auto& [key, n] : arcs_)
        out.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), n});
    std::sort(out.begin(), out.end(), [](const Arc& a, const Arc& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    return out;
}

}  // namespace sim::front
