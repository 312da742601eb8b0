// The codec on the real image: the L3 bus driver's pin sequence, the codec driver's byte
// sequences as the codec model decodes them, and the settings they leave in the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_support.h"
#include "devices/ports.h"
#include "devices/uda1341ts.h"

namespace {

using sim::CallArg;
using sim::Port;
using sim::Uda1341ts;

// LED numbers as led_on, led_off and led_status take them. On port B the left LED is bit 9 and the
// right one bit 10, as the PDATB checks below show.
constexpr unsigned kLeftLed = 1, kRightLed = 2;
// These are bits, not indices: the power test passes kUdaDac | kUdaAdc to switch both converters
// in one call. They sit at the same places in the low bits of the power byte, so 0xA1 is the DAC
// alone and 0xA3 is both.
constexpr unsigned kUdaDac = 1, kUdaAdc = 2;

// One decoded L3 byte in a form the tests can write down. The defaulted comparison lets a whole
// sequence be checked with a single EXPECT_EQ on vectors.
struct Byte {
    bool address;
    std::uint8_t value;
    bool operator==(const Byte&) const = default;
};
constexpr Byte A(std::uint8_t v) {
    return {true, v};
}
constexpr Byte D(std::uint8_t v) {
    return {false, v};
}

// gtest finds this by argument-dependent lookup and uses it when a comparison fails. The longest
// text, such as "address 0x16", takes 12 characters and a terminator, so 16 bytes are enough.
std::ostream& operator<<(std::ostream& os, const Byte& b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s 0x%02x", b.address ? "address" : "data", b.value);
    return os << buf;
}

class CodecDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so board_ may
        // stay null here without being dereferenced.
        if (!sim::test::file_exists(sim::test::firmware_elf()))
            GTEST_SKIP() << "no firmware image at " << sim::test::firmware_elf();
        board_ = audio_test::parked_board();
    }
    sim::Board& board() { return *board_; }
    Uda1341ts& codec() { return board_->part<sim::Uda1341ts>(); }
    std::uint32_t call(const std::string& fn, std::vector<CallArg> args = {}) {
        // A call that does not return is reported with EXPECT rather than ASSERT, because ASSERT
        // cannot be used in a function that returns a value. The test therefore goes on with
        // whatever r0 holds.
        const sim::CallResult r = board_->call(fn, args);
        EXPECT_EQ(r.reason, sim::StopReason::Returned) << fn;
        return r.r0;
    }
    std::uint32_t call(const std::string& fn, std::uint32_t a) {
        return call(fn, {CallArg::integer(a)});
    }
    std::uint32_t call(const std::string& fn, std::uint32_t a, std::uint32_t b) {
        return call(fn, {CallArg::integer(a), CallArg::integer(b)});
    }
    // The bytes the codec decodes during one call.
    std::vector<Byte> bytes_of(const std::string& fn, std::vector<CallArg> args = {}) {
        // The codec model keeps a growing log of bytes. Remembering its length before the call and
        // copying only what follows keeps earlier traffic, such as that of uda1341ts_init, out of
        // the result.
        const std::size_t before = codec().bytes().size();
        call(fn, std::move(args));
        std::vector<Byte> out;
        for (std::size_t i = before; i < codec().bytes().size(); ++i)
            out.push_back({codec().bytes()[i].address, codec().bytes()[i].value});
        return out;
    }
    std::vector<Byte> bytes_of(const std::string& fn, std::uint32_t a) {
        return bytes_of(fn, {CallArg::integer(a)});
    }

  private:
    std::unique_ptr<sim::Board> board_;
};

TEST_F(CodecDriver, InitSendsItsSequenceAndLeavesFullVolumeAndBothConvertersOn) {
    // Order matters here. 0x60 and then 0x20 leave status0 at 0x20 with one reset counted; 0xC2
    // selects extended register 2 and 0xE1 puts 1 in it; 0xA1 and then 0xA3 switch on the DAC
    // first and the ADC second.
    const std::vector<Byte> expected = {A(0x16), D(0x60), D(0x20), A(0x14), D(0xC2), D(0xE1),
                                        A(0x14), D(0x00), A(0x16), D(0xA1), A(0x16), D(0xA3)};
    EXPECT_EQ(bytes_of("uda1341ts_init"), expected);
    // The driver counts volume upwards and the codec counts attenuation, so 63 here and
    // volume_register() == 0 below are the same setting.
    EXPECT_EQ(call("uda1341ts_getvol"), 63u);
    EXPECT_EQ(call("uda1341ts_status", kUdaDac), 1u);
    EXPECT_EQ(call("uda1341ts_status", kUdaAdc), 1u);
    // What the codec holds.
    EXPECT_EQ(codec().resets(), 1u);
    EXPECT_EQ(codec().status0(), 0x20u);
    EXPECT_EQ(codec().status1(), 0xA3u);
    EXPECT_EQ(codec().extended(2), 0x01u) << "mixer mode: input channel 1";
    EXPECT_EQ(codec().volume_register(), 0u);
    EXPECT_TRUE(codec().dac_powered());
    EXPECT_TRUE(codec().adc_powered());
    EXPECT_FALSE(codec().muted());
    EXPECT_DOUBLE_EQ(codec().gain(), 1.0);
}

