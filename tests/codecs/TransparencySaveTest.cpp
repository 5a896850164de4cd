// Saving a picture with opacity: PNG keeps it as RGBA, GIF as a transparent
// index, JPEG and BMP flatten it onto a background colour; an opaque picture
// is written as before.
#include "codecs/BmpWriter.h"
#include "codecs/GifCodec.h"
#include "codecs/JpegWriter.h"
#include "codecs/PngCodec.h"
#include "codecs/PngWriter.h"
#include "codecs/SaveFormats.h"
#include "pixel/ManipulateBitmaps.h"

#include "support/ByteWriters.h"
#include "support/Encoded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <png.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace quill::test {
namespace {

    // Random valid premultiplied pixels (colour <= opacity); a quarter fully
    // transparent, a quarter opaque, the rest between.
    TBitmap transparentPicture(int w, int h, std::uint32_t seed)
    {
        std::mt19937 rng(seed);
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = b.ScanLine(y) + 4 * x;
                const int kind = int(rng() % 4);
                const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + int(rng() % 254);
                p[3] = std::uint8_t(a);
                for (int k = 0; k < 3; ++k)
                    p[k] = std::uint8_t(rng() % (a + 1));
            }
        b.SetAlphaFormat(afDefined);
        return b;
    }

    TBitmap assigned(const TGraphic& graphic)
    {
        TBitmap b;
        b.Assign(&graphic);
        return b;
    }

    std::uint32_t wordAt(const TBitmap& b, int x, int y)
    {
        std::uint32_t v;
        std::memcpy(&v, b.ScanLineRead(y) + 4 * x, 4);
        return v;
    }

    TEST(TransparencySave, PngRgbaZoomedRoundTripGivesThePremultipliedBytesBack)
    {
        // A picture with opacity zoomed (resampled in premultiplied colour) and
        // written: colour type 6; libpng reads the straight colours of our
        // un-premultiplying rule; our reader gives the same premultiplied bytes
        // back wherever the opacity is not 0, and (0, 0, 0, 0) where it is.
        for (auto [tw, th] : { std::pair { 37, 23 }, std::pair { 13, 9 }, std::pair { 29, 17 } }) {
            SCOPED_TRACE(std::to_string(tw) + "x" + std::to_string(th));
            TBitmap source = transparentPicture(29, 17, std::uint32_t(tw));
            TBitmap zoomed;
            zoomed.SetSize(tw, th);
            ResampleBitmapAsStored(source, zoomed);
            ASSERT_TRUE(zoomed.HasOpacity());
            const std::vector<std::uint8_t> file = encode(zoomed, SaveFormat::Png);
            ASSERT_GT(file.size(), 26u);
            EXPECT_EQ(file[24], 8) << "bit depth";
            EXPECT_EQ(file[25], 6) << "colour type RGBA";

            png_image image {};
            image.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
            image.format = PNG_FORMAT_RGBA;
            std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
            ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));

            const TBitmap back = assigned(*TPngImage::decode(file));
            ASSERT_TRUE(back.HasOpacity());
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x) {
                    const std::uint8_t* p = zoomed.ScanLineRead(y) + 4 * x;
                    const std::uint8_t* q = rgba.data() + 4 * (std::size_t(y) * std::size_t(tw) + std::size_t(x));
                    const int a = p[3];
                    ASSERT_EQ(q[3], a);
                    for (int k = 0; k < 3; ++k) {
                        const int straight = a ? (255 * p[2 - k] + a - 1) / a : 0;
                        ASSERT_EQ(q[k], straight) << x << "," << y << " channel " << k;
                    }
                    ASSERT_EQ(wordAt(back, x, y), a ? wordAt(zoomed, x, y) : 0u) << x << "," << y;
                }
        }
    }

    TEST(TransparencySave, GifWithOpacityHasATransparentIndexBelowHalfOpacity)
    {
        // Opacity 127 and below is transparent, 128 and above drawn in its
        // un-premultiplied colour (four colours: exact leaves of the palette).
        TBitmap picture;
        picture.SetPixelFormat(pf32bit);
        picture.SetSize(4, 2);
        const std::uint8_t pixels[8][4] = { { 0, 0, 255, 255 }, { 0, 0, 0, 0 }, { 0, 64, 0, 128 }, { 10, 10, 10, 127 },
            { 200, 0, 0, 255 }, { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 1, 1, 1, 1 } };
        for (int i = 0; i < 8; ++i)
            std::memcpy(picture.ScanLine(i / 4) + 4 * (i % 4), pixels[i], 4);
        picture.SetAlphaFormat(afDefined);
        const std::vector<std::uint8_t> file = encode(picture, SaveFormat::Gif);
        ASSERT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
        const auto image = TGIFImage::decode(file);
        EXPECT_EQ(image->transparentIndex(), 255);
        const TBitmap back = assigned(*image);
        const std::uint32_t expected[8] = { 0xFFFF0000u, 0, 0xFF008000u, 0, 0xFF0000C8u, 0xFF000000u, 0xFFFFFFFFu, 0 };
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(wordAt(back, i % 4, i / 4), expected[i]) << i;

        // The same picture without opacity stays a GIF87a without extensions.
        TBitmap opaque = picture;
        opaque.SetAlphaFormat(afIgnored);
        const std::vector<std::uint8_t> plain = encode(opaque, SaveFormat::Gif);
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + 6), "GIF87a");
        EXPECT_EQ(plain[13], 0x2C) << "the image descriptor follows the screen descriptor";
    }

    TEST(TransparencySave, JpegAndBmpFlattenOntoTheBackground)
    {
        // Premultiplied (c, a) over background b: c + ((255 - a) b + 127) div 255.
        // Red 100 at opacity 128, transparent, half-transparent white, opaque blue.
        TBitmap picture;
        picture.SetPixelFormat(pf32bit);
        picture.SetSize(4, 1);
        const std::uint8_t pixels[4][4]
            = { { 0, 0, 100, 128 }, { 0, 0, 0, 0 }, { 128, 128, 128, 128 }, { 255, 0, 0, 255 } };
        for (int i = 0; i < 4; ++i)
            std::memcpy(picture.ScanLine(0) + 4 * i, pixels[i], 4);
        picture.SetAlphaFormat(afDefined);
        struct Case {
            const char* name;
            TColor background;
            std::uint32_t expected[4]; // 0x00RRGGBB, fourth byte 0
        };
        const Case cases[] = {
            { "white", clWhite, { 0xE37F7Fu, 0xFFFFFFu, 0xFFFFFFu, 0x0000FFu } },
            { "black", clBlack, { 0x640000u, 0x000000u, 0x808080u, 0x0000FFu } },
            // #204080 under opacity 128: 127 * (0x20, 0x40, 0x80) / 255 = 16, 32, 64 (rounded).
            { "#204080", rgb(0x20, 0x40, 0x80), { 0x742040u, 0x204080u, 0x90A0C0u, 0x0000FFu } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const TBitmap flat = flattenOpacity(picture, c.background);
            EXPECT_FALSE(flat.HasOpacity());
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(wordAt(flat, i, 0), c.expected[i]) << i;

            SaveOptions options;
            options.background = c.background;
            // BMP: the flattened pixels, fourth byte 0 (rows bottom-up, one row here).
            const std::vector<std::uint8_t> bmp = encode(picture, SaveFormat::Bmp, options);
            ASSERT_EQ(bmp.size(), 54u + 16u);
            for (int i = 0; i < 4; ++i) {
                std::uint32_t v;
                std::memcpy(&v, bmp.data() + 54 + 4 * i, 4);
                EXPECT_EQ(v, c.expected[i]) << "BMP pixel " << i;
            }
            // JPEG: the bytes of the flattened picture written as an opaque one.
            EXPECT_EQ(encode(picture, SaveFormat::Jpeg, options), encode(flat, SaveFormat::Jpeg));
        }
        // The window's saves flatten onto white.
        EXPECT_EQ(encode(picture, SaveFormat::Bmp), encode(flattenOpacity(picture, clWhite), SaveFormat::Bmp));
    }

    TEST(TransparencySave, OpaquePicturesAreWrittenAsBefore)
    {
        // An opaque picture's fourth byte means nothing: whatever it holds, and
        // whatever background is asked for, every format writes the same bytes,
        // PNG as colour type 2.
        TBitmap clear = transparentPicture(19, 7, 5);
        clear.SetAlphaFormat(afIgnored);
        TBitmap noisy = clear;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 19; ++x)
                noisy.ScanLine(y)[4 * x + 3] = std::uint8_t(x * 13 + y);
        SaveOptions black;
        black.background = clBlack;
        for (SaveFormat format : { SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Gif, SaveFormat::Bmp }) {
            SCOPED_TRACE(int(format));
            const std::vector<std::uint8_t> bytes = encode(clear, format);
            EXPECT_EQ(encode(noisy, format, black), bytes);
            EXPECT_TRUE(flattenOpacity(clear, clBlack).SharesStorageWith(clear));
        }
        EXPECT_EQ(encode(clear, SaveFormat::Png)[25], 2);
    }

} // namespace
} // namespace quill::test
