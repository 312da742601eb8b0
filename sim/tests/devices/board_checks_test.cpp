// The device models are no kinder than the silicon: UART0's pins, rate and frame against the
// terminal, the receive FIFO's overrun, the serial line itself, EINT4-7 against EXTINTPND.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/memory_bus.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/serial_line.h"
#include "devices/uart0.h"
#include "test_support.h"

namespace {

using sim::Picos;

const std::uint32_t ULCON0 = sim::test::reg("ULCON0"), UCON0 = sim::test::reg("UCON0"),
                    UFCON0 = sim::test::reg("UFCON0");
const std::uint32_t UERSTAT0 = sim::test::reg("UERSTAT0"), UFSTAT0 = sim::test::reg("UFSTAT0"),
                    UTXH0 = sim::test::reg("UTXH0");
const std::uint32_t URXH0 = sim::test::reg("URXH0"), UBRDIV0 = sim::test::reg("UBRDIV0");
const std::uint32_t PCONE = sim::test::reg("PCONE"), PLLCON = sim::test::reg("PLLCON");

struct UartSetting {
    const char* what;
    std::uint32_t pcone, ubrdiv, ulcon;
    bool text_arrives;   // the terminal shows the text as sent
    bool any_arrives;    // the terminal gets anything at all
    const char* report;  // part of the board report ("" for none)
};

class UartLink : public ::testing::Test {
  protected:
    sim::Board b{sim::BoardConfig{}};
    std::string seen;
    void SetUp() override {
        b.part<sim::Uart0>().on_transmit([this](char c) { seen.push_back(c); });
    }
    void init(std::uint32_t pcone, std::uint32_t ubrdiv, std::uint32_t ulcon) {
        b.bus().write32(PLLCON, 0x38021);  // 64 MHz
        b.bus().write32(PCONE, pcone);
        b.bus().write32(UFCON0, 0x1);
        b.bus().write32(ULCON0, ulcon);
        b.bus().write32(UBRDIV0, ubrdiv);
        b.bus().write32(UCON0, 0x5);
    }
    void send(const std::string& text) {
        for (char c : text) {
            b.bus().write32(UTXH0, static_cast<std::uint8_t>(c));
            b.run_for(b.part<sim::Uart0>().char_time());
        }
        b.run_for(sim::millis(2));
    }
};

TEST_F(UartLink, TheTerminalShowsTheTextOnlyWithThePinsTheRateAndTheFrameItExpects) {
    const UartSetting cases[] = {
        {"the console driver's setting (117647 baud, +2.1 %)", 0x28, 33, 0x03, true, true, ""},
        {"-0.8 %, still within the terminal's tolerance", 0x28, 34, 0x03, true, true, ""},
        {"-6 %", 0x28, 36, 0x03, false, true, "108108 baud (UBRDIV0 36"},
        {"a million baud", 0x28, 3, 0x03, false, true, "1000000 baud"},
        {"half the rate", 0x28, 68, 0x03, false, true, "57971 baud"},
        {"7 data bits", 0x28, 33, 0x02, false, true, "ULCON0 0x02"},
        {"even parity", 0x28, 33, 0x2B, false, true, "ULCON0 0x2b"},
        {"the report names the fields", 0x28, 33, 0x2B, false, true,
         "ULCON0.WORD=3 ULCON0.STOP=0 ULCON0.PARITY=5 ULCON0.IR=0"},
        {"7 data bits, by its field", 0x28, 33, 0x02, false, true, "ULCON0.WORD=2"},
        {"PE1 left an input", 0x20, 33, 0x03, false, false, "does not select TXD0"},
        {"PE1 an output", 0x24, 33, 0x03, false, false, "does not select TXD0"},
    };
    const std::string text = "Hola, mundo: 0123456789\n";
    for (const UartSetting& c : cases) {
        SCOPED_TRACE(c.what);
        b.part<sim::Uart0>().reset();
        seen.clear();
        const std::size_t reports_before = b.reports().size();
        init(c.pcone, c.ubrdiv, c.ulcon);
        send(text);
        EXPECT_EQ(b.part<sim::Uart0>().transmitted().substr(
                      b.part<sim::Uart0>().transmitted().size() - text.size()),
                  text)
            << "the chip sent every character";
        if (c.text_arrives) {
            EXPECT_EQ(seen, text);
        } else {
            EXPECT_NE(seen, text) << "a wrong setting must never come out right";
            EXPECT_EQ(seen.find("mundo"), std::string::npos) << seen;
            EXPECT_EQ(!seen.empty(), c.any_arrives) << seen.size() << " bytes";
        }
        const std::vector<sim::BoardReport>& r = b.reports();
        if (*c.report == '\0') {
            EXPECT_EQ(r.size(), reports_before);
        } else {
            ASSERT_EQ(r.size(), reports_before + 1) << "one report, not one per character";
            EXPECT_EQ(r.back().source, "uart0");
            EXPECT_NE(r.back().what.find(c.report), std::string::npos) << r.back().what;
        }
    }
}

TEST_F(UartLink, AFrameWithoutItsStopBitReachesTheTerminalAsSub) {
    // At half the rate a NUL is low for 18 of the terminal's bit times: its stop bit is low.
    init(0x28, 68, 0x03);
    send(std::string(1, '\0'));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], static_cast<char>(sim::Uart0::kFramingErrorChar));
}

