// The script language and the command line, without a board: durations, numbers, strings,
// whole scripts with their error messages, and option parsing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "front/cli/options.h"
#include "front/recorders/console.h"
#include "front/script/script.h"
#include "test_support.h"

namespace sim::front {
namespace {

// One row of the duration table; a row without a value means parse_duration must throw ArgError,
// so a new case needs only a new row.
struct DurationCase {
    const char* text;
    std::optional<Picos> value;  // nullopt: must be rejected
};

// The rows fix the grammar: digits, an optional fraction with digits on both sides of the point,
// then the unit with no space before it. Results are whole picoseconds, so in 1.000001us the sixth
// decimal is exactly 1 ps. The last row is 2.4e10 s, or 2.4e22 ps, while 2^64 is about 1.8e19; it
// has to be refused rather than wrap round.
TEST(FrontDuration, ParsesUnitsFractionsAndRejectsMalformed) {
    const DurationCase cases[] = {
        {"250ms", millis(250)},
        {"2s", seconds(2)},
        {"1.5s", millis(1500)},
        {"10us", micros(10)},
        {"1min", seconds(60)},
        {"0s", 0},
        {"0.25ms", micros(250)},
        {"1.000001us", micros(1) + 1},  // one picosecond is the finest step
        {"2.5min", seconds(150)},
        {"", std::nullopt},
        {"5", std::nullopt},   // no unit
        {"ms", std::nullopt},  // no number
        {"1.5", std::nullopt},
        {"1.s", std::nullopt},
        {".5s", std::nullopt},
        {"1..5s", std::nullopt},
        {"1h", std::nullopt},
        {"-1s", std::nullopt},
        {"1e3ms", std::nullopt},
        {"1 s", std::nullopt},
        {"1.0000000000001s", std::nullopt},  // a tenth of a picosecond
        {"400000000min", std::nullopt},      // beyond 2^64 ps
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.text);
        // This tests whether a value is present, not whether it is nonzero: the row for 0s holds
        // the value 0 and still takes the equality branch.
        if (c.value) {
            EXPECT_EQ(parse_duration(c.text), *c.value);
        } else {
            EXPECT_THROW(parse_duration(c.text), ArgError);
        }
    }
}

struct NumberCase {
    const char* text;
    bool allow_negative;
    // Negative input is expected as its 32-bit two's complement pattern, so -1 becomes 0xFFFFFFFF
    // and -2147483648 becomes 0x80000000.
    std::optional<std::uint32_t> value;
};

// With allow_negative the accepted range runs from -2^31 to 2^32-1, because large unsigned values
// stay valid beside the signed ones. A minus sign goes with decimal digits only, so -0x1 is
// refused even when negatives are allowed. Both upper limits are tried at the last good value and
// one past it.
TEST(FrontNumber, DecimalHexNegativeAndRange) {
    const NumberCase cases[] = {
        {"0", false, 0u},
        {"42", false, 42u},
        {"0x10", false, 16u},
        {"0XfF", false, 255u},
        {"4294967295", false, 0xFFFFFFFFu},
        {"0xFFFFFFFF", false, 0xFFFFFFFFu},
        {"0x0C100000", false, 0x0C100000u},
        {"4294967296", false, std::nullopt},
        {"0x100000000", false, std::nullopt},
        {"0x", false, std::nullopt},
        {"12a", false, std::nullopt},
        {"", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"-1", true, 0xFFFFFFFFu},
        {"-2147483648", true, 0x80000000u},
        {"-2147483649", true, std::nullopt},
        {"-0x1", true, std::nullopt},
        {"-", true, std::nullopt},
        {"4294967295", true, 0xFFFFFFFFu},
    };
    for (const NumberCase& c : cases) {
        // The flag belongs in the trace because -1 and 4294967295 each appear twice in the table,
        // once per mode, and the text alone would not tell which row failed.
        SCOPED_TRACE(std::string(c.text) + (c.allow_negative ? " (signed)" : ""));
        if (c.value) {
            EXPECT_EQ(parse_number(c.text, c.allow_negative), *c.value);
        } else {
            EXPECT_THROW(parse_number(c.text, c.allow_negative), ArgError);
        }
    }
}

struct EscapeCase {
    // The text as it stands between the quotes of a script string. C++ takes one level of
    // backslashes away first, so a doubled backslash in the table reaches decode_escapes as a
    // single one.
    const char* inside;
    // A std::string rather than a C string, because the \x00 row expects one character that is a
    // NUL; a C string would compare as empty.
    std::optional<std::string> value;
};

// \x takes exactly two hexadecimal digits: \x41\x42 gives AB, while \x4 at the end of the text and
// \xg1 are refused. A lone backslash at the end is refused too, as there is nothing left for it to
// escape.
TEST(FrontString, DecodesEscapesAndRejectsUnknownOnes) {
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"a\\nb", "a\nb"},
        {"\\t\\r", "\t\r"},
        {"back\\\\slash", "back\\slash"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"a\\xf1o", "a\xf1o"},
        {"\\x41\\x42", "AB"},
        {"\\x00", std::string(1, '\0')},
        {"\\q", std::nullopt},
        {"\\x4", std::nullopt},
        {"\\xg1", std::nullopt},
        {"end\\", std::nullopt},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.inside);
        if (c.value) {
            EXPECT_EQ(decode_escapes(c.inside), *c.value);
        } else {
            EXPECT_THROW(decode_escapes(c.inside), ArgError);
        }
    }
}

