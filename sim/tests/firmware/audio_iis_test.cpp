// The IIS and BDMA0 drivers on the real image: set-up of each mode, polling play and record
// in whole frames, the WAV player on fixtures built in scratch RAM (canonical header, extra
// chunks, empty data, no tag in the slot, data running past the slot), and DMA playback with
// its status, end interrupt, auto reload, pause and continue.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio_support.h"
#include "board/s3cev40.h"
#include "core/monitor.h"
#include "devices/bdma.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "scratch_handler.h"
#include "test_support.h"

namespace {

using sim::CallArg;
using sim::Iis;
using sim::micros;
using sim::millis;

const std::uint32_t IISCON = sim::test::reg("IISCON"), IISMOD = sim::test::reg("IISMOD"),
                    IISPSR = sim::test::reg("IISPSR");
const std::uint32_t IISFCON = sim::test::reg("IISFCON");
const std::uint32_t BDCON0 = sim::test::reg("BDCON0"), BDISRC0 = sim::test::reg("BDISRC0"),
                    BDIDES0 = sim::test::reg("BDIDES0");
const std::uint32_t BDICNT0 = sim::test::reg("BDICNT0");
const std::uint32_t PCONC = sim::test::reg("PCONC"), PUPC = sim::test::reg("PUPC"),
                    PCONE = sim::test::reg("PCONE"), PUPE = sim::test::reg("PUPE");
const std::uint32_t CLKCON = sim::test::reg("CLKCON"), INTMSK = sim::test::reg("INTMSK"),
                    INTPND = sim::test::reg("INTPND");
// The RAM word that holds the address of BDMA0's handler. Source number 17 is also its bit in
// INTMSK and INTPND and the argument of request() below, so these must change together.
constexpr std::uint32_t kSlotBdma0 =
    sim::monitor::source_slot_address(sim::kS3cev40Map, 17);  // BDMA0
// A set bit in INTMSK masks. BDMA0 can interrupt only while both its own bit and the global bit
// are clear.
constexpr std::uint32_t kBitBdma0 = 1u << 17, kBitGlobal = 1u << 26;
// Modes for iis_init. The tests use 0 and 3 as values that select neither driver.
constexpr std::uint32_t kIisDma = 1, kIisPolling = 2;
// In the monitor's scratch RAM: WAV fixtures, sample buffers.
constexpr std::uint32_t kFile = sim::kS3cev40Map.scratch.base + 0x20000;
// This lies 0x20000 bytes above kFile. The largest WAV image built below is a little over 0x8100
// bytes, so the two areas do not overlap.
constexpr std::uint32_t kBuffer = sim::kS3cev40Map.scratch.base + 0x40000;
// The time one 16-bit sample takes on the wire. A stereo frame is two of them, 32 us, which is the
// 31250 Hz written into the WAV fixtures.
constexpr sim::Picos kSlot = micros(16);

// Neighbouring values differ by one, so a lost, repeated or swapped sample shows up in a
// comparison. A negative start also brings the sign bit into play.
std::vector<std::int16_t> ramp(std::size_t n, int first = 0x100) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return v;
}

class IisDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sim::test::file_exists(sim::test::firmware_elf()))
            GTEST_SKIP() << "no firmware image at " << sim::test::firmware_elf();
        board_ = audio_test::parked_board();
        // Collects each sample as the interface sends it; heard() hands them over and empties the
        // store.
        board_->part<sim::Iis>().on_sample(
            [this](const Iis::Sample& s) { sent_.push_back(s.value); });
    }
    sim::Board& board() { return *board_; }
    // Takes plain integers, since the IIS and BDMA functions are called here with nothing but
    // numbers and addresses. As the check is an EXPECT, a call that fails to return still yields
    // r0 and the test continues.
    std::uint32_t call(const std::string& fn, std::vector<std::uint32_t> args = {}) {
        std::vector<CallArg> a;
        for (std::uint32_t v : args) a.push_back(CallArg::integer(v));
        const sim::CallResult r = board_->call(fn, a, sim::seconds(5));
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn;
        return r.r0;
    }
    std::uint32_t peek(std::uint32_t addr) { return board_->bus().read32(addr); }
    void put(std::uint32_t addr, const std::vector<std::int16_t>& v) {
        // Lengths in put and get count samples, while the bus functions take bytes, hence the
        // factor of 2.
        board_->bus().write_ram(addr, v.data(), v.size() * 2);
    }
    std::vector<std::int16_t> get(std::uint32_t addr, std::size_t n) {
        std::vector<std::int16_t> v(n);
        board_->bus().read_ram(addr, v.data(), n * 2);
        return v;
    }
    // Everything the interface has sent since the last call.
    std::vector<std::int16_t> heard() {
        // The interface is brought up to the present first, so that samples already due are in
        // sent_ before it is taken. The swap leaves sent_ empty, so the next call returns only
        // what is sent after this one.
        board_->part<sim::Iis>().sync();
        std::vector<std::int16_t> v;
        v.swap(sent_);
        return v;
    }

  private:
    std::unique_ptr<sim::Board> board_;
    std::vector<std::int16_t> sent_;
};

// ---- Set-up -----------------------------------------------------------------------------

// The register writes of iis_init, in order, from the MMIO trace of a board of its own.
TEST(IisInit, EachModeWritesItsRegistersInOrder) {
    SKIP_WITHOUT_FIRMWARE();
    using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        std::uint32_t mode;
        Writes expected;  // of the IIS and BDMA blocks
    };
    // Polling mode leaves the interface running, with bit 0 of IISCON set. DMA mode leaves it
    // stopped and clears BDMA0, since iis_play and iis_rec fill in those registers for each
    // transfer. Modes 0 and 3 must write to neither block.
    const Case cases[] = {
        {kIisPolling, {{IISPSR, 0x77}, {IISMOD, 0xC9}, {IISFCON, 0x300}, {IISCON, 0x03}}},
        {kIisDma,
         {{IISPSR, 0x77},
          {IISMOD, 0x09},
          {IISFCON, 0},
          {IISCON, 0},
          {BDCON0, 0},
          {BDISRC0, 0},
          {BDIDES0, 0},
          {BDICNT0, 0}}},
        {0, {}},
        {3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const sim::test::TempDir dir("iis_init");
        const std::string trace = (dir / "trace.txt").string();
        std::uint32_t intmsk = 0, slot = 0, isr = 0;
        {
            // The board lives only in this block, so it is gone before its trace is read. What the
            // later checks need from it is copied into the locals declared outside.
            sim::BoardConfig config = sim::test::firmware_config();
            config.trace_mmio = trace;
            std::unique_ptr<sim::Board> board = audio_test::parked_board(config);
            board->bus().read32(IISCON);  // a marker: the bus's own read, logged without a pc
            ASSERT_EQ(board->call("iis_init", {CallArg::integer(c.mode)}).reason,
                      sim::StopReason::Returned);
            intmsk = board->bus().read32(INTMSK);
            slot = sim::test::read_word(*board, kSlotBdma0);
            isr = board->symbols().address_of("isr_bdma0");
            const std::uint32_t clk = board->bus().read32(CLKCON);
            // These clock and pin checks apply to every row, including modes 0 and 3, which write
            // nothing to the IIS or BDMA blocks.
            EXPECT_EQ(clk & 0x4480, 0x4480u) << "IIS, GPIO and BDMA clocks";
            EXPECT_EQ(board->bus().read32(PCONC) & 0xFF, 0xFFu);
            EXPECT_EQ(board->bus().read32(PUPC) & 0xF, 0xBu);
            EXPECT_EQ(board->bus().read32(PCONE) & 0x30000, 0x20000u);
            EXPECT_EQ(board->bus().read32(PUPE) & 0x100, 0x100u);
            EXPECT_EQ(board->call("iis_status", {}).r0, 0u);
        }
        std::ifstream in(trace);
        Writes writes;
        std::string line;
        while (std::getline(in, line)) {
            char pc[16], kind[4], dev[16];
            unsigned long long when;
            std::uint32_t addr, value;
            // The field widths leave room for the terminator in each buffer. Lines that do not
            // have all six fields are passed over.
            if (std::sscanf(line.c_str(), "%llu %15s %3s %x %x %15s", &when, pc, kind, &addr,
                            &value, dev) != 6)
                continue;
            // Reaching the marker throws away the writes collected so far, so start-up code does
            // not count as part of iis_init. The other reads the test makes through the bus are of
            // different addresses and do not clear the list.
            if (std::string(pc) == "--------" && kind[0] == 'R' && addr == IISCON)
                writes.clear();
            else if (kind[0] == 'W' && (std::string(dev) == "iis" || std::string(dev) == "bdma"))
                writes.emplace_back(addr, value);
        }
        std::filesystem::remove(trace);
        EXPECT_EQ(writes, c.expected);
        // Only DMA mode may open the interrupt and put isr_bdma0 in the slot. In the other modes
        // the source has to stay masked with a different handler in place.
        if (c.mode == kIisDma) {
            EXPECT_EQ(intmsk & (kBitBdma0 | kBitGlobal), 0u);
            EXPECT_EQ(slot, isr) << "pISR_BDMA0";
        } else {
            EXPECT_NE(intmsk & kBitBdma0, 0u);
            EXPECT_NE(slot, isr);
        }
    }
}

