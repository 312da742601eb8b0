/*
 * Stores words for the registers listed through describe() and treats every other offset as empty:
 * reads give 0 and writes are dropped. describe() must run first, as until then no offset is
 * known.
 */
#include "plain_devices.h"

namespace sim {

namespace {

// Bit position and mask of a 1-, 2- or 4-byte access inside its little-endian word.
std::uint32_t lane_shift(std::uint32_t addr) {
    return 8 * (addr & 3);
}
std::uint32_t lane_mask(unsigned size) {
    // Size 4 is apart because shifting a 32-bit value by 32 is undefined.
    return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

}  // namespace

void PlainRegisters::describe(std::uint32_t base, std::span<const RegisterBlock> blocks,
                              std::span<const PlainRegister> registers) {
    base_ = base;
    // Spans do not copy, so both tables must outlive this device.
    blocks_ = blocks;
    registers_ = registers;
}

bool PlainRegisters::plain(std::uint32_t at) const {
    for (const PlainRegister& r : registers_)
        if (r.addr - base_ == (at & ~3u)) return true;
    return false;
}

const char* PlainRegisters::no_register_at(std::uint32_t at) const {
    if (plain(at)) return nullptr;
    const char* block = "bus";
    // The last block starting at or below the offset wins, which relies on blocks_ being in base
    // order.
    for (const RegisterBlock& b : blocks_)
        if (b.base - base_ <= at) block = b.name;
    return block;
}

std::uint32_t PlainRegisters::read(std::uint32_t at, unsigned size) {
    if (!plain(at)) return 0;
    auto it = words_.find(at & ~3u);
    const std::uint32_t word = it == words_.end() ? 0 : it->second;
    return (word >> lane_shift(at)) & lane_mask(size);
}

void PlainRegisters::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    if (!plain(at)) return;
    std::uint32_t& word = words_[at & ~3u];
    const std::uint32_t mask = lane_mask(size) << lane_shift(at);
    word = (word & ~mask) | ((value << lane_shift(at)) & mask);
}

}  // namespace sim
