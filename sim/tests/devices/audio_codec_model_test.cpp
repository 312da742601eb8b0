// The codec model's L3 decoder on a bare board, driven on the pins as the firmware drives
// them: bytes to another device are ignored, a byte cut short by a change of L3MODE is
// dropped, and a reset through status 0 brings the data 0 registers back to their defaults.
#include <gtest/gtest.h>

#include "core/board.h"
#include "devices/uda1341ts.h"
#include "test_support.h"

namespace {

const std::uint32_t PCONA = sim::test::reg("PCONA"), PDATA = sim::test::reg("PDATA"),
                    PCONB = sim::test::reg("PCONB"), PDATB = sim::test::reg("PDATB");

class L3Pins : public ::testing::Test {
  protected:
    sim::Board board{sim::BoardConfig{}};
    sim::Uda1341ts& codec = board.part<sim::Uda1341ts>();

    L3Pins() {
        wr(PCONA, 0x3FF & ~0x200u);  // PA9 an output
        wr(PCONB, 0x7FF & ~0x30u);   // PB4, PB5 outputs
        wr(PDATB, 0x30);             // bus idle
    }
    void wr(std::uint32_t a, std::uint32_t v) { board.bus().write32(a, v); }
    // `bits` bits of `byte`, least significant first, with L3MODE at `mode`.
    void send(std::uint8_t byte, bool mode, unsigned bits = 8) {
        const std::uint32_t m = mode ? 0x10 : 0;
        wr(PDATB, 0x20 | m);
        for (unsigned i = 0; i < bits; ++i) {
            wr(PDATB, m);
            wr(PDATA, ((byte >> i) & 1u) << 9);
            wr(PDATB, 0x20 | m);
        }
        wr(PDATB, 0x30);
    }
    void address(std::uint8_t a) { send(a, false); }
    void data(std::uint8_t d) { send(d, true); }
};

TEST_F(L3Pins, DataForAnotherDeviceIsIgnored) {
    address(0x14);  // the codec's data 0
    data(0x05);
    address(0x18);  // device 6, data 0
    data(0x3A);
    data(0x84);
    EXPECT_EQ(codec.volume_register(), 0x05u);
    EXPECT_FALSE(codec.muted());
    address(0x14);
    data(0x84);
    EXPECT_TRUE(codec.muted());
    EXPECT_EQ(codec.bytes().size(), 7u) << "every byte is decoded, whoever it is for";
}

TEST_F(L3Pins, AByteCutShortByL3ModeIsDropped) {
    address(0x14);
    send(0xFF, true, 5);  // five bits, then L3MODE changes
    address(0x14);
    data(0x07);
    ASSERT_EQ(codec.bytes().size(), 3u);
    EXPECT_EQ(codec.bytes()[2].value, 0x07u);
    EXPECT_EQ(codec.volume_register(), 0x07u);
}

TEST_F(L3Pins, StatusResetRestoresTheDefaultsAndKeepsThePower) {
    address(0x16);
    data(0xA3);  // status 1: both converters on
    address(0x14);
    data(0x10);  // volume
    data(0x84);  // mute
    data(0xC2);  // extended address 2
    data(0xE5);  // extended data
    EXPECT_EQ(codec.extended(2), 0x05u);
    address(0x16);
    data(0x60);  // status 0 with reset
    EXPECT_EQ(codec.resets(), 1u);
    EXPECT_EQ(codec.volume_register(), 0u);
    EXPECT_FALSE(codec.muted());
    EXPECT_EQ(codec.extended(2), 0u);
    EXPECT_EQ(codec.status0(), 0x60u);
    EXPECT_TRUE(codec.dac_powered());
    EXPECT_TRUE(codec.adc_powered());
    data(0x20);
    EXPECT_EQ(codec.resets(), 1u) << "the same without reset";
    EXPECT_EQ(codec.status0(), 0x20u);
}

}  // namespace