TEST_F(IisDriver, OtherModesPlayAndRecordNothing) {
    // Polling mode is set first and mode 3 writes no IIS registers, so the interface is still
    // configured and running. The silence below must therefore come from iis_play and iis_rec
    // looking at the mode.
    call("iis_init", {kIisPolling});
    call("iis_init", {3});
    const std::uint32_t con = peek(IISCON), fcon = peek(IISFCON);
    put(kBuffer, ramp(64));
    const std::uint64_t before = board().instructions();
    call("iis_play", {kBuffer, 128, 0});
    call("iis_play", {kBuffer, 128, 1});
    call("iis_rec", {kBuffer, 128});
    // Sending 64 samples by polling would take about a millisecond, so this limit covers three
    // calls only if none of them starts to transfer.
    EXPECT_LT(board().instructions() - before, 200u) << "returned at once";
    board().run_for(millis(2));
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(get(kBuffer, 64), ramp(64));
    EXPECT_EQ(peek(IISCON) & 0x3F, con & 0x3F);
    EXPECT_EQ(peek(IISFCON) & 0xF00, fcon & 0xF00);
    // Bit 20 is set in the BDICNT0 values of both one-shot and looping play further down; here no
    // transfer may have been started.
    EXPECT_EQ(peek(BDICNT0) & 0x100000, 0u);
}

// The opening and closing rules for BDMA0's interrupt.
TEST_F(IisDriver, Bdma0OpenDropsAStaleRequestAndCloseRestoresTheDefaultHandler) {
    call("bdma0_init");
    test_handler::install(board(), kBitBdma0);
    board().part<sim::InterruptController>().request(17);  // pending while masked
    // Opening has to discard the old request before it unmasks the source; in the other order the
    // handler would run once for an event that came before it was installed.
    call("bdma0_open", {test_handler::kAddress});
    EXPECT_EQ(peek(INTMSK) & (kBitBdma0 | kBitGlobal), 0u);
    EXPECT_EQ(sim::test::read_word(board(), kSlotBdma0), test_handler::kAddress);
    board().run_for(millis(1));
    EXPECT_EQ(test_handler::count(board()), 0u) << "the stale request was dropped";
    // The same request made with the source open does reach the handler. Without this step, the
    // count of 0 above could also mean that the interrupt path was dead.
    board().part<sim::InterruptController>().request(17);
    board().run_for(millis(1));
    EXPECT_EQ(test_handler::count(board()), 1u);

    call("bdma0_close");
    EXPECT_NE(peek(INTMSK) & kBitBdma0, 0u);
    // Closing masks BDMA0 alone. The global bit stays clear so that other interrupt sources keep
    // working.
    EXPECT_EQ(peek(INTMSK) & kBitGlobal, 0u);
    EXPECT_EQ(sim::test::read_word(board(), kSlotBdma0),
              board().symbols().address_of("isr_BDMA0_dummy"));
    board().part<sim::InterruptController>().request(17);
    board().run_for(millis(1));
    // Still 1 from before: the third request must not reach the old handler either.
    EXPECT_EQ(test_handler::count(board()), 1u);
    EXPECT_FALSE(board().fatal()) << "masked: the default handler is not entered";
}

