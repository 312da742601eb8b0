// Host tests of the speech engine: its three passes, the sound-bank table and the pipeline.
// The engine's source is compiled into this program, so its private (static) passes are
// reachable here while keeping their linkage in the image; the audio driver's player is
// replaced by a recorder.  Every buffer handed to the engine is a heap block of exactly the
// size the engine may use, so AddressSanitizer reports any read or write past it.
#include "../proyecto/sintesisVoz.cpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "syllable_names.h"

namespace {

std::vector<const uint8*> played;

}  // namespace

void iis_playwawFile(uint8* fileAddr) {
    played.push_back(fileAddr);
}

namespace {

using speech_test::slotOf;
using speech_test::spellingOf;

const std::vector<std::string>& names() {
    static const std::vector<std::string> list = speech_test::loadSyllableNames(SYLLABLES_TXT);
    return list;
}

// A NUL-terminated copy of text in a block that ends right after its terminator.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

std::string runPass(void (*pass)(char*, char*), const std::string& input) {
    auto in = exactCopy(input);
    auto out = std::make_unique<char[]>(TXT_MAXLEN);
    pass(in.get(), out.get());
    return std::string(out.get());
}

std::string simplified(const std::string& text) {
    return runPass(faseMonolitera, text);
}
std::string phonetic(const std::string& text) {
    return runPass(faseBilitera, text);
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

// Names of the syllables cut from a phonetic text, one call after another ("?" for a call
// that names none).
std::string segmented(const std::string& text) {
    auto buffer = exactCopy(text);
    std::vector<std::string> cut;
    char* tp = buffer.get();
    for (;;) {
        syllableId_t id = static_cast<syllableId_t>(NUM_SILABAS);
        char* next = getSyllableId(tp, &id);
        if (next == NULL) break;
        EXPECT_GT(next, tp);
        EXPECT_LE(next - tp, 3);
        cut.push_back(id < NUM_SILABAS ? names()[id] : "?");
        tp = next;
    }
    return joined(cut);
}

// What the engine plays for a text, as syllable names.
std::string spoken(const std::string& text) {
    played.clear();
    auto buffer = exactCopy(text);
    iis_textToSpeech(buffer.get());
    std::vector<std::string> heard;
    for (const uint8* addr : played) {
        const long slot = slotOf(addr);
        EXPECT_GE(slot, 0) << "played an address that is no slot";
        heard.push_back(slot >= 0 ? names()[slot] : "!");
    }
    return joined(heard);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t n = 0; n < times; n++) text += piece;
    return text;
}

struct Case {
    std::string input;
    std::string expected;
};

// ---------------------------------------------------------------------------------------------

TEST(Inventory, IndexFileListsAllSyllables) {
    ASSERT_EQ(names().size(), static_cast<std::size_t>(NUM_SILABAS));
}

TEST(Inventory, SoundBankSlots) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(syllablesWavFile[a]), 0x0C200000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(syllablesWavFile[ba]), 0x0C2C0000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(syllablesWavFile[dru]), 0x0C790000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(syllablesWavFile[punto]), 0x0C7A8000u);
    // The table is written out by hand: every entry must be its own slot.
    for (std::size_t n = 0; n < NUM_SILABAS; n++) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(syllablesWavFile[n]), 0x0C200000u + n * 0x8000u)
            << n;
    }
}

// Each member of syllableId_t, spelt as the bank's index names it, is cut in one call into
// that member and consumes the whole spelling.
TEST(Inventory, EveryMemberIsCutFromItsSpelling) {
    ASSERT_EQ(names().size(), static_cast<std::size_t>(NUM_SILABAS));
    for (std::size_t n = 0; n < NUM_SILABAS; n++) {
        const std::string spelling = spellingOf(names()[n]);
        auto buffer = exactCopy(spelling);
        syllableId_t id = static_cast<syllableId_t>(NUM_SILABAS);
        char* next = getSyllableId(buffer.get(), &id);
        EXPECT_EQ(id, n) << names()[n];
        EXPECT_EQ(next, buffer.get() + spelling.size()) << names()[n];
    }
}

TEST(CharacterClasses, ExactSets) {
    struct Predicate {
        const char* name;
        boolean (*test)(char);
        std::string members;
    };
    const Predicate predicates[] = {
        {"esPuntuacion", esPuntuacion, " ,."},
        {"esVocal", esVocal, "aeiou"},
        {"esConsonante", esConsonante, "HNRbdfgjklmnprstxyz"},
        {"esBFGKP", esBFGKP, "bfgkp"},
        {"esBDFGKPT", esBDFGKPT, "bdfgkpt"},
    };
    for (const auto& predicate : predicates) {
        for (int code = 0; code < 256; code++) {
            const char ch = static_cast<char>(code);
            const bool member = code != 0 && predicate.members.find(ch) != std::string::npos;
            EXPECT_EQ(predicate.test(ch), member ? TRUE : FALSE)
                << predicate.name << " of byte " << code;
        }
    }
}

// ---------------------------------------------------------------------------------------------

