/*
 * Turns register accesses and outside pin levels into output levels, data reads and external
 * interrupt requests. A register access is aligned to its word and matched against kLayout.
 * Configuration and data writes then report the output levels before and after to the listeners.
 * Outside levels enter through set_input, which looks for an edge first and then re-evaluates the
 * level-mode lines. Requests rest on two pieces of state: extintpnd_, the latched EINT4-7 edges,
 * and level_held_, which update_levels rebuilds from scratch. So update_levels has to run after a
 * change to PCONG, EXTINT, EXTINTPND or a port G input.
 */
#include "ports.h"

#include <bit>

#include "../core/board.h"

namespace sim {

namespace {

// Register lookups use offsets aligned to 4, which can never equal this value, so a port without a
// pull-up register needs no separate test there.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Where each port's registers are; their power-on values and implemented bits are in the
// register table below.
struct PortLayout {
    std::uint32_t pcon, pdat, pup;  // register offsets (kNone: the port has no such register)
    // Also the power-on input levels, and the test by which set_input and function reject pins the
    // port lacks.
    std::uint32_t pins;             // mask of the port's pins
};

// Indexed by the value of Port, so the rows must stay in the order of that enum.
constexpr std::array<PortLayout, Ports::kPorts> kLayout{{
    {0x00, 0x04, kNone, 0x3FF},  // A: 1 bit per pin, 1 = bus function
    {0x08, 0x0C, kNone, 0x7FF},  // B: likewise
    {0x10, 0x14, 0x18, 0xFFFF},  // C: 2 bits per pin
    {0x1C, 0x20, 0x24, 0xFF},    // D
    {0x28, 0x2C, 0x30, 0x1FF},   // E
    {0x34, 0x38, 0x3C, 0x1FF},   // F: pins 5-8 have 3 bits
    {0x40, 0x44, 0x48, 0xFF},    // G
}};

enum Offset : std::uint32_t { SPUCR = 0x4C, EXTINT = 0x50, EXTINTPND = 0x54 };

// The pins' names, "PA0" to "PG15": the names of their fields in the port's registers.
struct PinNames {
    // Five characters hold the longest name, "PG15", and its terminator; the zero initialisation
    // supplies the terminator for shorter names too.
    char name[Ports::kPorts][16][5] = {};
};
constexpr PinNames make_pin_names() {
    PinNames n;
    for (unsigned port = 0; port < Ports::kPorts; ++port)
        for (unsigned pin = 0; pin < 16; ++pin) {
            char* c = n.name[port][pin];
            *c++ = 'P';
            *c++ = static_cast<char>('A' + port);
            // Pins stop at 15, so the tens digit can only be 1: pin 12 writes '1', then '2'.
            if (pin >= 10) *c++ = '1';
            *c = static_cast<char>('0' + pin % 10);
        }
    return n;
}
constexpr PinNames kPinNames = make_pin_names();

// A port's fields named by pin: its PCON's (pcon_field), or a bit a pin (PDATx, PUPx).
template <unsigned kPins>
constexpr std::array<Field, kPins> pin_fields(Port port, bool pcon) {
    std::array<Field, kPins> f{};
    for (unsigned pin = 0; pin < kPins; ++pin) {
        // The Field keeps this pointer, so it must point into kPinNames, which has static storage,
        // and not into a local buffer.
        const char* name = kPinNames.name[static_cast<unsigned>(port)][pin];
        f[pin] =
            pcon ? pcon_field(port, pin, name) : Field{name, static_cast<std::uint8_t>(pin), 1};
    }
    return f;
}
// PCONx: a pin's function (A, B: 1 = the bus function; C-G: 01 = output); PDATx and PUPx:
// a bit a pin.
constexpr auto kPconAFields = pin_fields<10>(Port::A, true), kPdatAFields = kPconAFields;
// On ports A and B a pin's function is one bit at the pin's own position, the same layout as the
// data register, so one array serves both.
constexpr auto kPconBFields = pin_fields<11>(Port::B, true), kPdatBFields = kPconBFields;
constexpr auto kPconCFields = pin_fields<16>(Port::C, true);
constexpr auto kPdatCFields = pin_fields<16>(Port::C, false);
constexpr auto kPconDFields = pin_fields<8>(Port::D, true);
constexpr auto kPdatDFields = pin_fields<8>(Port::D, false);
constexpr auto kPconEFields = pin_fields<9>(Port::E, true);
constexpr auto kPdatEFields = pin_fields<9>(Port::E, false);
// Pins 0-4 take bits 0-9, and pins 5-8 take three bits each from bit 10. Pin 8 therefore ends at
// bit 21, which matches the writable mask 0x3FFFFF of PCONF.
constexpr auto kPconFFields = pin_fields<9>(Port::F, true);
constexpr auto kPdatFFields = pin_fields<9>(Port::F, false);
constexpr auto kPconGFields = pin_fields<8>(Port::G, true);
constexpr auto kPdatGFields = pin_fields<8>(Port::G, false);

constexpr unsigned kOutputFunction = 1;  // ports C-G

constexpr Field kSpucrFields[] = {{"SPUCR0", 0, 1}, {"SPUCR1", 1, 1}, {"HZ_STOP", 2, 1}};
// eint_mode indexes this array by line number, so the entries must stay in line order.
constexpr Field kExtintFields[] = {{"EINT0", 0, 3},  {"EINT1", 4, 3},  {"EINT2", 8, 3},
                                   {"EINT3", 12, 3}, {"EINT4", 16, 3}, {"EINT5", 20, 3},
                                   {"EINT6", 24, 3}, {"EINT7", 28, 3}};
constexpr Field kExtintpndFields[] = {
    {"EINT4", 0, 1}, {"EINT5", 1, 1}, {"EINT6", 2, 1}, {"EINT7", 3, 1}};

constexpr const char* kFunctions = "pin functions: the pins' levels follow";
constexpr const char* kLevels = "output levels; reads the pins";

// As read at power-on: the configuration's reset values, the data registers their pins' levels
// (every pin an input or a function, pulled up), the pull-up registers 0 (pull-ups on).
constexpr Register kRegisters[] = {
    {"PCONA", 0x00, 4, Register::RW, 0x3FF, 0x3FF, kFunctions, kPconAFields},
    {"PDATA", 0x04, 4, Register::RW, 0x3FF, 0x3FF, kLevels, kPdatAFields},
    {"PCONB", 0x08, 4, Register::RW, 0x7FF, 0x7FF, kFunctions, kPconBFields},
    {"PDATB", 0x0C, 4, Register::RW, 0x7FF, 0x7FF, kLevels, kPdatBFields},
    {"PCONC", 0x10, 4, Register::RW, 0x0FFFFFFF, 0xFFFFFFFF, kFunctions, kPconCFields},
    {"PDATC", 0x14, 4, Register::RW, 0xFFFF, 0xFFFF, kLevels, kPdatCFields},
    {"PUPC", 0x18, 4, Register::RW, 0x0, 0xFFFF, "", kPdatCFields},
    {"PCOND", 0x1C, 4, Register::RW, 0x0, 0xFFFF, kFunctions, kPconDFields},
    {"PDATD", 0x20, 4, Register::RW, 0xFF, 0xFF, kLevels, kPdatDFields},
    {"PUPD", 0x24, 4, Register::RW, 0x0, 0xFF, "", kPdatDFields},
    {"PCONE", 0x28, 4, Register::RW, 0x0, 0x3FFFF, kFunctions, kPconEFields},
    {"PDATE", 0x2C, 4, Register::RW, 0x1FF, 0x1FF, kLevels, kPdatEFields},
    {"PUPE", 0x30, 4, Register::RW, 0x0, 0x1FF, "", kPdatEFields},
    {"PCONF", 0x34, 4, Register::RW, 0x0, 0x3FFFFF, kFunctions, kPconFFields},
    {"PDATF", 0x38, 4, Register::RW, 0x1FF, 0x1FF, kLevels, kPdatFFields},
    {"PUPF", 0x3C, 4, Register::RW, 0x0, 0x1FF, "", kPdatFFields},
    {"PCONG", 0x40, 4, Register::RW, 0x0, 0xFFFF, "pin functions, EINT0-7", kPconGFields},
    {"PDATG", 0x44, 4, Register::RW, 0xFF, 0xFF, kLevels, kPdatGFields},
    {"PUPG", 0x48, 4, Register::RW, 0x0, 0xFF, "", kPdatGFields},
    {"SPUCR", SPUCR, 4, Register::RW, 0x4, 0x7, "", kSpucrFields},
    {"EXTINT", EXTINT, 4, Register::RW, 0x0, 0x77777777, "EINT0-7 modes: the level lines follow",
     kExtintFields},
    {"EXTINTPND", EXTINTPND, 4, Register::RW, 0x0, 0xF,
     "write 1: clears; source 21 requests while set", kExtintpndFields},
};

// The result of the search is dereferenced unchecked: call this only with offsets listed in
// kRegisters.
const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}
constexpr unsigned kEintLines = 8;
// Used as an index into eint_, whose fifth entry is the shared request.
constexpr unsigned kEint4567Line = 4;  // the one request of EINT4-7, after EINT0-3
constexpr unsigned kEintFunction = 3;

// EXTINT modes (3 bits per line).
constexpr unsigned kLowLevel = 0, kHighLevel = 1;
// The mode is a 3-bit field, so m >= 6 means 6 and 7. Those two also pass rising_edge_mode, which
// is how both-edge modes work.
bool falling_edge_mode(unsigned m) {
    return m == 2 || m == 3 || m >= 6;
}
bool rising_edge_mode(unsigned m) {
    return m >= 4;
}

// Mask of the pins of a port C-G whose function field is 01 (output); unrolled per port.
template <Port kPort, unsigned kPins>
std::uint32_t outputs_of(std::uint32_t pcon) {
    // On port F, a PCON of 0x400 puts 1 in the field at bits 10-12, which belongs to pin 5, so the
    // mask is 0x20.
    std::uint32_t mask = 0;
    for (unsigned pin = 0; pin < kPins; ++pin)
        if (pcon_field(kPort, pin).of(pcon) == kOutputFunction) mask |= 1u << pin;
    return mask;
}

}  // namespace

