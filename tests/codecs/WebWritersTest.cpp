// The WebP and AVIF writers: what they write reads back close to the picture,
// with its alpha, at the quality asked, with the metadata cleaned as for JPEG
// and PNG; and a picture they cannot take fails with a message.
#include "codecs/HeifCodec.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"
#include "codecs/WebpCodec.h"
#include "pixel/Errors.h"

#include "ExifBuilder.h"
#include "support/Bitmaps.h"
#include "support/Encoded.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Picks the reader by format alone: anything other than WebP goes to the AVIF loader, and the
    // caller owns the returned graphic.
    std::unique_ptr<TGraphic> decode(const std::vector<std::uint8_t>& file, SaveFormat format)
    {
        return format == SaveFormat::Webp ? loadWebpFile(file) : loadAvifFile(file);
    }

    // PSNR of b against a over red, green and blue (both 8-bit colour bitmaps).
    double psnr(const TBitmap& a, const TBitmap& b)
    {
        // Working on pf24bit copies drops the fourth byte, so junk or alpha there never counts;
        // the loops take x's size for both pictures.
        TBitmap x = a, y = b;
        x.SetPixelFormat(pf24bit);
        y.SetPixelFormat(pf24bit);
        double squares = 0;
        for (int row = 0; row < x.Height(); ++row) {
            const std::uint8_t* p = x.ScanLineRead(row);
            const std::uint8_t* q = y.ScanLineRead(row);
            for (int i = 0; i < 3 * x.Width(); ++i)
                squares += double(p[i] - q[i]) * double(p[i] - q[i]);
        }
        const double mse = squares / (3.0 * x.Width() * x.Height());
        // Identical pictures give a zero mean, which would make the log infinite, so they report
        // 99; a mean error of 1 gives 10 × log10(65025) ≈ 48.1 dB.
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    // Each test below runs once per format in this order, and its trace names the extension so a
    // failure shows which writer it was.
    const SaveFormat kWebFormats[] = { SaveFormat::Webp, SaveFormat::Avif };

    TEST(WebWritersTest, OpaquePicturesReadBackCloseAtTheDefaultQualityAndSmallerAtALowerOne)
    {
        const TBitmap picture = smoothPicture(97, 61); // odd sizes: 4:2:0 chroma of half pixels
        for (SaveFormat format : kWebFormats) {
            SCOPED_TRACE(saveFormatEntry(format).extension);
            const std::vector<std::uint8_t> file = encode(picture, format);
            // The first 16 bytes hold the signature: WebP is RIFF, with the form type at 8 and the
            // first chunk tag at 12; AVIF is an ISO box whose type 'ftyp' sits at 4 and whose
            // major brand sits at 8.
            const std::string head(file.begin(), file.begin() + 16);
            EXPECT_EQ(format == SaveFormat::Webp ? head.substr(8, 8) : head.substr(4, 8),
                format == SaveFormat::Webp ? "WEBPVP8 " : "ftypavif"); // WebP: lossy, simple
            auto back = decode(file, format);
            TBitmap decoded;
            decoded.Assign(back.get());
            ASSERT_EQ(decoded.Width(), 97);
            ASSERT_EQ(decoded.Height(), 61);
            EXPECT_EQ(decoded.AlphaFormat(), afIgnored); // the junk fourth byte is no alpha
            // 38 dB allows a mean squared error of about 65025 / 10^3.8 ≈ 10.3 per colour byte.
            EXPECT_GT(psnr(picture, decoded), 38.0);

            SaveOptions low;
            low.webpQuality = low.avifQuality = 10;
            // Noise compresses worst, so quality shows in the size; both calls use the default
            // seed and give the same pixels for each encoding.
            const std::vector<std::uint8_t> small = encode(noisyPicture(97, 61), format, low);
            EXPECT_LT(small.size(), encode(noisyPicture(97, 61), format).size());
        }
    }

    TEST(WebWritersTest, TinyPicturesAreWritten)
    {
        // One pixel, odd sides and a single row: sizes smaller than a coding block must still read
        // back at their exact dimensions.
        for (SaveFormat format : kWebFormats)
            for (auto [w, h] : { std::pair { 1, 1 }, std::pair { 3, 5 }, std::pair { 2, 1 } }) {
                SCOPED_TRACE(
                    std::string(saveFormatEntry(format).extension) + " " + std::to_string(w) + "x" + std::to_string(h));
                auto back = decode(encode(smoothPicture(w, h), format), format);
                EXPECT_EQ(back->Width(), w);
                EXPECT_EQ(back->Height(), h);
            }
    }

    // Premultiplied BGRA with opacity: a transparent corner, a half-transparent
    // band, opaque elsewhere.
    TBitmap translucentPicture(int width, int height)
    {
        TBitmap b = sizedBitmap(width, height, pf32bit);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = b.ScanLine(y);
            for (int x = 0; x < width; ++x, p += 4) {
                // For 40 × 32 the transparent corner is x < 10, y < 8, and the half-transparent
                // band is the rest of rows y < 16; integer division sets both bounds.
                const unsigned a = x < width / 4 && y < height / 4 ? 0 : (y < height / 2 ? 128 : 255);
                const unsigned r = 200, g = 40 + unsigned(x) * 2, bl = 90;
                // Colour is stored premultiplied. At (20, 10) alpha is 128, and green 80 becomes
                // 80 × 128 / 255 = 40, red becomes 100 and blue 45.
                p[0] = std::uint8_t(bl * a / 255);
                p[1] = std::uint8_t(g * a / 255);
                p[2] = std::uint8_t(r * a / 255);
                p[3] = std::uint8_t(a);
            }
        }
        // Marks the fourth byte as alpha, unlike the opaque pictures, whose fourth byte is
        // ignored.
        b.SetAlphaFormat(afDefined);
        return b;
    }

    TEST(WebWritersTest, AlphaIsKept)
    {
        const TBitmap picture = translucentPicture(40, 32);
        for (SaveFormat format : kWebFormats) {
            SCOPED_TRACE(saveFormatEntry(format).extension);
            TBitmap decoded;
            auto back = decode(encode(picture, format), format);
            decoded.Assign(back.get());
            ASSERT_EQ(decoded.PixelFormat(), pf32bit);
            ASSERT_EQ(decoded.AlphaFormat(), afDefined);
            // WebP keeps its alpha plane lossless; AVIF codes it lossy.
            const int slack = format == SaveFormat::Webp ? 0 : 3;
            // Checks one point in each zone: (0, 0) is transparent, (20, 10) half-transparent and
            // (20, 25) opaque. The colour bytes get a slack of 6 in either format.
            for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 20, 10 }, std::pair { 20, 25 } }) {
                const std::uint8_t* want = picture.ScanLineRead(y) + 4 * x;
                const std::uint8_t* got = decoded.ScanLineRead(y) + 4 * x;
                EXPECT_NEAR(got[3], want[3], slack) << x << "," << y;
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(got[i], want[i], 6) << x << "," << y << " channel " << i;
            }
            // Fully transparent stays fully transparent: no colour under it.
            EXPECT_EQ(std::vector<int>(decoded.ScanLineRead(0), decoded.ScanLineRead(0) + 4),
                (std::vector<int> { 0, 0, 0, 0 }));
        }
    }

    TEST(WebWritersTest, MetadataIsCleanedWrittenAndReadBack)
    {
        ExifBuilder b(true);
        // Tags 0x010E and 0x9003 are the EXIF image description and original date; 0x0112 is the
        // orientation, here 6, which turns the picture a quarter.
        b.ifd0 = { b.ascii(0x010E, "a photo"), b.shortField(0x0112, { 6 }) };
        b.exif = { b.ascii(0x9003, "2023:01:02 03:04:05") };
        const ImageMetadata metadata { b.build(), iccProfile(3000) };
        SaveOptions options;
        options.metadata = &metadata;
        const TBitmap picture = smoothPicture(50, 30);
        // The expected bytes come from the same exifForOutput call with the written 50 × 30 size,
        // not from a fixed copy; if they were empty the comparison would prove nothing.
        const std::vector<std::uint8_t> expectedExif = exifForOutput(metadata.exif, 50, 30);
        ASSERT_FALSE(expectedExif.empty());
        for (SaveFormat format : kWebFormats) {
            SCOPED_TRACE(saveFormatEntry(format).extension);
            const std::vector<std::uint8_t> file = encode(picture, format, options);
            const ImageMetadata back = readImageMetadata(file);
            EXPECT_EQ(back.exif, expectedExif);
            EXPECT_EQ(back.icc, metadata.icc);
            // Orientation 1 is written, so the reader does not turn the picture again.
            auto reread = decode(file, format);
            // A width of 50 rather than 30 shows that orientation 6 was not applied on reading.
            EXPECT_EQ(reread->Width(), 50);
            if (format == SaveFormat::Webp) {
                // Metadata chunks need the extended VP8X header, which then comes first after the
                // 12-byte RIFF header.
                EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
            }
        }
    }

    TEST(WebWritersTest, WebpRefusesASideAbove16383WithAMessage)
    {
        try {
            (void)encode(sizedBitmap(16384, 1, pf32bit), SaveFormat::Webp);
            FAIL() << "written";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "WebP encoding failed");
        }
    }

} // namespace
} // namespace quill::test
