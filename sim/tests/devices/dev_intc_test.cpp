// Interrupt controller on a bare board, driven through the bus as the CPU would.
#include <gtest/gtest.h>

#include "core/board.h"
#include "devices/clock_power.h"
#include "devices/intc.h"
#include "test_support.h"

namespace {

// Drives the interrupt controller through bus register accesses and direct request calls, then
// checks the pending bits, the IRQ and FIQ lines and the chosen source. A request lands in INTPND
// whatever the mask says; INTMSK, INTMOD and INTCON then decide whether it asserts a line. Most
// tests bring the controller to the start-up state, unmask sources, raise requests and clear them
// through I_ISPC or F_ISPC. Each test gets a new board, so no pending bit carries over.
const std::uint32_t INTCON = sim::test::reg("INTCON");
const std::uint32_t INTPND = sim::test::reg("INTPND");
const std::uint32_t INTMOD = sim::test::reg("INTMOD");
const std::uint32_t INTMSK = sim::test::reg("INTMSK");
const std::uint32_t I_PSLV = sim::test::reg("I_PSLV");
const std::uint32_t I_PMST = sim::test::reg("I_PMST");
const std::uint32_t I_ISPR = sim::test::reg("I_ISPR");
const std::uint32_t I_ISPC = sim::test::reg("I_ISPC");
const std::uint32_t F_ISPR = sim::test::reg("F_ISPR");
const std::uint32_t F_ISPC = sim::test::reg("F_ISPC");
const std::uint32_t CLKCON = sim::test::reg("CLKCON");

// Sits just above the source bits 0 to 25 and masks them all while set, so unmask() clears it
// along with the source bits.
constexpr std::uint32_t kGlobal = 1u << 26;
constexpr unsigned kTimer0 = 13, kEint2 = 23, kEint0 = 25, kAdc = 0, kTick = 20;

class IntcTest : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    // Bound from b, so it must stay declared after it: members are initialised in declaration
    // order.
    sim::InterruptController& intc = b.part<sim::InterruptController>();
    std::uint32_t rd(std::uint32_t a) { return b.bus().read32(a); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write32(a, v); }
    // The state sys_init leaves: vectored, IRQ line on, FIQ line off, all IRQ.
    void as_after_sys_init() {
        // Masking comes first so that no request reaches a line while the mode changes. I_ISPC has
        // to follow INTMOD, because it clears only sources that are in IRQ mode.
        wr(INTMSK, 0xFFFFFFFF);
        wr(I_PMST, 0x1F1B);
        wr(I_PSLV, 0x1B1B1B1B);
        wr(INTMOD, 0);
        wr(I_ISPC, 0xFFFFFFFF);
        wr(INTCON, 0x1);
    }
    // Read-modify-write, so sources opened earlier stay open. For timer 0 and the reset mask
    // 0x07FFFFFF it clears bits 13 and 26, giving 0x03FFDFFF.
    void unmask(std::uint32_t bits) { wr(INTMSK, rd(INTMSK) & ~(bits | kGlobal)); }
};

TEST_F(IntcTest, PowerOnStateMasksEverythingAndKeepsTheLinesOff) {
    EXPECT_EQ(rd(INTMSK), 0x07FFFFFFu);
    EXPECT_EQ(rd(INTPND), 0u);
    EXPECT_EQ(rd(INTCON), 0x7u);  // non-vectored, IRQ and FIQ lines off
    EXPECT_FALSE(intc.vectored());
    intc.request(kTimer0);
    EXPECT_EQ(rd(INTPND), 1u << kTimer0);
    EXPECT_FALSE(intc.irq_asserted());
    // -1 means there is nothing to serve, even though bit 13 is pending.
    EXPECT_EQ(intc.irq_source(), -1);
}

TEST_F(IntcTest, MaskedRequestStaysPendingAndFiresOnUnmask) {
    as_after_sys_init();
    EXPECT_TRUE(intc.vectored());
    intc.request(kTimer0);
    EXPECT_EQ(rd(INTPND), 1u << kTimer0);
    EXPECT_FALSE(intc.irq_asserted());
    EXPECT_EQ(rd(I_ISPR), 0u);

    // Unmasking the source alone is not enough while BIT_GLOBAL masks everything.
    wr(INTMSK, 0xFFFFFFFF & ~(1u << kTimer0));
    EXPECT_FALSE(intc.irq_asserted());
    unmask(1u << kTimer0);
    EXPECT_TRUE(intc.irq_asserted());
    EXPECT_EQ(intc.irq_source(), static_cast<int>(kTimer0));
    EXPECT_EQ(rd(I_ISPR), 0u) << "asserted, not yet in service";
    // Only this step moves the source into service; asking for irq_source() changes nothing.
    intc.acknowledge();
    EXPECT_EQ(rd(I_ISPR), 1u << kTimer0) << "the CPU took it";

    wr(I_ISPC, 1u << kTimer0);
    EXPECT_EQ(rd(INTPND), 0u);
    EXPECT_EQ(rd(I_ISPR), 0u) << "I_ISPC ends the service too";
    EXPECT_FALSE(intc.irq_asserted());
}

TEST_F(IntcTest, IspcClearsOnlyTheBitsWritten) {
    as_after_sys_init();
    intc.request(kTimer0);
    intc.request(kTick);
    intc.request(kAdc);
    wr(I_ISPC, 1u << kTick);
    EXPECT_EQ(rd(INTPND), (1u << kTimer0) | (1u << kAdc));
    // A byte write of lane 1 (bits 15:8) clears only timer 0 (bit 13), not ADC in lane 0.
    b.bus().write(I_ISPC + 1, 1u << (kTimer0 - 8), 1);
    EXPECT_EQ(rd(INTPND), 1u << kAdc);
}

