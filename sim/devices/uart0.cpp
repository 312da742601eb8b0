/*
 * Models a serial port in emulated time together with the terminal at the far end of its cable.
 * Firmware reaches it through read() and write(), which work on a transmit and a receive FIFO,
 * while timeline events carry characters over the line: a drain ends each one sent, an arrival
 * each one received, and both start the next if one waits. Where pin, rate and format agree with
 * the terminal a character passes over directly; with only the pin right, its waveform goes
 * through a SerialLine that calls back with what the other side decodes.
 */
#include "uart0.h"

#include <cmath>
#include <cstdio>

#include "../core/board.h"
#include "clock_power.h"
#include "ports.h"

namespace sim {

namespace {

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

// The fields of the control registers; the model reads its settings through these.
constexpr Field kUlconFields[] = {{"WORD", 0, 2}, {"STOP", 2, 1}, {"PARITY", 3, 3}, {"IR", 6, 1}};
constexpr const Field& kWordLength = kUlconFields[0];  // 5 + n data bits
constexpr const Field& kStopBits = kUlconFields[1];    // 1: two stop bits
constexpr const Field& kParity = kUlconFields[2];      // 0xx none, 100 odd, 101 even, 11x forced
// The first constant is a mask for the top bit of the parity value, the second a whole value to
// compare with. For 101, 5 & 4 is non-zero, so there is a parity bit, but 5 differs from 4, so it
// is not odd.
constexpr std::uint32_t kParityOn = 4, kParityOdd = 4;
constexpr Field kUconFields[] = {{"RXMODE", 0, 2},    {"TXMODE", 2, 2},   {"BREAK", 4, 1},
                                 {"LOOPBACK", 5, 1},  {"RXERRINT", 6, 1}, {"RXTIMEOUT", 7, 1},
                                 {"RXINTTYPE", 8, 1}, {"TXINTTYPE", 9, 1}};
constexpr const Field& kRxMode = kUconFields[0];  // 0: receiver off
constexpr const Field& kTxMode = kUconFields[1];  // 0: transmitter off
constexpr Field kUfconFields[] = {{"FIFO_EN", 0, 1},
                                  {"RX_RESET", 1, 1},
                                  {"TX_RESET", 2, 1},
                                  {"RX_TRIGGER", 4, 2},
                                  {"TX_TRIGGER", 6, 2}};
constexpr const Field& kFifoEnable = kUfconFields[0];
constexpr const Field& kRxFifoReset = kUfconFields[1];
constexpr const Field& kTxFifoReset = kUfconFields[2];
constexpr Field kUmconFields[] = {{"RTS", 0, 1}, {"AFC", 4, 1}};
constexpr Field kUbrdivFields[] = {{"DIVISOR", 0, 16}};
constexpr Field kUtrstatFields[] = {{"RX_READY", 0, 1}, {"TX_BUF_EMPTY", 1, 1}, {"TX_EMPTY", 2, 1}};
constexpr const Field &kRxReady = kUtrstatFields[0], &kTxBufferEmpty = kUtrstatFields[1],
                      &kTxEmpty = kUtrstatFields[2];
constexpr Field kUerstatFields[] = {
    {"OVERRUN", 0, 1}, {"PARITY", 1, 1}, {"FRAME", 2, 1}, {"BREAK", 3, 1}};
constexpr const Field &kOverrun = kUerstatFields[0], &kFrameError = kUerstatFields[2];
static_assert(kOverrun.mask() == Uart0::kOverrunBit && kFrameError.mask() == Uart0::kFrameErrorBit);
constexpr Field kUfstatFields[] = {
    {"RX_COUNT", 0, 4}, {"TX_COUNT", 4, 4}, {"RX_FULL", 8, 1}, {"TX_FULL", 9, 1}};
constexpr const Field &kRxCount = kUfstatFields[0], &kTxCount = kUfstatFields[1],
                      &kRxFull = kUfstatFields[2], &kTxFull = kUfstatFields[3];
constexpr Field kUmstatFields[] = {{"CTS", 0, 1}, {"DELTA_CTS", 4, 1}};
constexpr Field kCharacterFields[] = {{"DATA", 0, 8}};
// The terminal's frame: 8 data bits, one stop bit, no parity, not infrared.
constexpr std::uint32_t kEightNoneOne = kWordLength.with(0, 3);

// The writable column is the mask that write_register() applies: 0xF1 for UFCON0 leaves out bits 1
// and 2, so a FIFO reset request is not stored. The final true stands on the two rows whose reads
// change state.
constexpr Register kRegisters[] = {
    {"ULCON0", ULCON0, 4, Register::RW, 0x00, 0x7F, "frame format, infrared mode", kUlconFields},
    {"UCON0", UCON0, 4, Register::RW, 0x00, 0x3FF, "write: starts a waiting transfer", kUconFields},
    {"UFCON0", UFCON0, 4, Register::RW, 0x00, 0xF1,
     "write: bits 1, 2 empty the receive, transmit FIFO (they read 0)", kUfconFields},
    {"UMCON0", UMCON0, 4, Register::RW, 0x00, 0x11, "", kUmconFields},
    {"UTRSTAT0", UTRSTAT0, 4, Register::RO, 0x06, 0, "transmitter empty, character received",
     kUtrstatFields},
    {"UERSTAT0", UERSTAT0, 4, Register::RO, 0x00, 0, "read: clears the error bits", kUerstatFields,
     true},
    {"UFSTAT0", UFSTAT0, 4, Register::RO, 0x00, 0, "FIFO counts and full bits", kUfstatFields},
    {"UMSTAT0", UMSTAT0, 4, Register::RO, 0x00, 0, "modem status (not modelled)", kUmstatFields},
    {"UTXH0", UTXH0, 1, Register::WO, 0x00, 0xFF, "write: into the transmit FIFO",
     kCharacterFields},
    {"URXH0", URXH0, 1, Register::RO, 0x00, 0, "read: takes a character from the receive FIFO",
     kCharacterFields, true},
    {"UBRDIV0", UBRDIV0, 4, Register::RW, 0x00, 0xFFFF, "baud rate: mclk / 16 / (UBRDIV0 + 1)",
     kUbrdivFields},
};

// TXD0 and RXD0: port E pins 1 and 2 in function 2.
constexpr PconSetting kTxdPin = pcon_setting(Port::E, {1}, 2);
constexpr PconSetting kRxdPin = pcon_setting(Port::E, {2}, 2);
constexpr double kRateTolerance = 0.03;

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

SerialFormat terminal_format() {
    SerialFormat f;
    f.bit = kPicosPerSecond / Uart0::kTerminalBaud;
    return f;
}

}  // namespace

// The terminal's receiver is set up once because its format is fixed; arrive() sets the UART's for
// each mismatched character, as firmware can change it. The terminal shows a framing error as SUB,
// while the UART keeps the byte and gets a flag.
Uart0::Uart0(Board& board)
    : board_(board),
      to_terminal_line_([this](std::uint8_t ch, bool error) {
          terminal_receives(static_cast<char>(error ? kFramingErrorChar : ch));
      }),
      from_terminal_line_([this](std::uint8_t ch, bool error) { store_received(ch, error); }) {
    to_terminal_line_.set_receiver(terminal_format());
    owner_ = board_.time().add_owner(name(), [this](std::uint32_t kind, std::uint64_t, Picos) {
        switch (kind) {
            case kDrain:
                drain();
                break;
            case kArrival:
                arrive();
                break;
            default:
                // Cleared before flushing, because flush_ == 0 is how to_terminal() knows that it
                // may schedule another flush.
                flush_ = 0;
                flush_line();
                break;
        }
    });
}

// Event ids travel with draining_ and arriving_, since a flag set without its event would block
// that direction. Sinks, frame listeners and owner_ are left out; they belong to the live object.
void Uart0::state(StateIo& io) {
    io(ulcon_, ucon_, ufcon_, umcon_, ubrdiv_, uerstat_, tx_, rx_, line_, drain_, arrival_, flush_,
       draining_, arriving_, tx_started_, transmitted_, received_, to_terminal_line_,
       from_terminal_line_, tx_reported_, rx_reported_, overruns_);
}

RegisterTable Uart0::registers() const {
    return kRegisters;
}

// Pending events are cancelled so that none fires into the new state. The transmitted_ and
// received_ texts and the overrun count survive, but characters still queued at the terminal do
// not. Emptying the reported strings lets the same mismatch be reported again.
void Uart0::reset() {
    board_.time().cancel(drain_);
    board_.time().cancel(arrival_);
    board_.time().cancel(flush_);
    flush_ = 0;
    draining_ = arriving_ = false;
    reset_registers(kRegisters, {{ULCON0, ulcon_},
                                 {UCON0, ucon_},
                                 {UFCON0, ufcon_},
                                 {UMCON0, umcon_},
                                 {UBRDIV0, ubrdiv_},
                                 {UERSTAT0, uerstat_}});
    tx_.clear();
    rx_.clear();
    line_.clear();
    to_terminal_line_.clear();
    from_terminal_line_.clear();
    tx_reported_.clear();
    rx_reported_.clear();
}

// The address is rounded down to its word before the side effects are chosen, so a byte read
// anywhere in the word of URXH0 takes a character, and one in the word of UERSTAT0 clears the
// error bits.
std::uint32_t Uart0::read(std::uint32_t at, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    if (offset == URXH0) return lane_read(take_received(), at, size);
    if (offset == UERSTAT0) {
        const std::uint32_t v = uerstat_;
        uerstat_ = 0;
        return lane_read(v, at, size);
    }
    return lane_read(register_value(offset), at, size);
}

// A narrow write is merged with the current value of the other lanes. That value comes from
// register_value(), not read(), so the merge cannot take a character or clear an error.
void Uart0::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    write_register(offset, lane_write(register_value(offset), value, at, size));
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
        case UERSTAT0:
            return uerstat_;
        case UFSTAT0:
            return fifo_status();
        case UBRDIV0:
            return ubrdiv_;
        default:
            return 0;  // UMSTAT0, and the write-only UTXH0
    }
}