TEST_F(CodecDriver, VolumeRoundTripsThroughTheCodecsAttenuation) {
    call("uda1341ts_init");
    struct Case {
        std::uint32_t vol;
        std::uint8_t kept, sent;
        double gain_db;  // as the codec applies it; NAN for silent
    };
    // The driver keeps the low six bits and sends 63 minus them. For 0xE1 that is 0x21 (33), sent
    // as 30 (0x1E). The codec's gain is then one less than the attenuation, -29 dB, with 0 and 1
    // both giving 0 dB and 62 and 63 both silent. Since 64 wraps to 0, it silences the output
    // instead of being clamped to full volume.
    const Case cases[] = {
        {0, 0, 0x3F, NAN},         {1, 1, 0x3E, NAN},     {2, 2, 0x3D, -60.0},
        {0x20, 0x20, 0x1F, -30.0}, {62, 62, 0x01, 0.0},   {63, 63, 0x00, 0.0},
        {64, 0, 0x3F, NAN},        {0x7F, 63, 0x00, 0.0}, {0xE1, 0x21, 0x1E, -29.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vol);
        // The parentheses round the vector are needed: without them the preprocessor would split
        // the macro's arguments at the commas inside the braces.
        EXPECT_EQ(bytes_of("uda1341ts_setvol", c.vol), (std::vector<Byte>{A(0x14), D(c.sent)}));
        EXPECT_EQ(call("uda1341ts_getvol"), c.kept);
        EXPECT_EQ(codec().volume_register(), c.sent);
        // Silence is a gain of exactly 0, whose logarithm is minus infinity, so it cannot go
        // through the decibel comparison. NAN marks these rows and has to be found with isnan
        // because it never compares equal.
        if (std::isnan(c.gain_db))
            EXPECT_EQ(codec().gain(), 0.0);
        else
            EXPECT_NEAR(20 * std::log10(codec().gain()), c.gain_db, 1e-9);
    }
}

TEST_F(CodecDriver, MuteAndPowerRoundTrips) {
    call("uda1341ts_init");
    struct Case {
        const char* fn;
        std::uint32_t arg;
        std::vector<Byte> sent;
        bool muted, dac, adc;
    };
    // The rows form one sequence, each starting from the state the row before it left, so they
    // cannot be reordered or removed singly. For example, switching the DAC off sends 0xA0 only
    // because the previous row had already switched the ADC off. Argument 2 shows that mute does
    // not look at bit 0 alone.
    const Case cases[] = {
        {"uda1341ts_mute", 1, {A(0x14), D(0x84)}, true, true, true},
        {"uda1341ts_mute", 0, {A(0x14), D(0x80)}, false, true, true},
        {"uda1341ts_mute", 2, {A(0x14), D(0x84)}, true, true, true},
        {"uda1341ts_mute", 0, {A(0x14), D(0x80)}, false, true, true},
        {"uda1341ts_off", kUdaAdc, {A(0x16), D(0xA1)}, false, true, false},
        {"uda1341ts_off", kUdaDac, {A(0x16), D(0xA0)}, false, false, false},
        {"uda1341ts_on", kUdaDac, {A(0x16), D(0xA1)}, false, true, false},
        {"uda1341ts_on", kUdaDac | kUdaAdc, {A(0x16), D(0xA3)}, false, true, true},
        {"uda1341ts_off", kUdaDac | kUdaAdc, {A(0x16), D(0xA0)}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.arg));
        EXPECT_EQ(bytes_of(c.fn, c.arg), c.sent);
        EXPECT_EQ(codec().muted(), c.muted);
        EXPECT_EQ(codec().dac_powered(), c.dac);
        EXPECT_EQ(codec().adc_powered(), c.adc);
        EXPECT_EQ(call("uda1341ts_status", kUdaDac), c.dac ? 1u : 0u);
        EXPECT_EQ(call("uda1341ts_status", kUdaAdc), c.adc ? 1u : 0u);
        // Volume is still at its full setting from uda1341ts_init, so the gain can drop to 0 only
        // through mute or through the DAC's power. The ADC has no part in it.
        EXPECT_EQ(codec().gain() > 0, !c.muted && c.dac);
    }
    EXPECT_EQ(call("uda1341ts_getvol"), 63u) << "mute and power leave the volume";
}

