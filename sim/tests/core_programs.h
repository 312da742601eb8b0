// Small ARM programs for the core tests, placed in scratch RAM at kProgramBase and run with
// Board::call_address (assembled with arm-none-eabi-as, ARM state; each word shows its
// instruction).
//   load(addr) -> *addr            store(addr, value)          jump(addr)
//   undef(): an undefined instruction, then BX LR; swi_call(): SWI 0x42 at kSwi (LR kept)
//   wait_nonzero(addr): unmasks IRQ and FIQ, loops until *addr != 0
//   count_until_nonzero(addr): loops until *addr != 0, returns the number of passes
//   recorder: an exception handler.  It writes to kRecord: [0] its CPSR, [4] its SPSR, [8] LR
//     on entry, counts entries in [16], writes [24] to the address in [20] (an interrupt
//     acknowledge; none when [20] is 0) and returns with MOVS PC, LR - [12].
//   mix(s1, a, b, c, d, s2) -> bytes of s1 + a + 2b + 4c + 8d + bytes of s2
//   clobber(): changes the registers of every mode, and the flags, then returns in SVC mode
//   spin: branches to itself; store_loop(buf, n): a byte read-modify-write a pass (6
//   instructions, buf must have bit 16 clear); register_loop(n): 6 register instructions a pass
#pragma once

#include <cstdint>
#include <vector>

#include "board/s3cev40.h"

