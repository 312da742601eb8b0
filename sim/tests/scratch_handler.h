// A small IRQ handler that tests place in the monitor's scratch RAM (which the firmware
// never uses) and hand to a driver's open operation, so that interrupts reaching
// the firmware's vector slot can be counted.  It optionally calls one firmware function with
// one argument first (the tick handler's rtc_gettime), then counts, acknowledges its source
// in I_ISPC and returns from the interrupt.
#pragma once

#include <array>
#include <cstdint>

#include "board/s3cev40.h"
#include "core/board.h"
#include "test_support.h"

namespace test_handler {

constexpr std::uint32_t kAddress = sim::kS3cev40Map.scratch.base + 0x80000;
constexpr std::uint32_t kCounter = kAddress + 0x100;

// ARM code, assembled from:
//   stmfd sp!, {r0-r3, r12, lr}
//   ldr   r0, record          ; argument of the call
//   ldr   r12, function       ; function to call, 0 for none
//   cmp   r12, #0
//   movne lr, pc
//   bxne  r12
//   ldr   r0, counter         ; (*counter)++
//   ldr   r1, [r0]
//   add   r1, r1, #1
//   str   r1, [r0]
//   ldr   r0, ispc            ; I_ISPC = bit
//   ldr   r1, bit
//   str   r1, [r0]
//   ldmfd sp!, {r0-r3, r12, lr}
//   subs  pc, lr, #4
// followed by the words record, function, counter, ispc, bit.
constexpr std::array<std::uint32_t, 15> kCode = {
    0xe92d500f, 0xe59f0030, 0xe59fc030, 0xe35c0000, 0x11a0e00f, 0x112fff1c, 0xe59f0024, 0xe5901000,
    0xe2811001, 0xe5801000, 0xe59f0018, 0xe59f1018, 0xe5801000, 0xe8bd500f, 0xe25ef004,
};

// Writes the handler for interrupt source bit `ack_bit`; it calls `function(argument)` first
// when `function` is not 0.  The counter starts at 0.
inline void install(sim::Board& b, std::uint32_t ack_bit, std::uint32_t function = 0,
                    std::uint32_t argument = 0) {
    std::array<std::uint32_t, kCode.size() + 5> words{};
    for (std::size_t i = 0; i < kCode.size(); i++) words[i] = kCode[i];
    words[kCode.size() + 0] = argument;
    words[kCode.size() + 1] = function;
    words[kCode.size() + 2] = kCounter;
    words[kCode.size() + 3] = sim::test::reg("I_ISPC");
    words[kCode.size() + 4] = ack_bit;
    b.bus().write_ram(kAddress, words.data(), sizeof words);
    const std::uint32_t zero = 0;
    b.bus().write_ram(kCounter, &zero, sizeof zero);
}

inline std::uint32_t count(sim::Board& b) {
    std::uint32_t n = 0;
    b.bus().read_ram(kCounter, &n, sizeof n);
    return n;
}

}  // namespace test_handler