RegisterTable Ports::registers() const {
    return kRegisters;
}

Ports::Ports(const InterruptLines& lines) : eint_(expect_lines(lines, 5, "ports")) {
    load_reset_values();
}

// The old output levels have to be saved before the registers are overwritten, or the listeners
// could not be told what changed. They are notified only once all ports and interrupt lines are in
// their new state, so a listener that looks at another port sees no mixture of old and new.
void Ports::reset() {
    std::array<std::uint32_t, kPorts> before{};
    for (unsigned i = 0; i < kPorts; ++i) before[i] = output_levels(static_cast<Port>(i));
    load_reset_values();
    update_levels();
    for (unsigned i = 0; i < kPorts; ++i) notify(static_cast<Port>(i), before[i]);
}

void Ports::load_reset_values() {
    for (unsigned i = 0; i < kPorts; ++i) {
        const PortLayout& l = kLayout[i];
        PortRegs& r = ports_[i];
        // This leaves the data latch at 0. The reset value of PDATx in the register table
        // describes a read, and a read at power-on gets its ones from external because no pin is
        // an output yet.
        r = PortRegs{};
        r.external = l.pins;  // undriven inputs are pulled high
        reset_registers(kRegisters, {{l.pcon, r.pcon}});
        if (l.pup != kNone) reset_registers(kRegisters, {{l.pup, r.pup}});
    }
    reset_registers(kRegisters, {{SPUCR, spucr_}, {EXTINT, extint_}, {EXTINTPND, extintpnd_}});
    // Clears only the record; the request lines themselves are released by the update_levels call
    // in reset.
    level_held_ = 0;
}

