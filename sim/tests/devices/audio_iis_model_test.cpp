// The IIS interface and BDMA0 models on a bare board: frame clock, FIFO counts and order,
// utterances and underruns, the idle fast-forward's view of IISFCON, receiving, and DMA in
// both directions with terminal count, interrupt and auto reload.
#include <gtest/gtest.h>

#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "devices/bdma.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "test_support.h"

namespace {

using sim::Iis;
using sim::micros;
using sim::millis;
using sim::Picos;

const std::uint32_t PLLCON = sim::test::reg("PLLCON");
// The word the tests write so that the CPU clock leaves the 8 MHz crystal for 64 MHz; the slot
// times below count on it.
constexpr std::uint32_t kPll64MHz = 0x38021;
const std::uint32_t IISCON = sim::test::reg("IISCON"), IISMOD = sim::test::reg("IISMOD"),
                    IISPSR = sim::test::reg("IISPSR");
const std::uint32_t IISFCON = sim::test::reg("IISFCON"), IISFIF = sim::test::reg("IISFIF");
const std::uint32_t BDCON0 = sim::test::reg("BDCON0"), BDISRC0 = sim::test::reg("BDISRC0"),
                    BDIDES0 = sim::test::reg("BDIDES0");
const std::uint32_t BDICNT0 = sim::test::reg("BDICNT0"), BDCCNT0 = sim::test::reg("BDCCNT0");
const std::uint32_t INTPND = sim::test::reg("INTPND");
constexpr std::uint32_t kBitBdma0 = 1u << 17;
constexpr std::uint32_t kBuffer = sim::kS3cev40Map.scratch.base;  // scratch RAM
// With IISPSR 0x77 the prescaler divides by 8 and a frame is 256 of its clocks: 64 MHz / 8 / 256 =
// 31 250 frames/s, so 32 us a frame and 16 us for one channel's half-word. Tests that set another
// rate must not use this constant.
constexpr Picos kSlot = micros(16);                               // half a frame at 31 250 frames/s

// Collects what the interface sends and when utterances end. The board is declared before the
// reference to its IIS part, which is initialised from it, and the callbacks capture this, so they
// fill the vectors of the running test.
class IisModel : public ::testing::Test {
  protected:
    sim::Board board{sim::BoardConfig{}};
    Iis& iis = board.part<sim::Iis>();
    std::vector<Iis::Sample> sent;
    std::vector<Picos> ends;

