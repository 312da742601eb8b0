/*
 * Turns one packet of GDB's remote protocol into an action on the target and the text that answers
 * it. handle() chooses by the packet's first letter and passes the rest to a helper, which parses
 * it, calls Target and forms the reply. Continue and step packets change at most the PC here: they
 * come back with no reply and a Then for the caller to carry out, and the stop is told later
 * through stop_reply(). That reply is kept in last_stop_, where a later `?` finds it. An empty
 * reply means "not supported" to GDB, an E reply that a known request failed.
 */
#include "front/gdb/gdb_stub.h"

#include <cstdio>

#include "front/gdb/monitor_commands.h"

namespace sim::front {

namespace {

using namespace gdb;

// Largest packet either side sends (hex digits of an `m` reply, binary data of an `X`).
constexpr std::size_t kPacketSize = 0x4000;

// "A,B" split at the first comma (or at `sep`).
bool split(const std::string& text, char sep, std::string& left, std::string& right) {
    const std::size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    left = text.substr(0, at);
    right = text.substr(at + 1);
    return true;
}

// "ADDR,LEN" as two hex numbers.
bool address_and_length(const std::string& text, std::uint32_t& address, std::uint32_t& length) {
    std::string a, l;
    if (!split(text, ',', a, l)) return false;
    const auto av = parse_number_hex(a), lv = parse_number_hex(l);
    if (!av || !lv) return false;
    // The outputs are written only once both numbers have parsed, so a malformed range leaves the
    // caller's values as they were.
    address = *av;
    length = *lv;
    return true;
}

// A text shorter than the prefix compares unequal, so a match also guarantees that the substr()
// taken after it starts within the packet.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string number_hex(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
    return buf;
}

const std::string kError = "E01";

// The stop reply packet of a stop.
std::string reply_for(const StopEvent& stop) {
    switch (stop.kind) {
        case StopEvent::Kind::Watchpoint: {
            // The address follows the kind of watch: a write watch hit at 0xc000100 gives
            // "T05watch:c000100;thread:1;", from which GDB finds the watchpoint it set.
            const char* name = stop.watch == WatchKind::Write  ? "watch"
                               : stop.watch == WatchKind::Read ? "rwatch"
                                                               : "awatch";
            return std::string("T05") + name + ":" + number_hex(stop.watch_address) + ";thread:1;";
        }
        case StopEvent::Kind::Interrupted:
            return "T02thread:1;";
        case StopEvent::Kind::Fatal:
            return "T06thread:1;";
        case StopEvent::Kind::Guard:
            return "T0bthread:1;";
        case StopEvent::Kind::HistoryBegin:
            return "T05replaylog:begin;thread:1;";
        default:
            return "T05thread:1;";
    }
}

}  // namespace

GdbStub::GdbStub(Connection& connection, Target& target, std::ostream& log)
    : connection_(connection), target_(target), log_(log) {}

GdbStub::Answer GdbStub::handle(const std::string& packet) {
    // Must come first: substr(1) throws on an empty string, and there is no letter to switch on.
    if (packet.empty()) return {""};
    const std::string args = packet.substr(1);
    switch (packet[0]) {
        case '?':
            return {last_stop_};
        case 'g':
            return {read_registers()};
        case 'G':
            return changed(write_registers(args));
        case 'p': {
            // A number that does not parse and a register that does not exist both end as E01,
            // since v is empty in either case.
            const auto n = parse_number_hex(args);
            const auto v = n ? target_.read_register(*n) : std::nullopt;
            return {v ? word_hex(*v) : kError};
        }
        case 'P': {
            std::string n, v;
            if (!split(args, '=', n, v)) return {kError};
            const auto number = parse_number_hex(n);
            const auto value = parse_word_hex(v);
            if (!number || !value || !target_.write_register(*number, *value)) return {kError};
            return changed("OK");
        }
        case 'm':
            return {read_memory(args)};
        case 'M':
            return changed(write_memory(args, false));
        case 'X':
            return changed(write_memory(args, true));
        // Backwards: one instruction (bs), or to the last stop (bc).
        case 'b':
            if (packet == "bs") return {std::nullopt, Then::ReverseStep};
            if (packet == "bc") return {std::nullopt, Then::ReverseContinue};
            return {""};
        case 'c':
            return resume(Then::Continue, args);
        case 's':
            return resume(Then::Step, args);
        // With a signal: a bare-metal board has nothing to deliver it to.
        case 'C':
        case 'S': {
            std::string signal, address;
            // The signal is dropped. "C05;c000100" continues at 0xc000100; "C05" has no separator,
            // so the address is left empty and the board goes on from its present PC.
            if (!split(args, ';', signal, address)) address.clear();
            return resume(packet[0] == 'S' ? Then::Step : Then::Continue, address);
        }
        case 'Z':
            return {debug_point(args, true)};
        case 'z':
            return {debug_point(args, false)};
        case 'D':
            return {"OK", Then::Detach};
        case 'k':
            return {std::nullopt, Then::Kill};
        case 'H':  // one thread: any choice of thread is that one
        case 'T':
            return {"OK"};
        case 'q':
            // Taken out before query(), which returns text only: a monitor command may also need a
            // Then and the input flag.
            if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
            return {query(packet)};
        case 'v':
            if (packet == "vCont?") return {"vCont;c;C;s;S"};
            if (starts_with(packet, "vCont;")) return vcont(packet.substr(6));
            return {""};
        default:
            return {""};
    }
}