std::uint32_t Ports::read(std::uint32_t at, unsigned size) {
    return lane_read(register_value(at & ~3u), at, size);
}

void Ports::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    const std::uint32_t offset = at & ~3u;
    // EXTINTPND clears the bits written as 1: other byte lanes clear nothing.
    const std::uint32_t old = offset == EXTINTPND ? 0 : register_value(offset);
    write_register(offset, lane_write(old, value, at, size));
}

// Offsets that match no register read as 0. Data registers and EXTINTPND are computed at the time
// of the read, not returned from a stored word.
std::uint32_t Ports::register_value(std::uint32_t offset) const {
    for (unsigned i = 0; i < kPorts; ++i) {
        const PortLayout& l = kLayout[i];
        if (offset == l.pcon) return ports_[i].pcon;
        if (offset == l.pdat) return data_value(static_cast<Port>(i));
        if (offset == l.pup) return ports_[i].pup;
    }
    switch (offset) {
        case SPUCR:
            return spucr_;
        case EXTINT:
            return extint_;
        case EXTINTPND:
            return extintpnd();
        default:
            return 0;
    }
}

void Ports::write_register(std::uint32_t offset, std::uint32_t value) {
    for (unsigned i = 0; i < kPorts; ++i) {
        const PortLayout& l = kLayout[i];
        const Port p = static_cast<Port>(i);
        if (offset == l.pcon || offset == l.pdat) {
            // Taken before the store, since either register can change what the pins drive. With
            // PDATC bit 3 set, changing pin 3 from input to output gives before 0 and after 0x8
            // for that pin.
            const std::uint32_t before = output_levels(p);
            if (offset == l.pcon)
                ports_[i].pcon = value & row(l.pcon).writable;
            else
                ports_[i].pdat = value & l.pins;
            // PCONG decides which pins are interrupt inputs, so a level-mode line may start or
            // stop requesting here. No edge detection runs, as the outside level did not change.
            if (p == Port::G && offset == l.pcon) update_levels();
            notify(p, before);
            return;
        }
        if (offset == l.pup) {
            ports_[i].pup = value & row(l.pup).writable;
            return;
        }
    }
    switch (offset) {
        case SPUCR:
            spucr_ = value & row(SPUCR).writable;
            break;
        case EXTINT:
            extint_ = value & row(EXTINT).writable;
            // A new mode can start or end a level request at once; edges already latched in
            // extintpnd_ stay.
            update_levels();
            break;
        case EXTINTPND:
            // Writing 0x5 clears bits 0 and 2 and leaves 1 and 3. Higher bits need no masking,
            // since raise sets only bits 0-3.
            extintpnd_ &= ~value;
            // A line still at its level shows pending again at once.
            update_levels();
            break;
        default:
            break;
    }
}