void Uart0::write_register(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case ULCON0:
            ulcon_ = value & row(ULCON0).writable;
            break;
        case UCON0:
            ucon_ = value & row(UCON0).writable;
            // Characters written while the transmitter was off start here. Switching it off leaves
            // a pending drain alone: the character under way completes, and start_drain() then
            // goes no further.
            start_drain();
            start_arrival();
            break;
        case UFCON0:
            ufcon_ = value & row(UFCON0).writable;  // the two reset bits clear themselves
            // The resets test the raw value, since the stored one has lost these bits: writing
            // 0x07 stores 0x01 and empties both FIFOs.
            if (kRxFifoReset.of(value) != 0) rx_.clear();
            if (kTxFifoReset.of(value) != 0) {
                tx_.clear();
                // The character under way was the front of tx_, so its event goes too. If
                // draining_ stayed set, start_drain() would refuse every later character.
                board_.time().cancel(drain_);
                draining_ = false;
            }
            break;
        case UMCON0:
            umcon_ = value & row(UMCON0).writable;
            break;
        case UTXH0:
            transmit(static_cast<std::uint8_t>(value));
            break;
        case UBRDIV0:
            ubrdiv_ = value & row(UBRDIV0).writable;
            break;
        default:
            break;
    }
}

// Switching the FIFO off does not trim the queues, so a size can exceed the capacity and callers
// have to compare with >=.
unsigned Uart0::capacity() const {
    return kFifoEnable.of(ufcon_) != 0 ? kFifoDepth : 1;
}
bool Uart0::tx_enabled() const {
    return kTxMode.of(ucon_) != 0;
}
bool Uart0::rx_enabled() const {
    return kRxMode.of(ucon_) != 0;
}

