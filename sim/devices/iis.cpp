#include "iis.h"

#include <algorithm>

#include "../core/board.h"
#include "bdma.h"
#include "clock_power.h"
#include "ports.h"
#include "uda1341ts.h"

namespace sim {

namespace {

enum Offset : std::uint32_t {
    IISCON = 0x0,
    IISMOD = 0x4,
    IISPSR = 0x8,
    IISFCON = 0xC,
    IISFIF = 0x10
};

// The registers' fields; the model's settings are read through them.
constexpr Field kConFields[] = {{"ENABLE", 0, 1},   {"PRESCALER", 1, 1}, {"RX_IDLE", 2, 1},
                                {"TX_IDLE", 3, 1},  {"RX_DMA", 4, 1},    {"TX_DMA", 5, 1},
                                {"RX_READY", 6, 1}, {"TX_READY", 7, 1},  {"LR", 8, 1}};
constexpr std::uint32_t kConEnable = kConFields[0].mask(), kConPrescaler = kConFields[1].mask();
constexpr std::uint32_t kConRxIdle = kConFields[2].mask(), kConTxIdle = kConFields[3].mask();
constexpr std::uint32_t kConRxDma = kConFields[4].mask(), kConTxDma = kConFields[5].mask();
constexpr const Field &kRxReady = kConFields[6], &kTxReady = kConFields[7],
                      &kChannel = kConFields[8];
constexpr std::uint32_t kConWritable = 0x3F;
constexpr Field kModFields[] = {{"SERIAL_CLOCK", 0, 2}, {"MASTER_CLOCK", 2, 1}, {"BITS", 3, 1},
                                {"FORMAT", 4, 1},       {"LR_POLARITY", 5, 1},  {"RX", 6, 1},
                                {"TX", 7, 1},           {"SLAVE", 8, 1}};
constexpr std::uint32_t kMod384fs = kModFields[1].mask(), kMod16Bit = kModFields[2].mask();
constexpr std::uint32_t kModMsbJustified = kModFields[3].mask();
constexpr std::uint32_t kModRx = kModFields[5].mask(), kModTx = kModFields[6].mask();
constexpr std::uint32_t kModSlave = kModFields[7].mask();
constexpr const Field& kSerialClock = kModFields[0];  // 00 16 fs, 01 32 fs, 10 48 fs, 11 none
constexpr std::uint32_t kModWritable = 0x1FF;
constexpr Field kPsrFields[] = {{"PRESCALER_B", 0, 4}, {"PRESCALER_A", 4, 4}};
constexpr const Field& kPrescalerB = kPsrFields[0];  // CODECLK's: divides by n + 1
constexpr const Field& kPrescalerA = kPsrFields[1];  // the frame clock's: divides by n + 1
constexpr Field kFconFields[] = {{"RX_COUNT", 0, 4}, {"TX_COUNT", 4, 4}, {"RX_FIFO", 8, 1},
                                 {"TX_FIFO", 9, 1},  {"RX_DMA", 10, 1},  {"TX_DMA", 11, 1}};
constexpr std::uint32_t kFconRxEnable = kFconFields[2].mask();
constexpr std::uint32_t kFconTxEnable = kFconFields[3].mask();
constexpr std::uint32_t kFconRxDma = kFconFields[4].mask(), kFconTxDma = kFconFields[5].mask();
constexpr const Field &kRxCount = kFconFields[0], &kTxCount = kFconFields[1];
constexpr std::uint32_t kFconWritable = 0xF00;

constexpr Field kFifFields[] = {{"DATA", 0, 16}};

constexpr Register kRegisters[] = {
    {"IISCON", IISCON, 4, Register::RW, 0x100, kConWritable,
     "enable, prescaler, idles, DMA; bits 6-8: FIFO ready, channel (read-only)", kConFields},
    {"IISMOD", IISMOD, 4, Register::RW, 0x0, kModWritable,
     "master/slave, transfer mode, format, data bits, clocks: checked against the codec",
     kModFields},
    {"IISPSR", IISPSR, 4, Register::RW, 0x0, 0xFF, "prescalers A (frame clock), B (CODECLK)",
     kPsrFields},
    {"IISFCON", IISFCON, 4, Register::RW, 0x0, kFconWritable, "FIFO enables, DMA; counts read-only",
     kFconFields},
    {"IISFIF", IISFIF, 2, Register::RW, 0x0, 0xFFFF,
     "write: into the transmit FIFO; read: takes from the receive FIFO", kFifFields, true},
};

// The port functions of the interface's pins: PC0-PC3 function 3 (IISLRCK, IISDO, IISDI,
// IISCLK), PE8 function 2 (CODECLK).
constexpr PconSetting kTxPins = pcon_setting(Port::C, {0, 1, 3}, 3);
constexpr PconSetting kRxPins = pcon_setting(Port::C, {0, 1, 2, 3}, 3);
constexpr PconSetting kCodeclkPin = pcon_setting(Port::E, {8}, 2);

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

// The codec's status register 0: system clock (bits 5-4) and data format (bits 3-1).
unsigned codec_fs(std::uint8_t status0) {
    switch ((status0 >> 4) & 3) {
        case 0:
            return 512;
        case 1:
            return 384;
        case 2:
            return 256;
        default:
            return 0;
    }
}

// Marks the model busy while it works off slots or serves the DMA: the DMA's own accesses
// of IISFIF then go straight to the FIFOs.
class Busy {
  public:
    explicit Busy(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Busy() { flag_ = was_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    bool& flag_;
    bool was_;
};

}  // namespace

Iis::Iis(Board& board) : board_(board), time_(board.time()), ports_(board.part<Ports>()) {
    owner_ = board_.time().add_owner(name(), [this](std::uint32_t kind, std::uint64_t, Picos) {
        if (kind == kDma) {
            dma_event_ = 0;
            sync();
            schedule_dma();
        } else {
            end_event_ = 0;
            end_check();
        }
    });
    // The pins and the codec's settings may change under a running interface.
    ports_.on_output([this](Port p, std::uint32_t, std::uint32_t) {
        if (p == Port::C || p == Port::E) link_dirty_ = true;
        if (p == Port::C) rx_pins_known_ = false;
    });
    board_.part<ClockPower>().on_clock_change([this](std::uint64_t) {
        sync();
        reanchor();
    });
    // Between register accesses, the samples go out at every step of the run loop: the
    // recorders hear them within a quantum, and an utterance starts without the CPU's help.
    board_.add_observer([this] { sync(); });
    reanchor();
}

RegisterTable Iis::registers() const {
    return kRegisters;
}

// What the codec makes of the interface's output, from the pins, IISMOD and IISPSR against
// its own status register.  Empty when it decodes the samples as they are sent.
Iis::Link Iis::link() const {
    const Ports& ports = board_.part<Ports>();
    if (!ports.selects(Port::C, kTxPins))
        return {Link::Silence, "PCONC does not select IISLRCK, IISDO and IISCLK on PC0, PC1, PC3"};
    if (!ports.selects(Port::E, kCodeclkPin))
        return {Link::Silence, "PCONE does not select CODECLK on PE8: the codec has no clock"};
    if (mod_ & kModSlave)
        return {Link::Silence,
                "IISMOD.SLAVE=1, slave mode: nobody drives the bit and frame clocks"};
    const std::uint8_t status0 = board_.part<Uda1341ts>().status0();
    const unsigned fs = codec_fs(status0);
    const unsigned frame_div = (kPrescalerA.of(psr_) + 1) * ((mod_ & kMod384fs) ? 384u : 256u);
    const unsigned codeclk_div = kPrescalerB.of(psr_) + 1;
    char buf[320];
    if (fs == 0 || codeclk_div * fs != frame_div) {
        std::snprintf(buf, sizeof buf,
                      "CODECLK is %u/%u of the frame rate's clock (IISPSR 0x%02x, IISMOD 0x%03x: "
                      "IISPSR.PRESCALER_A=%u IISPSR.PRESCALER_B=%u IISMOD.MASTER_CLOCK=%u), "
                      "the codec's status 0x%02x expects %u fs: it cannot lock",
                      frame_div / codeclk_div, frame_div % codeclk_div == 0 ? 1u : codeclk_div,
                      static_cast<unsigned>(psr_), static_cast<unsigned>(mod_),
                      static_cast<unsigned>(kPrescalerA.of(psr_)),
                      static_cast<unsigned>(kPrescalerB.of(psr_)),
                      static_cast<unsigned>(kModFields[1].of(mod_)), status0, fs);
        return {Link::Silence, buf};
    }
    if (kSerialClock.of(mod_) == 3)
        return {Link::Silence, "IISMOD.SERIAL_CLOCK=3 gives no bit clock"};
    if (!(mod_ & kMod16Bit))
        return {Link::EightBits, "IISMOD.BITS=0 sends 8 bits a channel, the codec takes 16"};
    if (kSerialClock.of(mod_) == 0)
        return {Link::HalfSlot,
                "IISMOD.SERIAL_CLOCK=0, a 16 fs bit clock, has no room for 16 bits a channel"};
    const unsigned format = (status0 >> 1) & 7;
    const bool codec_i2s = format == 0;
    const bool codec_msb =
        format == 4 || (format == 1 && kSerialClock.of(mod_) == 1);  // LSB-16 in 16-bit slots
    const bool iis_msb = (mod_ & kModMsbJustified) != 0;
    if (!iis_msb && !codec_i2s)
        return {Link::LateBit,
                "IISMOD.FORMAT=0 sends IIS format, the codec's status expects another format"};
    if (iis_msb && !codec_msb)
        return {Link::EarlyBit,
                "IISMOD.FORMAT=1 sends MSB-justified data, the codec's status expects another"};
    return {};
}

// A sample as the codec decodes it under the current link.
std::int16_t Iis::as_decoded(std::int16_t v) {
    const std::uint8_t status0 = codec().status0();
    if (link_dirty_ || status0 != link_status0_) {
        link_dirty_ = false;
        link_status0_ = status0;
        link_ = link();
        if (link_.what != reported_link_) {
            reported_link_ = link_.what;
            if (!link_.what.empty()) board_.report(name(), link_.what);
        }
    }
    const auto u = static_cast<std::uint16_t>(v);
    std::uint16_t out = u;
    switch (link_.kind) {
        case Link::Exact:
            break;
        case Link::Silence:
            out = 0;
            break;
        case Link::EightBits:
            out = static_cast<std::uint16_t>((u & 0xFF) << 8);
            break;
        // The frame clock turns after 8 bit clocks: the codec has the MSB and 7 more bits.
        case Link::HalfSlot:
            out = static_cast<std::uint16_t>(u & 0xFE00);
            break;
        // The codec takes the bit before the MSB (the other channel's LSB) as the MSB.
        case Link::LateBit:
            out = static_cast<std::uint16_t>(((last_sent_value_ & 1) << 15) | (u >> 1));
            break;
        // The codec waits one bit clock: it misses the MSB.
        case Link::EarlyBit:
            out = static_cast<std::uint16_t>(u << 1);
            break;
    }
    last_sent_value_ = u;
    return static_cast<std::int16_t>(out);
}

void Iis::reset() {
    link_dirty_ = true;
    rx_pins_known_ = false;
    reported_link_.clear();
    board_.time().cancel(dma_event_);
    board_.time().cancel(end_event_);
    dma_event_ = end_event_ = 0;
    reset_registers(kRegisters, {{IISCON, con_}, {IISMOD, mod_}, {IISPSR, psr_}, {IISFCON, fcon_}});
    tx_.clear();
    rx_.clear();
    last_rx_ = 0;
    was_running_ = false;
    playing_ = false;
    gap_slots_ = 0;
    underruns_ = utterances_ended_ = samples_sent_ = rx_overruns_ = 0;
    input_.clear();
    input_pos_ = 0;
    reanchor();
}

void Iis::on_sample(std::function<void(const Sample&)> fn) {
    sample_listeners_.push_back(std::move(fn));
}
void Iis::on_utterance_end(std::function<void(Picos)> fn) {
    end_listeners_.push_back(std::move(fn));
}

void Iis::set_input(std::vector<std::int16_t> samples) {
    input_ = std::move(samples);
    input_pos_ = 0;
}

// ---- Rates and the slot clock --------------------------------------------------------------

double Iis::frame_rate() const {
    const double divider =
        static_cast<double>(kPrescalerA.of(psr_) + 1) * ((mod_ & kMod384fs) ? 384 : 256);
    return static_cast<double>(board_.time().cpu_hz()) / divider;
}

bool Iis::running() const {
    return (con_ & (kConEnable | kConPrescaler)) == (kConEnable | kConPrescaler);
}
bool Iis::transmitting() const {
    return running() && (mod_ & kModTx) && (fcon_ & kFconTxEnable) && !(con_ & kConTxIdle);
}
bool Iis::receiving() const {
    return running() && (mod_ & kModRx) && (fcon_ & kFconRxEnable) && !(con_ & kConRxIdle);
}
bool Iis::tx_dma() const {
    return transmitting() && (con_ & kConTxDma) && (fcon_ & kFconTxDma);
}
bool Iis::rx_dma() const {
    return receiving() && (con_ & kConRxDma) && (fcon_ & kFconRxDma);
}

Picos Iis::slot_period() const {
    const std::uint64_t divider = (kPrescalerA.of(psr_) + 1) * ((mod_ & kMod384fs) ? 384u : 256u);
    const std::uint64_t hz = std::max<std::uint64_t>(board_.time().cpu_hz(), 1);
    return static_cast<Picos>((kPicosPerSecond * divider + hz) / (2 * hz));
}

unsigned Iis::slot_bits() const {
    static constexpr unsigned kBits[] = {8, 16, 24, 16};  // IISMOD bits 1:0; 11 gives no clock
    return kBits[kSerialClock.of(mod_)];
}

bool Iis::msb_justified() const {
    return (mod_ & kModMsbJustified) != 0;
}

Picos Iis::slot_time(std::uint64_t k) const {
    const unsigned __int128 offset = static_cast<unsigned __int128>(k) * period_num_ / period_den_;
    return anchor_ + static_cast<Picos>(offset);
}

void Iis::set_next_slot(std::uint64_t k) {
    if (k == next_slot_ + 1) {
        // k x num / den = (k - 1) x num / den + num / den, and a carry from the remainders.
        next_slot_at_ += period_num_ / period_den_;
        next_slot_rem_ += period_num_ % period_den_;
        if (next_slot_rem_ >= period_den_) {
            next_slot_rem_ -= period_den_;
            ++next_slot_at_;
        }
    } else {
        const unsigned __int128 product = static_cast<unsigned __int128>(k) * period_num_;
        next_slot_at_ = anchor_ + static_cast<Picos>(product / period_den_);
        next_slot_rem_ = static_cast<std::uint64_t>(product % period_den_);
    }
    next_slot_ = k;
}

Bdma& Iis::bdma() {
    if (bdma_ == nullptr) bdma_ = &board_.part<Bdma>();
    return *bdma_;
}

Uda1341ts& Iis::codec() {
    if (codec_ == nullptr) codec_ = &board_.part<Uda1341ts>();
    return *codec_;
}

// A slot is half a frame: period = (prescaler A + 1) x (256 or 384) / (2 x CPU clock).
// The slot clock restarts from the last slot worked off (or from now when the interface
// has just started), so the slots before a change keep the times they had.
void Iis::reanchor() {
    const bool run = running();
    const Picos now = board_.time().now();
    if (run && was_running_) {
        anchor_ = slot_time(next_slot_ - 1);
    } else {
        anchor_ = now;
        channel_ = 0;
    }
    was_running_ = run;
    const std::uint64_t divider = (kPrescalerA.of(psr_) + 1) * ((mod_ & kMod384fs) ? 384u : 256u);
    period_num_ = kPicosPerSecond * divider;
    period_den_ = 2 * std::max<std::uint64_t>(board_.time().cpu_hz(), 1);
    set_next_slot(1);
}

// ---- Working off the slots -----------------------------------------------------------------

void Iis::sync() {
    // Most calls come between two slots (a poll of the FIFO's count): nothing to do.
    if (syncing_ || !running()) return;
    const Picos now = time_.now();
    if (next_slot_time() > now) return;
    Busy busy(syncing_);
    while (next_slot_time() <= now) {
        const bool tx_quiet =
            !transmitting() || (tx_.empty() && !(tx_dma() && bdma().serves_iis()));
        const bool rx_quiet =
            !receiving() || (rx_.size() == kFifoDepth && !(rx_dma() && bdma().serves_iis()));
        if (tx_quiet && rx_quiet) {
            skip_quiet_slots(now);
            break;
        }
        process_slot(next_slot_time());
    }
}

void Iis::process_slot(Picos when) {
    if (transmitting()) {
        if (!tx_.empty())
            send(when);
        else if (playing_)
            ++gap_slots_;
    }
    if (receiving()) {
        std::int16_t v = input_pos_ < input_.size() ? input_[input_pos_++] : std::int16_t{0};
        // IISDI (PC2) must carry the codec's output to the interface.
        if (!rx_pins_known_) {
            rx_pins_ = ports_.selects(Port::C, kRxPins);
            rx_pins_known_ = true;
        }
        if (!rx_pins_) v = 0;
        if (rx_.size() < kFifoDepth)
            rx_.push_back(static_cast<std::uint16_t>(v));
        else
            ++rx_overruns_;
    }
    channel_ ^= 1;
    set_next_slot(next_slot_ + 1);
    serve_dma();
}

// Slots in which nothing can change but the counters: worked off in one step.
void Iis::skip_quiet_slots(Picos until) {
    const unsigned __int128 elapsed =
        static_cast<unsigned __int128>(until - anchor_) * period_den_ / period_num_;
    const std::uint64_t last = static_cast<std::uint64_t>(elapsed);
    if (last < next_slot_) return;
    const std::uint64_t n = last - next_slot_ + 1;
    if (transmitting() && playing_) gap_slots_ += n;
    if (receiving()) {
        rx_overruns_ += n;
        input_pos_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), input_pos_ + n));
    }
    if (n & 1) channel_ ^= 1;
    set_next_slot(next_slot_ + n);
}