// The receiver of a serial line against a transmitter at the same and at other rates.
TEST(SerialLine, SamplesEachBitInItsMiddleAtItsOwnRate) {
    struct Case {
        double tx_rate;  // the transmitter's bit rate relative to the receiver's
        bool exact;      // every byte arrives as sent
    };
    const Case cases[] = {{1.0, true},  {1.03, true}, {0.97, true}, {1.08, false},
                          {0.9, false}, {2.0, false}, {0.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tx_rate);
        std::vector<std::uint8_t> got;
        unsigned framing_errors = 0;
        sim::SerialLine line([&](std::uint8_t byte, bool error) {
            got.push_back(byte);
            framing_errors += error;
        });
        sim::SerialFormat rx;
        rx.bit = sim::micros(8);
        line.set_receiver(rx);
        sim::SerialFormat tx = rx;
        tx.bit = static_cast<Picos>(static_cast<double>(rx.bit) / c.tx_rate);
        Picos t = 0;
        std::vector<std::uint8_t> sent;
        for (unsigned v = 0; v < 256; ++v) {
            line.send(t, static_cast<std::uint8_t>(v), tx);
            sent.push_back(static_cast<std::uint8_t>(v));
            t += tx.frame();
        }
        line.idle_until(t + 20 * rx.frame());
        if (c.exact) {
            EXPECT_EQ(got, sent);
            EXPECT_EQ(framing_errors, 0u);
        } else {
            EXPECT_NE(got, sent);
        }
    }
}

// The terminal sends at 115200 baud whatever the firmware does; 16 characters fit.
TEST_F(UartLink, ReceiveFifoOverrunsAsTheChipsDoes) {
    init(0x28, 33, 0x03);
    b.part<sim::Uart0>().receive(std::string(20, 'x'));
    b.run_for(sim::millis(3));  // 20 characters at 86.8 us
    EXPECT_EQ(b.bus().read32(UFSTAT0) & 0x10F, 0x100u) << "full (the count wraps to 0 at 16)";
    EXPECT_EQ(b.part<sim::Uart0>().overruns(), 4u);
    EXPECT_EQ(b.bus().read32(UERSTAT0) & sim::Uart0::kOverrunBit, sim::Uart0::kOverrunBit);
    EXPECT_EQ(b.bus().read32(UERSTAT0), 0u) << "a read clears the error bits";
    EXPECT_EQ(b.part<sim::Uart0>().rx_waiting(), 0u) << "nothing piles up on the host side";

    // A driver that reads each character as it comes gets them all.
    b.bus().write32(UFCON0, 0x3);  // empty the receive FIFO
    std::string got;
    b.part<sim::Uart0>().receive("0123456789abcdefghij");
    for (int i = 0; i < 40 && got.size() < 20; ++i) {
        b.run_for(sim::micros(80));
        while (b.bus().read32(UFSTAT0) & 0x10F)
            got.push_back(static_cast<char>(b.bus().read32(URXH0)));
    }
    EXPECT_EQ(got, "0123456789abcdefghij");
    EXPECT_EQ(b.bus().read32(UERSTAT0), 0u);
}

