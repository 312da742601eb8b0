// The window's live audio feed on a bare board: the samples the IIS interface sends become
// stereo frames in order, scaled by the codec's volume as set over the L3 pins, with the
// slots of an underrun as silence, and the sentence's last frame delivered when it ends.
#include "front/window/window_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/board.h"
#include "devices/iis.h"
#include "test_support.h"

namespace {

using sim::millis;
using sim::front::AudioFeed;

const std::uint32_t PLLCON = sim::test::reg("PLLCON");
constexpr std::uint32_t kPll64MHz = 0x38021;
const std::uint32_t PCONA = sim::test::reg("PCONA"), PDATA = sim::test::reg("PDATA"),
                    PCONB = sim::test::reg("PCONB"), PDATB = sim::test::reg("PDATB");
const std::uint32_t PCONC = sim::test::reg("PCONC"), PCONE = sim::test::reg("PCONE");
const std::uint32_t IISCON = sim::test::reg("IISCON"), IISMOD = sim::test::reg("IISMOD"),
                    IISPSR = sim::test::reg("IISPSR");
const std::uint32_t IISFCON = sim::test::reg("IISFCON"), IISFIF = sim::test::reg("IISFIF");
constexpr unsigned kL3Mode = 1u << 4, kL3Clock = 1u << 5, kL3Data = 1u << 9;  // PB4, PB5, PA9
constexpr std::uint8_t kCodecData0 = 0x14, kCodecStatus = 0x16;               // address bytes
constexpr std::uint8_t kDacOn = 0x81;                                         // status 1
constexpr std::uint8_t kMute = 0x84;                                          // data 0, mute bit

// A bare board at 64 MHz with the codec reachable over L3 and the interface in the
// firmware's polling set-up.
class AudioBoard {
  public:
    AudioBoard() {
        wr(PLLCON, kPll64MHz);
        wr(PCONA, 0);  // the L3 pins are outputs
        wr(PCONB, 0);
        wr(PDATB, kL3Mode | kL3Clock);
    }
    void wr(std::uint32_t a, std::uint32_t v) { board.bus().write32(a, v); }

    // One L3 byte, least significant bit first, taken on the rising clock edges.
    void l3_byte(bool address, std::uint8_t value) {
        const std::uint32_t mode = address ? 0 : kL3Mode;
        wr(PDATB, mode | kL3Clock);
        for (unsigned bit = 0; bit < 8; ++bit) {
            wr(PDATB, mode);
            wr(PDATA, (value >> bit) & 1 ? kL3Data : 0);
            wr(PDATB, mode | kL3Clock);
        }
        wr(PDATB, kL3Mode | kL3Clock);
    }
    void codec(std::uint8_t address, std::uint8_t data) {
        l3_byte(true, address);
        l3_byte(false, data);
    }
    // The pins and formats as the firmware's drivers set them: PC0-PC3 and PE8 to the
    // interface, the codec at 256 fs in IIS format (status 0), the interface likewise.
    void start_interface() {
        wr(PCONC, 0xFF);
        wr(PCONE, 0x20000);
        codec(kCodecStatus, 0x20);
        wr(IISPSR, 0x77);
        wr(IISMOD, 0xC9);
        wr(IISFCON, 0x300);
        wr(IISCON, 0x03);
    }
    // Samples into the transmit FIFO, each as soon as there is room (the FIFO holds 8).
    void play(const std::vector<std::int16_t>& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            while (board.part<sim::Iis>().tx_count() >= sim::Iis::kFifoDepth)
                board.run_for(sim::micros(16));
            wr(IISFIF, static_cast<std::uint16_t>(samples[i]));
        }
    }

    sim::Board board{sim::BoardConfig{}};
};

std::vector<std::int16_t> ramp(std::size_t n) {
    std::vector<std::int16_t> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(static_cast<std::int16_t>(i % 2 ? -300 * (i + 1) : 300 * (i + 1)));
    return v;
}

std::int16_t scaled(std::int16_t v, double gain) {
    return static_cast<std::int16_t>(std::lround(v * gain));
}