std::uint32_t Ports::pcon(Port p) const {
    return ports_[static_cast<unsigned>(p)].pcon;
}

unsigned Ports::function(Port p, unsigned pin) const {
    // The range test must come before the shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    const bool has_pin = pin < 32 && ((kLayout[static_cast<unsigned>(p)].pins >> pin) & 1) != 0;
    return has_pin ? pcon_field(p, pin).of(pcon(p)) : 0;
}
std::uint32_t Ports::output_mask(Port p) const {
    const unsigned i = static_cast<unsigned>(p);
    const std::uint32_t pcon = ports_[i].pcon;
    switch (p) {
        case Port::A:
        case Port::B:
            // A PCONA of 0x3FE leaves only bit 0 clear, so the mask is 0x1. The mask with pins
            // drops the ones that the inversion makes above the port's width.
            return ~pcon & kLayout[i].pins;  // 0 = output
        case Port::C:
            return outputs_of<Port::C, 16>(pcon);
        case Port::D:
            return outputs_of<Port::D, 8>(pcon);
        case Port::E:
            return outputs_of<Port::E, 9>(pcon);
        case Port::F:
            return outputs_of<Port::F, 9>(pcon);
        default:
            return outputs_of<Port::G, 8>(pcon);
    }
}
std::uint32_t Ports::output_levels(Port p) const {
    return ports_[static_cast<unsigned>(p)].pdat & output_mask(p);
}