std::string GdbStub::query(const std::string& packet) {
    if (starts_with(packet, "qSupported")) {
        // The size is sent in hex without a prefix (PacketSize=4000). The features named here are
        // the ones GDB will then use, so an entry needs its packets answered in handle() or
        // query().
        return "PacketSize=" + number_hex(kPacketSize) +
               ";qXfer:features:read+;qXfer:memory-map:read+;ReverseStep+;ReverseContinue+";
    }
    if (starts_with(packet, "qXfer:features:read:")) return xfer("features", packet.substr(20));
    if (starts_with(packet, "qXfer:memory-map:read:")) return xfer("memory-map", packet.substr(22));
    // The board was running (waiting at main) before the debugger came: quitting the
    // debugger detaches from it rather than killing it.
    if (starts_with(packet, "qAttached")) return "1";
    if (packet == "qC") return "QC1";
    // GDB reads the thread list in pieces: "m1" gives the one thread, and the "l" to the next
    // query ends the list.
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (packet == "qSymbol::") return "OK";
    return "";
}

// Runs a monitor command sent as hex text. Its output goes out at once as O packets on the
// connection, ahead of the returned OK or E01, because that final reply ends the command for GDB.
GdbStub::Answer GdbStub::monitor(const std::string& hex_command) {
    const auto bytes = from_hex(hex_command);
    if (!bytes) return {kError};
    const std::string command(bytes->begin(), bytes->end());
    const MonitorResult result = run_monitor_command(target_.board(), command);
    // The text in console packets small enough for any debugger.
    constexpr std::size_t kPiece = 0x400;
    // 0x900 characters go as pieces of 0x400, 0x400 and 0x100, each doubled in length by the hex.
    // An empty text sends no packet.
    for (std::size_t at = 0; at < result.text.size(); at += kPiece)
        connection_.send("O" + to_hex(result.text.substr(at, kPiece)));
    // A reset makes the kept stop out of date (a watchpoint hit, say), so `?` answers with a plain
    // SIGTRAP from here on.
    if (result.registers) {
        last_stop_ = "S05";
        log_ << "s3cev40-sim: board reset by the debugger" << std::endl;
    }
    // The input flag is passed on even for a failed command, as the board may have been changed
    // before it failed.
    if (!result.ok) return {kError, Then::Stay, result.registers};
    return {"OK", result.run ? Then::RunUntilPacket : Then::Stay, result.registers};
}

// The registers follow one another in table order, eight hex digits each and no separator: 44
// registers make 352 digits. The order must be that of the target description, from which GDB
// numbers them. Each number is below the count, so the read has a value to dereference.
std::string GdbStub::read_registers() {
    std::string out;
    for (unsigned n = 0; n < Target::register_count(); ++n)
        out += word_hex(*target_.read_register(n));
    return out;
}

// The CPSR first (it selects the bank the plain r8-r14 are in), the other modes' banks next,
// then the current mode's registers, so that they win where they are the same register.
std::string GdbStub::write_registers(const std::string& hex) {
    const unsigned count = Target::register_count();
    if (hex.size() != 8 * count) return kError;
    // The whole packet is parsed before the first write, so a bad digit in the last register
    // changes none.
    std::vector<std::uint32_t> values;
    for (unsigned n = 0; n < count; ++n) {
        const auto v = parse_word_hex(hex.substr(8 * n, 8));
        if (!v) return kError;
        values.push_back(*v);
    }
    constexpr unsigned kCpsr = 16;
    // The numbers are all in range, so the CPSR is the one register that can be refused (for an
    // invalid mode). Writing it first means a refused packet has changed nothing.
    if (!target_.write_register(kCpsr, values[kCpsr])) return kError;
    for (unsigned n = kCpsr + 1; n < count; ++n) {
        if (!target_.write_register(n, values[n])) return kError;
    }
    for (unsigned n = 0; n < kCpsr; ++n) target_.write_register(n, values[n]);
    return "OK";
}

std::string GdbStub::read_memory(const std::string& args) {
    std::uint32_t address = 0, length = 0;
    if (!address_and_length(args, address, length)) return kError;
    // A byte takes two hex digits, so at most 0x2000 bytes fit a packet. A request for 0x3000 gets
    // the first 0x2000, and GDB takes the short reply as a partial read.
    length = std::min<std::uint32_t>(length, kPacketSize / 2);
    const std::vector<std::uint8_t> bytes = target_.read_memory(address, length);
    // Nothing readable at the first address is an error; a read of length 0 is answered with an
    // empty text.
    if (bytes.empty() && length != 0) return kError;
    return to_hex(bytes.data(), bytes.size());
}

