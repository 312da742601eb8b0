// The script commands that need only the core board: time, console, remote calls, memory,
// interrupts, faults and the fatal-error blink.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/memory_map.h"
#include "core/symbols.h"
#include "devices/intc.h"
#include "devices/leds.h"
#include "devices/segs.h"
#include "devices/uart0.h"
#include "front/recorders/console.h"
#include "front/script/script.h"

namespace sim::front {

const std::string& terminal_text(Context& ctx) {
    return ctx.board().part<Uart0>().received();
}

std::string terminal_received_since(Context& ctx, std::size_t from) {
    constexpr std::size_t kShownTail = 200;
    const std::string& text = terminal_text(ctx);
    if (from > text.size()) from = text.size();
    std::string_view rest = std::string_view(text).substr(from);
    if (rest.empty()) return "the terminal received nothing";
    if (rest.size() <= kShownTail) return "the terminal received " + quote(rest);
    return "the terminal received ..." + quote(rest.substr(rest.size() - kShownTail));
}

namespace {

constexpr Picos kDefaultUartWait = seconds(60);
constexpr Picos kFatalWait = seconds(2);
constexpr std::size_t kMaxCallArgs = 16;
constexpr Picos kDefaultCallLimit = seconds(60);

// Where wait-uart and expect-uart have got to in the terminal's text.  Each keeps its own
// cursor: a wait-uart does not consume what a later expect-uart checks.
struct UartCursors {
    explicit UartCursors(Context&) {}
    static constexpr const char* kSnapshotName = "uart-cursors";
    void state(StateIo& io) { io(waited, expected); }
    std::size_t waited = 0;
    std::size_t expected = 0;
};

std::string hex32(std::uint32_t v, bool padded) {
    char buf[16];
    std::snprintf(buf, sizeof buf, padded ? "0x%08x" : "0x%x", v);
    return buf;
}

// An empty text would match at the cursor at once, making a wait or an expectation hold without
// any output, so it is refused at parse time.
std::string non_empty_text(const Args& a, std::size_t i) {
    std::string text = a.string(i);
    if (text.empty()) throw ArgError("the text to look for is empty");
    return text;
}

Prepared prepare_wait(const Args& a) {
    Picos dt = a.duration(0);
    return Runner([dt](Context& ctx) { ctx.run_for(dt); });
}

Prepared prepare_wait_uart(const Args& a) {
    std::string text = non_empty_text(a, 0);
    Picos timeout = a.duration_or(1, kDefaultUartWait);
    return Runner([text, timeout](Context& ctx) {
        auto& cursor = ctx.state<UartCursors>().waited;
        const std::string& console = terminal_text(ctx);
        std::size_t found = std::string::npos;
        // Only the new end of the console needs searching after each quantum.
        std::size_t scanned = cursor;
        auto done = [&] {
            std::size_t from = scanned >= cursor + text.size() ? scanned - text.size() + 1 : cursor;
            found = console.find(text, from);
            scanned = console.size();
            return found != std::string::npos;
        };
        if (ctx.run_until(done, timeout) != StopReason::Condition)
            ctx.fail(quote(text) + " not seen within " + format_duration(timeout) + "; " +
                     terminal_received_since(ctx, cursor));
        cursor = found + text.size();
    });
}

Prepared prepare_expect_uart(const Args& a) {
    std::string text = non_empty_text(a, 0);
    return Runner([text](Context& ctx) {
        auto& cursor = ctx.state<UartCursors>().expected;
        std::size_t found = terminal_text(ctx).find(text, cursor);
        if (found == std::string::npos)
            ctx.fail(quote(text) + " not printed since the last expect-uart; " +
                     terminal_received_since(ctx, cursor));
        cursor = found + text.size();
    });
}

Prepared prepare_send(const Args& a) {
    std::string text = a.string(0);
    return Runner([text](Context& ctx) { ctx.board().part<Uart0>().receive(text); });
}

// call FUNCTION ARG... [within T]: "within" cannot be an argument (neither a number nor a
// string), so a line ending in it and a duration sets the time limit.
Prepared prepare_call(const Args& a) {
    std::string function = a.word(0);
    std::size_t end = a.size();
    Picos within = kDefaultCallLimit;
    if (end >= 3 && !a.token(end - 2).quoted && a.token(end - 2).text == "within") {
        within = a.duration(end - 1);
        if (within == 0) throw ArgError("the time limit after within is zero");
        end -= 2;
    }
    if (end - 1 > kMaxCallArgs)
        throw ArgError("call takes at most " + std::to_string(kMaxCallArgs) + " arguments");
    std::vector<CallArg> args;
    for (std::size_t i = 1; i < end; ++i)
        args.push_back(a.token(i).quoted ? CallArg::string(a.string(i))
                                         : CallArg::integer(a.integer(i)));
    // Names come from the ELF, so they are checked once it is loaded, before the script runs.
    auto verify = [function](Board& board) {
        const Symbol* symbol = board.symbols().find(function);
        if (symbol == nullptr || symbol->kind != Symbol::Kind::Function)
            throw ArgError("no function " + function + " in the firmware");
    };
    Runner run = [function, args, within](Context& ctx) {
        // The firmware's fatal-error handler holds the CPU in the exception's mode, on its
        // small stack with interrupts masked: a function called there runs as it never
        // does in the clock (and may return as if nothing were wrong).
        if (ctx.board().fatal())
            ctx.fail("call " + function +
                     " refused: the firmware is in its fatal state (its error handler holds the "
                     "CPU, on the exception's stack with interrupts masked)");
        const Picos limit = std::min(within, ctx.time_left());
        CallResult result{};
        try {
            result = ctx.board().call(function, args, limit);
        } catch (const BoardError& e) {
            ctx.usage_error(e.what());
        }
        ctx.handle_stop(result.reason);
        if (result.reason == StopReason::Fatal) {
            // Expected by the next line (expect-fatal): there is no return value to show.
            ctx.print(function + " did not return: the firmware hit a fatal error");
            return;
        }
        if (result.reason == StopReason::Timeout) {
            if (limit < within) ctx.max_time_reached();
            ctx.fail(function + " did not return within " + format_duration(limit));
        }
        ctx.print(function + " = " + std::to_string(result.r0) + " (" + hex32(result.r0, false) +
                  ")");
    };
    return Prepared(run, verify);
}

// A word's address as a script writes it: a number, or a symbol of the image with an
// optional offset (`loop_s`, `font+0x10`, `heap_base-4`).  A symbol is resolved once the
// image is loaded; names of an anonymous namespace are found without it.
class WordAddress {
  public:
    explicit WordAddress(const Args& a, std::size_t i) : text_(a.word(i)) {
        try {
            address_ = parse_number(text_);
            check_aligned();
            return;
        } catch (const ArgError& e) {
            if (!text_.empty() && text_[0] >= '0' && text_[0] <= '9') throw;
        }
        symbol_ = text_;
        const std::size_t sign = text_.find_last_of("+-");
        if (sign != std::string::npos && sign > 0) {
            try {
                offset_ = parse_number(text_.substr(sign + 1));
                negative_ = text_[sign] == '-';
                symbol_ = text_.substr(0, sign);
            } catch (const ArgError&) {
                // Not an offset: part of the name.
            }
        }
    }