// Every byte 1-255 against the normalisation table, range by range.
TEST(FaseMonolitera, EveryByteMapsByTheTable) {
    struct Range {
        int first, last;
        char out;  // 0: the byte itself; 1: the byte in lower case
    };
    const Range table[] = {
        {0x01, 0x1F, '-'}, {0x20, 0x20, ' '}, {0x21, 0x2B, '-'}, {0x2C, 0x2C, ','},
        {0x2D, 0x2D, '-'}, {0x2E, 0x2E, '.'}, {0x2F, 0x2F, '-'}, {0x30, 0x39, 0},
        {0x3A, 0x3B, '.'}, {0x3C, 0x40, '-'}, {0x41, 0x55, 1},   {0x56, 0x56, 'b'},
        {0x57, 0x5A, 1},   {0x5B, 0x60, '-'}, {0x61, 0x75, 0},   {0x76, 0x76, 'b'},
        {0x77, 0x7A, 0},   {0x7B, 0xBF, '-'}, {0xC0, 0xC6, 'a'}, {0xC7, 0xC7, 'c'},
        {0xC8, 0xCB, 'e'}, {0xCC, 0xCF, 'i'}, {0xD0, 0xD0, 'd'}, {0xD1, 0xD1, '\xF1'},
        {0xD2, 0xD6, 'o'}, {0xD7, 0xD8, '-'}, {0xD9, 0xDB, 'u'}, {0xDC, 0xDC, '\xFC'},
        {0xDD, 0xDD, 'y'}, {0xDE, 0xDF, '-'}, {0xE0, 0xE6, 'a'}, {0xE7, 0xE7, 'c'},
        {0xE8, 0xEB, 'e'}, {0xEC, 0xEF, 'i'}, {0xF0, 0xF0, '-'}, {0xF1, 0xF1, '\xF1'},
        {0xF2, 0xF6, 'o'}, {0xF7, 0xF8, '-'}, {0xF9, 0xFB, 'u'}, {0xFC, 0xFC, '\xFC'},
        {0xFD, 0xFD, 'y'}, {0xFE, 0xFE, '-'}, {0xFF, 0xFF, 'y'},
    };
    std::string input, expected;
    for (const auto& range : table) {
        for (int code = range.first; code <= range.last; code++) {
            input += static_cast<char>(code);
            expected += range.out == 0   ? static_cast<char>(code)
                        : range.out == 1 ? static_cast<char>(code + 0x20)
                                         : range.out;
        }
    }
    ASSERT_EQ(input.size(), 255u) << "the ranges must cover every byte once";
    const std::string out = simplified(input);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t n = 0; n < out.size(); n++) {
        EXPECT_EQ(out[n], expected[n]) << "byte 0x" << std::hex << (n + 1);
    }
}

TEST(FaseMonolitera, Examples) {
    const Case cases[] = {
        {"", ""},
        {"Volumen al ", "bolumen al "},
        {"ALARMA", "alarma"},
        {" del a\xF1o ", " del a\xF1o "},
        {"12:30; ya", "12.30. ya"},
        {"(a)[b]", "-a--b-"},
        {"\xD1u\xFA", "\xF1uu"},
        {"a\tb\nc", "a-b-c"},
    };
    for (const auto& c : cases) EXPECT_EQ(simplified(c.input), c.expected) << c.input;
}

// A text longer than the buffer is cut after the last space, comma or full stop that fits;
// with no break at all, after the last character that fits.
TEST(FaseMonolitera, OverlongTextIsCutAfterItsLastBreak) {
    const std::size_t room = TXT_MAXLEN - 1;
    const Case cases[] = {
        {repeated("a", room), repeated("a", room)},      // fits exactly
        {repeated("a", room + 1), repeated("a", room)},  // no break
        {repeated("ba ", 700), repeated("ba ", 666)},    // 1998 of 1999
        {repeated("a", room - 1) + ", bb", repeated("a", room - 1) + ","},
        {"hola. " + repeated("x", 3000), "hola. "},
    };
    for (const auto& c : cases) EXPECT_EQ(simplified(c.input), c.expected) << c.input.size();
}

// ---------------------------------------------------------------------------------------------

TEST(FaseBilitera, RulesAndExamples) {
    const Case cases[] = {
        // Worked examples.
        {"guerra y paz.", "geRa i paz."},
        {"chocolate", "Hokolate"},
        {"cacharro", "kaHaRo"},
        {"ping\xFCino", "pinguino"},
        {"quiero", "kiero"},
        {"enrique", "enrike"},
        {"llabe", "yabe"},
        {"gente", "jente"},
        {"ciudad, ayer.", "ziudad, ayer."},
        {"hoy es el", "oi es el"},
        {"cronometro", "kronometro"},
        {"0123456789", "zerounodostreskuatrosinkoseissieteoHonuebe"},
        {"rey", "rey"},
        {"rey ", "rei "},
        {"a-b", "ab"},
        {"", ""},
        // One case per rule not shown above.
        {"la rosa", "la Rosa"},
        {"rosa", "rosa"},
        {"cena ci", "zena zi"},
        {"gi gue agua", "ji ge agua"},
        {"g\xFC"
         "e",
         "gue"},
        {"qa que", "qa ke"},
        {"qu", "qu"},
        {"web", "gueb"},
        {"hay, hay.", "ai, ai."},
        {"a\xF1o", "aNo"},
        {"\xFC", "\xFC"},
        {"bdfjkmnpstxz,.aeiou", "bdfjkmnpstxz,.aeiou"},
        // Texts that end where a rule looks ahead.
        {"c", "k"},
        {"g", "g"},
        {"gu", "gu"},
        {"g\xFC", "gu"},
        {"q", "q"},
        {"l", "l"},
        {"r", "r"},
        {"y", "y"},
        {" ", " "},
    };
    for (const auto& c : cases) EXPECT_EQ(phonetic(c.input), c.expected) << c.input;
}