// ---- Polling mode -----------------------------------------------------------------------

TEST_F(IisDriver, PollingPlayMovesWholeFramesAndReturnsWithTheLastOnesInTheFifo) {
    call("iis_init", {kIisPolling});
    const std::vector<std::int16_t> buffer = ramp(200);
    put(kBuffer, buffer);
    // The lengths surround a multiple of the frame size: 402 and 401 bytes must play like 400, 399
    // loses its incomplete last frame, and 3 and 0 play nothing.
    for (std::uint32_t length : {400u, 402u, 401u, 399u, 4u, 3u, 0u}) {
        SCOPED_TRACE(length);
        // A frame is 4 bytes holding two samples, and the division drops a partial one. For 399
        // bytes that is 99 frames, or 198 samples.
        const std::size_t samples = length / 4 * 2;
        call("iis_play", {kBuffer, length, 0});
        const std::size_t out = heard().size();
        // Read straight after heard(), with no simulated time run in between, so that sent and
        // queued samples together make up the whole transfer.
        const unsigned queued = board().part<sim::Iis>().tx_count();
        EXPECT_EQ(out + queued, samples);
        EXPECT_LE(queued, 8u);
        // Eight queued samples need 128 us, so a millisecond is ample to empty the FIFO before the
        // next length is tried.
        board().run_for(millis(1));
        const std::vector<std::int16_t> rest = heard();
        EXPECT_EQ(rest.size(), queued);
        if (samples > 0) {
            EXPECT_EQ(rest.back(), buffer[samples - 1]);
        }
    }
}

TEST_F(IisDriver, PollingPlaySendsTheSamplesInOrderAtTheFrameRate) {
    call("iis_init", {kIisPolling});
    const std::vector<std::int16_t> buffer = ramp(3000, -1500);
    put(kBuffer, buffer);
    std::vector<Iis::Sample> timed;
    // This handler is added to the one from SetUp and does not replace it: heard() below still
    // depends on the fixture's own.
    board().part<sim::Iis>().on_sample([&](const Iis::Sample& s) { timed.push_back(s); });
    call("iis_play", {kBuffer, 6000, 0});
    board().run_for(millis(1));
    EXPECT_EQ(heard(), buffer);
    ASSERT_EQ(timed.size(), buffer.size());
    // Consecutive samples must be exactly one slot apart, also across the points where the driver
    // refills the FIFO; a late refill would appear as a longer gap. ASSERT stops at the first bad
    // gap instead of reporting thousands.
    for (std::size_t i = 1; i < timed.size(); ++i)
        ASSERT_EQ(timed[i].when - timed[i - 1].when, kSlot) << i;
    EXPECT_EQ(board().part<sim::Iis>().underruns(), 0u);
    EXPECT_GT(board().fast_forwards(), 1000u) << "iis_putSample's wait is skipped, not executed";
}

TEST_F(IisDriver, PollingRecordReadsWholeFramesFromTheCodec) {
    const std::vector<std::int16_t> input = ramp(40, -20);
    // The input is supplied before iis_init because polling mode starts the interface there, and
    // the first frame recorded has to be input[0].
    board().part<sim::Iis>().set_input(input);
    call("iis_init", {kIisPolling});
    // The buffer is filled with a known pattern and is longer than the recording, so that a write
    // beyond the last whole frame is visible.
    put(kBuffer, std::vector<std::int16_t>(24, 0x7777));
    call("iis_rec", {kBuffer, 42});  // 10 frames and a half
    // 42 bytes hold 10 whole frames, so 20 samples are stored; the four that follow must keep the
    // 0x7777 pattern.
    std::vector<std::int16_t> expected(input.begin(), input.begin() + 20);
    expected.resize(24, 0x7777);
    EXPECT_EQ(get(kBuffer, 24), expected);

    std::int16_t pair[2] = {0, 0};
    // The two halves of one frame go to two separate addresses. Getting input[20] and input[21]
    // shows that iis_rec neither lost a frame nor took one too many from the FIFO.
    call("iis_getSample", {kBuffer, kBuffer + 2});
    pair[0] = get(kBuffer, 1)[0];
    pair[1] = get(kBuffer + 2, 1)[0];
    EXPECT_EQ(pair[0], input[20]);
    EXPECT_EQ(pair[1], input[21]);
}

