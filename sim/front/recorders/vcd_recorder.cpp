#include "front/recorders/vcd_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices/iis.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/segs.h"
#include "devices/serial_line.h"
#include "devices/uart0.h"

namespace sim::front {

namespace {

constexpr Picos kPicosPerNano = 1000;

struct PinSpec {
    const char* group;
    const char* name;
    Port port;
    unsigned pin;
};

// Pins the chip drives (seen after each write of a port register).
constexpr PinSpec kOutputPins[] = {
    {"l3", "l3mode", Port::B, 4},       {"l3", "l3clock", Port::B, 5},
    {"l3", "l3data", Port::A, 9},       {"leds", "led_left", Port::B, 9},
    {"leds", "led_right", Port::B, 10},
};

// Pins the board's devices drive (seen as they drive them).
constexpr PinSpec kInputPins[] = {
    {"buttons", "button_left", Port::G, 6},
    {"buttons", "button_right", Port::G, 7},
    {"pen", "pen_detect", Port::G, 2},
};

// The latch's bits, bit 0 first.
constexpr const char* kSegmentNames[8] = {"seg_f",  "seg_g", "seg_e", "seg_d",
                                          "seg_dp", "seg_c", "seg_b", "seg_a"};

// INTPND's bits, bit 0 first.
constexpr const char* kSourceNames[InterruptController::kSources] = {
    "adc",    "rtc",    "utxd1",  "utxd0",    "sio",    "iic",    "urxd1", "urxd0", "timer5",
    "timer4", "timer3", "timer2", "timer1",   "timer0", "uerr01", "wdt",   "bdma1", "bdma0",
    "zdma1",  "zdma0",  "tick",   "eint4567", "eint3",  "eint2",  "eint1", "eint0"};

// VCD identifiers: printable characters from '!', in base 94.
std::string identifier(std::size_t index) {
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index != 0);
    return id;
}

}  // namespace

const std::vector<std::string>& vcd_group_names() {
    static const std::vector<std::string> names = {"uart",    "iis", "l3",   "leds",
                                                   "buttons", "pen", "segs", "irq"};
    return names;
}

VcdRecorder::VcdRecorder(Board& board, const std::string& path, const VcdSettings& settings)
    : board_(board), path_(path), settings_(settings) {
    for (const std::string& g : settings_.groups) {
        const auto& names = vcd_group_names();
        if (std::find(names.begin(), names.end(), g) == names.end())
            throw BoardError("--vcd-pins: no group " + g +
                             " (uart, iis, l3, leds, buttons, pen, segs, irq)");
    }
    watch_uart();
    watch_iis();
    watch_ports();
    watch_segs();
    watch_irq();
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
        throw BoardError("--vcd " + path + ": cannot create (" + std::strerror(errno) + ")");
    write_header();
    board_.add_observer([this] { catch_up(); });
}

VcdRecorder::~VcdRecorder() {
    if (file_ != nullptr) std::fclose(file_);
}

bool VcdRecorder::wanted(const std::string& group) const {
    return settings_.groups.empty() || std::find(settings_.groups.begin(), settings_.groups.end(),
                                                 group) != settings_.groups.end();
}

int VcdRecorder::add(const std::string& scope, const std::string& name, std::uint32_t initial) {
    signals_.push_back({scope, name, identifier(signals_.size()), initial});
    return static_cast<int>(signals_.size() - 1);
}

// Nothing while the debugger re-executes the past: those instants are recorded already.
void VcdRecorder::set(int signal, Picos at, std::uint32_t value) {
    if (finished_ || signal < 0 || board_.replaying()) return;
    pending_.push_back({at, static_cast<std::uint32_t>(signal), value});
}

// ---- The sources ---------------------------------------------------------------------------

void VcdRecorder::watch_uart() {
    if (!wanted("uart")) return;
    txd_ = add("uart", "txd0", 1);
    rxd_ = add("uart", "rxd0", 1);
    board_.part<Uart0>().on_frame(
        [this](bool transmit, Picos start, std::uint8_t byte, const SerialFormat& f) {
            frame(transmit ? txd_ : rxd_, start, byte, f);
        });
}

void VcdRecorder::frame(int line, Picos start, std::uint8_t byte, const SerialFormat& f) {
    Picos t = start;
    auto bit = [&](bool level) {
        set(line, t, level ? 1 : 0);
        t += f.bit;
    };
    bit(false);
    unsigned ones = 0;
    for (unsigned i = 0; i < f.data_bits; ++i) {
        const bool b = (byte >> i) & 1;
        ones += b;
        bit(b);
    }
    if (f.parity) bit(((ones & 1) != 0) != f.odd);
    for (unsigned i = 0; i < f.stop_bits; ++i) bit(true);
}

