// The UART0 console of the real firmware image on the virtual board: number and text output,
// line input with its bound, and the two number readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "devices/uart0.h"
#include "test_support.h"

namespace sim::test {
namespace {

// A receive buffer in scratch RAM, with room for a guard area behind the line.
constexpr std::uint32_t kBuffer = kS3cev40Map.scratch.base + 0xF0000;
// The longest line the tests store takes 256 bytes with its NUL, so at least 64 bytes behind it
// stay free to show an overrun.
constexpr std::size_t kBufferArea = 320;
// The guard must not be 0, or buffer_text would take untouched memory for the end of a line. No
// test input contains it either.
constexpr std::uint8_t kGuard = 0xA5;

// A function that misses the two-second limit is a non-fatal failure: the test goes on with
// whatever r0 held, so the first message is the one to read.
std::uint32_t call(Board& board, const std::string& function, std::vector<CallArg> args = {}) {
    const CallResult r = board.call(function, args, seconds(2));
    EXPECT_EQ(r.reason, StopReason::Returned) << function << " did not return";
    return r.r0;
}

// Negative values go in as their two's complement, e.g. -42 as 0xFFFFFFD6.
CallArg num(std::uint32_t v) {
    return CallArg::integer(v);
}

// The ASSERT leaves only this helper, not the test that called it; its failure is still recorded.
void fill_buffer(Board& board) {
    const std::vector<std::uint8_t> guard(kBufferArea, kGuard);
    ASSERT_TRUE(board.bus().write_ram(kBuffer, guard.data(), guard.size()));
}

// EXPECT is used because an ASSERT cannot return from a function that has a result.
std::vector<std::uint8_t> buffer_bytes(Board& board) {
    std::vector<std::uint8_t> bytes(kBufferArea);
    EXPECT_TRUE(board.bus().read_ram(kBuffer, bytes.data(), bytes.size()));
    return bytes;
}

// The NUL-terminated text at the buffer; empty when there is no NUL in the area.
std::string buffer_text(Board& board) {
    const std::vector<std::uint8_t> bytes = buffer_bytes(board);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == 0) return std::string(bytes.begin(), bytes.begin() + i);
    // Without this failure a missing NUL would look the same as a correctly stored empty line,
    // since both return "".
    ADD_FAILURE() << "no NUL in the buffer";
    return {};
}

// Everything the console printed after `from`, once the output has had time to drain.
std::string printed_since(Board& board, std::size_t from) {
    // With start and stop bits a character takes ten bit times, so 3 ms passes about 34 of them;
    // the longest text expected here is the 11 characters of "-2147483648".
    board.run_for(millis(3));  // about 30 character times at 115200 baud
    return console(board).substr(from);
}

TEST(FwConsoleOutput, PrintsNumbersAndTextExactly) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    struct Case {
        const char* function;
        CallArg arg;
        const char* text;
    };
    // The hexadecimal form has lower-case digits and no leading zeros. 0x80000000 is the one value
    // whose magnitude does not fit a signed 32-bit integer, so simple negation cannot print it.
    // The Latin-1 literal is split after \xf1 because the following "a" is a hex digit and would
    // be read as part of the escape.
    const Case cases[] = {
        {"uart0_putint", num(0), "0"},
        {"uart0_putint", num(2013), "2013"},
        {"uart0_putint", num(100), "100"},
        {"uart0_putint", num(2147483647), "2147483647"},
        {"uart0_putint", num(static_cast<std::uint32_t>(-1)), "-1"},
        {"uart0_putint", num(static_cast<std::uint32_t>(-42)), "-42"},
        {"uart0_putint", num(0x80000000u), "-2147483648"},
        {"uart0_puthex", num(0), "0"},
        {"uart0_puthex", num(0x10), "10"},
        {"uart0_puthex", num(0x00ABCDEF), "abcdef"},
        {"uart0_puthex", num(0x0C100000), "c100000"},
        {"uart0_puthex", num(0xFFFFFFFF), "ffffffff"},
        {"uart0_putchar", num('\n'), "\n"},  // no carriage return added
        {"uart0_puts",
         CallArg::string("Espa\xf1"
                         "a\n"),
         "Espa\xf1"
         "a\n"},
        {"uart0_puts", CallArg::string(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " -> \"" + c.text + "\"");
        // Taken anew for each case, so the start-up report and the output of earlier cases stay
        // out of the comparison.
        const std::size_t before = console(*board).size();
        call(*board, c.function, {c.arg});
        EXPECT_EQ(printed_since(*board, before), c.text);
    }
}

TEST(FwConsoleInput, GetcharReturnsEachByteWithoutEcho) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    const std::size_t before = console(*board).size();
    board->part<Uart0>().receive("Z\xf1\r");
    EXPECT_EQ(call(*board, "uart0_getchar"), std::uint32_t{'Z'});
    EXPECT_EQ(call(*board, "uart0_getchar"), 0xF1u) << "Latin-1 byte, not sign-extended";
    EXPECT_EQ(call(*board, "uart0_getchar"), std::uint32_t{'\r'});
    // Checked after all three reads, so an echo of any of them would show up here.
    EXPECT_EQ(printed_since(*board, before), "");
}

