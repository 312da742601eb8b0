// A board for the audio tests: the real image stopped right after sys_init and uart0_init,
// before the clock's start-up initialises the codec and the audio interface, so that each
// test starts from the drivers' start-up state and sets them up itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "board/s3cev40.h"
#include "core/board.h"
#include "core/cpu.h"
#include "core/symbols.h"
#include "test_support.h"

namespace audio_test {

// A loop in scratch RAM that polls INTMSK for ever: the idle fast-forward jumps over it, and
// interrupts still come in (the CPSR is main's, IRQ enabled by sys_init).
constexpr std::uint32_t kParking = sim::kS3cev40Map.scratch.base + 0xA0000;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;

inline std::unique_ptr<sim::Board> parked_board(
    sim::BoardConfig config = sim::test::firmware_config()) {
    auto board = std::make_unique<sim::Board>(config);
    // A breakpoint at lcd_init, the first driver main initialises after the console.
    const std::uint32_t stop = board->symbols().address_of("lcd_init");
    const std::uint32_t original = sim::test::read_word(*board, stop);
    sim::test::write_word(*board, stop, kBranchToSelf);
    board->run_until([&] { return board->cpu().pc() == stop; }, sim::seconds(2));
    EXPECT_EQ(board->cpu().pc(), stop) << "main did not reach lcd_init";
    sim::test::write_word(*board, stop, original);
    sim::test::write_code(*board, kParking,
                          {
                              0xE59F1004,  // ldr r1, [pc, #4]
                              0xE5912000,  // 1: ldr r2, [r1]
                              0xEAFFFFFD,  // b 1b
                              sim::test::reg("INTMSK"),
                          });
    board->cpu().set_pc(kParking);
    return board;
}

}  // namespace audio_test
