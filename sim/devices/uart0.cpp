#include "uart0.h"

#include "../core/board.h"
#include "clock_power.h"

namespace sim {

namespace {

constexpr std::uint32_t kBase = 0x01D00000;

enum Offset : std::uint32_t {
    ULCON0 = 0x00,
    UCON0 = 0x04,
    UFCON0 = 0x08,
    UMCON0 = 0x0C,
    UTRSTAT0 = 0x10,
    UERSTAT0 = 0x14,
    UFSTAT0 = 0x18,
    UMSTAT0 = 0x1C,
    UTXH0 = 0x20,
    URXH0 = 0x24,
    UBRDIV0 = 0x28,
};

constexpr std::uint32_t kFifoEnable = 1u << 0;
constexpr std::uint32_t kRxFifoReset = 1u << 1;
constexpr std::uint32_t kTxFifoReset = 1u << 2;

}  // namespace

Uart0::Uart0(Board& board) : board_(board) {}

void Uart0::reset() {
    board_.time().cancel(drain_);
    board_.time().cancel(arrival_);
    draining_ = arriving_ = false;
    ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = 0;
    tx_.clear();
    rx_.clear();
    line_.clear();
}

std::uint32_t Uart0::read(std::uint32_t addr, unsigned size) {
    const std::uint32_t offset = (addr - kBase) & ~3u;
    if (offset == URXH0) return lane_read(take_received(), addr, size);
    return lane_read(register_value(offset), addr, size);
}

void Uart0::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = (addr - kBase) & ~3u;
    write_register(offset, lane_write(register_value(offset), value, addr, size));
}

std::uint32_t Uart0::register_value(std::uint32_t offset) const {
    switch (offset) {
        case ULCON0:
            return ulcon_;
        case UCON0:
            return ucon_;
        case UFCON0:
            return ufcon_;
        case UMCON0:
            return umcon_;
        case UTRSTAT0:
            return tr_status();
        case UFSTAT0:
            return fifo_status();
        case UBRDIV0:
            return ubrdiv_;
        default:
            return 0;  // UERSTAT0, UMSTAT0, and the write-only UTXH0
    }
}

void Uart0::write_register(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case ULCON0:
            ulcon_ = value & 0x7F;
            break;
        case UCON0:
            ucon_ = value & 0x3FF;
            start_drain();
            start_arrival();
            break;
        case UFCON0:
            ufcon_ = value & 0xF1;  // the two reset bits clear themselves
            if (value & kRxFifoReset) rx_.clear();
            if (value & kTxFifoReset) {
                tx_.clear();
                board_.time().cancel(drain_);
                draining_ = false;
            }
            start_arrival();  // a reset may have made room
            break;
        case UMCON0:
            umcon_ = value & 0x11;
            break;
        case UTXH0:
            transmit(static_cast<std::uint8_t>(value));
            break;
        case UBRDIV0:
            ubrdiv_ = value & 0xFFFF;
            break;
        default:
            break;
    }
}

unsigned Uart0::capacity() const {
    return (ufcon_ & kFifoEnable) ? kFifoDepth : 1;
}
bool Uart0::tx_enabled() const {
    return ((ucon_ >> 2) & 3) != 0;
}
bool Uart0::rx_enabled() const {
    return (ucon_ & 3) != 0;
}

std::uint32_t Uart0::fifo_status() const {
    const std::uint32_t rx = static_cast<std::uint32_t>(rx_.size());
    const std::uint32_t tx = static_cast<std::uint32_t>(tx_.size());
    // The 4-bit counts wrap to 0 when a FIFO holds 16; the full bits tell that case.
    return (rx & 0xF) | ((tx & 0xF) << 4) | (rx >= capacity() ? 1u << 8 : 0) |
           (tx >= capacity() ? 1u << 9 : 0);
}

std::uint32_t Uart0::tr_status() const {
    // A character stays in the FIFO until its last bit is out, so "buffer empty" and
    // "transmitter empty" coincide.
    const std::uint32_t tx_empty = tx_.empty() ? 0x6 : 0;
    return tx_empty | (rx_.empty() ? 0 : 0x1);
}

Picos Uart0::char_time() const {
    const std::uint64_t data_bits = 5 + (ulcon_ & 3);
    const std::uint64_t stop_bits = (ulcon_ & 0x4) ? 2 : 1;
    const std::uint64_t parity_bits = (ulcon_ & 0x20) ? 1 : 0;  // parity modes are 1xx
    const std::uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
    return bits * 16 * (ubrdiv_ + 1) * kPicosPerSecond / board_.clock().cpu_hz();
}

void Uart0::transmit(std::uint8_t ch) {
    if (tx_.size() >= capacity()) return;  // written while full: lost, as on the chip
    tx_.push_back(ch);
    start_drain();
}

void Uart0::start_drain() {
    if (draining_ || tx_.empty() || !tx_enabled()) return;
    draining_ = true;
    drain_ = board_.time().schedule_in(char_time(), [this] { drain(); });
}

void Uart0::drain() {
    draining_ = false;
    if (tx_.empty()) return;
    const char ch = static_cast<char>(tx_.front());
    tx_.pop_front();
    transmitted_.push_back(ch);
    for (auto& fn : sinks_) fn(ch);
    start_drain();
}

void Uart0::on_transmit(std::function<void(char)> fn) {
    sinks_.push_back(std::move(fn));
}

void Uart0::receive(const std::string& text) {
    line_.insert(line_.end(), text.begin(), text.end());
    start_arrival();
}

std::uint8_t Uart0::take_received() {
    if (rx_.empty()) return 0;
    const std::uint8_t ch = rx_.front();
    rx_.pop_front();
    start_arrival();  // restarts the line if it waited for room
    return ch;
}

void Uart0::start_arrival() {
    if (arriving_ || line_.empty() || !rx_enabled() || rx_.size() >= capacity()) return;
    arriving_ = true;
    arrival_ = board_.time().schedule_in(char_time(), [this] { arrive(); });
}

void Uart0::arrive() {
    arriving_ = false;
    if (line_.empty()) return;
    if (rx_.size() < capacity()) {
        rx_.push_back(line_.front());
        line_.pop_front();
    }
    start_arrival();
}

}  // namespace sim
