// I/O ports and external interrupts on a bare board.
#include <gtest/gtest.h>

#include <vector>

#include "core/board.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "test_support.h"

namespace {

using sim::Port;

const std::uint32_t PCONB = sim::test::reg("PCONB");
const std::uint32_t PDATB = sim::test::reg("PDATB");
const std::uint32_t PCONE = sim::test::reg("PCONE");
const std::uint32_t PDATE = sim::test::reg("PDATE");
const std::uint32_t PCONF = sim::test::reg("PCONF");
const std::uint32_t PDATF = sim::test::reg("PDATF");
const std::uint32_t PCONG = sim::test::reg("PCONG");
const std::uint32_t PDATG = sim::test::reg("PDATG");
const std::uint32_t PUPG = sim::test::reg("PUPG");
const std::uint32_t EXTINT = sim::test::reg("EXTINT");
const std::uint32_t EXTINTPND = sim::test::reg("EXTINTPND");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");

constexpr std::uint32_t kBitEint4567 = 1u << 21;
constexpr std::uint32_t kBitEint3 = 1u << 22;
constexpr std::uint32_t kBitEint2 = 1u << 23;
constexpr std::uint32_t kBitEint0 = 1u << 25;

class PortsTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    sim::Ports& ports = b.part<sim::Ports>();
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    // Port G as the board's second configuration pass leaves it: pins 0-3, 6, 7 EINT inputs,
    // pins 4, 5 outputs; EINT1, 2, 6, 7 falling edge, the others low level.
    void board_port_g() {
        wr(PDATG, 0xFFFFFFFF);
        wr(PCONG, 0xF5FF);
        wr(PUPG, 0x30);
        wr(EXTINT, 0x22000220);
        wr(EXTINTPND, 0xFFFFFFFF);
        wr(I_ISPC, 0xFFFFFFFF);
    }
    std::uint32_t pending() { return rd(INTPND); }
};

TEST_F(PortsTest, DataRegisterReadsLatchOnOutputsAndLevelOnInputs) {
    // Port E: pins 0 and 3 outputs, pin 1 input, pin 2 a function.
    wr(PDATE, 0x0);
    wr(PCONE, (1u << 0) | (0u << 2) | (2u << 4) | (1u << 6));
    EXPECT_EQ(ports.output_mask(Port::E), 0x9u);
    // Undriven non-output pins read high; outputs their latch (0).
    EXPECT_EQ(rd(PDATE), 0x1FFu & ~0x9u);
    ports.set_input(Port::E, 1, false);
    ports.set_input(Port::E, 0, true);  // an output pin ignores the outside level
    EXPECT_EQ(rd(PDATE), 0x1FFu & ~0x9u & ~0x2u);
    wr(PDATE, 0x8);
    EXPECT_EQ(rd(PDATE) & 0xF, 0x8u | 0x4u);
    EXPECT_TRUE(ports.pin_level(Port::E, 3));
    EXPECT_FALSE(ports.pin_level(Port::E, 1));
}

TEST_F(PortsTest, OutputMaskFollowsEachPortsConfigurationLayout) {
    struct Case {
        Port port;
        std::uint32_t pcon_addr, pcon, outputs;
    };
    const Case cases[] = {
        {Port::B, PCONB, 0x14F, 0x6B0},                    // 1 bit per pin, 0 = output
        {Port::G, PCONG, 0xF5FF, 0x30},                    // 2 bits per pin, 01 = output
        {Port::F, PCONF, 0x251A, 0x74},                    // pins 2, 4 (2-bit) and 5, 6 (3-bit)
        {Port::F, PCONF, (1u << 10) | (1u << 19), 0x120},  // pins 5, 8 (3-bit fields) outputs
    };
    for (const Case& c : cases) {
        wr(c.pcon_addr, c.pcon);
        EXPECT_EQ(ports.output_mask(c.port), c.outputs) << std::hex << c.pcon;
        EXPECT_EQ(ports.pcon(c.port), c.pcon);
    }
    // Data bits above the port's pins read 0.
    wr(PDATF, 0xFFFFFFFF);
    EXPECT_EQ(rd(PDATF), 0x1FFu);
}

TEST_F(PortsTest, OutputListenersSeeLevelsBeforeAndAfter) {
    struct Seen {
        Port port;
        std::uint32_t before, after;
    };
    std::vector<Seen> seen;
    ports.on_output([&](Port p, std::uint32_t before, std::uint32_t after) {
        seen.push_back({p, before, after});
    });
    wr(PDATB, 0x7FF);  // all function pins: no output level yet
    wr(PCONB, 0x14F);  // pins 4, 5, 7, 9, 10 become outputs, high
    wr(PDATB, 0x000);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].after, 0u);
    EXPECT_EQ(seen[1].before, 0u);
    EXPECT_EQ(seen[1].after, 0x6B0u);
    EXPECT_EQ(seen[2].before, 0x6B0u);
    EXPECT_EQ(seen[2].after, 0u);
    EXPECT_EQ(seen[2].port, Port::B);
}