TEST(FrontParse, GoodScriptGivesStepsWithTheirLines) {
    const char* text =
        "# boot check\n"
        "\n"
        "wait-uart \"Kolm # not a comment\" 5s   # a comment\n"
        "  call uart0_putint -2147483648\n"
        "send \"1f\\n\"\r\n"
        "irq eint4567\n"
        "expect-fatal e\n"
        "quit";
    Script script = parse_script(text, "boot.sim", default_commands());
    std::vector<std::pair<int, std::string>> steps;
    // Line and name are compared as pairs in one vector, so a missing, extra or misplaced step
    // fails the same check. The arguments are not compared here.
    for (const Step& s : script.steps) steps.emplace_back(s.line, s.name);
    std::vector<std::pair<int, std::string>> expected = {
        {3, "wait-uart"}, {4, "call"}, {5, "send"}, {6, "irq"}, {7, "expect-fatal"}, {8, "quit"}};
    EXPECT_EQ(steps, expected);
}

struct BadLineCase {
    const char* line;
    // Only a fragment of the message, so the wording around it may change without touching the
    // table.
    const char* message;  // expected inside "bad.sim:2: ..."
};

TEST(FrontParse, EachBadLineIsReportedWithFileAndLine) {
    const BadLineCase cases[] = {
        {"jump 3", "unknown command \"jump\""},
        {"wait", "wait takes 1 argument"},
        {"wait 1s 2s", "wait takes 1 argument"},
        {"wait 1h", "bad duration \"1h\""},
        {"wait \"1s\"", "must not be a string"},
        {"wait-uart Kolm", "must be a \"string\""},
        {"wait-uart \"Kolm", "string without its closing quote"},
        {"wait-uart \"Kolm\"5s", "no space after the string"},
        {"wait-uart \"\"", "empty"},
        {"wait-uart \"a\\qb\"", "unknown escape \\q"},
        {"expect-uart \"a\" \"b\"", "expect-uart takes 1 argument"},
        {"call", "call takes 1 to 19 arguments"},
        {"call f 1 within 0s", "the time limit after within is zero"},
        {"call f 1 within later", "bad duration"},
        {"call \"f\"", "must not be a string"},
        {"call f 12x", "bad number \"12x\""},
        {"peek 0x01d00002", "not a multiple of 4"},
        {"poke 0x0c000000 0x1ffffffff", "does not fit 32 bits"},
        {"irq timer6", "unknown interrupt source \"timer6\""},
        {"irq TIMER0", "unknown interrupt source"},
        {"fault reset", "is not one of undef, swi, pabort, dabort"},
        {"expect-fatal 16", "one hexadecimal digit"},
        {"expect-fatal g", "bad number \"g\""},
        {"quit now", "quit takes 0 arguments"},
        {"\"send\" \"x\"", "starts with a command"},
        {"wa\"it 1s", "quote in the middle"},
    };
    for (const BadLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = std::string("wait 1ms\n") + c.line + "\nquit\n";
        try {
            parse_script(text, "bad.sim", default_commands());
            // ADD_FAILURE records the failure and lets the loop go on, so one run shows each line
            // that was wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const ScriptError& e) {
            std::string msg = e.what();
            // rfind with start position 0 can match only at the beginning, so this checks that the
            // message starts with the file and line.
            EXPECT_EQ(msg.rfind("bad.sim:2: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
    }
}

TEST(FrontParse, AllBadLinesAreReportedTogether) {
    try {
        parse_script("wait 1s\nnope\nwait x\nquit\nirq foo\n", "s.sim", default_commands());
        FAIL() << "accepted";
    } catch (const ScriptError& e) {
        // The whole text is compared, so a change to the duration hint or to the list of interrupt
        // sources has to be made here as well.
        EXPECT_EQ(std::string(e.what()),
                  "s.sim:2: unknown command \"nope\"\n"
                  "s.sim:3: wait: bad duration \"x\" (like 250ms, 1.5s, 10us, 1min)\n"
                  "s.sim:5: irq: unknown interrupt source \"foo\" (adc rtc utxd1 utxd0 sio iic "
                  "urxd1 urxd0 timer5 ... timer0 uerr01 wdt bdma1 bdma0 zdma1 zdma0 tick pb "
                  "ethernet ts keypad usb, or eint4567 ... eint0)");
    }
}

TEST(FrontParse, UnreadableFileIsAScriptError) {
    // A file that cannot be opened gives the same exception type as a syntax error, so a caller
    // can handle both with one catch.
    EXPECT_THROW(load_script("/nonexistent/dir/x.sim", default_commands()), ScriptError);
}

TEST(FrontCommandTable, RejectsADuplicateName) {
    CommandTable table = default_commands();
    // The name wait is already in the default table. The empty Runner does not matter, since add
    // has to throw before the command could be used.
    Command again{"wait", "wait T", 1, 1, [](const Args&) { return Prepared(Runner()); }};
    EXPECT_THROW(table.add(again), std::logic_error);
}

// Whole minutes are written in seconds, and 250 ms is not turned into a fraction of a second. The
// quote check is the reverse of decode_escapes: newline, quote mark and the byte 0xf1 come out as
// escapes.
TEST(FrontFormat, DurationsAndQuotedTextReadBack) {
    EXPECT_EQ(format_duration(seconds(60)), "60s");
    EXPECT_EQ(format_duration(millis(1500)), "1.5s");
    EXPECT_EQ(format_duration(millis(250)), "250ms");
    EXPECT_EQ(format_duration(micros(10)), "10us");
    EXPECT_EQ(quote("a\n\"\xf1"), "\"a\\n\\\"\\xf1\"");
}

// The console holds two reports; the result starts at the later heading, without the blank lines
// before it, and runs to the end of the text. With no report the result is an empty string.
TEST(FrontFatalReport, TakesTheLastReportFromTheConsole) {
    std::string console =
        "boot\n\n\n*** ERROR FATAL: old\n*** DIRECCION: 0x1\n\n\n*** ERROR FATAL: ejecutando "
        "isr_UNDEF_dummy\n*** DIRECCION: 0xc100004";
    EXPECT_EQ(fatal_report(console),
              "*** ERROR FATAL: ejecutando isr_UNDEF_dummy\n*** DIRECCION: 0xc100004");
    EXPECT_EQ(fatal_report("no error here\n"), "");
}

// ---- Command line ----

std::vector<std::string> words(std::initializer_list<const char*> list) {
    // Each C string becomes a std::string through the range constructor; an empty list gives the
    // empty command line that one of the bad cases needs.
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(FrontOptions, ValuesReachTheirFields) {
    // Covers both ways of giving a value, as the next word and after an equals sign, with the
    // image as the one word that belongs to no option.
    Options o = parse_options(
        words({"--bank", "b.bin", "--script=s.sim", "--headless", "--max-time", "1.5s", "--uart",
               "pty", "--strict", "--cpi", "3", "--trace-mmio", "t.txt", "clock.elf"}));
    EXPECT_EQ(o.firmware, "clock.elf");
    EXPECT_EQ(o.bank, "b.bin");
    EXPECT_TRUE(o.bank_given);
    EXPECT_EQ(o.script, "s.sim");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.max_time, millis(1500));
    EXPECT_EQ(o.uart, "pty");
    EXPECT_TRUE(o.strict);
    EXPECT_EQ(o.cpi, 3u);
    // The factor is kept in thousandths, so 1.25 becomes 1250. Unlike a duration, it may have a
    // bare point at either end: 3. and .125 are accepted.
    for (const auto& [text, per_mille] :
         {std::pair{"2", 2000u}, std::pair{"0.5", 500u}, std::pair{"1.25", 1250u},
          std::pair{"3.", 3000u}, std::pair{".125", 125u}})
        EXPECT_EQ(parse_options(words({"--speed", text, "a.elf"})).speed_per_mille, per_mille)
            << text;
    EXPECT_EQ(o.trace_mmio, "t.txt");

    EXPECT_EQ(parse_options(words({"--bank", "none", "a.elf"})).bank, "") << "a silent board";
    // Only the exact word none means no bank; a path such as ./none still reaches a file of that
    // name.
    EXPECT_EQ(parse_options(words({"--bank", "./none", "a.elf"})).bank, "./none");

    Options d = parse_options(words({"clock.elf"}));
    EXPECT_FALSE(d.bank_given);
    EXPECT_EQ(d.uart, "-");
    EXPECT_EQ(d.max_time, kNever);
    EXPECT_EQ(d.cpi, 0u) << "the cycle model by default";
    EXPECT_EQ(d.speed_per_mille, 1000u);
}

// Without --bank: build/bank/soundbank.bin from here, else beside the image's build tree.
TEST(FrontOptions, TheDefaultBankIsLookedForBesideTheImagesBuild) {
    // The default path is relative to the working directory and is tried first, so a bank there
    // would be found before the one this test creates.
    if (std::filesystem::exists(kDefaultBank)) GTEST_SKIP() << "a bank where the test runs";
    test::TempDir dir("front_options");
    // Only the directories are created, not the image itself: the search works from the path,
    // going from build/arm to build/bank.
    const std::filesystem::path elf = dir.path() / "build" / "arm" / "clock.elf";
    const std::filesystem::path bank = dir.path() / "build" / "bank" / "soundbank.bin";
    std::filesystem::create_directories(elf.parent_path());
    std::filesystem::create_directories(bank.parent_path());
    Options o = parse_options({elf.string()});
    EXPECT_EQ(o.bank, "");
    // When nothing is found, the paths tried are kept in search order; once a bank is found the
    // list is empty.
    EXPECT_EQ(o.bank_searched, (std::vector<std::string>{kDefaultBank, bank.string()}));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // options are parsed again.
    std::ofstream(bank) << "bank";
    o = parse_options({elf.string()});
    EXPECT_EQ(o.bank, bank.string());
    EXPECT_TRUE(o.bank_searched.empty());
}

struct BadOptionCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(FrontOptions, BadCommandLinesSayWhy) {
    const BadOptionCase cases[] = {
        {words({}), "no firmware image given"},
        {words({"a.elf", "b.elf"}), "more than one firmware image"},
        {words({"--frobnicate", "a.elf"}), "unknown option --frobnicate"},
        {words({"-x", "a.elf"}), "unknown option -x"},
        {words({"a.elf", "--bank"}), "option --bank needs a value (FILE)"},
        {words({"--headless=yes", "a.elf"}), "option --headless takes no value"},
        {words({"--max-time", "10", "a.elf"}), "--max-time: bad duration \"10\""},
        {words({"--cpi", "0", "a.elf"}), "--cpi must be between 1 and 100"},
        {words({"--cpi", "two", "a.elf"}), "--cpi needs a number"},
        {words({"--speed", "0.05", "a.elf"}), "--speed must be between 0.1 and 20"},
        {words({"--speed", "21", "a.elf"}), "--speed must be between 0.1 and 20"},
        {words({"--speed", "1.2345", "a.elf"}), "--speed takes at most 3 decimals"},
        {words({"--speed", "fast", "a.elf"}), "--speed needs a factor"},
        {words({"--speed", ".", "a.elf"}), "--speed needs a factor"},
        {words({"--calibrate", "maybe", "a.elf"}), "--calibrate is auto or manual"},
        {words({"--gdb", "70000", "a.elf"}), "--gdb must be between 1 and 65535"},
    };
    for (const BadOptionCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        try {
            parse_options(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // The full message is printed on a mismatch, since only a fragment is searched for.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FrontOptions, HelpNeedsNoFirmwareAndListsEveryOption) {
    // A missing image is normally an error, so this shows that the help request is honoured
    // without that check.
    EXPECT_TRUE(parse_options(words({"--help"})).help);
    std::string usage = usage_text();
    // The names are listed by hand; a new option is checked against the usage text only once it is
    // added here.
    for (const char* name : {"--bank", "--script", "--headless", "--max-time", "--uart", "--audio",
                             "--speech", "--screenshot", "--vcd", "--trace-mmio", "--calibrate",
                             "--cpi", "--speed", "--gdb", "--strict", "--scale"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace sim::front
