#include "front/gdb/gdb_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "front/cli/signals.h"

namespace sim::front::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kInterrupt = 0x03;
// We offer the debugger packets of 0x4000 bytes; a peer sending far more than that is not a
// debugger following the protocol, and its packet is not buffered without end.
constexpr std::size_t kMaxPacketBytes = 0x10000;
// A packet the debugger keeps refusing (a broken link, or a peer that answers `-` to
// everything) is sent this many times, then the connection is given up.
constexpr int kMaxSends = 8;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool needs_escape(char c) {
    return c == '$' || c == '#' || c == '}' || c == '*';
}

}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string word_hex(std::uint32_t value) {
    const std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                   std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    return to_hex(bytes, 4);
}

std::optional<std::uint32_t> parse_word_hex(std::string_view text) {
    const auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    const auto& b = *bytes;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

std::optional<std::uint32_t> parse_number_hex(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::string frame(std::string_view payload) {
    std::string out = "$";
    unsigned sum = 0;
    for (char c : payload) {
        if (needs_escape(c)) {
            out.push_back('}');
            sum += '}';
            c = static_cast<char>(c ^ 0x20);
        }
        out.push_back(c);
        sum += static_cast<unsigned char>(c);
    }
    out.push_back('#');
    out.push_back(kDigits[(sum >> 4) & 0xF]);
    out.push_back(kDigits[sum & 0xF]);
    return out;
}

std::optional<std::string> unescape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out.push_back(data[i]);
            continue;
        }
        if (++i == data.size()) return std::nullopt;
        out.push_back(static_cast<char>(data[i] ^ 0x20));
    }
    return out;
}

// ---------------------------------------------------------------------------------------

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

void Connection::fill(int timeout_ms) {
    if (closed_) return;
    if (at_ == in_.size()) {
        in_.clear();
        at_ = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) stop_if_terminated();
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;
    char buf[16384];
    ssize_t n = 0;
    do {
        n = recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        closed_ = true;
        return;
    }
    in_.append(buf, static_cast<std::size_t>(n));
}

int Connection::read_byte() {
    while (at_ == in_.size()) {
        if (closed_) return -1;
        fill(idle_ ? idle_ms_ : -1);
        if (at_ == in_.size() && !closed_ && idle_) idle_();
    }
    return static_cast<unsigned char>(in_[at_++]);
}

bool Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> Connection::receive() {
    for (;;) {
        int c = read_byte();
        while (c >= 0 && c != '$') c = read_byte();  // acks, interrupts, line noise
        if (c < 0) return std::nullopt;
        std::string raw;
        unsigned sum = 0;
        for (c = read_byte(); c >= 0 && c != '#'; c = read_byte()) {
            if (c == '$') {  // a packet starts again: what came before it was noise
                raw.clear();
                sum = 0;
                continue;
            }
            if (raw.size() == kMaxPacketBytes) return std::nullopt;  // ends the session
            raw.push_back(static_cast<char>(c));
            sum += static_cast<unsigned>(c);
        }
        const int hi = read_byte(), lo = read_byte();
        if (c < 0 || lo < 0) return std::nullopt;
        const int h = hex_digit(static_cast<char>(hi)), l = hex_digit(static_cast<char>(lo));
        std::optional<std::string> payload = unescape(raw);
        if (h < 0 || l < 0 || unsigned(h << 4 | l) != (sum & 0xFF) || !payload) {
            if (!write_all("-")) return std::nullopt;
            continue;
        }
        if (!write_all("+")) return std::nullopt;
        return payload;
    }
}

bool Connection::send(std::string_view payload) {
    const std::string packet = frame(payload);
    for (int sends = 0;; ++sends) {
        if (sends == kMaxSends) {
            // The peer sees the end of the connection, not a stub gone silent.
            ::shutdown(fd_, SHUT_RDWR);
            closed_ = true;
            return false;
        }
        if (!write_all(packet)) return false;
        int c = read_byte();
        // A debugger that lost our packet may already be sending its next one: that ends
        // the wait as an acknowledgement would; the packet is left for receive().
        while (c >= 0 && c != '+' && c != '-' && c != '$') c = read_byte();
        if (c < 0) return false;
        if (c == '$') {
            --at_;
            return true;
        }
        if (c == '+') return true;
    }
}

// While the target runs the debugger has nothing to send but the interrupt: it waits for
// the stop reply before its next packet.  Everything else that arrives (acks, line noise,
// a packet out of turn) is dropped as it comes, so it is neither buffered without bound nor
// able to hide an interrupt behind it.
Connection::Poll Connection::poll() {
    fill(0);
    while (at_ < in_.size()) {
        if (in_[at_++] == kInterrupt) return Poll::Interrupt;
    }
    return closed_ ? Poll::Closed : Poll::Nothing;
}

}  // namespace sim::front::gdb

namespace sim::front::gdb {

bool Connection::pending() {
    fill(0);
    return at_ < in_.size() || closed_;
}

}  // namespace sim::front::gdb
