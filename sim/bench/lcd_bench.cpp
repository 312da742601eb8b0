// Cost of the clock's drawing on the board's time model: instructions and cycles
// (instructions x CPI) of dibujarInterfaz and of one triple-size character.
//
// Usage: lcd_bench FIRMWARE.elf [CPI]
// Each figure is the instructions retired from the call's entry to its return, the board's
// few instructions of return path included, measured once (the drawing is deterministic).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/cpu.h"
#include "devices/uart0.h"

namespace {

constexpr const char* kReportEnd = "\n\n*******************************************\n";

struct Cost {
    std::uint64_t instructions;
    std::uint64_t cycles;
};

Cost measure(sim::Board& board, const std::string& fn, const std::vector<sim::CallArg>& args) {
    const std::uint64_t before = board.instructions(), cycles = board.cpu().cycles();
    const sim::CallResult r = board.call(fn, args);
    if (r.reason != sim::StopReason::Returned) throw sim::BoardError(fn + " did not return");
    return {board.instructions() - before, board.cpu().cycles() - cycles};
}

void print(const char* what, const Cost& c) {
    std::printf("%-34s %10llu instructions %10llu cycles %8.3f ms at 64 MHz\n", what,
                static_cast<unsigned long long>(c.instructions),
                static_cast<unsigned long long>(c.cycles), c.cycles / 64e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: lcd_bench FIRMWARE.elf [CPI] (default: the cycle model)\n");
        return 2;
    }
    try {
        sim::BoardConfig config;
        config.firmware = argv[1];
        if (argc == 3) config.cpi = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        sim::Board board(config);
        // Let sys_init finish (the end of its start-up report): the CPU then runs at 64 MHz.
        const bool booted = board.run_until(
                                [&] {
                                    return board.part<sim::Uart0>().transmitted().find(
                                               kReportEnd) != std::string::npos;
                                },
                                sim::seconds(5)) == sim::StopReason::Condition;
        if (!booted) throw sim::BoardError("the start-up report did not complete");
        measure(board, "lcd_init", {});
        measure(board, "lcd_on", {});
        if (config.cpi == 0) {
            std::printf("cycle model\n");
        } else {
            std::printf("CPI %u\n", config.cpi);
        }
        print("dibujarInterfaz", measure(board, "dibujarInterfaz", {}));
        print("dibujar_x3, one character \"8\"",
              measure(board, "dibujar_x3",
                      {sim::CallArg::integer(86), sim::CallArg::integer(81),
                       sim::CallArg::integer(15), sim::CallArg::string("8")}));
        print("dibujar_x3_Numeros, two digits",
              measure(board, "dibujar_x3_Numeros",
                      {sim::CallArg::integer(86), sim::CallArg::integer(81),
                       sim::CallArg::integer(15), sim::CallArg::integer(59)}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lcd_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