// Both lines arrive in one input, so `next` only comes out right if the first read consumed its
// own line to the end.
struct LineCase {
    const char* what;
    std::string input;   // sent before the first read
    std::uint32_t size;  // capacity given to uart0_getline
    std::string stored;  // the first line as stored
    std::string next;    // what a second read then stores (the next line starts clean)
};

TEST(FwConsoleInput, GetlineStoresLinesUpToItsCapacityAndDropsTheRest) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // The capacity includes the NUL: size 6 keeps the five letters of "hello", and size 1 keeps
    // nothing but the NUL, which is why both reads of that case give "".
    const LineCase cases[] = {
        {"carriage return kept", "ab\r\nz\n", 256, "ab\r", "z"},
        {"empty line", "\nz\n", 256, "", "z"},
        {"backspace and Latin-1 stored as received", "a\bb\xf1\nz\n", 256, "a\bb\xf1", "z"},
        {"255 characters fit whole", std::string(255, 'x') + "\nz\n", 256, std::string(255, 'x'),
         "z"},
        {"a 256th character is dropped", std::string(256, 'y') + "\nz\n", 256,
         std::string(255, 'y'), "z"},
        {"small buffer", "hello world\nz\n", 6, "hello", "z"},
        {"room for the NUL only", "abc\nz\n", 1, "", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each case, because the previous line would otherwise leave its own bytes
        // where the guard is expected.
        fill_buffer(*board);
        board->part<Uart0>().receive(c.input);
        call(*board, "uart0_getline", {num(kBuffer), num(c.size)});
        EXPECT_EQ(buffer_text(*board), c.stored);
        const std::vector<std::uint8_t> bytes = buffer_bytes(*board);
        // Index c.size is the first byte outside the buffer: the check covers 64 bytes for a size
        // of 256 and 314 for a size of 6.
        for (std::size_t i = c.size; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], kGuard) << "written past the capacity at byte " << i;
        // If the tail of the first line were still waiting, this read would return part of "
        // world" in the small-buffer case instead of "z".
        call(*board, "uart0_getline", {num(kBuffer), num(c.size)});
        EXPECT_EQ(buffer_text(*board), c.next);
    }
}

TEST(FwConsoleInput, GetlineWithNoCapacityWritesNothing) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    fill_buffer(*board);
    board->part<Uart0>().receive("abc\nz\n");
    // With size 0 there is no room even for the NUL, and a bound computed as size - 1 in unsigned
    // arithmetic would wrap to 0xFFFFFFFF.
    call(*board, "uart0_getline", {num(kBuffer), num(0)});
    // The whole area is compared, first byte included; buffer_text cannot serve here because it
    // fails when there is no NUL.
    EXPECT_EQ(buffer_bytes(*board), std::vector<std::uint8_t>(kBufferArea, kGuard));
    call(*board, "uart0_getline", {num(kBuffer), num(4)});
    EXPECT_EQ(buffer_text(*board), "z") << "the line was consumed to its line feed";
}

