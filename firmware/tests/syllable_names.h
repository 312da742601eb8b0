// Host-side helpers shared by the speech engine's tests and fuzz target: the syllable names
// of the sound-bank index (bank/syllables.txt, "index name" per line) and the phonetic
// spelling each name stands for.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace speech_test {

// Names in slot order; empty when the file cannot be read or a line is out of order.
inline std::vector<std::string> loadSyllableNames(const char* path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::size_t index = 0;
        std::string name;
        if (!(fields >> index >> name) || index != names.size()) return {};
        names.push_back(name);
    }
    return names;
}

// The phonetic text a syllable is cut from: its name, except Do ("do") and the breaks.
inline std::string spellingOf(const std::string& name) {
    if (name == "Do") return "do";
    if (name == "espacio") return " ";
    if (name == "coma") return ",";
    if (name == "punto") return ".";
    return name;
}

inline constexpr std::uintptr_t kBankBase = 0x0C200000;
inline constexpr std::uintptr_t kSlotSize = 0x8000;
inline constexpr std::size_t kSyllables = 182;

// Slot number of a played address, or -1 when the address is not the start of a slot.
inline long slotOf(const void* addr) {
    const auto value = reinterpret_cast<std::uintptr_t>(addr);
    if (value < kBankBase || (value - kBankBase) % kSlotSize != 0) return -1;
    const std::uintptr_t slot = (value - kBankBase) / kSlotSize;
    return slot < kSyllables ? static_cast<long>(slot) : -1;
}

}  // namespace speech_test