std::uint32_t Ports::data_value(Port p) const {
    const PortRegs& r = ports_[static_cast<unsigned>(p)];
    const std::uint32_t out = output_mask(p);
    // Output pins show the latch and the rest show the outside level. With pdat 0x0F, outputs 0x03
    // and external 0xF0 on port D, the result is 0x03 | 0xF0 = 0xF3. The latch bits of the other
    // pins stay stored and appear when those pins become outputs.
    return ((r.pdat & out) | (r.external & ~out)) & kLayout[static_cast<unsigned>(p)].pins;
}

bool Ports::pin_level(Port p, unsigned pin) const {
    return pin < 32 && ((data_value(p) >> pin) & 1) != 0;
}

void Ports::set_input(Port p, unsigned pin, bool level) {
    const unsigned i = static_cast<unsigned>(p);
    if (pin >= 32 || ((kLayout[i].pins >> pin) & 1) == 0) return;
    const std::uint32_t bit = 1u << pin;
    const bool before = (ports_[i].external & bit) != 0;
    // Stored even while the pin is an output, so the level is there once the pin becomes an input.
    // It must be stored before update_levels runs, because level_active reads it.
    ports_[i].external = level ? ports_[i].external | bit : ports_[i].external & ~bit;
    for (auto& fn : input_listeners_) fn(p, pin, level);
    if (p != Port::G || pin >= kEintLines) return;
    detect_edge(pin, before, level);
    // Needed even when there was no edge: a level mode depends on the new level itself.
    update_levels();
}

bool Ports::is_eint(unsigned line) const {
    return function(Port::G, line) == kEintFunction;
}

unsigned Ports::eint_mode(unsigned line) const {
    return kExtintFields[line].of(extint_);
}

bool Ports::level_active(unsigned line) const {
    if (!is_eint(line)) return false;
    // Reads the outside level directly. A pin with function 3 is not an output, so this is also
    // what its data bit would show.
    const bool high = ((ports_[static_cast<unsigned>(Port::G)].external >> line) & 1) != 0;
    const unsigned mode = eint_mode(line);
    return (mode == kLowLevel && !high) || (mode == kHighLevel && high);
}

void Ports::detect_edge(unsigned line, bool before, bool after) {
    if (!is_eint(line) || before == after) return;
    const unsigned mode = eint_mode(line);
    // Since the levels differ here, before alone means a fall and after alone means a rise. In
    // mode 4 a fall raises nothing and a rise does; in mode 6 both do.
    if ((before && falling_edge_mode(mode)) || (after && rising_edge_mode(mode))) raise(line);
}

void Ports::raise(unsigned line) {
    if (line < 4) {
        eint_[line].raise();
        return;
    }
    extintpnd_ |= 1u << (line - 4);
    update_levels();
}

void Ports::update_levels() {
    // Starting from 0 lets lines whose level, mode or pin function has changed drop out, and
    // hold(false) then releases them.
    level_held_ = 0;
    for (unsigned line = 0; line < kEintLines; ++line)
        if (level_active(line)) level_held_ |= 1u << line;
    for (unsigned line = 0; line < 4; ++line) eint_[line].hold((level_held_ >> line) & 1);
    // Source 21 requests for as long as any EINT4-7 bit of EXTINTPND is set: a handler that
    // clears I_ISPC before EXTINTPND sees the request come back at once.
    eint_[kEint4567Line].hold(extintpnd() != 0);
}

std::uint32_t Ports::extintpnd() const {
    return extintpnd_ | (level_held_ >> 4);
}

void Ports::on_output(OutputListener fn) {
    listeners_.push_back(std::move(fn));
}

void Ports::notify(Port p, std::uint32_t before) {
    const std::uint32_t after = output_levels(p);
    // Runs in order of registration, and also when the levels are equal. A listener must not call
    // on_output from here, as push_back may move the vector being walked.
    for (auto& fn : listeners_) fn(p, before, after);
}

}  // namespace sim