std::string GdbStub::write_memory(const std::string& args, bool binary) {
    std::string range, data;
    std::uint32_t address = 0, length = 0;
    // Only the first colon splits, so colons inside binary data stay in the data.
    if (!split(args, ':', range, data) || !address_and_length(range, address, length))
        return kError;
    std::vector<std::uint8_t> bytes;
    if (binary) {
        bytes.assign(data.begin(), data.end());
    } else {
        auto decoded = from_hex(data);
        if (!decoded) return kError;
        bytes = std::move(*decoded);
    }
    // The count must match the data exactly. GDB's probe "X0,0:" has no data and length 0, passes
    // here, writes nothing and gets OK.
    if (bytes.size() != length) return kError;
    return target_.write_memory(address, bytes) ? "OK" : kError;
}

// "TYPE,ADDR,KIND" (a breakpoint's kind is its instruction size; a watchpoint's, its length),
// perhaps followed by conditions, which are not supported and ignored.
std::string GdbStub::debug_point(const std::string& args, bool insert) {
    std::string type, rest;
    std::uint32_t address = 0, length = 0;
    if (!split(args, ',', type, rest)) return kError;
    // Cuts the conditions off, as their text would spoil the length: "c000100,4;X3,..." leaves
    // "c000100,4". Without a ';' find() gives npos and the whole text is kept.
    rest = rest.substr(0, rest.find(';'));
    if (!address_and_length(rest, address, length)) return kError;
    if (type == "0" || type == "1") {  // software and hardware breakpoints are the same here
        if (insert) {
            target_.insert_breakpoint(address);
        } else {
            target_.remove_breakpoint(address);
        }
        return "OK";
    }
    WatchKind kind;
    if (type == "2") {
        kind = WatchKind::Write;
    } else if (type == "3") {
        kind = WatchKind::Read;
    } else if (type == "4") {
        kind = WatchKind::Access;
    } else {
        // Empty and not E01: GDB then knows the type is unsupported rather than that this one
        // request failed.
        return "";
    }
    const bool ok = insert ? target_.insert_watchpoint(kind, address, length)
                           : target_.remove_watchpoint(kind, address, length);
    return ok ? "OK" : kError;
}

// "ANNEX:OFFSET,LENGTH" of an object (the target description, the memory map): a piece of
// it, 'm' when more follows.
std::string GdbStub::xfer(const std::string& object, const std::string& annex_and_range) {
    std::string annex, range;
    std::uint32_t offset = 0, length = 0;
    if (!split(annex_and_range, ':', annex, range) || !address_and_length(range, offset, length))
        return kError;
    const std::string* xml = nullptr;
    if (object == "features" && annex == "target.xml") xml = &Target::description_xml();
    if (object == "memory-map" && annex.empty()) xml = &Target::memory_map_xml();
    if (xml == nullptr) return "E00";
    // An offset at or past the end is a normal end of the transfer. The check also keeps substr()
    // from throwing and the sum below from overflowing.
    if (offset >= xml->size()) return "l";
    // Leaves room for the 'm' or 'l' in front. A 5000-byte object read 0x1000 at a time gives 'm'
    // with 4096 bytes, then 'l' with 904.
    length = std::min<std::uint32_t>(length, kPacketSize - 2);
    const std::string piece = xml->substr(offset, length);
    return (offset + piece.size() < xml->size() ? "m" : "l") + piece;
}

// An address that does not parse is answered with an error and Then stays Stay, so the board
// remains held. Register 15 is the PC and takes any value.
GdbStub::Answer GdbStub::resume(Then then, const std::string& address) {
    if (!address.empty()) {
        const auto pc = parse_number_hex(address);
        if (!pc) return {kError};
        target_.write_register(15, *pc);
    }
    return {std::nullopt, then};
}

// One thread: the first action is the one for it ("vCont;s:1;c" steps it).
GdbStub::Answer GdbStub::vcont(const std::string& actions) {
    // Cuts at the thread or at the next action. "C05:1" becomes "C05", whose three characters are
    // the letter and a two-digit signal; the signal is ignored as for C and S.
    const std::string action = actions.substr(0, actions.find_first_of(";:"));
    if (action == "c" || (action.size() == 3 && action[0] == 'C'))
        return resume(Then::Continue, "");
    if (action == "s" || (action.size() == 3 && action[0] == 'S')) return resume(Then::Step, "");
    return {kError};
}

// A write's answer: the board changed unless it was refused.
GdbStub::Answer GdbStub::changed(const std::string& reply) {
    return {reply, Then::Stay, reply == "OK"};
}

std::string GdbStub::stop_reply(const StopEvent& stop) {
    last_stop_ = reply_for(stop);
    return last_stop_;
}

}  // namespace sim::front