void VcdRecorder::watch_iis() {
    if (!wanted("iis")) return;
    lrck_ = add("iis", "lrck", 0);
    if (settings_.detail == VcdDetail::Bits) {
        sclk_ = add("iis", "sclk", 0);
        sdo_ = add("iis", "sdo", 0);
    }
    board_.part<Iis>().on_sample(
        [this](const Iis::Sample& s) { slot(s.when, s.channel, s.value); });
}

// One slot that carries a sample: LRCK at its channel from the slot's start; in bits, one
// bit clock per bit, low in its first half, the data changing on the falling edge.
void VcdRecorder::slot(Picos when, unsigned channel, std::int16_t value) {
    const Iis& iis = board_.part<Iis>();
    if (slots_end_ != 0 && slots_end_ != when) close_slots();
    set(lrck_, when, channel);
    const auto word = static_cast<std::uint16_t>(value);
    const Picos period = iis.slot_period();
    if (settings_.detail == VcdDetail::Bits) {
        const unsigned bits = iis.slot_bits();
        const bool msb_first = iis.msb_justified();
        const Picos clock = period / bits;
        for (unsigned i = 0; i < bits; ++i) {
            const Picos t = when + i * clock;
            // The IIS format sends the MSB one bit clock after LRCK changes: the first bit of
            // a slot is the last one of the slot before.
            const int index = msb_first ? static_cast<int>(i) : static_cast<int>(i) - 1;
            const bool level = index < 0 ? carry_ : index < 16 && ((word >> (15 - index)) & 1);
            set(sdo_, t, level ? 1 : 0);
            set(sclk_, t, 0);
            set(sclk_, t + clock / 2, 1);
        }
        carry_ = !msb_first && bits == 16 && (word & 1);
    }
    slots_end_ = when + period;
    last_channel_ = channel;
}

// The interface's slots run on without a sample: LRCK shows the next slot's channel and, in
// bits, one more bit clock carries the last sample's LSB, so that a decoder completes it;
// then the clocks stay still until the next sample.
void VcdRecorder::close_slots() {
    if (slots_end_ == 0) return;
    set(lrck_, slots_end_, last_channel_ ^ 1);
    if (settings_.detail == VcdDetail::Bits) {
        const Picos clock = board_.part<Iis>().slot_period() / board_.part<Iis>().slot_bits();
        set(sdo_, slots_end_, carry_ ? 1 : 0);
        set(sclk_, slots_end_, 0);
        set(sclk_, slots_end_ + clock / 2, 1);
        set(sclk_, slots_end_ + clock, 0);
        set(sdo_, slots_end_ + clock, 0);
    }
    slots_end_ = 0;
    carry_ = false;
}

void VcdRecorder::watch_ports() {
    Ports& ports = board_.part<Ports>();
    for (const PinSpec& p : kOutputPins)
        if (wanted(p.group))
            outputs_.push_back({add(p.group, p.name, ports.pin_level(p.port, p.pin) ? 1u : 0u),
                                static_cast<int>(p.port), p.pin});
    // Until a device drives them, the pull-ups hold these high (an open contact, no pen).
    for (const PinSpec& p : kInputPins)
        if (wanted(p.group))
            inputs_.push_back({add(p.group, p.name, 1), static_cast<int>(p.port), p.pin});
    if (!outputs_.empty()) {
        ports.on_output([this](Port, std::uint32_t, std::uint32_t) {
            const Picos now = board_.time().now();
            for (const PortPin& p : outputs_)
                set(p.signal, now,
                    board_.part<Ports>().pin_level(static_cast<Port>(p.port), p.pin) ? 1 : 0);
        });
    }
    if (!inputs_.empty()) {
        ports.on_input([this](Port port, unsigned pin, bool level) {
            for (const PortPin& p : inputs_)
                if (static_cast<Port>(p.port) == port && p.pin == pin)
                    set(p.signal, board_.time().now(), level ? 1 : 0);
        });
    }
}

void VcdRecorder::watch_segs() {
    if (!wanted("segs")) return;
    const std::uint8_t latch = board_.part<Segs>().latch();
    for (unsigned bit = 0; bit < 8; ++bit) {
        const int s = add("segs", kSegmentNames[bit], (latch >> bit) & 1);
        if (bit == 0) seg_first_ = s;
    }
    segs_seen_ = board_.part<Segs>().history().size();
}

// The latch keeps its writes with their instants: the recorder takes the new ones.
void VcdRecorder::pull_segs() {
    if (seg_first_ < 0) return;
    const auto& writes = board_.part<Segs>().history();
    for (; segs_seen_ < writes.size(); ++segs_seen_)
        for (unsigned bit = 0; bit < 8; ++bit)
            set(seg_first_ + static_cast<int>(bit), writes[segs_seen_].when,
                (writes[segs_seen_].value >> bit) & 1);
}