std::uint32_t Uart0::fifo_status() const {
    const std::uint32_t rx = static_cast<std::uint32_t>(rx_.size());
    const std::uint32_t tx = static_cast<std::uint32_t>(tx_.size());
    // The 4-bit counts wrap to 0 when a FIFO holds 16; the full bits tell that case.
    std::uint32_t v = kRxCount.with(0, rx);
    v = kTxCount.with(v, tx);
    v = kRxFull.with(v, rx >= capacity());
    return kTxFull.with(v, tx >= capacity());
}

std::uint32_t Uart0::tr_status() const {
    // A character stays in the FIFO until its last bit is out, so "buffer empty" and
    // "transmitter empty" coincide.
    const bool tx_empty = tx_.empty();
    return kTxEmpty.with(kTxBufferEmpty.with(kRxReady.with(0, !rx_.empty()), tx_empty), tx_empty);
}

SerialFormat Uart0::format() const {
    SerialFormat f;
    // A bit lasts 16 x (UBRDIV0 + 1) clock cycles: with UBRDIV0 34 at 64 MHz, 560 cycles or 8.75
    // us. Multiplying first keeps the precision, and the largest product, 2^20 x 10^12, fits in 64
    // bits.
    f.bit = 16 * (ubrdiv_ + 1) * kPicosPerSecond / board_.part<ClockPower>().cpu_hz();
    f.data_bits = 5 + kWordLength.of(ulcon_);
    f.stop_bits = kStopBits.of(ulcon_) != 0 ? 2 : 1;
    f.parity = (kParity.of(ulcon_) & kParityOn) != 0;
    f.odd = kParity.of(ulcon_) == kParityOdd;
    return f;
}

