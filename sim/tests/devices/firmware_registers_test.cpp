// The firmware's register addresses (firmware/BSP/include/s3c44b0x.h) against the register
// tables of the board's models, as the board's description places them: the two are written
// apart, and a register that one of them puts elsewhere is a firmware that drives the wrong
// register, or a model that answers at the wrong place.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/device.h"
#include "test_support.h"

namespace {

// The two day registers: the firmware's header names the day of the month BCDDAY and the
// day of the week BCDDATE; the clock's model keeps the chip's names, the other way round.
// The addresses and what each holds agree.
const std::map<std::string, std::string> kFirmwareNames = {{"BCDDATE", "BCDDAY"},
                                                           {"BCDDAY", "BCDDATE"}};

std::string model_name(const std::string& firmware_name) {
    const auto it = kFirmwareNames.find(firmware_name);
    return it != kFirmwareNames.end() ? it->second : firmware_name;
}

TEST(FirmwareRegisters, TheHeaderAndTheModelsTablesPlaceEveryRegisterAlike) {
    const std::string header =
        sim::test::read_file(sim::test::source_dir() + "/firmware/BSP/include/s3c44b0x.h");
    sim::Board board{sim::BoardConfig{}};
    // Every register of the models' tables, by name, with the block it is in.
    std::map<std::string, std::uint32_t> table_address;
    for (const sim::DeviceRow& row : sim::kS3cev40Devices) {
        const auto* dev = dynamic_cast<const sim::Device*>(board.find_part(row.name));
        if (dev == nullptr) continue;
        for (const sim::Register& r : dev->registers()) table_address[r.name] = row.base + r.offset;
    }
    ASSERT_TRUE(table_address.count("INTPND"));

    const std::regex define(R"(#define (\w+) S3C44B0X_REG\((0x[0-9A-Fa-f]+)\))");
    bool any = false;
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        any = true;
        const std::string name = (*it)[1];
        const std::uint32_t address = std::stoul((*it)[2], nullptr, 16);
        SCOPED_TRACE(name);
        // A register both know sits at the same address...
        const auto known = table_address.find(model_name(name));
        if (known != table_address.end()) {
            EXPECT_EQ(known->second, address);
        }
        // ... and an address inside a block with a table is one of its registers.
        for (const sim::DeviceRow& row : sim::kS3cev40Devices) {
            if (row.placed != sim::Placed::Chip || address < row.base ||
                address - row.base >= row.size)
                continue;
            const auto* dev = dynamic_cast<const sim::Device*>(board.find_part(row.name));
            ASSERT_NE(dev, nullptr);
            if (dev->registers().empty()) continue;
            const sim::Register* r = sim::find_register(dev->registers(), address - row.base);
            ASSERT_NE(r, nullptr) << row.name << " has no register at 0x" << std::hex << address;
            EXPECT_EQ(r->offset, address - row.base) << "inside " << r->name;
            EXPECT_EQ(model_name(name), r->name) << "at 0x" << std::hex << address;
        }
    }
    EXPECT_TRUE(any) << "the header's register definitions were not found";
}

}  // namespace