TEST_F(IntcTest, VectoredChoiceServesTheHigherSourceNumberFirst) {
    as_after_sys_init();
    unmask(0x03FFFFFF);
    struct Case {
        std::vector<unsigned> requests;
        int expected;
    };
    // The winners are not always the first or last request: 13, 23, 20 yields 23, so arrival order
    // plays no part.
    const Case cases[] = {
        {{kAdc}, 0},
        {{kAdc, kTimer0}, static_cast<int>(kTimer0)},
        {{kTimer0, kEint2, kTick}, static_cast<int>(kEint2)},
        {{kAdc, kEint0, kEint2}, static_cast<int>(kEint0)},
    };
    for (const Case& c : cases) {
        // Requests stay pending until cleared, so each case must start from an empty INTPND.
        wr(I_ISPC, 0xFFFFFFFF);
        for (unsigned s : c.requests) intc.request(s);
        EXPECT_EQ(intc.irq_source(), c.expected) << "first request " << c.requests[0];
    }
    // A masked higher source does not win.
    wr(I_ISPC, 0xFFFFFFFF);
    intc.request(kTimer0);
    intc.request(kEint0);
    wr(INTMSK, rd(INTMSK) | (1u << kEint0));
    EXPECT_EQ(intc.irq_source(), static_cast<int>(kTimer0));
}

TEST_F(IntcTest, IrqLineDisabledInIntconHoldsTheRequestBack) {
    as_after_sys_init();
    unmask(1u << kTimer0);
    intc.request(kTimer0);
    EXPECT_TRUE(intc.irq_asserted());
    wr(INTCON, 0x3);  // IRQ line off
    EXPECT_FALSE(intc.irq_asserted());
    EXPECT_EQ(intc.irq_source(), -1);
    // No new request is made: timer 0 stayed pending while bit 1 held the line off, and clearing
    // that bit asserts it again.
    wr(INTCON, 0x5);  // non-vectored, IRQ line on
    EXPECT_TRUE(intc.irq_asserted());
    EXPECT_FALSE(intc.vectored());
}

TEST_F(IntcTest, FiqModeSourcesGoToTheFiqLineAndClearThroughFispc) {
    as_after_sys_init();
    wr(INTMOD, 1u << kTimer0);
    unmask((1u << kTimer0) | (1u << kAdc));
    intc.request(kTimer0);
    EXPECT_FALSE(intc.irq_asserted());
    EXPECT_FALSE(intc.fiq_asserted());  // FIQ line still off (INTCON bit 0)
    wr(INTCON, 0x0);
    EXPECT_TRUE(intc.fiq_asserted());
    // The FIQ source shows here without a call to acknowledge(), unlike an IRQ source in I_ISPR.
    EXPECT_EQ(rd(F_ISPR), 1u << kTimer0);
    EXPECT_EQ(rd(I_ISPR), 0u);

    intc.request(kAdc);
    // Each clear register acts on its own kind of source only.
    wr(I_ISPC, 0xFFFFFFFF);
    EXPECT_EQ(rd(INTPND), 1u << kTimer0);
    wr(F_ISPC, 0xFFFFFFFF);
    EXPECT_EQ(rd(INTPND), 0u);
}

TEST_F(IntcTest, HeldLevelRequestComesBackAfterAClear) {
    as_after_sys_init();
    intc.set_level(kEint0, true);
    wr(I_ISPC, 1u << kEint0);
    // The clear is undone at once because the level is still held; dropping the level below
    // removes the bit without another clear.
    EXPECT_EQ(rd(INTPND), 1u << kEint0);
    intc.set_level(kEint0, false);
    EXPECT_EQ(rd(INTPND), 0u);
}

TEST_F(IntcTest, PriorityRegistersAndModeReadBack) {
    wr(I_PSLV, 0x12345678);
    wr(I_PMST, 0x1F1B);
    wr(INTMOD, 0xFFFFFFFF);
    EXPECT_EQ(rd(I_PSLV), 0x12345678u);
    EXPECT_EQ(rd(I_PMST), 0x1F1Bu);
    // Only the 26 source bits are kept: 0xFFFFFFFF reads back as 0x03FFFFFF.
    EXPECT_EQ(rd(INTMOD), 0x03FFFFFFu);
    wr(INTPND, 0xFFFFFFFF);  // read-only
    EXPECT_EQ(rd(INTPND), 0u);
}

TEST_F(IntcTest, AssertedInterruptEndsIdleMode) {
    as_after_sys_init();
    unmask(1u << kTimer0);
    // Bit 2 requests idle mode; the rest is the reset value of CLKCON.
    wr(CLKCON, 0x7FF8 | 0x4);
    EXPECT_TRUE(b.part<sim::ClockPower>().idle());
    intc.request(kAdc);  // masked: stays idle
    EXPECT_TRUE(b.part<sim::ClockPower>().idle());
    intc.request(kTimer0);
    EXPECT_FALSE(b.part<sim::ClockPower>().idle());
    // Waking also clears the idle bit, so software reads back the value without 0x4.
    EXPECT_EQ(rd(CLKCON), 0x7FF8u);
    // Entering idle with an interrupt already asserted does not stop the CPU.
    wr(CLKCON, 0x7FF8 | 0x4);
    // Timer 0 was never cleared through I_ISPC, so its request still asserts the line here.
    EXPECT_FALSE(b.part<sim::ClockPower>().idle());
}

}  // namespace