Picos Uart0::char_time() const {
    return format().frame();
}

// ---- Does the line agree with the terminal? -------------------------------------------------

std::string Uart0::rate_or_format_mismatch() const {
    // At 64 MHz, UBRDIV0 34 gives 114286 baud, 0.8 % low and accepted; 32 gives 121212, 5.2 % high
    // and reported. The rate is tested first, so a wrong format is named only once the rate fits.
    const double baud =
        static_cast<double>(board_.part<ClockPower>().cpu_hz()) / (16.0 * (ubrdiv_ + 1));
    char buf[160];
    if (std::fabs(baud / kTerminalBaud - 1.0) > kRateTolerance) {
        std::snprintf(buf, sizeof buf,
                      "%.0f baud (UBRDIV0 %u at mclk %llu Hz), the terminal runs at %llu +- 3 %%",
                      baud, static_cast<unsigned>(ubrdiv_),
                      static_cast<unsigned long long>(board_.part<ClockPower>().cpu_hz()),
                      static_cast<unsigned long long>(kTerminalBaud));
        return buf;
    }
    if (ulcon_ != kEightNoneOne) {
        std::snprintf(buf, sizeof buf, "ULCON0 0x%02x (", static_cast<unsigned>(ulcon_));
        return buf + describe_fields(row(ULCON0), ulcon_) + "), the terminal takes 8N1 (0x03)";
    }
    return {};
}

bool Uart0::txd_on_pin() const {
    return board_.part<Ports>().selects(Port::E, kTxdPin);
}
bool Uart0::rxd_on_pin() const {
    return board_.part<Ports>().selects(Port::E, kRxdPin);
}

std::string Uart0::tx_mismatch() const {
    if (!txd_on_pin()) return "PCONE does not select TXD0 on PE1: nothing reaches the terminal";
    return rate_or_format_mismatch();
}

std::string Uart0::rx_mismatch() const {
    if (!rxd_on_pin())
        return "PCONE does not select RXD0 on PE2: the terminal's characters are lost";
    return rate_or_format_mismatch();
}

// The empty string is remembered too, so a mismatch that is corrected and then returns is reported
// again, while an unchanged one is reported once.
void Uart0::report_once(const std::string& what, std::string& last) {
    if (what == last) return;
    last = what;
    if (!what.empty()) board_.report(name(), what);
}

// ---- Transmitting --------------------------------------------------------------------------

void Uart0::transmit(std::uint8_t ch) {
    // Said here, where the pc is the instruction that wrote the character.
    report_once(tx_mismatch(), tx_reported_);
    // The character being sent still occupies its entry, so with the FIFO off a second write
    // during the first character is dropped.
    if (tx_.size() >= capacity()) return;  // written while full: lost, as on the chip
    tx_.push_back(ch);
    start_drain();
}

// Does nothing while a character is under way, none waits or the transmitter is off, so callers
// need not check. The delay is fixed here: a later rate change does not move the pending drain.
void Uart0::start_drain() {
    if (draining_ || tx_.empty() || !tx_enabled()) return;
    draining_ = true;
    tx_started_ = board_.time().now();
    drain_ = board_.time().schedule_in(char_time(), owner_, kDrain);
    if (txd_on_pin())
        for (auto& fn : frame_listeners_) fn(true, tx_started_, tx_.front(), format());
}