// ---- The WAV player ---------------------------------------------------------------------

void le(std::vector<std::uint8_t>& f, std::uint32_t v, unsigned bytes) {
    // Least significant byte first: 0x10B in four bytes becomes 0B 01 00 00.
    for (unsigned i = 0; i < bytes; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void tag(std::vector<std::uint8_t>& f, const char* t) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(t[i]));
}

// RIFF header and format chunk; `fmt_size` 16 (canonical) or 18 (with cbSize, as sox writes).
std::vector<std::uint8_t> riff_start(std::uint32_t fmt_size) {
    std::vector<std::uint8_t> f;
    tag(f, "RIFF");
    le(f, 0, 4);  // never read
    tag(f, "WAVE");
    tag(f, "fmt ");
    le(f, fmt_size, 4);
    le(f, 1, 2);
    le(f, 2, 2);
    le(f, 31250, 4);
    // Bytes per second: 31250 frames of 4 bytes each.
    le(f, 125000, 4);
    le(f, 4, 2);
    le(f, 16, 2);
    // The two extra bytes hold a zero extension size and bring the chunk to the 18 bytes it
    // declares.
    if (fmt_size == 18) le(f, 0, 2);
    return f;
}

void data_chunk(std::vector<std::uint8_t>& f, std::uint32_t size,
                const std::vector<std::int16_t>& samples) {
    // The declared size is independent of the samples appended, so a fixture can announce less or
    // more data than really follows.
    tag(f, "data");
    le(f, size, 4);
    for (std::int16_t s : samples) le(f, static_cast<std::uint16_t>(s), 2);
}

