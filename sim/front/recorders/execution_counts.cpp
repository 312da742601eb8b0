#include "front/recorders/execution_counts.h"

#include <algorithm>
#include <iterator>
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
    read_functions(image);
    board_.cpu().set_instruction_sink(this);
}

// The functions: FUNC symbols in the code, one per address (a sized one before an unsized
// alias), without the labels that assembly code marks as functions inside another one.  A
// function without a size (assembly) ends where the next one starts.
void ExecutionCounts::read_functions(const ElfImage& image) {
    std::vector<const ElfSymbol*> found;
    for (const ElfSymbol& sym : image.symbols)
        if (sym.type == kSttFunc && in_code(sym.value & ~1u)) found.push_back(&sym);
    std::stable_sort(found.begin(), found.end(), [](const ElfSymbol* a, const ElfSymbol* b) {
        const std::uint32_t x = a->value & ~1u, y = b->value & ~1u;
        return x != y ? x < y : a->size > b->size;
    });
    std::uint32_t inside_until = 0;  // the end of the last sized function
    for (const ElfSymbol* sym : found) {
        const std::uint32_t at = sym->value & ~1u;
        if (at < inside_until || (!functions_.empty() && functions_.back().low == at)) continue;
        functions_.push_back({at, sym->size != 0 ? at + sym->size : 0, sym->name});
        if (sym->size != 0) inside_until = at + sym->size;
        slots_[slot(at)].entry = true;
    }
    for (std::size_t i = 0; i < functions_.size(); ++i)
        if (functions_[i].high == 0)
            functions_[i].high = i + 1 < functions_.size() ? functions_[i + 1].low : high_;
}

const ExecutionCounts::Function* ExecutionCounts::function_at(std::uint32_t pc) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                               [](std::uint32_t a, const Function& f) { return a < f.low; });
    if (it == functions_.begin() || pc >= std::prev(it)->high) return nullptr;
    return &*std::prev(it);
}

std::string ExecutionCounts::function_name(std::uint32_t entry) const {
    const Function* f = function_at(entry);
    return f != nullptr && f->low == entry ? f->name : std::string();
}

ExecutionCounts::~ExecutionCounts() {
    board_.cpu().set_instruction_sink(nullptr);
}