// draining_ is cleared first, or start_drain() at the end would return at once. The finished
// character is handed over before that call because it overwrites tx_started_. transmitted_
// records the character whatever the pin setting.
void Uart0::drain() {
    draining_ = false;
    if (tx_.empty()) return;
    const std::uint8_t ch = tx_.front();
    tx_.pop_front();
    transmitted_.push_back(static_cast<char>(ch));
    to_terminal(ch, tx_started_);
    start_drain();
}

// The settings are judged when the last bit is out. Agreement bypasses the SerialLine, so a rate
// error within 3 % cannot alter a character. Otherwise the frame enters the line at the instant it
// began, or is lost if the pin is not selected.
void Uart0::to_terminal(std::uint8_t ch, Picos started) {
    const std::string mismatch = tx_mismatch();
    if (mismatch.empty()) {
        terminal_receives(static_cast<char>(ch));
        return;
    }
    const bool on_pin = txd_on_pin();
    if (on_pin) to_terminal_line_.send(started, ch, format());
    // The terminal's last frame may reach past this one: look again once it must be over.
    if (flush_ == 0 && to_terminal_line_.needed_until() > board_.time().now()) {
        flush_ = board_.time().schedule_at(to_terminal_line_.needed_until(), owner_, kFlush);
    }
}

// Direct and decoded characters both end here. A sink must not register another sink from inside
// its call, as push_back could invalidate this loop's iterators.
void Uart0::terminal_receives(char c) {
    received_.push_back(c);
    for (auto& fn : sinks_) fn(c);
}

// A character under way reaches the line only when drain() runs, so marking the line idle beyond
// tx_started_ would contradict the frame still to be sent.
void Uart0::flush_line() {
    // Up to the start of the character under way the line was idle.
    to_terminal_line_.idle_until(draining_ ? tx_started_ : board_.time().now());
}

void Uart0::on_transmit(std::function<void(char)> fn) {
    sinks_.push_back(std::move(fn));
}

// ---- Receiving -----------------------------------------------------------------------------

void Uart0::receive(const std::string& text) {
    line_.insert(line_.end(), text.begin(), text.end());
    start_arrival();
}

// An empty FIFO gives 0 and sets no error; the status registers are what tell this from a received
// zero byte.
std::uint8_t Uart0::take_received() {
    if (rx_.empty()) return 0;
    const std::uint8_t ch = rx_.front();
    rx_.pop_front();
    return ch;
}

// The terminal sends at its own pace, one frame after another.
void Uart0::start_arrival() {
    // Neither the receiver's mode nor its pin is checked: the terminal sends regardless, and a
    // character that cannot be taken is dropped on arrival.
    if (arriving_ || line_.empty()) return;
    arriving_ = true;
    arrival_ = board_.time().schedule_in(terminal_format().frame(), owner_, kArrival);
    for (auto& fn : frame_listeners_)
        fn(false, board_.time().now(), line_.front(), terminal_format());
}

// Runs as the terminal's frame ends, 10 bit times or about 86.8 us after it began, which is why
// the frame's start is found by subtracting one terminal frame from now.
void Uart0::arrive() {
    arriving_ = false;
    if (line_.empty()) return;
    const std::uint8_t ch = line_.front();
    line_.pop_front();
    const std::string mismatch = rx_mismatch();
    report_once(mismatch, rx_reported_);
    const bool on_pin = rxd_on_pin();
    if (mismatch.empty()) {
        store_received(ch, false);
    } else if (on_pin) {
        const Picos now = board_.time().now();
        from_terminal_line_.set_receiver(format());
        from_terminal_line_.send(now - terminal_format().frame(), ch, terminal_format());
        // The terminal has sent all it had: its line idles, so the receiver's frame under way
        // completes now rather than when something is typed next.
        if (line_.empty()) from_terminal_line_.idle_until(now + format().frame());
    }
    start_arrival();
}

// A receiver that is off drops the character without an error bit. A character with a framing
// error is still stored; if the FIFO is full it is lost and both bits are set. The bits accumulate
// until UERSTAT0 is read or the device is reset.
void Uart0::store_received(std::uint8_t ch, bool framing_error) {
    if (!rx_enabled()) return;
    if (framing_error) uerstat_ = kFrameError.with(uerstat_, 1);
    if (rx_.size() >= capacity()) {
        uerstat_ = kOverrun.with(uerstat_, 1);  // the new character is lost
        ++overruns_;
        return;
    }
    rx_.push_back(ch);
}

}  // namespace sim