TEST(FwConsoleInput, GetsNeverWritesPastA256ByteBuffer) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    fill_buffer(*board);
    // uart0_gets is given no capacity, so the limit must come from the function itself: of 300
    // characters, 255 are kept and 45 dropped.
    board->part<Uart0>().receive(std::string(300, 'q') + "\nok\n");
    call(*board, "uart0_gets", {num(kBuffer)});
    const std::vector<std::uint8_t> bytes = buffer_bytes(*board);
    EXPECT_EQ(buffer_text(*board), std::string(255, 'q'));
    // Byte 255 holds the NUL, so the guard must be whole from byte 256 on.
    for (std::size_t i = 256; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], kGuard) << "overrun at byte " << i;
    call(*board, "uart0_gets", {num(kBuffer)});
    EXPECT_EQ(buffer_text(*board), "ok");
}

TEST(FwConsoleInput, ReadsALineThatFilledTheReceiveFifo) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // While nobody reads, 16 characters fill the FIFO: its count field then reads 0.
    const std::string line(40, 'f');
    board->part<Uart0>().receive(line + "\n");
    // The wait also ends after 50 ms with the FIFO not full, so the ASSERT below confirms the
    // state the test depends on.
    board->run_until([&] { return board->part<Uart0>().rx_count() == Uart0::kFifoDepth; },
                     millis(50));
    ASSERT_EQ(board->part<Uart0>().rx_count(), Uart0::kFifoDepth);
    fill_buffer(*board);
    // A reader that took a count of 0 for an empty FIFO would wait here until the call's time
    // limit and fail.
    call(*board, "uart0_gets", {num(kBuffer)});
    EXPECT_EQ(buffer_text(*board), line);
}

struct NumberCase {
    std::string line;
    std::uint32_t value;
};

TEST(FwConsoleInput, GetintReadsSignedDecimalLines) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // "12a" gives 100 + 20 + 49 = 169. 4294967297 is 2^32 + 1 and so leaves 1. In the last case
    // 253 zeros and "42" make up the 255 characters that count, and the 45 nines are lost.
    const NumberCase cases[] = {
        {"-42", static_cast<std::uint32_t>(-42)},
        {"", 0},
        {"-", 0},
        {"2013", 2013},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", 0x80000000u},
        {"4294967297", 1},                        // 32-bit arithmetic wraps
        {"12a", 1 * 100 + 2 * 10 + ('a' - '0')},  // characters are not validated
        {"1 2", static_cast<std::uint32_t>((1 * 10 + (' ' - '0')) * 10 + 2)},  // -58
        {std::string(253, '0') + "42" + std::string(45, '9'), 42},  // cut after 255 characters
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line.substr(0, 20) + "\" (" + std::to_string(c.line.size()) +
                     ")");
        board->part<Uart0>().receive(c.line + "\n");
        EXPECT_EQ(call(*board, "uart0_getint"), c.value);
    }
    // Nines left over from the 300-character line would be read here in place of -7.
    board->part<Uart0>().receive("-7\n");
    EXPECT_EQ(call(*board, "uart0_getint"), static_cast<std::uint32_t>(-7))
        << "after the long line";
}

TEST(FwConsoleInput, GethexReadsHexadecimalLines) {
    SKIP_WITHOUT_FIRMWARE();
    auto board = booted_board();
    // Each digit shifts the value left by four bits, so the ninth digit of "123456789" pushes the
    // leading 1 out. "g" gives 103 - 48 = 55, and "-1" gives -3 * 16 + 1 = -47 as an unsigned
    // word. In the last case the 255 characters end at "ABC", before "FFFF".
    const NumberCase cases[] = {
        {"1F", 31},
        {"1f", 31},
        {"", 0},
        {"C100000", 0x0C100000},
        {"aBcDeF", 0xABCDEF},
        {"ffffffff", 0xFFFFFFFF},
        {"123456789", 0x23456789},   // 32-bit arithmetic wraps
        {"g", 'g' - '0'},            // any other character counts as its code - 48
        {"-1", (0u - 3u) * 16 + 1},  // no sign: "-" is 45 - 48
        {std::string(250, '0') + "00ABC" + "FFFF", 0xABC},  // cut after 255 characters
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("line \"" + c.line.substr(0, 20) + "\"");
        board->part<Uart0>().receive(c.line + "\n");
        EXPECT_EQ(call(*board, "uart0_gethex"), c.value);
    }
}

}  // namespace
}  // namespace sim::test