TEST_F(IisDriver, WavPlayerFindsTheDataChunkAndStaysInsideTheSlot) {
    call("iis_init", {kIisPolling});
    const std::vector<std::int16_t> samples = ramp(200);  // 400 bytes: two size bytes in use
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;  // laid over a slot of 0x11 bytes
        std::size_t samples_played;
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> f = riff_start(16);
        data_chunk(f, 400, samples);
        // 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header make the 44 bytes
        // before the samples.
        EXPECT_EQ(f.size(), 44u + 400u);
        cases.push_back({"canonical 44-byte header", f, 200});
    }
    {
        // sox and espeak write a longer format chunk and a LIST chunk before the data.
        std::vector<std::uint8_t> f = riff_start(18);
        tag(f, "LIST");
        // The chunk body is INFO (4), ISFT (4), its size field (4) and 14 bytes of text, 26 in
        // all.
        le(f, 26, 4);
        tag(f, "INFO");
        tag(f, "ISFT");
        le(f, 14, 4);
        const char software[] = "Lavf58.76.100";
        // sizeof counts the terminating zero, which makes the 13 characters the 14 bytes declared
        // above.
        f.insert(f.end(), software, software + sizeof software);
        data_chunk(f, 400, samples);
        cases.push_back({"extra chunks", f, 200});
    }
    {
        std::vector<std::uint8_t> f = riff_start(16);
        // Samples do follow the header, so a player that ignored the size would be heard.
        data_chunk(f, 0, samples);
        cases.push_back({"data size 0", f, 0});
    }
    {
        std::vector<std::uint8_t> f = riff_start(16);
        // 0x10B is 267 bytes. Rounded down to whole frames this is 264 (0x108), or 132 samples.
        data_chunk(f, 0x10B, samples);
        cases.push_back({"a size that is not whole frames", f, 0x108 / 2});
    }
    {
        // No tag in the slot; the next slot starts with a complete data chunk.
        std::vector<std::uint8_t> f(0x8000, 0x11);
        data_chunk(f, 8, samples);
        cases.push_back({"no tag in the slot", f, 0});
    }
    {
        // The tag occupies the last four bytes of the slot and its size field starts at 0x8000.
        // The player must not read the size from there.
        std::vector<std::uint8_t> f(0x7FFC, 0x11);
        data_chunk(f, 8, samples);
        cases.push_back({"tag at the slot's end, its size past it", f, 0});
    }
    {
        // The header ends at 0x7FF8, leaving exactly 8 bytes. This catches a limit that is one
        // frame too strict.
        std::vector<std::uint8_t> f(0x7FF0, 0x11);
        data_chunk(f, 8, samples);
        cases.push_back({"data ending at the slot's end", f, 4});
    }
    {
        // The header ends at 0x7FE8, so 0x18 bytes remain in the slot. The declared 0x10000 must
        // be cut to these 24 bytes, or 12 samples.
        std::vector<std::uint8_t> f(0x7FE0, 0x11);
        data_chunk(f, 0x10000, samples);
        cases.push_back({"data size past the slot", f, 12});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes at least 0x8100 bytes, with filler after the file. This wipes the
        // previous case from RAM; otherwise its data tag could be found by a search that should
        // fail.
        std::vector<std::uint8_t> slot(std::max<std::size_t>(0x8100, c.file.size()), 0x11);
        std::copy(c.file.begin(), c.file.end(), slot.begin());
        board().bus().write_ram(kFile, slot.data(), slot.size());
        const std::uint64_t before = board().instructions();
        call("iis_playwawFile", {kFile});
        if (c.samples_played == 0 && c.file.size() < 0x100) {
            EXPECT_LT(board().instructions() - before, 1000u) << "returns at once";
        }
        // Polling play returns with samples still in the FIFO; they have to go out before heard()
        // is compared.
        board().run_for(millis(2));
        const std::vector<std::int16_t> out = heard();
        EXPECT_EQ(out, std::vector<std::int16_t>(
                           samples.begin(), samples.begin() + static_cast<long>(c.samples_played)));
    }
}

// ---- DMA mode ---------------------------------------------------------------------------

class IisDma : public IisDriver {
  protected:
    void SetUp() override {
        IisDriver::SetUp();
        // The skip in the base class returns only from the base SetUp. Without this check the call
        // below would use a board that was never created.
        if (IsSkipped()) return;
        call("iis_init", {kIisDma});
    }
    // 1 while a transfer is in progress, 0 when it has ended or is paused.
    std::uint32_t status() { return call("iis_status"); }
    // Runs until the end-of-transfer handler has cleared the flag (false if it never does).
    bool run_until_idle(sim::Picos timeout = millis(500)) {
        // The limit is in simulated time. The flag is polled by calling the firmware between steps
        // of 100 us, so the moment of return is only that precise, which is why the timing check
        // in the next test allows some slack.
        const sim::Picos end = board().time().now() + timeout;
        while (board().time().now() < end) {
            board().run_for(micros(100));
            if (status() == 0) return true;
        }
        return false;
    }
};