    IisModel() {
        // Every slot time derives from the CPU clock, so the PLL is set before a test starts the
        // interface.
        wr(PLLCON, kPll64MHz);
        iis.on_sample([this](const Iis::Sample& s) { sent.push_back(s); });
        iis.on_utterance_end([this](Picos t) { ends.push_back(t); });
    }
    void wr(std::uint32_t a, std::uint32_t v) { board.bus().write32(a, v); }
    std::uint32_t rd(std::uint32_t a) { return board.bus().read32(a); }
    Picos now() { return board.time().now(); }
    // The polling set-up of the driver, without starting the interface.
    void polling_mode() {
        wr(IISPSR, 0x77);
        wr(IISMOD, 0xC9);
        wr(IISFCON, 0x300);
    }
    // The sum is cut to 16 bits, so a negative first value is written as its two's complement
    // half-word. Nothing here waits for room: what finds the FIFO full is lost.
    void push(std::int16_t first, unsigned n) {
        for (unsigned i = 0; i < n; ++i) wr(IISFIF, static_cast<std::uint16_t>(first + i));
    }
    std::vector<std::int16_t> values() const {
        std::vector<std::int16_t> v;
        for (const auto& s : sent) v.push_back(s.value);
        return v;
    }
    // The size is given in bytes, two for each half-word, and the data goes straight into scratch
    // RAM, where the DMA tests point BDMA0.
    void write_buffer(const std::vector<std::int16_t>& v) {
        board.bus().write_ram(kBuffer, v.data(), v.size() * 2);
    }
};

TEST_F(IisModel, SlotClockFollowsPrescalerFsSelectionAndCpuClock) {
    struct Case {
        bool pll_64mhz;
        std::uint32_t psr, mod;
        double frames_per_second;
        Picos slot;
    };
    const Case cases[] = {
        {true, 0x77, 0x89, 31250.0, micros(16)},
        {true, 0x33, 0x89, 62500.0, micros(8)},
        {true, 0x77, 0x8D, 64e6 / 8 / 384, micros(24)},  // 384 fs
        {false, 0x77, 0x89, 3906.25, micros(128)},       // the 8 MHz crystal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames_per_second);
        // A board of its own for each case: the fixture has already set its PLL, while the last
        // case needs the crystal's 8 MHz, where 8 MHz / 8 / 256 gives 3906.25 frames/s and a slot
        // of 128 us.
        sim::Board b{sim::BoardConfig{}};
        if (c.pll_64mhz) b.bus().write32(PLLCON, kPll64MHz);
        std::vector<Picos> times;
        b.part<sim::Iis>().on_sample([&](const Iis::Sample& s) { times.push_back(s.when); });
        b.bus().write32(IISPSR, c.psr);
        b.bus().write32(IISMOD, c.mod);
        b.bus().write32(IISFCON, 0x200);
        for (int i = 0; i < 3; ++i) b.bus().write32(IISFIF, 100);
        EXPECT_DOUBLE_EQ(b.part<sim::Iis>().frame_rate(), c.frames_per_second);
        const Picos start = b.time().now();
        b.bus().write32(IISCON, 0x03);
        b.run_for(10 * c.slot);
        ASSERT_EQ(times.size(), 3u);
        // A sample is reported at the end of its slot, so the first comes one whole slot after the
        // start and not at the start itself.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(times[k], start + (k + 1) * c.slot) << k;
    }
}

TEST_F(IisModel, FifoHoldsEightHalfWordsAndSendsThemInOrderLeftFirst) {
    polling_mode();
    push(1, 10);  // the last two find the FIFO full
    // Bits 4 to 7 hold the transmit count, so eight waiting half-words read as 0x380; 9 and 10
    // were dropped and do not turn up among the values sent later.
    EXPECT_EQ(rd(IISFCON), 0x300u | 8u << 4);
    EXPECT_EQ(rd(IISCON) & 0xC0, 0x80u) << "transmit FIFO ready, receive FIFO empty";
    const Picos start = now();
    wr(IISCON, 0x03);
    for (unsigned k = 1; k <= 8; ++k) {
        // The distance is taken from the fixed start rather than from the previous step, so that
        // the run ends exactly one picosecond before slot k. The next run of one picosecond then
        // lands on the slot and shows that the count moves there and not earlier.
        board.run_for(start + k * kSlot - 1 - now());
        EXPECT_EQ((rd(IISFCON) >> 4) & 0xF, 9 - k) << "just before slot " << k;
        board.run_for(1);
        EXPECT_EQ((rd(IISFCON) >> 4) & 0xF, 8 - k) << "at slot " << k;
        EXPECT_EQ(rd(IISFCON) & 0xF, k) << "the receive FIFO fills from the codec";
    }
    EXPECT_EQ(values(), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].channel, k % 2) << k;
        EXPECT_EQ(sent[k].when, start + (k + 1) * kSlot) << k;
    }
    EXPECT_EQ(rd(IISCON) & 0xC0, 0x40u) << "transmit FIFO empty, receive FIFO ready";
    EXPECT_EQ(iis.underruns(), 0u);
}