void Iis::send(Picos when) {
    const auto v = static_cast<std::int16_t>(tx_.front());
    tx_.pop_front();
    std::uint64_t missed = 0;
    if (!playing_) {
        playing_ = true;
        schedule_end_check(when + kUtteranceGap);
    } else {
        missed = gap_slots_;
        underruns_ += gap_slots_;
    }
    gap_slots_ = 0;
    last_sent_ = when;
    ++samples_sent_;
    const Sample s{when, channel_, v, as_decoded(v), missed};
    for (auto& fn : sample_listeners_) fn(s);
}

void Iis::serve_dma() {
    if (!tx_dma() && !rx_dma()) return;
    Busy busy(syncing_);
    Bdma& dma = bdma();
    // At most one FIFO's worth per call: a channel programmed to miss the FIFO cannot loop.
    for (unsigned i = 0; i < kFifoDepth && tx_dma() && tx_.size() < kFifoDepth; ++i)
        if (!dma.request_iis()) break;
    for (unsigned i = 0; i < kFifoDepth && rx_dma() && !rx_.empty(); ++i)
        if (!dma.request_iis()) break;
}

void Iis::dma_changed() {
    if (syncing_) return;
    serve_dma();
    schedule_dma();
    schedule_start();
}

// While a DMA transfer is being served, one event per slot keeps the FIFOs moving.
void Iis::schedule_dma() {
    if (dma_event_ != 0) return;
    if (!((tx_dma() || rx_dma()) && bdma().serves_iis())) return;
    dma_event_ = board_.time().schedule_at(next_slot_time(), owner_, kDma);
}