    // Checks the symbol against the image (before the script runs); throws ArgError.
    void resolve(const Board& board) {
        if (symbol_.empty()) return;
        const Symbol* s = board.symbols().find(symbol_);
        if (s == nullptr) s = board.symbols().find("(anonymous namespace)::" + symbol_);
        if (s == nullptr) throw ArgError("no symbol " + symbol_ + " in the firmware");
        address_ = negative_ ? s->address - offset_ : s->address + offset_;
        check_aligned();
    }
    std::uint32_t address() const { return address_; }

  private:
    void check_aligned() const {
        if (address_ % 4 != 0)
            throw ArgError("address " + hex32(address_, true) +
                           (symbol_.empty() ? "" : " (" + text_ + ")") + " is not a multiple of 4");
    }

    std::string text_;
    std::string symbol_;  // empty for a number
    std::uint32_t offset_ = 0;
    bool negative_ = false;
    std::uint32_t address_ = 0;
};

Prepared prepare_peek(const Args& a) {
    auto addr = std::make_shared<WordAddress>(a, 0);
    Runner run = [addr](Context& ctx) {
        bool ok = false;
        std::uint32_t value = ctx.board().bus().read(addr->address(), 4, &ok);
        if (!ok) ctx.usage_error("nothing at " + hex32(addr->address(), true));
        ctx.print("peek " + hex32(addr->address(), true) + " = " + hex32(value, true));
    };
    return Prepared(run, [addr](Board& board) { addr->resolve(board); });
}

Prepared prepare_poke(const Args& a) {
    auto addr = std::make_shared<WordAddress>(a, 0);
    std::uint32_t value = a.integer(1);
    Runner run = [addr, value](Context& ctx) {
        bool ok = false;
        ctx.board().bus().write(addr->address(), value, 4, &ok);
        if (!ok && ctx.board().memory_map().rom.contains(addr->address()))
            ctx.usage_error(hex32(addr->address(), true) + " is in the ROM, which is read-only");
        if (!ok) ctx.usage_error("nothing at " + hex32(addr->address(), true));
    };
    return Prepared(run, [addr](Board& board) { addr->resolve(board); });
}

// Interrupt sources by number, with the board's name first where it has one.
struct IrqName {
    std::string_view name;
    unsigned source;
};
// Several names may share a source, such as pb and eint4567 on 21. The size must equal the number
// of entries: a larger one would add entries with an empty name and source 0.
constexpr std::array<IrqName, 31> kIrqNames{{
    {"adc", 0},     {"rtc", 1},     {"utxd1", 2},     {"utxd0", 3},     {"sio", 4},
    {"iic", 5},     {"urxd1", 6},   {"urxd0", 7},     {"timer5", 8},    {"timer4", 9},
    {"timer3", 10}, {"timer2", 11}, {"timer1", 12},   {"timer0", 13},   {"uerr01", 14},
    {"wdt", 15},    {"bdma1", 16},  {"bdma0", 17},    {"zdma1", 18},    {"zdma0", 19},
    {"tick", 20},   {"pb", 21},     {"eint4567", 21}, {"ethernet", 22}, {"eint3", 22},
    {"ts", 23},     {"eint2", 23},  {"keypad", 24},   {"eint1", 24},    {"usb", 25},
    {"eint0", 25},
}};

Prepared prepare_irq(const Args& a) {
    std::string name = a.word(0);
    for (const IrqName& irq : kIrqNames) {
        if (irq.name != name) continue;
        unsigned source = irq.source;
        return Runner(
            [source](Context& ctx) { ctx.board().part<InterruptController>().request(source); });
    }
    throw ArgError("unknown interrupt source " + quote(name) +
                   " (adc rtc utxd1 utxd0 sio iic urxd1 urxd0 timer5 ... timer0 uerr01 wdt bdma1 "
                   "bdma0 zdma1 zdma0 tick pb ethernet ts keypad usb, or eint4567 ... eint0)");
}

Prepared prepare_fault(const Args& a) {
    constexpr Fault kFaults[] = {Fault::Undefined, Fault::Swi, Fault::PrefetchAbort,
                                 Fault::DataAbort};
    // The chosen word's position indexes kFaults, so both lists must keep the same order: "pabort"
    // is index 2 and gives PrefetchAbort.
    Fault fault = kFaults[a.choice(0, {"undef", "swi", "pabort", "dabort"})];
    return Runner([fault](Context& ctx) { ctx.board().inject_fault(fault); });
}

// The code as the display shows it ("e"), or as a number 0-15 ("14", "0xe").
int fatal_code_arg(const Args& a) {
    std::string w = a.word(0);
    if (w.size() == 1) {
        char c = w[0];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    std::uint32_t code = a.number(0);
    if (code > 15) throw ArgError("a fatal-error code is one hexadecimal digit, 0-f");
    return static_cast<int>(code);
}

// The blink seen since the given history positions: the display showing the code and going
// dark, and both LEDs on together and off together.
bool blink_seen(Board& board, int code, std::size_t segs_from, std::size_t leds_from) {
    bool digit = false, dark = false, lit = false, unlit = false;
    const auto& writes = board.part<Segs>().history();
    for (std::size_t i = segs_from; i < writes.size(); ++i) {
        digit |= Segs::digit_of(writes[i].value) == code;
        dark |= writes[i].value == 0xFF;
    }
    const auto& changes = board.part<Leds>().history();
    for (std::size_t i = leds_from; i < changes.size(); ++i) {
        lit |= changes[i].left && changes[i].right;
        unlit |= !changes[i].left && !changes[i].right;
    }
    return digit && dark && lit && unlit;
}

// Expects 0 to 15; 14 becomes 'a' + 4, which is "e". Callers handle a negative code themselves.
std::string code_name(int code) {
    char c = static_cast<char>(code < 10 ? '0' + code : 'a' + code - 10);
    return std::string(1, c);
}

Prepared prepare_expect_fatal(const Args& a) {
    int code = fatal_code_arg(a);
    return Runner([code](Context& ctx) {
        Board& board = ctx.board();
        ctx.accept_fatal();
        std::size_t segs_from = board.part<Segs>().history().size();
        std::size_t leds_from = board.part<Leds>().history().size();
        auto done = [&] {
            return board.fatal() && board.fatal_code() == code &&
                   blink_seen(board, code, segs_from, leds_from);
        };
        if (ctx.run_until(done, kFatalWait) == StopReason::Condition) return;
        if (!board.fatal())
            ctx.fail("no fatal error within " + format_duration(kFatalWait) + "; " +
                     terminal_received_since(ctx, 0));
        if (board.fatal_code() != code)
            ctx.fail(
                "the display blinks code " +
                (board.fatal_code() < 0 ? std::string("(none)") : code_name(board.fatal_code())) +
                ", not " + code_name(code));
        ctx.fail("fatal error " + code_name(code) +
                 ", but the display and both LEDs are not blinking together");
    });
}

// expect-reset [T]: the watchdog has reset the board since the last expect-reset (or the
// start), or does so within T.
Prepared prepare_expect_reset(const Args& a) {
    const Picos limit = a.duration_or(0, seconds(10));
    return Runner([limit](Context& ctx) {
        Board& board = ctx.board();
        auto done = [&] { return board.resets() > ctx.resets_seen(); };
        if (ctx.run_until(done, limit) != StopReason::Condition)
            ctx.fail("no watchdog reset within " + format_duration(limit));
        // Takes over the whole count, so two resets since the last check are settled by one
        // expect-reset, and the next needs a third.
        ctx.resets_seen() = board.resets();
    });
}

Prepared prepare_quit(const Args&) {
    return Runner([](Context& ctx) { ctx.quit(); });
}

}  // namespace

void register_core_commands(CommandTable& table) {
    table.add({"wait", "wait T", 1, 1, prepare_wait});
    table.add({"wait-uart", "wait-uart \"TEXT\" [T]", 1, 2, prepare_wait_uart});
    table.add({"expect-uart", "expect-uart \"TEXT\"", 1, 1, prepare_expect_uart});
    table.add({"send", "send \"TEXT\"", 1, 1, prepare_send});
    table.add({"call", "call FUNCTION ARG... [within T]", 1, 3 + kMaxCallArgs, prepare_call});
    table.add({"peek", "peek ADDR|SYMBOL[+OFFSET]", 1, 1, prepare_peek});
    table.add({"poke", "poke ADDR|SYMBOL[+OFFSET] VALUE", 2, 2, prepare_poke});
    table.add({"irq", "irq SOURCE", 1, 1, prepare_irq});
    table.add({"fault", "fault undef|swi|pabort|dabort", 1, 1, prepare_fault});
    table.add({"expect-fatal", "expect-fatal CODE", 1, 1, prepare_expect_fatal});
    table.add({"expect-reset", "expect-reset [T]", 0, 1, prepare_expect_reset});
    table.add({"quit", "quit", 0, 0, prepare_quit});
}

}  // namespace sim::front
