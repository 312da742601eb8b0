// UART0 on a bare board: FIFOs, status flags and baud timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board.h"
#include "devices/uart0.h"
#include "test_support.h"

namespace {

const std::uint32_t ULCON0 = sim::test::reg("ULCON0");
const std::uint32_t UCON0 = sim::test::reg("UCON0");
const std::uint32_t UFCON0 = sim::test::reg("UFCON0");
const std::uint32_t UMCON0 = sim::test::reg("UMCON0");
const std::uint32_t UTRSTAT0 = sim::test::reg("UTRSTAT0");
const std::uint32_t UFSTAT0 = sim::test::reg("UFSTAT0");
const std::uint32_t UTXH0 = sim::test::reg("UTXH0");
const std::uint32_t URXH0 = sim::test::reg("URXH0");
const std::uint32_t UBRDIV0 = sim::test::reg("UBRDIV0");
const std::uint32_t PLLCON = sim::test::reg("PLLCON");
const std::uint32_t PCONE = sim::test::reg("PCONE");

constexpr std::uint32_t kTxFull = 1u << 9, kRxFull = 1u << 8;
// 10 bits x 16 x (33 + 1) cycles of 64 MHz.
constexpr sim::Picos kCharTime = sim::micros(85);

class UartTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    sim::Uart0& uart = b.part<sim::Uart0>();
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    // The console set-up: 64 MHz, FIFOs on, 8N1, UBRDIV0 33, polling mode.
    void console_init() {
        wr(PLLCON, 0x38021);
        wr(PCONE, 0x28);  // PE1, PE2: TXD0, RXD0
        wr(UFCON0, 0x1);
        wr(UMCON0, 0x0);
        wr(ULCON0, 0x3);
        wr(UBRDIV0, 33);
        wr(UCON0, 0x5);
    }
    unsigned tx_count() { return (rd(UFSTAT0) >> 4) & 0xF; }
    unsigned rx_count() { return rd(UFSTAT0) & 0xF; }
    // As the console driver sends a character: wait while the FIFO is full.
    void putchar_polling(char ch) {
        const sim::Picos limit = b.time().now() + 2 * kCharTime;
        while ((rd(UFSTAT0) & kTxFull) && b.time().now() < limit) b.run_for(sim::micros(1));
        b.bus().write(UTXH0, static_cast<std::uint8_t>(ch), 1);
    }
};

TEST_F(UartTest, CharacterReachesTheSinkOneCharacterTimeAfterTheWrite) {
    console_init();
    std::vector<sim::Picos> when;
    std::string seen;
    uart.on_transmit([&](char c) {
        seen.push_back(c);
        when.push_back(b.time().now());
    });
    b.run_for(sim::micros(3));
    const sim::Picos t0 = b.time().now();
    wr(UTXH0, 'A');
    EXPECT_EQ(tx_count(), 1u);
    EXPECT_EQ(rd(UTRSTAT0) & 0x6, 0u);
    b.run_for(kCharTime - 1);
    EXPECT_TRUE(seen.empty());
    b.run_for(1);
    EXPECT_EQ(seen, "A");
    ASSERT_EQ(when.size(), 1u);
    EXPECT_EQ(when[0], t0 + kCharTime);
    EXPECT_EQ(uart.transmitted(), "A");
    EXPECT_EQ(tx_count(), 0u);
    EXPECT_EQ(rd(UTRSTAT0) & 0x6, 0x6u);  // buffer and transmitter empty
}

TEST_F(UartTest, TransmitFifoHoldsSixteenAndDrainsOnePerCharacterTime) {
    console_init();
    std::vector<sim::Picos> when;
    uart.on_transmit([&](char) { when.push_back(b.time().now()); });
    const sim::Picos t0 = b.time().now();
    for (int i = 0; i < 15; ++i) wr(UTXH0, 'a' + i);
    EXPECT_EQ(tx_count(), 15u);
    EXPECT_EQ(rd(UFSTAT0) & kTxFull, 0u);
    wr(UTXH0, 'p');
    EXPECT_EQ(rd(UFSTAT0) & kTxFull, kTxFull);
    EXPECT_EQ(tx_count(), 0u);  // the 4-bit count wraps at 16: the full bit tells
    wr(UTXH0, 'X');             // written while full: lost

    b.run_for(kCharTime);
    EXPECT_EQ(rd(UFSTAT0) & kTxFull, 0u);
    EXPECT_EQ(tx_count(), 15u);
    b.run_for(15 * kCharTime);
    EXPECT_EQ(uart.transmitted(), "abcdefghijklmnop");
    ASSERT_EQ(when.size(), 16u);
    for (std::size_t i = 0; i < when.size(); ++i) EXPECT_EQ(when[i], t0 + (i + 1) * kCharTime);
}