TEST_F(IisDma, PlayReturnsAtOnceAndTheEndInterruptStopsTheInterface) {
    EXPECT_EQ(status(), 0u);
    const std::vector<std::int16_t> buffer = ramp(400);
    put(kBuffer, buffer);
    const std::uint64_t before = board().instructions();
    const sim::Picos start = board().time().now();
    call("iis_play", {kBuffer, 800, 0});
    // Too few instructions for a copy loop over 400 samples: the call may only set up the transfer
    // and leave.
    EXPECT_LT(board().instructions() - before, 200u);
    EXPECT_EQ(status(), 1u);
    // Compared with recording, play sets bit 5 of IISCON where iis_rec sets bit 4, and bit 7 of
    // IISMOD where it sets bit 6. Bit 0 starts the interface.
    EXPECT_EQ(peek(IISCON) & 0x3F, 0x23u);
    EXPECT_EQ(peek(IISMOD), 0x89u);
    EXPECT_EQ(peek(IISFCON) & 0xF00, 0xA00u);
    EXPECT_EQ(peek(BDISRC0), kBuffer | 0x50000000);
    // The interface's side of the transfer; the same word appears as the source when recording.
    EXPECT_EQ(peek(BDIDES0), 0x71D18010u);
    // The low part is the length in bytes. Looping play has 0x443 in place of 0x44D at the top, so
    // the two kinds of play differ in bits 21 to 23.
    EXPECT_EQ(peek(BDICNT0), 0x44D00000u | 800);
    ASSERT_TRUE(run_until_idle());
    // The last half-word entered the FIFO one slot after the 392nd left it; the handler
    // stops the interface there, with 8 samples still in the FIFO.
    EXPECT_LT(board().time().now() - start, 392 * kSlot + micros(200));
    EXPECT_EQ(peek(IISCON) & 1, 0u);
    EXPECT_EQ(peek(INTPND) & kBitBdma0, 0u) << "acknowledged";
    EXPECT_EQ(board().part<sim::Bdma>().terminal_counts(), 1u);
    // With the interface still running, 5 ms would be far more than enough to empty the FIFO, so
    // the 8 samples left in it prove that it was stopped.
    board().run_for(millis(5));
    EXPECT_EQ(heard(), std::vector<std::int16_t>(buffer.begin(), buffer.end() - 8));
    EXPECT_EQ(board().part<sim::Iis>().tx_count(), 8u);
}

TEST_F(IisDma, ASecondPlayStartsOnlyWhenTheFirstHasEnded) {
    const std::vector<std::int16_t> first = ramp(100, 1000), second = ramp(100, 5000);
    put(kBuffer, first);
    put(kBuffer + 0x1000, second);
    call("iis_play", {kBuffer, 200, 0});
    // Taken after the first play has returned but before its 1.6 ms of sound is over, so the first
    // transfer's end is still to come.
    const std::uint64_t before = board().part<sim::Bdma>().terminal_counts();
    call("iis_play", {kBuffer + 0x1000, 200, 0});
    // Exactly one more: the first transfer ended inside the second call, and the second has not
    // ended yet.
    EXPECT_EQ(board().part<sim::Bdma>().terminal_counts(), before + 1)
        << "the second call waited for the first's end";
    EXPECT_EQ(status(), 1u);
    ASSERT_TRUE(run_until_idle());
    board().run_for(millis(1));
    // The first's last 8 samples waited in the FIFO and go out first when the second starts.
    std::vector<std::int16_t> expected = first;
    // The second buffer leaves its own last 8 samples in the FIFO in turn, so 100 + 92 samples are
    // heard.
    expected.insert(expected.end(), second.begin(), second.end() - 8);
    EXPECT_EQ(heard(), expected);
}

TEST_F(IisDma, LoopingPlayRepeatsUntilPausedAndContinueResumesIt) {
    const std::vector<std::int16_t> buffer = ramp(50, -25);
    put(kBuffer, buffer);
    call("iis_play", {kBuffer, 100, 1});
    EXPECT_EQ(peek(BDICNT0), 0x44300000u | 100);
    board().run_for(millis(10));  // about six passes
    EXPECT_EQ(status(), 1u);
    EXPECT_EQ(peek(INTPND) & kBitBdma0, 0u);
    std::vector<std::int16_t> out = heard();
    ASSERT_GT(out.size(), 250u);
    // Sample 50 must be buffer[0] again, and so on at each pass, so the reload may neither drop
    // nor repeat a sample at the seam.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], buffer[i % buffer.size()]) << i;
    // Kept to know where in the buffer the pause falls: after 120 samples, for instance, the next
    // one expected would be buffer[20].
    const std::size_t played = out.size();

    call("iis_pause");
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(peek(IISCON) & 1, 0u);
    board().run_for(millis(5));
    // Nothing at all may follow the pause, although samples are still waiting to be sent.
    EXPECT_TRUE(heard().empty());

    call("iis_continue");
    EXPECT_EQ(status(), 1u);
    board().run_for(millis(2));
    out = heard();
    ASSERT_GT(out.size(), 100u);
    // Playback resumes at the very next sample, not at the start of the buffer. Samples held in
    // the FIFO during the pause must be kept for this to work.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], buffer[(played + i) % buffer.size()]) << i;
    EXPECT_EQ(board().part<sim::Iis>().underruns(), 0u);
    call("iis_pause");
}