namespace sim::test::programs {

// In the monitor's scratch RAM.
constexpr std::uint32_t kProgramBase = kS3cev40Map.scratch.base + 0x10000;
constexpr std::uint32_t kRecord = kS3cev40Map.scratch.base + 0x20000;

constexpr std::uint32_t kLoad = kProgramBase + 0x0;
constexpr std::uint32_t kStore = kProgramBase + 0x8;
constexpr std::uint32_t kJump = kProgramBase + 0x10;
constexpr std::uint32_t kUndef = kProgramBase + 0x14;
constexpr std::uint32_t kSwiCall = kProgramBase + 0x1c;
constexpr std::uint32_t kSwi = kProgramBase + 0x20;
constexpr std::uint32_t kWaitNonzero = kProgramBase + 0x28;
constexpr std::uint32_t kCountUntilNonzero = kProgramBase + 0x3c;
constexpr std::uint32_t kRecorder = kProgramBase + 0x58;
constexpr std::uint32_t kMix = kProgramBase + 0xa0;
constexpr std::uint32_t kClobber = kProgramBase + 0xe8;
constexpr std::uint32_t kSpin = kProgramBase + 0x190;
constexpr std::uint32_t kStoreLoop = kProgramBase + 0x194;
constexpr std::uint32_t kRegisterLoop = kProgramBase + 0x1b0;

inline const std::vector<std::uint32_t>& code() {
    static const std::vector<std::uint32_t> words = {
        // load:
        0xe5900000u,  // 000  ldr r0, [r0]
        0xe12fff1eu,  // 004  bx lr
        // store:
        0xe5801000u,  // 008  str r1, [r0]
        0xe12fff1eu,  // 00c  bx lr
        // jump:
        0xe12fff10u,  // 010  bx r0
        // undef:
        0xe7f000f0u,  // 014  .word 0xe7f000f0
        0xe12fff1eu,  // 018  bx lr
        // swi_call:
        0xe92d4000u,  // 01c  stmfd sp!, {lr}
        // swi:
        0xef000042u,  // 020  svc 0x00000042
        0xe8bd8000u,  // 024  ldmfd sp!, {pc}
        // wait_nonzero:
        0xe321f013u,  // 028  msr CPSR_c, #19
        0xe5901000u,  // 02c  ldr r1, [r0]
        0xe3510000u,  // 030  cmp r1, #0
        0x0afffffcu,  // 034  beq wait_nonzero+0x4
        0xe12fff1eu,  // 038  bx lr
        // count_until_nonzero:
        0xe3a02000u,  // 03c  mov r2, #0
        0xe2822001u,  // 040  add r2, r2, #1
        0xe5901000u,  // 044  ldr r1, [r0]
        0xe3510000u,  // 048  cmp r1, #0
        0x0afffffbu,  // 04c  beq count_until_nonzero+0x4
        0xe1a00002u,  // 050  mov r0, r2
        0xe12fff1eu,  // 054  bx lr
        // recorder:
        0xe92d000fu,  // 058  push {r0, r1, r2, r3}
        0xe59f0168u,  // 05c  ldr r0, [pc, #360]
        0xe10f1000u,  // 060  mrs r1, CPSR
        0xe14f2000u,  // 064  mrs r2, SPSR
        0xe5801000u,  // 068  str r1, [r0]
        0xe5802004u,  // 06c  str r2, [r0, #4]
        0xe580e008u,  // 070  str lr, [r0, #8]
        0xe590300cu,  // 074  ldr r3, [r0, #12]
        0xe5901010u,  // 078  ldr r1, [r0, #16]
        0xe2811001u,  // 07c  add r1, r1, #1
        0xe5801010u,  // 080  str r1, [r0, #16]
        0xe5901014u,  // 084  ldr r1, [r0, #20]
        0xe3510000u,  // 088  cmp r1, #0
        0x15902018u,  // 08c  ldrne r2, [r0, #24]
        0x15812000u,  // 090  strne r2, [r1]
        0xe04ee003u,  // 094  sub lr, lr, r3
        0xe8bd000fu,  // 098  pop {r0, r1, r2, r3}
        0xe1b0f00eu,  // 09c  movs pc, lr
        // mix:
        0xe92d4010u,  // 0a0  push {r4, lr}
        0xe3a04000u,  // 0a4  mov r4, #0
        0xe4d0c001u,  // 0a8  ldrb ip, [r0], #1
        0xe084400cu,  // 0ac  add r4, r4, ip
        0xe35c0000u,  // 0b0  cmp ip, #0
        0x1afffffbu,  // 0b4  bne mix+0x8
        0xe0844001u,  // 0b8  add r4, r4, r1
        0xe0844082u,  // 0bc  add r4, r4, r2, lsl #1
        0xe0844103u,  // 0c0  add r4, r4, r3, lsl #2
        0xe59dc008u,  // 0c4  ldr ip, [sp, #8]
        0xe084418cu,  // 0c8  add r4, r4, ip, lsl #3
        0xe59d000cu,  // 0cc  ldr r0, [sp, #12]
        0xe4d0c001u,  // 0d0  ldrb ip, [r0], #1
        0xe084400cu,  // 0d4  add r4, r4, ip
        0xe35c0000u,  // 0d8  cmp ip, #0
        0x1afffffbu,  // 0dc  bne mix+0x30
        0xe1a00004u,  // 0e0  mov r0, r4
        0xe8bd8010u,  // 0e4  pop {r4, pc}
        // clobber:
        0xe3a000a0u,  // 0e8  mov r0, #160
        0xe3a010a1u,  // 0ec  mov r1, #161
        0xe3a020a2u,  // 0f0  mov r2, #162
        0xe3a030a3u,  // 0f4  mov r3, #163
        0xe3a040a4u,  // 0f8  mov r4, #164
        0xe3a050a5u,  // 0fc  mov r5, #165
        0xe3a060a6u,  // 100  mov r6, #166
        0xe3a070a7u,  // 104  mov r7, #167
        0xe3a080a8u,  // 108  mov r8, #168
        0xe3a090a9u,  // 10c  mov r9, #169
        0xe3a0a0aau,  // 110  mov sl, #170
        0xe3a0b0abu,  // 114  mov fp, #171
        0xe3a0c0acu,  // 118  mov ip, #172
        0xe1a0200eu,  // 11c  mov r2, lr
        0xe321f0d2u,  // 120  msr CPSR_c, #210
        0xe3a0da01u,  // 124  mov sp, #4096
        0xe3a0ec11u,  // 128  mov lr, #4352
        0xe16ff000u,  // 12c  msr SPSR_fsxc, r0
        0xe321f0d1u,  // 130  msr CPSR_c, #209
        0xe3a08018u,  // 134  mov r8, #24
        0xe3a09019u,  // 138  mov r9, #25
        0xe3a0a01au,  // 13c  mov sl, #26
        0xe3a0b01bu,  // 140  mov fp, #27
        0xe3a0c01cu,  // 144  mov ip, #28
        0xe3a0da02u,  // 148  mov sp, #8192
        0xe3a0ec21u,  // 14c  mov lr, #8448
        0xe16ff001u,  // 150  msr SPSR_fsxc, r1
        0xe321f0d7u,  // 154  msr CPSR_c, #215
        0xe3a0da03u,  // 158  mov sp, #12288
        0xe3a0ec31u,  // 15c  mov lr, #12544
        0xe321f0dbu,  // 160  msr CPSR_c, #219
        0xe3a0d901u,  // 164  mov sp, #16384
        0xe3a0ec41u,  // 168  mov lr, #16640
        0xe321f0dfu,  // 16c  msr CPSR_c, #223
        0xe3a0da05u,  // 170  mov sp, #20480
        0xe3a0ec51u,  // 174  mov lr, #20736
        0xe321f053u,  // 178  msr CPSR_c, #83
        0xe16ff003u,  // 17c  msr SPSR_fsxc, r3
        0xe1a0e002u,  // 180  mov lr, r2
        0xe3a020a2u,  // 184  mov r2, #162
        0xe3b00000u,  // 188  movs r0, #0
        0xe12fff1eu,  // 18c  bx lr
        // spin:
        0xeafffffeu,  // 190  b spin
        // store_loop:
        0xe5d02000u,  // 194  ldrb r2, [r0]
        0xe382200fu,  // 198  orr r2, r2, #15
        0xe4c02001u,  // 19c  strb r2, [r0], #1
        0xe3c00801u,  // 1a0  bic r0, r0, #65536
        0xe2511001u,  // 1a4  subs r1, r1, #1
        0x1afffff9u,  // 1a8  bne store_loop
        0xe12fff1eu,  // 1ac  bx lr
        // register_loop:
        0xe0811000u,  // 1b0  add r1, r1, r0
        0xe0222001u,  // 1b4  eor r2, r2, r1
        0xe0833082u,  // 1b8  add r3, r3, r2, lsl #1
        0xe04cc003u,  // 1bc  sub ip, ip, r3
        0xe2500001u,  // 1c0  subs r0, r0, #1
        0x1afffff9u,  // 1c4  bne register_loop
        0xe12fff1eu,  // 1c8  bx lr
        0x0c020000u,  // 1cc  .word 0x0c020000
    };
    return words;
}

}  // namespace sim::test::programs