// Two of the four half-words go out before the stop and the other two must survive 5 ms with the
// interface off, then leave after the restart.
TEST_F(IisModel, StoppedInterfaceKeepsItsFifoAndPausedSlotsAreNotUnderruns) {
    polling_mode();
    push(1, 4);
    wr(IISCON, 0x03);
    board.run_for(2 * kSlot);
    wr(IISCON, 0x02);  // interface off, as iis_pause leaves it
    board.run_for(millis(5));
    EXPECT_EQ((rd(IISFCON) >> 4) & 0xF, 2u);
    wr(IISCON, 0x03);
    // About 62 slots, of which two carry data. The empty ones after them are not underruns,
    // because no later sample has shown them to lie inside an utterance.
    board.run_for(millis(1));
    EXPECT_EQ(values(), (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(iis.underruns(), 0u);
    EXPECT_EQ(sent[2].channel, 0u) << "a restarted interface starts with the left channel";
}

// A gap shorter than 20 ms is part of the utterance and each empty slot in it an underrun;
// a longer one ends the utterance 20 ms after its last sample and is silence.
TEST_F(IisModel, GapsInsideAnUtteranceAreUnderrunsAndTwentyMillisecondsEndIt) {
    struct Case {
        Picos gap;
        std::size_t utterances;
        bool underruns;
    };
    // The outer two gaps lie on either side of the 20 ms limit with a margin of 1 ms, far more
    // than the slot or so by which rounding to the slot clock stretches the silence.
    const Case cases[] = {{micros(500), 1, true}, {millis(19), 1, true}, {millis(21), 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        sim::Board b{sim::BoardConfig{}};
        b.bus().write32(PLLCON, kPll64MHz);
        std::vector<Iis::Sample> out;
        std::vector<Picos> end_times;
        b.part<sim::Iis>().on_sample([&](const Iis::Sample& s) { out.push_back(s); });
        b.part<sim::Iis>().on_utterance_end([&](Picos t) { end_times.push_back(t); });
        b.bus().write32(IISPSR, 0x77);
        b.bus().write32(IISMOD, 0x89);
        b.bus().write32(IISFCON, 0x200);
        b.bus().write32(IISCON, 0x03);
        // 3 ms is 187.5 slots, so the writes that follow fall in the middle of a slot and the
        // first sample leaves half a slot later.
        b.run_for(millis(3));  // idle before speaking: no underruns
        for (int i = 0; i < 4; ++i) b.bus().write32(IISFIF, 1);
        b.run_for(4 * kSlot + c.gap);
        // Checked before the second burst is written: after 21 ms the utterance must already have
        // ended by itself, without a new sample to close it.
        EXPECT_EQ(b.part<sim::Iis>().playing(), c.utterances == 1);
        for (int i = 0; i < 4; ++i) b.bus().write32(IISFIF, 2);
        b.run_for(millis(100));  // the end, and silence after it
        ASSERT_EQ(out.size(), 8u);
        // Sending times one slot apart have no empty slot between them, hence the minus one. For
        // the 500 us gap the samples are 512 us apart: 512 / 16 - 1 = 31 underruns.
        const std::uint64_t empty_slots = (out[4].when - out[3].when) / kSlot - 1;
        EXPECT_EQ(b.part<sim::Iis>().underruns(), c.underruns ? empty_slots : 0u);
        EXPECT_GT(empty_slots, 0u);
        EXPECT_FALSE(b.part<sim::Iis>().playing());
        ASSERT_EQ(end_times.size(), c.utterances);
        // The end is dated from the last sample, whichever burst it belongs to, so a short gap
        // moves the end to the second burst and leaves a single one.
        EXPECT_EQ(end_times.back(), out[7].when + Iis::kUtteranceGap);
        if (c.utterances == 2) {
            EXPECT_EQ(end_times[0], out[3].when + Iis::kUtteranceGap);
        }
    }
}

// iis_putSample spins on IISFCON while the FIFO is full: the fast-forward may jump exactly to
// the next slot, when the count changes, and no further.
TEST_F(IisModel, FifoStatusIsStableUntilTheNextSlotThatMovesIt) {
    polling_mode();
    EXPECT_EQ(iis.stable_until(sim::test::reg_offset(iis, "IISFCON")), sim::kNever) << "stopped";
    push(1, 8);
    const Picos start = now();
    wr(IISCON, 0x03);
    EXPECT_EQ(iis.stable_until(sim::test::reg_offset(iis, "IISFCON")), start + kSlot);
    EXPECT_EQ(iis.stable_until(sim::test::reg_offset(iis, "IISCON")), start + kSlot)
        << "the channel index";
    // One and a half slots in, the answer must be the next slot boundary, not a full slot counted
    // from now.
    board.run_for(kSlot + kSlot / 2);
    rd(IISFCON);
    EXPECT_EQ(iis.stable_until(sim::test::reg_offset(iis, "IISFCON")), start + 2 * kSlot);
    // The interface still runs, but with the counts stuck at 0 and 8 no further slot can change
    // the register, so a loop polling it has nothing to wait for here.
    board.run_for(millis(1));  // transmit FIFO empty, receive FIFO full
    rd(IISFCON);
    EXPECT_EQ(iis.stable_until(sim::test::reg_offset(iis, "IISFCON")), sim::kNever);
}

// Ten inputs meet a FIFO of eight. The oldest are kept, so -1 to -8 are read back and -9 and -10
// count as overruns.
TEST_F(IisModel, ReceiveFifoTakesTheCodecInputAndDropsWhatFindsItFull) {
    std::vector<std::int16_t> input;
    for (std::int16_t i = 1; i <= 10; ++i) input.push_back(static_cast<std::int16_t>(-i));
    iis.set_input(input);
    wr(IISPSR, 0x77);
    wr(IISMOD, 0x49);  // receive only
    wr(IISFCON, 0x100);
    wr(IISCON, 0x03);
    board.run_for(10 * kSlot);
    EXPECT_EQ(rd(IISFCON), 0x100u | 8u);
    EXPECT_EQ(iis.receive_overruns(), 2u);
    // Masking to 16 bits and casting restores the sign: 0xFFFF reads as -1.
    for (std::int16_t i = 1; i <= 8; ++i)
        EXPECT_EQ(static_cast<std::int16_t>(rd(IISFIF) & 0xFFFF), -i);
    EXPECT_EQ(rd(IISFCON) & 0xF, 0u);
    // The two dropped samples were used up by their slots. If they had merely been held back, this
    // slot would deliver -9 instead of 0.
    board.run_for(kSlot);
    EXPECT_EQ(rd(IISFIF), 0u) << "after its input the codec delivers silence";
    EXPECT_TRUE(sent.empty());
}

// The driver's DMA playback: BDMA0 keeps the FIFO full from memory; its terminal count comes
// when the last half-word has gone into the FIFO, and requests BIT_BDMA0.
TEST_F(IisModel, DmaPlaysABufferAndRequestsItsInterruptAtTerminalCount) {
    std::vector<std::int16_t> buffer;
    for (std::int16_t i = 0; i < 40; ++i) buffer.push_back(static_cast<std::int16_t>(1000 + i));
    write_buffer(buffer);
    const std::uint32_t bytes = 2 * static_cast<std::uint32_t>(buffer.size());
    wr(BDISRC0, kBuffer | 0x50000000);
    wr(BDIDES0, 0x71D18010);
    wr(BDCON0, 0);
    // The count goes in first with the channel still disabled; the low 20 bits are the length in
    // bytes, here 80.
    wr(BDICNT0, 0x44C00000 | bytes);
    EXPECT_EQ(rd(BDCON0) & 0x30, 0x00u) << "not started";
    // Bit 20 enables the channel. The rest of the word is read back and kept, so the length and
    // the options stay as written.
    wr(BDICNT0, rd(BDICNT0) | 0x100000);
    wr(IISPSR, 0x77);
    wr(IISMOD, 0x89);
    wr(IISFCON, 0xA00);
    const Picos start = now();
    // Starting the interface with its DMA request on is what sets the transfer going: eight
    // half-words move without any time passing, which leaves 80 - 16 = 64 bytes in the current
    // count.
    wr(IISCON, 0x23);
    EXPECT_EQ((rd(IISFCON) >> 4) & 0xF, 8u) << "filled at once";
    EXPECT_EQ(rd(BDCON0) & 0x30, 0x10u) << "under way";
    EXPECT_EQ(rd(BDCCNT0) & 0xFFFFF, bytes - 16);

    // The last half-word enters the FIFO at slot 40 - 8 = 32.
    board.run_for(start + 32 * kSlot - 1 - now());
    // From here each slot frees one place and the DMA refills it at once, so after slot n the FIFO
    // has taken 8 + n half-words. The interrupt therefore comes at slot 32, 512 us after the
    // start, while eight half-words are still to be played.
    EXPECT_EQ(rd(INTPND) & kBitBdma0, 0u);
    board.run_for(1);
    EXPECT_NE(rd(INTPND) & kBitBdma0, 0u);
    EXPECT_EQ(rd(BDCON0) & 0x30, 0x20u) << "terminal count";
    EXPECT_EQ(rd(BDICNT0) & 0x100000, 0u) << "channel disabled without auto reload";
    board.run_for(millis(1));
    EXPECT_EQ(values(), buffer);
    EXPECT_EQ(board.part<sim::Bdma>().terminal_counts(), 1u);
}

// The buffer of six half-words is shorter than the FIFO, so the very first fill already has to
// reload and take two from the second pass.
TEST_F(IisModel, DmaWithAutoReloadPlaysTheBufferOverAndOverWithoutInterrupt) {
    const std::vector<std::int16_t> buffer = {7, -7, 8, -8, 9, -9};
    write_buffer(buffer);
    wr(BDISRC0, kBuffer | 0x50000000);
    wr(BDIDES0, 0x71D18010);
    wr(BDCON0, 0);
    // Against the 0x44C00000 of the single playback, this asks for auto reload in place of the
    // interrupt; the length is 12 bytes.
    wr(BDICNT0, 0x44200000 | 12);
    wr(BDICNT0, rd(BDICNT0) | 0x100000);
    wr(IISPSR, 0x77);
    wr(IISMOD, 0x89);
    wr(IISFCON, 0xA00);
    wr(IISCON, 0x23);
    board.run_for(30 * kSlot);
    // Thirty slots should give about five passes; four are required, so the loop below cannot
    // succeed on an empty or short list.
    ASSERT_GE(sent.size(), 24u);
    for (std::size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(sent[k].value, buffer[k % 6]) << k;
    EXPECT_EQ(rd(INTPND) & kBitBdma0, 0u);
    EXPECT_NE(rd(BDICNT0) & 0x100000, 0u);
    EXPECT_EQ(iis.underruns(), 0u);
    // Bit 0 alone is cleared and the DMA request stays on, so this shows that a stopped interface
    // sends nothing even with a channel ready to feed it.
    wr(IISCON, 0x22);  // iis_pause
    const std::size_t at_pause = sent.size();
    board.run_for(millis(1));
    EXPECT_EQ(sent.size(), at_pause);
}

TEST_F(IisModel, DmaRecordsTheCodecInputIntoMemory) {
    const std::vector<std::int16_t> input = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    iis.set_input(input);
    // Two half-words more than the transfer writes: the pattern left in the last two shows that
    // the DMA stops at its length.
    write_buffer(std::vector<std::int16_t>(12, 0x5555));
    // The two ends change places against playback: the word that was the destination is now the
    // source, and the buffer is the destination.
    wr(BDISRC0, 0x71D18010);
    wr(BDIDES0, kBuffer | 0x90000000);
    wr(BDCON0, 0);
    wr(BDICNT0, 0x44C00000 | 20);
    wr(BDICNT0, rd(BDICNT0) | 0x100000);
    wr(IISPSR, 0x77);
    wr(IISMOD, 0x49);
    wr(IISFCON, 0x500);
    wr(IISCON, 0x13);
    // Twice the slots the ten samples need. The codec goes on delivering silence, which must not
    // reach memory after terminal count.
    board.run_for(20 * kSlot);
    std::vector<std::int16_t> memory(12);
    board.bus().read_ram(kBuffer, memory.data(), 24);
    std::vector<std::int16_t> expected = input;
    expected.push_back(0x5555);
    expected.push_back(0x5555);
    EXPECT_EQ(memory, expected);
    EXPECT_NE(rd(INTPND) & kBitBdma0, 0u);
}

// A length of zero must not wrap round to a huge count: the first request finds nothing to move,
// raises the interrupt and leaves the FIFO empty.
TEST_F(IisModel, ZeroByteDmaTransferEndsAtTheFirstRequest) {
    wr(BDISRC0, kBuffer | 0x50000000);
    wr(BDIDES0, 0x71D18010);
    wr(BDICNT0, 0x44C00000);
    wr(BDICNT0, rd(BDICNT0) | 0x100000);
    // Enabling the channel is not enough, since the transfer advances on the interface's requests
    // and the interface has not been started.
    EXPECT_EQ(rd(INTPND) & kBitBdma0, 0u) << "nothing asked yet";
    wr(IISPSR, 0x77);
    wr(IISMOD, 0x89);
    wr(IISFCON, 0xA00);
    wr(IISCON, 0x23);
    EXPECT_NE(rd(INTPND) & kBitBdma0, 0u);
    EXPECT_EQ(board.part<sim::Bdma>().units_moved(), 0u);
    board.run_for(millis(1));
    EXPECT_TRUE(sent.empty());
}

}  // namespace