// The first sample of an utterance goes out at the next slot: an event there makes the
// utterance start on time even while nothing else happens on the board.
void Iis::schedule_start() {
    if (playing_ || end_event_ != 0 || tx_.empty() || !transmitting()) return;
    schedule_end_check(next_slot_time());
}

void Iis::schedule_end_check(Picos when) {
    board_.time().cancel(end_event_);
    end_event_ = board_.time().schedule_at(when, owner_, kEndCheck);
}

void Iis::end_check() {
    sync();
    if (!playing_) return;
    const Picos end = last_sent_ + kUtteranceGap;
    if (board_.time().now() < end) {
        schedule_end_check(end);
        return;
    }
    playing_ = false;
    gap_slots_ = 0;
    ++utterances_ended_;
    for (auto& fn : end_listeners_) fn(end);
}

// ---- Registers -----------------------------------------------------------------------------

std::uint32_t Iis::read(std::uint32_t at, unsigned size) {
    (void)size;
    sync();
    switch (at) {
        case IISCON:
            return kChannel.with(
                kRxReady.with(kTxReady.with(con_ & kConWritable, !tx_.empty()), !rx_.empty()),
                channel_ ^ 1u);
        case IISMOD:
            return mod_;
        case IISPSR:
            return psr_;
        case IISFCON:
            return kRxCount.with(
                kTxCount.with(fcon_ & kFconWritable, static_cast<std::uint32_t>(tx_.size())),
                static_cast<std::uint32_t>(rx_.size()));
        case IISFIF:
            if (!rx_.empty()) {
                last_rx_ = rx_.front();
                rx_.pop_front();
            }
            return last_rx_;
        default:
            return 0;
    }
}

