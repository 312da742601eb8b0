// Screenshots: the panel's grey levels as an 8-bit greyscale PNG (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::front {

// The PNG grey value of panel level L (0 white .. 15 black): 255 - 17 L.
constexpr std::uint8_t png_grey(std::uint8_t level) {
    return static_cast<std::uint8_t>(255 - 17 * (level & 0xF));
}

// Writes `levels` (width x height, row by row) to `path`.  Returns false, with the reason
// in `error`, when the file cannot be written.
bool write_png(const std::string& path, const std::vector<std::uint8_t>& levels, unsigned width,
               unsigned height, std::string* error);

}  // namespace sim::front
