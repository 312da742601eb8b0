#include "history.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cpu.h"
#include "memory_map.h"

namespace sim {

namespace {

// The memories a checkpoint holds, SDRAM then SRAM.
std::array<Region, 2> memories(const Board& board) {
    return {board.memory_map().sdram, board.memory_map().sram};
}

}  // namespace

History::History(Board& board, std::size_t budget) : board_(board), budget_(budget) {
    if (std::optional<Checkpoint> c = capture()) push(std::move(*c));
}

std::optional<History::Checkpoint> History::capture() const {
    Checkpoint c;
    c.instructions = board_.instructions();
    try {
        c.state = board_.save_state_except_memory();
    } catch (const BoardError&) {
        return std::nullopt;
    }
    const Checkpoint* before = checkpoints_.empty() ? nullptr : &checkpoints_.back();
    std::uint8_t page[kPage];
    for (const Region& r : memories(board_)) {
        for (std::uint32_t at = 0; at < r.size; at += kPage) {
            const std::size_t index = c.pages.size();
            board_.bus().read_ram(r.base + at, page, kPage);
            if (before != nullptr && std::memcmp(before->pages[index]->data(), page, kPage) == 0) {
                c.pages.push_back(before->pages[index]);
            } else {
                c.pages.push_back(
                    std::make_shared<const std::vector<std::uint8_t>>(page, page + kPage));
            }
        }
    }
    return c;
}

void History::load(const Checkpoint& c) {
    std::size_t index = 0;
    for (const Region& r : memories(board_))
        for (std::uint32_t at = 0; at < r.size; at += kPage)
            board_.restore_memory(r.base + at, c.pages[index++]->data(), kPage);
    board_.load_state_except_memory(c.state);
}

void History::tick() {
    if (checkpoints_.empty()) {
        // The history begins again where a checkpoint can be taken.
        if (std::optional<Checkpoint> c = capture()) push(std::move(*c));
        return;
    }
    if (board_.instructions() < checkpoints_.back().instructions + kInterval) return;
    if (std::optional<Checkpoint> c = capture()) push(std::move(*c));
}

void History::input() {
    forget_after(board_.instructions());
    std::optional<Checkpoint> c = capture();
    if (!c) {
        restart();
        return;
    }
    c->input = true;
    push(std::move(*c));
}

void History::left() {
    left_ = capture();
}

void History::entered() {
    std::optional<Checkpoint> c = capture();
    const bool unchanged = c && left_ && same(*c, *left_);
    left_.reset();
    if (unchanged) return;
    if (!c) {
        restart();
        return;
    }
    c->input = true;
    push(std::move(*c));
}

bool History::same(const Checkpoint& a, const Checkpoint& b) {
    if (a.instructions != b.instructions || a.state != b.state) return false;
    for (std::size_t i = 0; i < a.pages.size(); ++i)
        if (a.pages[i] != b.pages[i] && *a.pages[i] != *b.pages[i]) return false;
    return true;
}

void History::restart() {
    checkpoints_.clear();
    bytes_ = 0;
}

void History::forget_after(std::uint64_t n) {
    while (!checkpoints_.empty() && checkpoints_.back().instructions > n) {
        bytes_ -= own_bytes(checkpoints_.size() - 1);
        checkpoints_.pop_back();
    }
}

// One checkpoint a count: a later one at the same count (an input) replaces it.
void History::push(Checkpoint c) {
    if (!checkpoints_.empty() && checkpoints_.back().instructions == c.instructions) {
        c.input = c.input || checkpoints_.back().input;
        bytes_ -= own_bytes(checkpoints_.size() - 1);
        checkpoints_.pop_back();
    }
    checkpoints_.push_back(std::move(c));
    bytes_ += own_bytes(checkpoints_.size() - 1);
    if (bytes_ > budget_) thin();
}

// The bytes a checkpoint holds of its own: its state, and the pages it does not share with
// the checkpoint before it.
std::size_t History::own_bytes(std::size_t i) const {
    const Checkpoint& c = checkpoints_[i];
    std::size_t n = c.state.size() + c.pages.size() * sizeof(Page);
    for (std::size_t p = 0; p < c.pages.size(); ++p)
        if (i == 0 || checkpoints_[i - 1].pages[p] != c.pages[p]) n += kPage;
    return n;
}

// Every second checkpoint of the older half goes (not the first, not an input): the pages
// it held alone go with it, and its follower now owns what it shared only with it.
void History::thin() {
    const std::size_t half = checkpoints_.size() / 2;
    std::vector<Checkpoint> kept;
    for (std::size_t i = 0; i < checkpoints_.size(); ++i) {
        const bool drop = i > 0 && i < half && i % 2 == 1 && !checkpoints_[i].input;
        if (!drop) kept.push_back(std::move(checkpoints_[i]));
    }
    checkpoints_ = std::move(kept);
    bytes_ = 0;
    for (std::size_t i = 0; i < checkpoints_.size(); ++i) bytes_ += own_bytes(i);
}

std::optional<std::uint64_t> History::begin() const {
    if (checkpoints_.empty()) return std::nullopt;
    return checkpoints_.front().instructions;
}

std::optional<std::size_t> History::latest_at_or_before(std::uint64_t n) const {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < checkpoints_.size() && checkpoints_[k].instructions <= n; ++k)
        found = k;
    return found;
}

std::optional<std::size_t> History::next_input_after(std::uint64_t n) const {
    for (std::size_t k = 0; k < checkpoints_.size(); ++k)
        if (checkpoints_[k].input && checkpoints_[k].instructions > n) return k;
    return std::nullopt;
}

}  // namespace sim