TEST_F(UartLink, TheReceiverHearsTheTerminalOnlyThroughRxd0AtTheRightRate) {
    struct Case {
        const char* what;
        std::uint32_t pcone, ubrdiv;
        bool exact;
        const char* report;
    };
    const Case cases[] = {{"right", 0x28, 33, true, ""},
                          {"PE2 an input", 0x08, 33, false, "does not select RXD0"},
                          {"-6 %", 0x28, 36, false, "108108 baud"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.part<sim::Uart0>().reset();
        const std::size_t reports_before = b.reports().size();
        init(c.pcone, c.ubrdiv, 0x03);
        b.part<sim::Uart0>().receive("Hola");
        b.run_for(sim::millis(2));
        std::string got;
        while (b.bus().read32(UFSTAT0) & 0x10F)
            got.push_back(static_cast<char>(b.bus().read32(URXH0)));
        if (c.exact) {
            EXPECT_EQ(got, "Hola");
            EXPECT_EQ(b.reports().size(), reports_before);
        } else {
            EXPECT_NE(got, "Hola");
            ASSERT_GT(b.reports().size(), reports_before);
            EXPECT_NE(b.reports().back().what.find(c.report), std::string::npos)
                << b.reports().back().what;
        }
    }
}

// EINT6 (the left button) through the shared source 21: the request follows EXTINTPND.
TEST(ExternalInterrupts, Eint4To7RequestWhileExtintpndHoldsABit) {
    const std::uint32_t PCONG = sim::test::reg("PCONG"), EXTINT = sim::test::reg("EXTINT"),
                        EXTINTPND = sim::test::reg("EXTINTPND");
    const std::uint32_t INTPND = sim::test::reg("INTPND"), I_ISPC = sim::test::reg("I_ISPC");
    constexpr std::uint32_t kBit21 = 1u << 21;
    sim::Board b{sim::BoardConfig{}};
    b.bus().write32(PCONG, 0x3u << 12);   // PG6: EINT6
    b.bus().write32(EXTINT, 0x2u << 24);  // falling edge
    b.part<sim::Ports>().set_input(sim::Port::G, 6, false);
    ASSERT_EQ(b.bus().read32(EXTINTPND), 0x4u);
    ASSERT_EQ(b.bus().read32(INTPND) & kBit21, kBit21);

    // The wrong order: I_ISPC first, the request is still there.
    b.bus().write32(I_ISPC, kBit21);
    EXPECT_EQ(b.bus().read32(INTPND) & kBit21, kBit21);
    // The right one: EXTINTPND, then I_ISPC.
    b.bus().write32(EXTINTPND, 0x4);
    b.bus().write32(I_ISPC, kBit21);
    EXPECT_EQ(b.bus().read32(INTPND) & kBit21, 0u);
}

}  // namespace

