// libFuzzer target of the speech engine: any byte string, shorter or far longer than the
// engine's buffers.  Out-of-bounds accesses are AddressSanitizer's to find; this target checks
// what the engine plays:
//   - every played address is the start of one of the 182 sound-bank slots;
//   - the working texts fit their buffers, a cut text ends at a break or fills the buffer,
//     and the phonetic text uses only the phonetic alphabet;
//   - the syllables played, spelt out one after another, give back the phonetic text less the
//     characters that are no syllable ("q", "ü"): nothing is lost, repeated or invented.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../proyecto/sintesisVoz.cpp"
#include "syllable_names.h"

namespace {

std::vector<const uint8*> played;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "speech fuzz: %s\n", what);
    std::abort();
}

std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

std::string runPass(void (*pass)(char*, char*), const std::string& input) {
    auto in = exactCopy(input);
    auto out = std::make_unique<char[]>(TXT_MAXLEN);
    pass(in.get(), out.get());
    const std::size_t len = strnlen(out.get(), TXT_MAXLEN);
    if (len >= TXT_MAXLEN) fail("a working text has no terminator inside its buffer");
    return std::string(out.get(), len);
}

bool inPhoneticAlphabet(char ch) {
    static const std::string alphabet = std::string("aeiouHNRbdfgjklmnprstxyz ,.q") + '\xFC';
    return alphabet.find(ch) != std::string::npos;
}

bool isBreak(char ch) {
    return ch == ' ' || ch == ',' || ch == '.';
}

// A text cut to fit ends at its last break that fits, or, with no break at all, fills its
// buffer.
void checkCut(const std::string& output, const char* what) {
    if (!output.empty() && isBreak(output.back())) return;
    if (output.size() != TXT_MAXLEN - 1) fail(what);
    for (char ch : output) {
        if (isBreak(ch)) fail(what);
    }
}

}  // namespace

void iis_playwawFile(uint8* fileAddr) {
    played.push_back(fileAddr);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> names = speech_test::loadSyllableNames(SYLLABLES_TXT);
    if (names.size() != speech_test::kSyllables)
        fail("cannot read the syllable index " SYLLABLES_TXT);

    // The engine reads a text up to its NUL, as a caller's string would end there.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string text = raw.substr(0, raw.find('\0'));

    played.clear();
    auto buffer = exactCopy(text);
    iis_textToSpeech(buffer.get());

    std::string heard;
    for (const uint8* addr : played) {
        const long slot = speech_test::slotOf(addr);
        if (slot < 0) fail("played an address that is not a syllable's slot");
        heard += speech_test::spellingOf(names[static_cast<std::size_t>(slot)]);
    }

    const std::string simple = runPass(faseMonolitera, text);
    if (text.size() < TXT_MAXLEN && simple.size() != text.size())
        fail("a text that fits changed length");
    if (text.size() >= TXT_MAXLEN) checkCut(simple, "simplified text cut inside a word");

    const std::string sound = runPass(faseBilitera, simple);
    std::string syllabic;
    for (char ch : sound) {
        if (!inPhoneticAlphabet(ch)) fail("phonetic text outside the phonetic alphabet");
        if (ch != 'q' && ch != '\xFC') syllabic += ch;
    }
    if (heard != syllabic) fail("the syllables played do not spell the phonetic text");
    return 0;
}