// A phonetic text that would not fit is cut after its last break that fits, and a step is
// never written in part (no half of a digit's word).
TEST(FaseBilitera, OverlongOutputIsCut) {
    const std::size_t room = TXT_MAXLEN - 1;
    const Case cases[] = {
        {repeated("a", room), repeated("a", room)},
        {repeated("4", 333) + "a", repeated("kuatro", 333) + "a"},  // fills exactly
        {repeated("4", 400), repeated("kuatro", 333)},              // no break
        {repeated("44 ", 200), repeated("kuatrokuatro ", 153)},     // back to the break
        {repeated("w", 1000), repeated("gu", 999)},
    };
    for (const auto& c : cases) EXPECT_EQ(phonetic(c.input), c.expected) << c.input.substr(0, 8);
}

// ---------------------------------------------------------------------------------------------

TEST(GetSyllableId, Segmentation) {
    const Case cases[] = {
        {"kronometro", "kro no me tro"},
        {"trabaHo", "tra ba Ho"},
        {"aNo", "a No"},
        {"Rio", "Ri o"},
        {"sol.", "so l punto"},
        {"ala", "a la"},
        {"son", "so n"},
        {"temporizador", "te m po ri za Do r"},
        {"bien", "bi e n"},
        {"blanko", "bla n ko"},
        {"bl", "b l"},
        {"atlas", "a t la s"},
        {"ntra", "n tra"},
        {"Rla Hra Nra", "R la espacio H ra espacio N ra"},
        {"a, b", "a coma espacio b"},
        {"dro gle kru", "dro espacio gle espacio kru"},
        {"aqa\xFC", "a ? a ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(segmented(c.input), c.expected) << c.input;
}

TEST(GetSyllableId, EndAndNonSyllablesLeaveIdUntouched) {
    auto empty = exactCopy("");
    syllableId_t id = ba;
    EXPECT_EQ(getSyllableId(empty.get(), &id), nullptr);
    EXPECT_EQ(id, ba);

    for (const char* text : {"q", "\xFC"}) {
        auto buffer = exactCopy(text);
        id = ba;
        char* next = getSyllableId(buffer.get(), &id);
        EXPECT_EQ(next, buffer.get() + 1);
        EXPECT_EQ(id, ba);
        EXPECT_EQ(getSyllableId(next, &id), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Pipeline, SpeaksSentences) {
    const Case cases[] = {
        {"Bienvenido. ", "bi e n be ni Do punto espacio"},
        {"Son las", "so n espacio la s"},
        {"horas y ", "o ra s espacio i espacio"},
        {" del a\xF1o ", "espacio de l espacio a No espacio"},
        {"por ciento. ", "po r espacio zi e n to punto espacio"},
        {"Cronometro acabado en ", "kro no me tro espacio a ka ba Do espacio e n espacio"},
        {"12", "u no Do s"},
        {"30", "tre s ze ro"},
        {"", ""},
        {"rr", "R"},
        {"Hoy es el", "o i espacio e s espacio e l"},
        {"la rosa", "la espacio Ro sa"},
        {"Alarma no programada. ", "a la r ma espacio no espacio pro gra ma da punto espacio"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken(c.input), c.expected) << c.input;
}

// A character that names no syllable plays nothing: no repeat of the previous syllable, and
// nothing at all when it comes first.
TEST(Pipeline, NonSyllablesAreSkipped) {
    const Case cases[] = {
        {"q", ""},
        {"qa", "a"},
        {"aqa", "a a"},
        {"\xFC"
         "a",
         "a"},
        {"la\xFCq", "la"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken(c.input), c.expected) << c.input;
}

TEST(Pipeline, OverlongTextsAreCutSafely) {
    const std::size_t room = TXT_MAXLEN - 1;
    const Case cases[] = {
        {repeated("4", 10000), repeated("ku a tro ", 332) + "ku a tro"},
        {repeated(" ", 5000), joined(std::vector<std::string>(room, "espacio"))},
        {repeated("la ", 2000), joined(std::vector<std::string>(666, "la espacio"))},
        {repeated("44 ", 200), joined(std::vector<std::string>(153, "ku a tro ku a tro espacio"))},
        // No break in what fits: the word is cut where the room ends ("ce" loses its "e").
        {repeated("-", room - 1) + "ce", "k"},
        {repeated("-", room - 2) + "ce", "ze"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken(c.input), c.expected) << c.input.substr(0, 8);
}

}  // namespace