namespace {

// The fields of every register: there are some, inside the register's width, none overlapping
// another, each name once; and a field is found as REGISTER.FIELD.
TEST(RegisterTables, FieldsLieInsideTheirRegisterAndDoNotOverlap) {
    sim::Board b{sim::BoardConfig{}};
    for (const sim::DeviceRow& row : sim::kS3cev40Devices) {
        const auto* dev = dynamic_cast<const sim::Device*>(b.find_part(row.name));
        if (dev == nullptr) continue;
        for (const sim::Register& r : dev->registers()) {
            SCOPED_TRACE(std::string(row.name) + " " + r.name);
            EXPECT_FALSE(r.fields.empty()) << "every register names its fields";
            std::uint32_t taken = 0;
            for (const sim::Field& f : r.fields) {
                EXPECT_GT(f.width, 0u) << f.name;
                EXPECT_LE(f.lsb + f.width, 8u * r.width) << f.name;
                EXPECT_EQ(taken & f.mask(), 0u) << f.name << " overlaps another field";
                taken |= f.mask();
                EXPECT_EQ(sim::find_field(r, f.name), &f) << f.name << " named twice";
            }
        }
    }
    const sim::Register* reg = nullptr;
    const sim::Field* field = nullptr;
    ASSERT_TRUE(sim::find_field(b.part<sim::Uart0>().registers(), "ULCON0.PARITY", &reg, &field));
    EXPECT_STREQ(reg->name, "ULCON0");
    EXPECT_EQ(field->lsb, 3u);
    EXPECT_EQ(field->width, 3u);
    EXPECT_EQ(field->of(0x2B), 5u);
    EXPECT_EQ(field->with(0x03, 4), 0x23u);
    EXPECT_FALSE(sim::find_field(b.part<sim::Uart0>().registers(), "ULCON0.NONE", &reg, &field));
}

// What a write sets, as the trace names it: the writable fields that change, or without a value
// before the write, those written as other than 0.
TEST(RegisterTables, AWriteNamesTheWritableFieldsItChanges) {
    constexpr sim::Field kFields[] = {{"MODE", 0, 2}, {"ON", 2, 1}, {"DONE", 3, 1}};
    const sim::Register reg{"CTL", 0, 4, sim::Register::RW, 0, 0x7, "", kFields};
    struct Case {
        const char* what;
        std::uint32_t written;
        bool known;  // the value before is known
        std::uint32_t before;
        const char* fields;
    };
    const Case cases[] = {
        {"one field changes", 0x6, true, 0x2, "CTL.ON=1"},
        {"two change, one to 0", 0x1, true, 0x6, "CTL.MODE=1 CTL.ON=0"},
        {"the same value again", 0x5, true, 0x5, ""},
        {"a read-only field is never written", 0x8, true, 0x0, ""},
        {"before unknown: what is not 0", 0xA, false, 0, "CTL.MODE=2"},
        {"before unknown, all 0", 0x0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim::describe_written_fields(reg, c.written, c.known ? &c.before : nullptr),
                  c.fields);
    }
    const sim::Register bare{"DATA", 0, 4, sim::Register::RW, 0, 0xFF, ""};
    EXPECT_EQ(sim::describe_written_fields(bare, 0x12, nullptr), "") << "no fields, no names";
}

// Every register table against its model: at power-on each register reads the value its row
// declares, and a plain register keeps exactly its writable bits.
TEST(RegisterTables, EachModelAgreesWithItsTable) {
    sim::Board b{sim::BoardConfig{}};
    auto& bus = static_cast<sim::MemoryBus&>(b.bus());
    unsigned tables = 0;
    for (const sim::DeviceRow& p : sim::kS3cev40Devices) {
        if (p.size == 0 || p.placed == sim::Placed::Fallback) continue;
        sim::Device* dev = bus.device_at(p.base);
        ASSERT_NE(dev, nullptr) << p.name;
        ASSERT_EQ(dev, b.find_part(p.name)) << p.name;
        const sim::RegisterTable table = dev->registers();
        if (table.empty()) continue;
        ++tables;
        for (const sim::Register& r : table) {
            SCOPED_TRACE(std::string(p.name) + " " + r.name);
            EXPECT_LT(r.offset, p.size);
            EXPECT_TRUE(r.width == 1 || r.width == 2 || r.width == 4);
            const std::uint32_t addr = p.base + r.offset;
            if (r.access != sim::Register::WO) {
                EXPECT_EQ(bus.read(addr, 4), r.reset);
            }
            if (r.access != sim::Register::RW || *r.effect != '\0') continue;
            bus.write32(addr, 0xFFFFFFFF);
            EXPECT_EQ(bus.read(addr, 4), r.writable);
            bus.write32(addr, 0);
            EXPECT_EQ(bus.read(addr, 4), 0u);
        }
    }
    EXPECT_EQ(tables, 12u) << "every register block of the chip has its table";
}

}  // namespace

namespace {

// The model serves the sources in the power-on order only: other priorities are a report.
TEST(InterruptPriorities, OnlyThePowerOnOrderIsModelledAndOthersAreReported) {
    const std::uint32_t I_PSLV = sim::test::reg("I_PSLV"), I_PMST = sim::test::reg("I_PMST");
    sim::Board b{sim::BoardConfig{}};
    b.bus().write32(I_PMST, 0x1F1B);  // what sys_init writes
    b.bus().write32(I_PSLV, 0x1B1B1B1B);
    EXPECT_TRUE(b.reports().empty());
    b.bus().write32(I_PSLV, 0xE4E4E4E4);  // every group in reverse
    ASSERT_EQ(b.reports().size(), 1u);
    EXPECT_EQ(b.reports()[0].source, "intc");
    EXPECT_NE(b.reports()[0].what.find("only the power-on priorities"), std::string::npos);
}

}  // namespace