void Iis::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    (void)size;
    if (offset == IISFIF) {
        sync();
        if ((fcon_ & kFconTxEnable) && tx_.size() < kFifoDepth)
            tx_.push_back(static_cast<std::uint16_t>(value));
        schedule_start();
        return;
    }
    sync();
    write_register(offset, value);
    serve_dma();
    schedule_dma();
    schedule_start();
}

void Iis::write_register(std::uint32_t offset, std::uint32_t value) {
    link_dirty_ = true;
    const bool was_running = running();
    const std::uint32_t old_psr = psr_, old_mod = mod_;
    switch (offset) {
        case IISCON:
            con_ = value & kConWritable;
            break;
        case IISMOD:
            mod_ = value & kModWritable;
            break;
        case IISPSR:
            psr_ = value & row(IISPSR).writable;
            break;
        case IISFCON:
            fcon_ = value & kFconWritable;
            break;
        default:
            return;
    }
    const bool rate_changed = psr_ != old_psr || ((mod_ ^ old_mod) & kMod384fs);
    if (running() != was_running || rate_changed) reanchor();
}

bool Iis::read_is_pure(std::uint32_t offset) const {
    return (offset & ~3u) != IISFIF;  // a read of the FIFO takes from it
}

Picos Iis::stable_until(std::uint32_t at) {
    if (!running()) return kNever;
    switch (at) {
        case IISCON:
            return next_slot_time();  // the channel index changes every slot
        case IISFCON:
        case IISFIF: {
            const bool tx_moves = transmitting() && !tx_.empty();
            const bool rx_moves = receiving() && rx_.size() < kFifoDepth;
            return tx_moves || rx_moves ? next_slot_time() : kNever;
        }
        default:
            return kNever;
    }
}

}  // namespace sim