TEST_F(UartTest, PollingWriterSendsALongLineAtTheBaudRate) {
    console_init();
    const std::string text = "\n\n*** ERROR FATAL: ejecutando isr_SWI_dummy\n*** DIRECCION: 0x0\n";
    sim::Picos last = 0;
    uart.on_transmit([&](char) { last = b.time().now(); });
    const sim::Picos t0 = b.time().now();
    for (char c : text) putchar_polling(c);
    b.run_for(17 * kCharTime);
    EXPECT_EQ(uart.transmitted(), text);
    // The line never idles: the last character is out after exactly length x character time.
    EXPECT_EQ(last, t0 + text.size() * kCharTime);
}

TEST_F(UartTest, CharacterTimeFollowsDivisorClockAndFrame) {
    struct Case {
        std::uint32_t pllcon, ulcon, ubrdiv;
        sim::Picos expected;
    };
    const Case cases[] = {
        {0x38021, 0x03, 33, 85'000'000},  // 8N1 at 64 MHz: 10 bits
        {0x38021, 0x07, 33, 93'500'000},  // 8 data, 2 stop: 11 bits
        {0x38021, 0x23, 33, 93'500'000},  // 8 data, odd parity, 1 stop: 11 bits
        {0x38021, 0x00, 33, 59'500'000},  // 5 data, 1 stop: 7 bits
        {0x38021, 0x03, 0, 2'500'000},    // the fastest divisor
    };
    for (const Case& c : cases) {
        wr(PLLCON, c.pllcon);
        wr(ULCON0, c.ulcon);
        wr(UBRDIV0, c.ubrdiv);
        EXPECT_EQ(uart.char_time(), c.expected) << std::hex << c.ulcon << " " << c.ubrdiv;
    }
    // Before sys_init raises the clock the same divisor is eight times slower.
    sim::Board fresh{sim::BoardConfig{}};
    fresh.bus().write32(ULCON0, 0x3);
    fresh.bus().write32(UBRDIV0, 33);
    EXPECT_EQ(fresh.part<sim::Uart0>().char_time(), 8 * kCharTime);
}

TEST_F(UartTest, DisabledTransmitterKeepsCharactersUntilEnabled) {
    console_init();
    wr(UCON0, 0x1);  // transmit mode off
    wr(UTXH0, 'x');
    b.run_for(10 * kCharTime);
    EXPECT_EQ(uart.transmitted(), "");
    EXPECT_EQ(tx_count(), 1u);
    wr(UCON0, 0x5);
    b.run_for(kCharTime);
    EXPECT_EQ(uart.transmitted(), "x");
}

TEST_F(UartTest, TransmitFifoResetDropsWaitingCharacters) {
    console_init();
    for (char c : std::string("abcd")) wr(UTXH0, c);
    wr(UFCON0, 0x1 | 0x4);
    EXPECT_EQ(tx_count(), 0u);
    EXPECT_EQ(rd(UFCON0), 0x1u);  // the reset bit clears itself
    b.run_for(10 * kCharTime);
    EXPECT_EQ(uart.transmitted(), "");
    wr(UTXH0, 'z');
    b.run_for(kCharTime);
    EXPECT_EQ(uart.transmitted(), "z");
}

// The terminal sends at its own 115200 baud: one 8N1 frame every 86.8 us.
TEST_F(UartTest, ReceivedCharactersArriveAtTheTerminalsRate) {
    const sim::Picos frame = 10 * (sim::kPicosPerSecond / sim::Uart0::kTerminalBaud);
    console_init();
    uart.receive("ok\n");
    EXPECT_EQ(rx_count(), 0u);
    EXPECT_EQ(rd(UTRSTAT0) & 1, 0u);
    b.run_for(frame - 1);
    EXPECT_EQ(rx_count(), 0u);
    b.run_for(1);
    EXPECT_EQ(rx_count(), 1u);
    EXPECT_EQ(rd(UTRSTAT0) & 1, 1u);
    b.run_for(2 * frame);
    EXPECT_EQ(rx_count(), 3u);
    std::string got;
    while (rx_count() != 0) got.push_back(static_cast<char>(b.bus().read(URXH0, 1)));
    EXPECT_EQ(got, "ok\n");
    EXPECT_EQ(rd(UTRSTAT0) & 1, 0u);
}

// The terminal does not wait for the receiver: what arrives while it is off is lost.
TEST_F(UartTest, ReceiverOffLosesWhatArrives) {
    console_init();
    wr(UCON0, 0x4);  // receive mode off
    uart.receive("q");
    b.run_for(5 * kCharTime);
    EXPECT_EQ(uart.rx_waiting(), 0u);
    wr(UCON0, 0x5);
    b.run_for(5 * kCharTime);
    EXPECT_EQ(rx_count(), 0u);
    uart.receive("r");
    b.run_for(5 * kCharTime);
    EXPECT_EQ(rd(URXH0), static_cast<std::uint32_t>('r'));
}

}  // namespace
