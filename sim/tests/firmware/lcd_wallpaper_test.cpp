// The firmware's wallpaper copy on the virtual board: synthetic images, a real BMP written
// by ImageMagick, and images whose pixel offset points past their end.
#include <fstream>
#include <iterator>

#include "board/s3cev40.h"
#include "lcd_fixture.h"

namespace {

using namespace lcdtest;

// Scratch RAM the firmware never uses.
constexpr std::uint32_t kImage = sim::kS3cev40Map.scratch.base + 0xB0000;
constexpr std::uint32_t kPixelBytes = 38400;

// A BMP file image: 14-byte file header with the pixel offset, zero padding up to the
// offset, then `pixels` (bottom row first).
std::vector<std::uint8_t> bmp_image(std::uint32_t offset, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> img(offset, 0);
    img[0] = 'B';
    img[1] = 'M';
    for (int i = 0; i < 4; i++) img[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    img.insert(img.end(), pixels.begin(), pixels.end());
    return img;
}

class LcdWallpaperTest : public FirmwareLcd {
  protected:
    void load(const std::vector<std::uint8_t>& img) { write(kImage, img); }
    std::uint32_t put(const std::vector<std::uint8_t>& img) {
        load(img);
        return call("lcd_putWallpaper", {I(kImage)});
    }
};

TEST_F(LcdWallpaperTest, EveryByteIsComplementedAndRowsAreTurnedUpsideDown) {
    struct Case {
        const char* what;
        std::uint8_t fill;
        std::uint8_t shown;
    };
    const Case cases[] = {{"all 0x00 turns the screen black", 0x00, 0xFF},
                          {"all 0xFF turns it white", 0xFF, 0x00},
                          {"0x5A", 0x5A, 0xA5}};
    for (const Case& c : cases) {
        call("lcd_draw_hline", {I(0), I(319), I(0), I(7), I(240)});
        put(bmp_image(118, std::vector<std::uint8_t>(kPixelBytes, c.fill)));
        EXPECT_EQ(buffer(), std::vector<std::uint8_t>(kBufferBytes, c.shown)) << c.what;
    }
    // The first pixel byte is the bottom row's first pair: 0x0F there shows (0, 239) black
    // and (1, 239) white.  The last pixel byte is the top row's last pair.
    std::vector<std::uint8_t> pixels(kPixelBytes, 0xFF);
    pixels[0] = 0x0F;
    pixels[kPixelBytes - 1] = 0x3C;
    put(bmp_image(118, pixels));
    auto b = buffer();
    EXPECT_EQ(b[38240], 0xF0);
    EXPECT_EQ(b[159], 0xC3);
    EXPECT_EQ(board().part<sim::Lcd>().level(0, 239), BLACK);
    EXPECT_EQ(board().part<sim::Lcd>().level(1, 239), WHITE);
}

TEST_F(LcdWallpaperTest, PixelDataIsFoundThroughTheOffsetAlone) {
    std::vector<std::uint8_t> pixels(kPixelBytes);
    for (std::uint32_t i = 0; i < kPixelBytes; i++)
        pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 160);
    put(bmp_image(118, pixels));
    const auto with_palette = buffer();
    call("lcd_clear");
    put(bmp_image(1000, pixels));
    EXPECT_EQ(buffer(), with_palette);
    call("lcd_clear");
    put(bmp_image(70001, pixels));  // an odd offset: byte reads at any alignment
    EXPECT_EQ(buffer(), with_palette);
    // Row r of the image is screen row 239 - r, bytes complemented.
    for (std::uint32_t r : {0u, 1u, 120u, 239u})
        for (std::uint32_t x = 0; x < 160; x += 53)
            EXPECT_EQ(with_palette[(239 - r) * 160 + x],
                      static_cast<std::uint8_t>(~pixels[r * 160 + x]));
}

TEST_F(LcdWallpaperTest, ImageMagickBmpShowsThePicture) {
    std::ifstream in(std::string(SOURCE_DIR) + "/sim/tests/fixtures/wallpaper_320x240_16grey.bmp",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(file.size(), 118u + kPixelBytes);
    // The file's own palette says which index each grey got.
    auto index_of_grey = [&](unsigned grey) -> int {
        for (int i = 0; i < 16; i++)
            if (file[54 + 4 * i] == grey && file[55 + 4 * i] == grey && file[56 + 4 * i] == grey)
                return i;
        return -1;
    };
    put(file);
    const Screen shown = panel();
    // The picture as drawn (see fixtures/wallpaper_320x240_16grey.md); each pixel shows 15 - its
    // index.
    Screen want;
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            unsigned grey = y >= 120 ? (x / 20) * 17 : (x < 40 && y < 30) ? 0 : 255;
            if (x == 1 && y == 100) grey = 0;
            const int index = index_of_grey(grey);
            ASSERT_GE(index, 0) << "grey " << grey << " missing from the palette";
            want.set(x, y, static_cast<std::uint8_t>(15 - index));
        }
    EXPECT_EQ(first_difference(shown, want), "");
    EXPECT_EQ(first_difference(screen(), want), "");
}

TEST_F(LcdWallpaperTest, BoundedFormReadsNothingBeyondTheImage) {
    const std::vector<std::uint8_t> pixels(kPixelBytes, 0x00);
    struct Case {
        const char* what;
        std::uint32_t offset;
        std::uint32_t size;  // the length passed; 0: the image's own
        bool drawn;
    };
    const Case cases[] = {
        {"valid image", 118, 0, true},
        {"size exactly offset + 38400", 200, 200 + kPixelBytes, true},
        {"one byte short", 118, 118 + kPixelBytes - 1, false},
        {"offset past the end", 50000, 118 + kPixelBytes, false},
        {"offset near 2^32", 0xFFFFFF00u, 118 + kPixelBytes, false},
        {"too short for the offset field", 118, 13, false},
    };
    for (const Case& c : cases) {
        call("lcd_clear");
        std::vector<std::uint8_t> img = bmp_image(c.offset < 70000 ? c.offset : 118, pixels);
        for (int i = 0; i < 4; i++) img[10 + i] = static_cast<std::uint8_t>(c.offset >> (8 * i));
        load(img);
        const auto around = surroundings();
        const std::uint32_t size = c.size ? c.size : static_cast<std::uint32_t>(img.size());
        EXPECT_EQ(call("lcd_putWallpaper_bounded", {I(kImage), I(size)}), c.drawn ? 1u : 0u)
            << c.what;
        EXPECT_EQ(buffer(), std::vector<std::uint8_t>(kBufferBytes, c.drawn ? 0xFF : 0x00))
            << c.what;
        EXPECT_EQ(surroundings(), around) << c.what;
        EXPECT_FALSE(board().fatal()) << c.what;
    }
}

}  // namespace
