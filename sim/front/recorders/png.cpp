/*
 * Converts panel levels to grey bytes and has libpng encode them into a file. write_png checks the
 * size, owns the pixel buffer and the file handle, and calls encode last, so both are released on
 * its return whichever way encode ends. A failure gives false, with a reason if the caller passed
 * a place for it.
 */
#include "front/recorders/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim::front {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors by longjmp; keeping every C++ object with a destructor outside the
// function that calls setjmp keeps that safe.
bool encode(std::FILE* file, const std::vector<std::uint8_t>& grey, unsigned width, unsigned height,
            std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        if (error) *error = "out of memory";
        return false;
    }
    // setjmp gives 0 when called directly; an error in a libpng call further down comes back here
    // with a non-zero value, so this one branch frees the structs for those calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (error) *error = "libpng could not encode the image";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; y++)
        png_write_row(png, grey.data() + static_cast<std::size_t>(y) * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string& path, const std::vector<std::uint8_t>& levels, unsigned width,
               unsigned height, std::string* error) {
    // Tested before the file is opened, as "wb" would empty an existing one. The row pointers in
    // encode rely on width x height bytes being there.
    if (levels.size() != static_cast<std::size_t>(width) * height || width == 0 || height == 0) {
        if (error) *error = "image size does not match its pixels";
        return false;
    }
    std::vector<std::uint8_t> grey(levels.size());
    for (std::size_t i = 0; i < levels.size(); i++) grey[i] = png_grey(levels[i]);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!encode(file.get(), grey, width, height, error)) return false;
    // FileCloser drops the result of fclose, so the buffered bytes are forced out here, where a
    // failed write can still be reported.
    if (std::fflush(file.get()) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim::front
