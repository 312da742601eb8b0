// The board's past, for a debugger that runs backwards: checkpoints taken as the board runs,
// and the board put back at one of them.
//
// A checkpoint is the board's snapshot without its memory and without the outputs' parts
// (recorders, the script: going back rewrites no output), and the memory as 4 KiB pages
// shared with the checkpoint before wherever they are the same: most of RAM (the image, the
// sound bank, the untouched pattern) costs nothing after the first.  One is taken every
// kInterval instructions as the board runs forward, and one wherever the board is changed
// from outside (the driver's input between two runs, a debugger's write): such an input
// checkpoint is loaded by a re-execution that reaches its count, so the past replays
// exactly with its inputs, never with a second, approximate model.  An input that no
// checkpoint can hold (an event of a test or a command is pending, which no snapshot
// names) ends the history there: it begins again at the next checkpoint.
//
// When the checkpoints outgrow the memory budget, every second one of the older half is
// dropped (the first, and the inputs, stay): going back far gets slower, never wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "board.h"

namespace sim {

class History {
  public:
    static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;
    static constexpr std::uint64_t kInterval = 1'000'000;
    static constexpr std::uint32_t kPage = 4096;

    using Page = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct Checkpoint {
        std::uint64_t instructions = 0;
        bool input = false;
        std::vector<std::uint8_t> state;  // the snapshot without memory and outputs
        std::vector<Page> pages;          // SDRAM, then SRAM
    };

    // The history starts here, with a checkpoint of the board as it is.
    History(Board& board, std::size_t budget = kDefaultBudget);

    // The board as it is now, its pages shared with the latest checkpoint where they are the
    // same; none while a snapshot cannot be taken.
    std::optional<Checkpoint> capture() const;
    // Puts the board where `c` was taken (its outputs stay as they are).
    void load(const Checkpoint& c);

    // As the board runs forward: a checkpoint when kInterval instructions have run since the
    // last one.
    void tick();
    // The board was changed from outside here: an input checkpoint (the checkpoints after
    // this count, of a future the change abandons, are dropped).
    void input();
    // The driver got the board back (left) and hands it over again (entered): what it did
    // between is an input when the board is not as it left it.
    void left();
    void entered();

    bool empty() const { return checkpoints_.empty(); }
    std::size_t size() const { return checkpoints_.size(); }
    const Checkpoint& at(std::size_t i) const { return checkpoints_.at(i); }
    // The first count the history holds (none: nothing to go back to).
    std::optional<std::uint64_t> begin() const;
    // The latest checkpoint at or before count n.
    std::optional<std::size_t> latest_at_or_before(std::uint64_t n) const;
    // The first input checkpoint after count n.
    std::optional<std::size_t> next_input_after(std::uint64_t n) const;

    std::size_t bytes() const { return bytes_; }

  private:
    void push(Checkpoint c);
    void thin();
    void restart();
    std::size_t own_bytes(std::size_t i) const;
    void forget_after(std::uint64_t n);
    static bool same(const Checkpoint& a, const Checkpoint& b);

    Board& board_;
    std::size_t budget_;
    std::vector<Checkpoint> checkpoints_;
    std::size_t bytes_ = 0;
    std::optional<Checkpoint> left_;  // the board as its driver got it back
};

}  // namespace sim