// One byte on the pins: every write of PDATB keeps the LEDs, the data line moves only while
// the clock is low, L3MODE holds for the whole byte, and the codec takes the bits least
// significant first on the clock's rising edges.
TEST_F(CodecDriver, PutByteKeepsTheLedsAndClocksTheBitsOutLeastSignificantFirst) {
    call("L3_init");
    // A snapshot of both ports' output levels taken at each port write, so that the data line can
    // be read at the moment the clock moves although the two are on different ports.
    struct Write {
        Port port;
        std::uint32_t b, a;
        std::uint64_t at;  // instructions retired
    };
    std::vector<Write> writes;
    // Gates the callback so that only writes made inside L3_putByte are recorded; the LED calls
    // around it would otherwise upset the write counts.
    bool listening = false;
    sim::Ports& ports = board().part<sim::Ports>();
    ports.on_output([&](Port p, std::uint32_t, std::uint32_t) {
        if (listening)
            writes.push_back({p, ports.output_levels(Port::B), ports.output_levels(Port::A),
                              board().instructions()});
    });
    struct Case {
        bool left_lit, right_lit;
        std::uint32_t byte, mode;
    };
    const Case cases[] = {{true, false, 0x16, 0},
                          {false, true, 0xA5, 1},
                          {true, true, 0x01, 1},
                          {false, false, 0x80, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        call(c.left_lit ? "led_on" : "led_off", kLeftLed);
        call(c.right_lit ? "led_on" : "led_off", kRightLed);
        // The LEDs are active low: a lit one has its bit at 0. With only the left one lit the
        // expected pattern is 0x400, and with both dark it is 0x600.
        const std::uint32_t leds = (c.right_lit ? 0u : 1u << 10) | (c.left_lit ? 0u : 1u << 9);
        writes.clear();
        listening = true;
        call("L3_putByte", c.byte, c.mode);
        listening = false;

        std::vector<int> bits;
        // The bus idles with the clock high, so the walk starts from high; otherwise a first write
        // that leaves the clock high would be taken for a rising edge and add a false bit.
        bool clock = true;
        unsigned pdatb_writes = 0, pdata_writes = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const Write& w = writes[i];
            if (w.port == Port::A) {
                ++pdata_writes;
                EXPECT_FALSE(clock) << "data changed with the clock high, write " << i;
                // The pause before the clock rises must still be there.
                ASSERT_LT(i + 1, writes.size());
                // Times are in retired instructions. This catches a delay loop that was optimised
                // away, which would leave the data too little time to settle before the next
                // write.
                EXPECT_GE(writes[i + 1].at - w.at, 12u)
                    << "SHORT_DELAY after the data, write " << i;
                continue;
            }
            ++pdatb_writes;
            EXPECT_EQ(w.b & 0x600, leds) << "LED bits in PDATB write " << i;
            const bool new_clock = (w.b >> 5) & 1;
            if (new_clock && !clock) {
                // Port A's level in this snapshot is the data bit as the codec sees it at the
                // rising edge.
                bits.push_back((w.a >> 9) & 1);
                EXPECT_EQ((w.b >> 4) & 1, c.mode) << "L3MODE at rising edge " << bits.size();
            }
            clock = new_clock;
        }
        // Eight bits need a falling and a rising clock edge each, which accounts for 16 of these
        // writes. Port A is written once per bit, even when the bit equals the one before.
        EXPECT_EQ(pdatb_writes, 18u);
        EXPECT_EQ(pdata_writes, 8u);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().b & 0x30, 0x30u) << "bus idle after the byte";
        std::vector<int> expected;
        // For 0x16 this gives 0, 1, 1, 0, 1, 0, 0, 0.
        for (int i = 0; i < 8; ++i) expected.push_back((c.byte >> i) & 1);
        EXPECT_EQ(bits, expected);
        ASSERT_FALSE(codec().bytes().empty());
        EXPECT_EQ(codec().bytes().back().value, c.byte);
        // L3MODE low marks an address byte and L3MODE high a data byte.
        EXPECT_EQ(codec().bytes().back().address, c.mode == 0);
        EXPECT_EQ(call("led_status", kLeftLed), c.left_lit ? 1u : 0u);
        EXPECT_EQ(call("led_status", kRightLed), c.right_lit ? 1u : 0u);
    }
}

TEST_F(CodecDriver, L3InitMakesThePinsOutputsAndLeavesTheBusIdle) {
    // An LED is lit first so that an L3_init that overwrites the whole port, instead of changing
    // its own bits, is caught by the level check below.
    call("led_on", kRightLed);
    call("L3_init");
    sim::Ports& ports = board().part<sim::Ports>();
    EXPECT_EQ(ports.output_mask(Port::A) & (1u << 9), 1u << 9);
    EXPECT_EQ(ports.output_mask(Port::B) & 0x30, 0x30u);
    // The mask takes in both LEDs (bits 10 and 9) and the two bus lines on port B (bits 5 and 4).
    // In 0x230 the bus lines are high, bit 9 is high for the dark left LED and bit 10 is low for
    // the lit right one.
    EXPECT_EQ(ports.output_levels(Port::B) & 0x630, 0x230u) << "idle bus, right LED still lit";
    EXPECT_EQ(board().bus().read32(sim::test::reg("CLKCON")) & 0x480, 0x480u)
        << "GPIO and BDMA clocks";
}

}  // namespace