void VcdRecorder::watch_irq() {
    if (!wanted("irq")) return;
    InterruptController& intc = board_.part<InterruptController>();
    const std::uint32_t pending = intc.pending();
    for (unsigned source = 0; source < InterruptController::kSources; ++source) {
        const int s = add("irq", kSourceNames[source], (pending >> source) & 1);
        if (source == 0) irq_first_ = s;
    }
    add("irq", "irq", intc.irq_asserted() ? 1 : 0);
    add("irq", "fiq", intc.fiq_asserted() ? 1 : 0);
    intc.on_change([this] {
        const InterruptController& c = board_.part<InterruptController>();
        const Picos now = board_.time().now();
        const std::uint32_t p = c.pending();
        for (unsigned source = 0; source < InterruptController::kSources; ++source)
            set(irq_first_ + static_cast<int>(source), now, (p >> source) & 1);
        const int lines = irq_first_ + static_cast<int>(InterruptController::kSources);
        set(lines, now, c.irq_asserted() ? 1 : 0);
        set(lines + 1, now, c.fiq_asserted() ? 1 : 0);
    });
}

// ---- The file ------------------------------------------------------------------------------

void VcdRecorder::write_header() {
    std::fprintf(file_,
                 "$version s3cev40-sim $end\n$timescale 1ns $end\n$scope module board $end\n");
    std::string scope;
    for (const Signal& s : signals_) {
        if (s.scope != scope) {
            if (!scope.empty()) std::fprintf(file_, "$upscope $end\n");
            scope = s.scope;
            std::fprintf(file_, "$scope module %s $end\n", scope.c_str());
        }
        std::fprintf(file_, "$var wire 1 %s %s $end\n", s.id.c_str(), s.name.c_str());
    }
    if (!scope.empty()) std::fprintf(file_, "$upscope $end\n");
    std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
    last_stamp_ = board_.time().now() / kPicosPerNano;
    stamped_ = true;
    std::fprintf(file_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(last_stamp_));
    for (const Signal& s : signals_) std::fprintf(file_, "%u%s\n", s.value & 1, s.id.c_str());
    std::fprintf(file_, "$end\n");
}

// After each step of the board: every source has told what happened up to now.
void VcdRecorder::catch_up() {
    if (finished_ || board_.replaying()) return;
    if (lrck_ >= 0) board_.part<Iis>().sync();
    pull_segs();
    flush(board_.time().now());
}

// Writes the changes up to `upto` in time order (a signal's last change within one
// nanosecond wins); changes to the value a signal has are left out.
void VcdRecorder::flush(Picos upto) {
    if (pending_.empty()) return;
    const Picos floor_ps = last_stamp_ * kPicosPerNano;
    auto due = std::stable_partition(pending_.begin(), pending_.end(),
                                     [upto](const Change& c) { return c.at <= upto; });
    std::vector<Change> now(pending_.begin(), due);
    pending_.erase(pending_.begin(), due);
    std::stable_sort(now.begin(), now.end(), [](const Change& a, const Change& b) {
        const Picos na = a.at / kPicosPerNano, nb = b.at / kPicosPerNano;
        return na != nb ? na < nb : a.signal < b.signal;
    });
    for (std::size_t i = 0; i < now.size(); ++i) {
        const Change& c = now[i];
        const Picos ns = std::max(c.at, floor_ps) / kPicosPerNano;
        if (i + 1 < now.size() && now[i + 1].signal == c.signal &&
            std::max(now[i + 1].at, floor_ps) / kPicosPerNano == ns)
            continue;  // a later change of the same signal in the same nanosecond
        Signal& s = signals_[c.signal];
        if (s.value == c.value) continue;
        s.value = c.value;
        if (!stamped_ || ns != last_stamp_) {
            std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(ns));
            last_stamp_ = ns;
            stamped_ = true;
        }
        std::fprintf(file_, "%u%s\n", c.value & 1, s.id.c_str());
    }
}

void VcdRecorder::write_out() {
    if (!finished_) std::fflush(file_);
}

bool VcdRecorder::finish(std::string* error) {
    if (finished_) return true;
    if (lrck_ >= 0) board_.part<Iis>().sync();
    pull_segs();
    close_slots();
    flush(kNever);
    finished_ = true;
    // The end of the recording.
    const Picos end = std::max(board_.time().now() / kPicosPerNano, last_stamp_);
    if (end != last_stamp_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
    const bool ok = std::ferror(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok && error != nullptr) *error = "--vcd " + path_ + ": cannot write";
    return ok;
}

}  // namespace sim::front