TEST_F(IisDma, PauseStopsAOneShotPlayAndContinueFinishesIt) {
    const std::vector<std::int16_t> buffer = ramp(600);
    put(kBuffer, buffer);
    call("iis_play", {kBuffer, 1200, 0});
    // The buffer lasts 9.6 ms, so the pause comes well before its end.
    board().run_for(millis(2));
    call("iis_pause");
    EXPECT_EQ(status(), 0u);
    board().run_for(millis(3));
    // Takes everything sent up to the pause. The second wait then shows that the interface is
    // quiet and has not merely slowed down.
    const std::size_t before = heard().size();
    board().run_for(millis(3));
    EXPECT_TRUE(heard().empty());
    call("iis_continue");
    EXPECT_EQ(status(), 1u);
    ASSERT_TRUE(run_until_idle());
    board().run_for(millis(1));
    // The two parts add up to 592 samples, the same as for a play without a pause: 600 less the 8
    // left in the FIFO at the end interrupt.
    EXPECT_EQ(before + heard().size(), buffer.size() - 8);
}

// A buffer of at most a FIFO's worth reaches its terminal count as soon as the interface
// asks for data, which is inside iis_play.
TEST_F(IisDma, ABufferThatFitsInTheFifoStillEndsWithTheFlagDown) {
    // Eight samples, 16 bytes, are exactly the FIFO's depth.
    const std::vector<std::int16_t> buffer = ramp(8);
    put(kBuffer, buffer);
    call("iis_play", {kBuffer, 16, 0});
    // This depends on the order inside iis_play: if the flag were raised after the transfer had
    // started, the end handler would clear it first and it would then stay at 1 with nothing left
    // to lower it.
    EXPECT_TRUE(run_until_idle(millis(5))) << "iis_status is still 1 after the end interrupt";
    EXPECT_EQ(peek(IISCON) & 1, 0u);
    // The next play does not wait for ever.
    call("iis_play", {kBuffer, 16, 0});
    // iis_play waits for a transfer in progress to end, so a flag left at 1 by the first play
    // would have blocked this one.
    EXPECT_TRUE(run_until_idle(millis(5)));
}

TEST_F(IisDma, RecordFillsTheBufferFromTheCodec) {
    const std::vector<std::int16_t> input = ramp(64, -4000);
    board().part<sim::Iis>().set_input(input);
    // Six samples more than the 64 requested, filled with a pattern that must survive.
    put(kBuffer, std::vector<std::int16_t>(70, 0x3333));
    call("iis_rec", {kBuffer, 128});
    EXPECT_EQ(status(), 1u);
    // Source and destination are the reverse of play: the interface's word is now the source, and
    // the buffer address carries 0x90000000 instead of 0x50000000.
    EXPECT_EQ(peek(BDISRC0), 0x71D18010u);
    EXPECT_EQ(peek(BDIDES0), kBuffer | 0x90000000);
    EXPECT_EQ(peek(IISMOD), 0x49u);
    EXPECT_EQ(peek(IISFCON) & 0xF00, 0x500u);
    EXPECT_EQ(peek(IISCON) & 0x3F, 0x13u);
    ASSERT_TRUE(run_until_idle());
    // Unlike play, which leaves 8 samples unsent, a recording is complete when the flag falls: the
    // end is counted when the last half-word has been moved to RAM.
    std::vector<std::int16_t> expected = input;
    expected.resize(70, 0x3333);
    EXPECT_EQ(get(kBuffer, 70), expected);
}

}  // namespace