TEST(WindowAudio, FramesCarryTheSamplesInOrderWithTheCodecsGain) {
    struct Case {
        std::uint8_t attenuation;
        bool muted, dac_on;
        double gain;
    };
    const Case cases[] = {
        {0, false, true, 1.0},
        {1, false, true, 1.0},
        {7, false, true, std::pow(10.0, -6.0 / 20)},
        {40, false, true, std::pow(10.0, -39.0 / 20)},
        {62, false, true, 0.0},
        {0, true, true, 0.0},
        {0, false, false, 0.0},  // the DAC was never powered
    };
    const std::vector<std::int16_t> samples = {1000,   -1000, 20000, -20000, 32767,
                                               -32768, 7,     0,     555,    -555};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.attenuation));
        AudioBoard a;
        AudioFeed feed(a.board);
        if (c.dac_on) a.codec(kCodecStatus, kDacOn);
        a.codec(kCodecData0, c.attenuation);
        if (c.muted) a.codec(kCodecData0, kMute);
        a.start_interface();
        a.play(samples);
        a.board.run_for(millis(30));  // the FIFO drains and the sentence ends

        std::vector<std::int16_t> want;
        for (std::int16_t s : samples) want.push_back(scaled(s, c.gain));
        EXPECT_EQ(feed.take(), want);
        EXPECT_EQ(feed.rate(), 31250u);
        EXPECT_TRUE(feed.take().empty()) << "frames are delivered once";
    }
}

TEST(WindowAudio, AnUnderrunInsideASentenceIsSilenceAndThePauseAfterItIsNot) {
    AudioBoard a;
    AudioFeed feed(a.board);
    a.codec(kCodecStatus, kDacOn);
    a.start_interface();
    const std::vector<std::int16_t> first = ramp(8), second = ramp(6);
    std::vector<unsigned> channels;  // of each sample, as the interface sent it
    a.board.part<sim::Iis>().on_sample(
        [&](const sim::Iis::Sample& s) { channels.push_back(s.channel); });
    a.play(first);
    // The FIFO runs dry for most of 2 ms, an even number of slots, so that the second part
    // starts on a left slot again (after an odd number the interface swaps the channels).
    a.board.run_for(millis(2) + sim::micros(24));
    a.play(second);
    a.board.run_for(millis(1));
    ASSERT_EQ(channels.size(), first.size() + second.size());
    ASSERT_EQ(channels[first.size()], 0u);
    std::vector<std::int16_t> got = feed.take();
    // The last frame of the second part is still being assembled.
    ASSERT_GE(got.size(), first.size() + second.size() - 2);
    EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 8), first);
    const std::vector<std::int16_t> tail(got.end() - static_cast<long>(second.size() - 2),
                                         got.end());
    EXPECT_EQ(tail, std::vector<std::int16_t>(second.begin(), second.end() - 2));
    const std::size_t silent_frames = (got.size() - first.size() - (second.size() - 2)) / 2;
    // The first part took 4 of the 2 ms's frames.
    EXPECT_NEAR(static_cast<double>(silent_frames), 2.024e-3 * 31250 - 4, 2.0);
    for (std::size_t i = first.size(); i < got.size() - tail.size(); ++i) ASSERT_EQ(got[i], 0) << i;

    // The end of the sentence completes its last frame; a pause of a second adds nothing.
    a.board.run_for(millis(1000));
    EXPECT_EQ(feed.take(), std::vector<std::int16_t>(second.end() - 2, second.end()));
    // The next sentence starts afresh, on whichever slot comes: starting on a right slot,
    // its first frame's left half and its last frame's right half are silent.
    channels.clear();
    a.play(first);
    a.board.run_for(millis(30));
    ASSERT_EQ(channels.size(), first.size());
    std::vector<std::int16_t> want = first;
    if (channels[0] == 1) {
        want.insert(want.begin(), 0);
        want.push_back(0);
    }
    EXPECT_EQ(feed.take(), want);
}

}  // namespace
