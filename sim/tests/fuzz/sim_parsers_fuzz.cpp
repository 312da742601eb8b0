// libFuzzer target of the virtual board's own parsers: what a user or a debugger hands it.
// The first byte picks the parser, the rest is its input:
//   0  a script (parsed with every command of the program, then checked against a board);
//   1  an ELF file (parsed, its symbols demangled and indexed);
//   2  a sound bank image (its slots read as the player reads them, indexed, and a stream
//      made of the same bytes recognised, whole and in pieces, with the same result);
//   3  what a debugger sends the GDB stub, served to the end of the input on a board
//      without firmware (replies are drained and dropped).
// Memory errors and undefined behaviour are the sanitizers' to find; besides, every parser
// must either accept its input or refuse it with its own error, never with another
// exception, and never hang (libFuzzer's -timeout).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/board.h"
#include "core/elf.h"
#include "core/symbols.h"
#include "front/gdb/debugger.h"
#include "front/recorders/speech_recorder.h"
#include "front/script/script.h"

namespace {

using namespace sim;
using namespace sim::front;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parsers fuzz: %s\n", what);
    std::abort();
}

Board& bare_board() {
    static Board board{BoardConfig{}};
    return board;
}

void fuzz_script(const std::string& text) {
    static const CommandTable table = default_commands();
    try {
        const Script script = parse_script(text, "fuzz.sim", table);
        for (const auto& step : script.steps) {
            if (!step.prepared.verify) continue;
            try {
                step.prepared.verify(bare_board());
            } catch (const std::exception&) {
                // A name the board's (empty) symbol table lacks: refused, as the program does.
            }
        }
    } catch (const ScriptError&) {
    }
}

void fuzz_elf(const std::vector<std::uint8_t>& bytes) {
    try {
        const ElfImage image = parse_elf(bytes, "fuzz.elf");
        const Symbols symbols(image.symbols);
        for (const ElfSymbol& s : image.symbols) {
            symbols.find(s.name);
            symbols.overloads(s.name);
            symbols.describe(s.value);
        }
    } catch (const BoardError&) {
    }
}

void fuzz_bank(const std::vector<std::uint8_t>& bytes) {
    std::vector<SoundBankIndex::Slot> slots;
    for (std::size_t at = 0; at < bytes.size(); at += SoundBankIndex::kSlotBytes)
        slots.push_back({std::to_string(slots.size()),
                         SoundBankIndex::wav_samples(bytes.data() + at, bytes.size() - at)});
    const SoundBankIndex bank(std::move(slots));
    std::vector<std::int16_t> stream;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        stream.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    const std::vector<std::string> whole = bank.recognise(stream);
    // In pieces of 1000 samples, as the recorder feeds it.
    std::vector<std::string> pieces;
    std::vector<std::int16_t> window;
    bool in_unknown = false;
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
        window.insert(
            window.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
            stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, stream.size())));
        const std::size_t used = bank.recognise_some(window, false, in_unknown, pieces);
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(used));
    }
    bank.recognise_some(window, true, in_unknown, pieces);
    if (pieces != whole) fail("the stream is named differently in pieces");
}

void fuzz_gdb(const std::string& input) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fail("socketpair");
    // The debugger's side: sends the input, then reads and drops every reply until the stub
    // closes its end.
    std::thread debugger([fd = fds[1], &input] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    });
    {
        Board& board = bare_board();
        std::ostringstream log;
        Debugger stub(board, log);
        stub.attach(fds[0]);
        // Each continue or step lets the board run a millisecond of emulated time; then the
        // stub serves the rest of the input.
        try {
            while (stub.attached()) {
                stub.hold_for_debugger();
                board.run_for(millis(1));
            }
        } catch (const ProgramEnd&) {
        }
    }  // closes the stub's end: the debugger's reads end
    debugger.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const std::string text(bytes.begin(), bytes.end());
    switch (data[0] % 4) {
        case 0:
            fuzz_script(text);
            break;
        case 1:
            fuzz_elf(bytes);
            break;
        case 2:
            fuzz_bank(bytes);
            break;
        case 3:
            fuzz_gdb(text);
            break;
    }
    return 0;
}
