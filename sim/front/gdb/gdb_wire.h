// The GDB remote serial protocol on a byte stream: packets, acknowledgements, the
// interrupt byte, and the hex encodings the packets use.
//
// A packet is `$payload#cc`, cc the modulo-256 sum of the payload's bytes in two hex digits;
// a `$` inside a packet starts it again (the start of what came before was lost).
// Each side answers a packet with `+` (received) or `-` (bad checksum: send it again).  In
// binary data, `}` escapes the next byte, which is sent XOR 0x20; the debugger escapes
// `$`, `#`, `}` and `*`, and so does this side in everything it sends.  While the target
// runs, a lone 0x03 byte from the debugger asks it to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::front::gdb {

// ---- Encodings ----

// Bytes as two lower-case hex digits each.
std::string to_hex(const std::uint8_t* data, std::size_t n);
std::string to_hex(std::string_view text);
// Hex digit pairs to bytes; nullopt for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// A 32-bit register value in the target's byte order (little-endian): 8 hex digits.
std::string word_hex(std::uint32_t value);
std::optional<std::uint32_t> parse_word_hex(std::string_view text);
// A number as GDB writes addresses and lengths: big-endian hex, 1 to 8 digits.
std::optional<std::uint32_t> parse_number_hex(std::string_view text);

// `$payload#cc` with the payload escaped.
std::string frame(std::string_view payload);
// Undoes `}` escapes; nullopt if the data ends in a lone `}`.
std::optional<std::string> unescape(std::string_view data);

// ---- The connection ----

class Connection {
  public:
    // Takes ownership of a connected stream socket (or one end of a socketpair).
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The next packet's payload (acknowledged, unescaped); nullopt when the debugger has
    // closed the connection.  Interrupt bytes and stray acks between packets are dropped.
    std::optional<std::string> receive();
    // Sends a packet and waits for its acknowledgement, sending it again after a `-` (a few
    // times; then the connection counts as gone).  False if the connection is gone.
    bool send(std::string_view payload);

    // While the target runs: looks at what has arrived without waiting; only the interrupt
    // byte counts, anything else is dropped.
    enum class Poll { Nothing, Interrupt, Closed };
    Poll poll();
    // Whether anything at all has arrived (or the connection has closed), without waiting;
    // nothing is taken.
    bool pending();

    bool closed() const { return closed_; }

    // While receive() or send() waits for the debugger, `idle` is called about every
    // `every_ms` (the window stays live while the board is halted); none: they just wait.
    void set_idle(std::function<void()> idle, int every_ms) {
        idle_ = std::move(idle);
        idle_ms_ = every_ms;
    }

  private:
    // One byte, waiting for it; -1 at end of stream.
    int read_byte();
    // Reads what is available into the buffer; waits up to `timeout_ms` (-1: for ever).
    void fill(int timeout_ms);
    bool write_all(std::string_view bytes);

    int fd_;
    bool closed_ = false;
    std::function<void()> idle_;
    int idle_ms_ = -1;
    std::string in_;  // received, not yet taken
    std::size_t at_ = 0;
};

}  // namespace sim::front::gdb