void ExecutionCounts::on_instruction(std::uint32_t pc, std::uint32_t size) {
    settle();
    const bool jump = have_last_ && pc != last_pc_ + last_size_;
    Entry entry = Entry::None;
    if (in_code(pc)) {
        Slot& s = slots_[slot(pc)];
        ++s.count;
        if (s.entry && jump) entry = note_call(pc);
    }
    if (track_stacks_ && (jump || !have_last_)) follow_stack(pc, entry);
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
        if (track_stacks_) nodes_[current_].cycles += spent;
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

ExecutionCounts::Entry ExecutionCounts::note_call(std::uint32_t to) {
    const std::uint32_t lr = board_.cpu().reg(UC_ARM_REG_LR) & ~1u;
    const std::optional<std::uint32_t> target =
        in_code(last_pc_) ? branch_target(last_pc_, last_size_) : std::nullopt;
    std::uint32_t from = last_pc_;
    Entry kind = Entry::Call;
    if (target) {
        // A B that went elsewhere: an exception came in before its target ran.
        if (*target != to) return Entry::Other;
        // A tail call: the function returns to its caller's caller, whose call it continues.
        from = lr - 4;
        kind = Entry::TailCall;
    } else if (lr != last_pc_ + last_size_) {
        return Entry::Other;  // an exception entry, a remote call
    }
    if (in_code(from)) ++arcs_[static_cast<std::uint64_t>(from) << 32 | to];
    return kind;
}

// ---- Call stacks ------------------------------------------------------------------------

void ExecutionCounts::track_stacks() {
    track_stacks_ = true;
    nodes_.clear();
    children_.clear();
    frames_.clear();
    nodes_.push_back({0, 0, 0, kNoNode, 0});  // until the first instruction: no function
    current_ = 0;
}

std::uint32_t ExecutionCounts::child(std::uint32_t parent, std::uint32_t function) {
    const std::uint64_t key = static_cast<std::uint64_t>(parent) << 32 | function;
    auto [it, added] = children_.emplace(key, static_cast<std::uint32_t>(nodes_.size()));
    if (added) {
        const Function* f = function_at(function);
        nodes_.push_back({function, f != nullptr ? f->low : function,
                          f != nullptr ? f->high : function, parent, 0});
    }
    return it->second;
}

// Where an exception handler returns: the instruction the exception interrupted, from the
// LR of the mode it entered (IRQ and FIQ: LR - 4; a data abort: LR - 8; the others: LR).
std::uint32_t ExecutionCounts::exception_return() const {
    const std::uint32_t lr = board_.cpu().reg(UC_ARM_REG_LR) & ~1u;
    switch (board_.cpu().cpsr() & 0x1Fu) {
        case 0x11:  // FIQ
        case 0x12:
            return lr - 4;  // IRQ
        case 0x17:
            return lr - 8;  // abort
        default:
            return lr;
    }
}

void ExecutionCounts::follow_stack(std::uint32_t pc, Entry entry) {
    if (!frames_.empty() && frames_.back().ret == pc) {
        current_ = frames_.back().caller;
        frames_.pop_back();
        return;
    }
    if (frames_.size() >= kMaxFrames) frames_.clear();  // a runaway: start afresh
    switch (entry) {
        case Entry::Call:
            frames_.push_back({last_pc_ + last_size_, current_});
            current_ = child(current_, pc);
            return;
        case Entry::TailCall:
            current_ = child(nodes_[current_].parent, pc);
            return;
        case Entry::Other: {
            // An exception handler runs on top of what it interrupted; a remote call, which
            // returns to no code of the firmware, starts a stack of its own.
            const std::uint32_t ret = exception_return();
            frames_.push_back({ret, current_});
            current_ = child(in_code(ret) ? current_ : kNoNode, pc);
            return;
        }
        case Entry::None:
            break;
    }
    const Node& here = nodes_[current_];
    if (pc >= here.low && pc < here.high) return;  // a jump inside the function
    // A call into the middle of a function (assembly routines share their code so).
    if (in_code(last_pc_) && !branch_target(last_pc_, last_size_) &&
        (board_.cpu().reg(UC_ARM_REG_LR) & ~1u) == last_pc_ + last_size_) {
        const Function* f = function_at(pc);
        const std::uint32_t to = f != nullptr ? f->low : pc;
        ++arcs_[static_cast<std::uint64_t>(last_pc_) << 32 | to];
        frames_.push_back({last_pc_ + last_size_, current_});
        current_ = child(current_, to);
        return;
    }
    // Elsewhere: a return past frames (a remote call ended, a handler that never returned
    // normally), or code the stack does not know.  Back to the frame that holds the pc.
    for (std::size_t i = frames_.size(); i-- > 0;) {
        const Node& caller = nodes_[frames_[i].caller];
        if (frames_[i].ret == pc || (pc >= caller.low && pc < caller.high)) {
            current_ = frames_[i].caller;
            frames_.resize(i);
            return;
        }
    }
    frames_.clear();
    const Function* f = function_at(pc);
    current_ = child(kNoNode, f != nullptr ? f->low : pc);
}

std::vector<ExecutionCounts::StackCycles> ExecutionCounts::stacks() const {
    std::vector<StackCycles> out;
    for (std::uint32_t i = 1; i < nodes_.size(); ++i) {
        if (nodes_[i].cycles == 0) continue;
        StackCycles sc;
        for (std::uint32_t n = i; n != kNoNode; n = nodes_[n].parent)
            sc.functions.push_back(nodes_[n].function);
        std::reverse(sc.functions.begin(), sc.functions.end());
        sc.cycles = nodes_[i].cycles;
        out.push_back(std::move(sc));
    }
    std::sort(out.begin(), out.end(),
              [](const StackCycles& a, const StackCycles& b) { return a.functions < b.functions; });
    return out;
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