TEST_F(PortsTest, FallingEdgeLineInterruptsOnlyOnTheFall) {
    board_port_g();
    ports.set_input(Port::G, 2, true);  // no change: nothing
    EXPECT_EQ(pending(), 0u);
    ports.set_input(Port::G, 2, false);
    EXPECT_EQ(pending(), kBitEint2);
    wr(I_ISPC, kBitEint2);
    ports.set_input(Port::G, 2, true);  // rising edge: not configured
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(ports.pin_level(Port::G, 2));
}

TEST_F(PortsTest, EdgeModesTable) {
    struct Case {
        unsigned mode;
        bool on_fall, on_rise;
    };
    const Case cases[] = {
        {2, true, false}, {3, true, false}, {4, false, true},
        {5, false, true}, {6, true, true},  {7, true, true},
    };
    wr(PCONG, 0xFFFF);
    for (const Case& c : cases) {
        wr(EXTINT, c.mode << 4);  // EINT1: source 24
        wr(I_ISPC, 0xFFFFFFFF);
        ports.set_input(Port::G, 1, false);
        EXPECT_EQ((pending() >> 24) & 1, c.on_fall ? 1u : 0u) << "mode " << c.mode;
        wr(I_ISPC, 0xFFFFFFFF);
        ports.set_input(Port::G, 1, true);
        EXPECT_EQ((pending() >> 24) & 1, c.on_rise ? 1u : 0u) << "mode " << c.mode;
    }
}

TEST_F(PortsTest, PinNotConfiguredAsEintRaisesNothing) {
    board_port_g();
    wr(PCONG, 0xF5CF);  // pin 2 back to a plain input
    ports.set_input(Port::G, 2, false);
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(ports.pin_level(Port::G, 2));
    // A pin that becomes EINT while already low makes no edge.
    wr(PCONG, 0xF5FF);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, LowLevelLineRequestsForAsLongAsTheLevelHolds) {
    board_port_g();  // EINT0 and EINT3 are low-level lines
    ports.set_input(Port::G, 3, false);
    EXPECT_EQ(pending(), kBitEint3);
    wr(I_ISPC, kBitEint3);
    EXPECT_EQ(pending(), kBitEint3);  // still low: back at once
    ports.set_input(Port::G, 3, true);
    EXPECT_EQ(pending(), 0u);
    wr(I_ISPC, kBitEint3);
    EXPECT_EQ(pending(), 0u);

    // High-level mode on EINT0.
    wr(EXTINT, 0x22000221);
    EXPECT_EQ(pending(), kBitEint0);  // the undriven pin is high
    ports.set_input(Port::G, 0, false);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, Eint4To7SetExtintpndAndShareSource21) {
    board_port_g();
    ports.set_input(Port::G, 6, false);  // left button
    EXPECT_EQ(rd(EXTINTPND), 0x4u);
    EXPECT_EQ(pending(), kBitEint4567);
    ports.set_input(Port::G, 7, false);  // right button
    EXPECT_EQ(rd(EXTINTPND), 0xCu);

    // The handler's clears: one line at a time, then the source.
    wr(EXTINTPND, 0x4);
    EXPECT_EQ(rd(EXTINTPND), 0x8u);
    wr(EXTINTPND, 0x8);
    wr(I_ISPC, kBitEint4567);
    EXPECT_EQ(rd(EXTINTPND), 0u);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(PortsTest, LevelModeEint4StaysPendingInExtintpndWhileLow) {
    wr(PCONG, 0xFFFF);
    wr(EXTINT, 0x0);  // every line low level
    wr(EXTINTPND, 0xF);
    wr(I_ISPC, 0xFFFFFFFF);
    EXPECT_EQ(pending(), 0u);
    ports.set_input(Port::G, 4, false);
    EXPECT_EQ(rd(EXTINTPND), 0x1u);
    wr(EXTINTPND, 0x1);
    wr(I_ISPC, kBitEint4567);
    EXPECT_EQ(rd(EXTINTPND), 0x1u);
    EXPECT_EQ(pending(), kBitEint4567);
    ports.set_input(Port::G, 4, true);
    EXPECT_EQ(rd(EXTINTPND), 0u);
    EXPECT_EQ(pending(), 0u);
}

}  // namespace
