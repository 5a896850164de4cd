// TGIFImage: the bitmap and view of a GIF's first frame on its logical screen,
// the messages for damaged files, and a sweep over the GIF corpus checked against
// giflib's own whole-file reader.
#include "codecs/GifCodec.h"
#include "pixel/Bitmap.h"
#include "pixel/Colors.h"
#include "pixel/Errors.h"
#include "support/ByteWriters.h"
#include "support/Fixtures.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quill;
namespace fs = std::filesystem;

namespace {

using test::append16;
using test::Bytes;

struct Rgb {
    int r, g, b;
};

struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels = {}; // top row first
    std::vector<Rgb> local = {};
    int transparent = -1; // graphic control extension when >= 0
    bool interlaced = false;
    int codeSize = 8; // LZW minimum code size byte
};

struct GifSpec {
    int width = 0;
    int height = 0;
    int background = 0;
    std::vector<Rgb> global = {};
    std::vector<Frame> frames = {};
};

// Table-size bits for a colour table (entries padded to a power of two).
int sizeBits(std::size_t n)
{
    int bits = 0;
    while ((std::size_t(2) << bits) < n)
        ++bits;
    return bits;
}

void putTable(Bytes& out, const std::vector<Rgb>& table)
{
    std::size_t n = std::size_t(2) << sizeBits(table.size());
    for (std::size_t i = 0; i < n; ++i) {
        Rgb c = i < table.size() ? table[i] : Rgb { 0, 0, 0 };
        out.push_back(std::uint8_t(c.r));
        out.push_back(std::uint8_t(c.g));
        out.push_back(std::uint8_t(c.b));
    }
}

// Image data as a file holds it: the code-size byte, the packed codes in
// sub-blocks of at most 255 bytes, and the empty block that ends them.
Bytes imageData(int codeSize, const Bytes& packed)
{
    Bytes out = { std::uint8_t(codeSize) };
    for (std::size_t i = 0; i < packed.size(); i += 255) {
        std::size_t n = std::min<std::size_t>(255, packed.size() - i);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), packed.begin() + std::ptrdiff_t(i), packed.begin() + std::ptrdiff_t(i + n));
    }
    out.push_back(0);
    return out;
}

// LZW data that never compresses: a clear code every 100 codes keeps the code
// width at codeSize + 1. Returns the code-size byte, the sub-blocks and the end.
Bytes lzw(const std::vector<std::uint8_t>& indices, int codeSize)
{
    int width = codeSize + 1, clear = 1 << codeSize;
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 100 == 0)
            codes.push_back(clear);
        codes.push_back(indices[i]);
    }
    codes.push_back(clear + 1);
    Bytes packed;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int code : codes) {
        acc |= std::uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(std::uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        packed.push_back(std::uint8_t(acc));
    return imageData(codeSize, packed);
}

Bytes encodeGif(const GifSpec& desc)
{
    Bytes out = { 'G', 'I', 'F', '8', '9', 'a' };
    append16(out, desc.width);
    append16(out, desc.height);
    out.push_back(std::uint8_t(desc.global.empty() ? 0 : 0x80 | 0x70 | sizeBits(desc.global.size())));
    out.push_back(std::uint8_t(desc.background));
    out.push_back(0);
    if (!desc.global.empty())
        putTable(out, desc.global);
    for (const Frame& f : desc.frames) {
        if (f.transparent >= 0)
            out.insert(out.end(), { 0x21, 0xF9, 4, 1, 0, 0, std::uint8_t(f.transparent), 0 });
        out.push_back(0x2C);
        append16(out, f.left);
        append16(out, f.top);
        append16(out, f.width);
        append16(out, f.height);
        out.push_back(
            std::uint8_t((f.local.empty() ? 0 : 0x80 | sizeBits(f.local.size())) | (f.interlaced ? 0x40 : 0)));
        if (!f.local.empty())
            putTable(out, f.local);
        std::vector<std::uint8_t> stored;
        if (f.interlaced) {
            for (auto [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                for (int y = start; y < f.height; y += step)
                    stored.insert(stored.end(), f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
        } else {
            stored = f.pixels;
        }
        Bytes data = lzw(stored, f.codeSize);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

std::unique_ptr<TGIFImage> decode(const Bytes& bytes, TColor windowColor = kDefaultWindowColor)
{
    return TGIFImage::decode(bytes, windowColor);
}

TBitmap assigned(const TGraphic& graphic)
{
    TBitmap b;
    b.Assign(&graphic);
    return b;
}

TColor colorOf(Rgb c) { return rgb(c.r, c.g, c.b); }

std::uint32_t argbOf(TColor c)
{
    return 0xFF000000u | (std::uint32_t(redOf(c)) << 16) | (std::uint32_t(greenOf(c)) << 8) | std::uint32_t(blueOf(c));
}

const std::vector<Rgb> kFour = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 10, 20, 30 } };
const std::vector<Rgb> kOther = { { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 }, { 4, 4, 4 } };

std::vector<std::uint8_t> ramp(int n, int modulo)
{
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::uint8_t(i % modulo));
    return v;
}

} // namespace

// ---------------------------------------------------------------------------
// A full-screen opaque first frame: exactly its pixels in pf8bit

TEST(GifCodecTest, FullScreenOpaqueFrameGivesItsIndicesAndTable)
{
    struct Case {
        const char* name;
        GifSpec desc;
        std::vector<Rgb> expectedTable;
    };
    std::vector<Case> cases = {
        { "global table", { 5, 3, 0, kFour, { { 0, 0, 5, 3, ramp(15, 4) } } }, kFour },
        { "local table wins", { 5, 3, 0, kFour, { { 0, 0, 5, 3, ramp(15, 4), kOther } } }, kOther },
        { "interlaced", { 5, 3, 0, kFour, { { 0, 0, 5, 3, ramp(15, 4), {}, -1, true } } }, kFour },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(encodeGif(c.desc));
        EXPECT_STREQ(image->ClassName(), "TGIFImage");
        TBitmap b = assigned(*image);
        ASSERT_EQ(b.PixelFormat(), pf8bit);
        ASSERT_EQ(b.Width(), 5);
        ASSERT_EQ(b.Height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(b.ScanLineRead(y)[x], (y * 5 + x) % 4) << x << "," << y;
        ASSERT_EQ(b.ColorTable().size(), 256u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(b.Pixel(int(i), 0), colorOf(c.expectedTable[i]));
        EXPECT_EQ(b.ColorTable()[4], TRGBQuad {}) << "padding is black";
    }
}

TEST(GifCodecTest, InterlacedRowsComeBackInOrder)
{
    // 1 x 11 frame whose row y holds index y: every pass and a short last group.
    GifSpec desc { 1, 11, 0, {}, { { 0, 0, 1, 11, ramp(11, 256), {}, -1, true } } };
    for (int i = 0; i < 16; ++i)
        desc.global.push_back({ i, i, i });
    TBitmap b = assigned(*decode(encodeGif(desc)));
    for (int y = 0; y < 11; ++y)
        EXPECT_EQ(b.ScanLineRead(y)[0], y) << "row " << y;
}

// ---------------------------------------------------------------------------
// Other first frames: a white screen-sized bitmap drawn on

TEST(GifCodecTest, OffsetFrameIsDrawnOnWhite)
{
    // 10 x 10 at (5, 5) on a 20 x 20 screen, no transparent colour.
    GifSpec desc { 20, 20, 2, kFour, { { 5, 5, 10, 10, std::vector<std::uint8_t>(100, 1) } } };
    auto image = decode(encodeGif(desc));
    EXPECT_EQ(image->Width(), 20);
    EXPECT_EQ(image->Height(), 20);
    TBitmap b = assigned(*image);
    EXPECT_EQ(b.Width(), 20);
    EXPECT_EQ(b.Height(), 20);
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    for (auto [x, y, c] : { std::tuple { 0, 0, clWhite }, { 4, 5, clWhite }, { 5, 4, clWhite }, { 15, 15, clWhite },
             { 5, 5, rgb(0, 255, 0) }, { 14, 14, rgb(0, 255, 0) }, { 19, 19, clWhite } })
        EXPECT_EQ(b.Pixel(x, y), c) << x << "," << y;
    ViewRaster view = image->ViewPixels();
    EXPECT_EQ(view.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(view.pixels[5 * 20 + 5], 0xFF00FF00u);
}

TEST(GifCodecTest, TransparentIndexBecomesTransparentPixels)
{
    // Whatever the logical screen's background colour, the transparent index
    // and the screen outside the frame are (0, 0, 0, 0); every other pixel is
    // its colour with opacity 255, and the view shows the same.
    const TColor window = rgb(1, 2, 3);
    struct Case {
        const char* name;
        GifSpec desc;
    };
    // Row 0: indices 0, 1 (transparent), 2, 3.
    std::vector<std::uint8_t> pixels = { 0, 1, 2, 3 };
    const Case cases[] = {
        { "background index in the table", { 4, 1, 2, kFour, { { 0, 0, 4, 1, pixels, {}, 1 } } } },
        { "background index beyond the table", { 4, 1, 7, kFour, { { 0, 0, 4, 1, pixels, {}, 1 } } } },
        { "no global table", { 4, 1, 2, {}, { { 0, 0, 4, 1, pixels, kFour, 1 } } } },
    };
    const std::uint32_t expected[4] = { 0xFFFF0000u, 0, 0xFF0000FFu, 0xFF0A141Eu };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(encodeGif(c.desc), window);
        EXPECT_EQ(image->transparentIndex(), 1);
        TBitmap b = assigned(*image);
        ASSERT_TRUE(b.HasOpacity());
        ViewRaster view = image->ViewPixels();
        for (int x = 0; x < 4; ++x) {
            std::uint32_t word;
            std::memcpy(&word, b.ScanLineRead(0) + 4 * x, 4);
            EXPECT_EQ(word, expected[x]) << x;
            EXPECT_EQ(view.pixels[std::size_t(x)], expected[x]) << "view " << x;
        }
    }

    // A transparent frame smaller than the screen: transparent all around it.
    GifSpec offset { 3, 3, 3, kFour, { { 1, 1, 1, 1, { 2 }, {}, 1 } } };
    TBitmap b = assigned(*decode(encodeGif(offset)));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint32_t word;
            std::memcpy(&word, b.ScanLineRead(y) + 4 * x, 4);
            EXPECT_EQ(word, x == 1 && y == 1 ? 0xFF0000FFu : 0u) << x << "," << y;
        }
}

TEST(GifCodecTest, FramesBeyondTheScreenAreClipped)
{
    struct Case {
        const char* name;
        GifSpec desc;
        std::vector<TColor> row; // expected Pixel(x, 1)
    };
    std::vector<Case> cases = {
        // 4 x 3 at (2, 1): columns 0 and 1 of the frame are on screen.
        { "hangs off the right", { 4, 4, 0, kFour, { { 2, 1, 4, 3, ramp(12, 4) } } },
            { clWhite, clWhite, rgb(255, 0, 0), rgb(0, 255, 0) } },
        // Frame larger than the screen at (0, 0): its top-left part.
        { "larger than the screen", { 4, 2, 0, kFour, { { 0, 0, 6, 3, ramp(18, 4) } } },
            { rgb(0, 0, 255), rgb(10, 20, 30), rgb(255, 0, 0), rgb(0, 255, 0) } },
        { "wholly outside", { 4, 2, 0, kFour, { { 9, 0, 2, 2, ramp(4, 4) } } },
            { clWhite, clWhite, clWhite, clWhite } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(encodeGif(c.desc));
        TBitmap b = assigned(*image);
        EXPECT_EQ(b.Width(), c.desc.width);
        EXPECT_EQ(b.Height(), c.desc.height);
        for (std::size_t x = 0; x < c.row.size(); ++x)
            EXPECT_EQ(b.Pixel(int(x), 1), c.row[x]) << "x " << x;
        ViewRaster view = image->ViewPixels();
        for (std::size_t x = 0; x < c.row.size(); ++x)
            EXPECT_EQ(view.pixels[std::size_t(c.desc.width) + x], argbOf(c.row[x])) << "view x " << x;
    }
}

TEST(GifCodecTest, OnlyTheFirstFrameCounts)
{
    // The second frame covers the screen in another colour and has its own
    // transparency; neither may reach the result.
    GifSpec desc { 2, 1, 0, kFour,
        { { 0, 0, 2, 1, { 2, 3 } }, { 0, 0, 2, 1, { 0, 0 }, {}, 1 }, { 0, 0, 2, 1, { 1, 1 } } } };
    auto image = decode(encodeGif(desc));
    EXPECT_EQ(image->transparentIndex(), -1);
    TBitmap b = assigned(*image);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Pixel(0, 0), rgb(0, 0, 255));
    EXPECT_EQ(b.Pixel(1, 0), rgb(10, 20, 30));

    // Reading stops after the first frame: whatever follows is never looked at.
    Bytes file = encodeGif({ 2, 1, 0, kFour, { { 0, 0, 2, 1, { 2, 3 } } } });
    file.pop_back(); // the trailer
    file.insert(file.end(), 5000, 0x99);
    EXPECT_EQ(assigned(*decode(file)).Pixel(1, 0), rgb(10, 20, 30));
}

TEST(GifCodecTest, FileWithoutFramesGivesAnEmptyBitmap)
{
    auto image = decode(encodeGif({ 7, 5, 0, kFour, {} }));
    EXPECT_FALSE(image->hasFrame());
    EXPECT_EQ(image->Width(), 7);
    EXPECT_EQ(image->Height(), 5);
    TBitmap b;
    b.SetSize(3, 3);
    b.Assign(image.get());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.HasPixels());
}

TEST(GifCodecTest, FrameWithoutAnyColorTableUsesAGrayRamp)
{
    GifSpec desc { 3, 1, 0, {}, { { 0, 0, 3, 1, { 0, 5, 200 } } } };
    TBitmap b = assigned(*decode(encodeGif(desc)));
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_EQ(b.Pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(b.Pixel(1, 0), rgb(5, 5, 5));
    EXPECT_EQ(b.Pixel(2, 0), rgb(200, 200, 200));
}

// ---------------------------------------------------------------------------
// Damaged files

TEST(GifCodecTest, DamagedFilesGiveTheirMessage)
{
    Bytes good = encodeGif({ 4, 4, 0, kFour, { { 0, 0, 4, 4, ramp(16, 4) } } });
    Bytes badRecord(good.begin(), good.begin() + 13 + 12); // header, screen, 4-entry table
    badRecord.push_back(0x99);
    Bytes codeSize11 = encodeGif({ 2, 2, 0, kFour, { { 0, 0, 2, 2, ramp(4, 4) } } });
    codeSize11[13 + 12 + 10] = 11; // the LZW code size byte after the image descriptor
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    std::vector<Case> cases = {
        { "empty file", {}, "Invalid GIF signature" },
        { "PNG signature", Bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0 }, "Invalid GIF signature" },
        { "lower-case gif", Bytes { 'g', 'i', 'f', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 }, "Invalid GIF signature" },
        { "signature only", Bytes { 'G', 'I', 'F' }, kGifPrematureEnd },
        { "screen descriptor cut", Bytes(good.begin(), good.begin() + 9), kGifPrematureEnd },
        { "colour table cut", Bytes(good.begin(), good.begin() + 20), kGifPrematureEnd },
        { "image descriptor cut", Bytes(good.begin(), good.begin() + 13 + 12 + 5), kGifPrematureEnd },
        { "unknown block", badRecord, kGifUnknownBlock },
        { "LZW code size 11", codeSize11, kGifCorruptImageData },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode(c.file);
            ADD_FAILURE() << "loaded";
        } catch (const EGIFError& e) {
            EXPECT_STREQ(e.what(), c.message) << "detail: " << e.detail();
        }
    }
}

TEST(GifCodecTest, FileCutInsideThePixelDataKeepsTheDecodedPart)
{
    // 16 x 16 frame of index 3 in 9-bit codes: 292 bytes of LZW data in two
    // sub-blocks. giflib reads whole sub-blocks, so a cut inside the second
    // leaves the 223 pixels of the first: rows 0 to 12 complete.
    GifSpec desc { 16, 16, 0, kFour, { { 0, 0, 16, 16, std::vector<std::uint8_t>(256, 3) } } };
    Bytes good = encodeGif(desc);
    std::size_t firstBlock = 13 + 12 + 10 + 1; // header, screen, table, image descriptor, code size
    ASSERT_EQ(good[firstBlock], 255);
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(firstBlock + 1 + 255 + 10));
    TBitmap b = assigned(*decode(cut));
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(b.ScanLineRead(0)[x], 3) << "decoded row 0";
        EXPECT_EQ(b.ScanLineRead(12)[x], 3) << "decoded row 12";
        EXPECT_EQ(b.ScanLineRead(15)[x], 0) << "row 15 never decoded";
    }
}

TEST(GifCodecTest, ScreenTooLargeForMemoryFailsAtLoad)
{
    GifSpec desc { 65535, 65535, 0, kFour, { { 0, 0, 1, 1, { 1 } } } };
    EXPECT_THROW(decode(encodeGif(desc)), EOutOfResources);
}

namespace {

// LZW data (code size 2) for `pixels` zero indices at LZW's best ratio: each code
// one pixel longer than the last until the table is full, then the longest
// string again and again, with no clear code: about 2700 pixels a byte.
Bytes zerosLzw(std::uint64_t pixels)
{
    Bytes packed;
    std::uint64_t acc = 0;
    int bits = 0;
    auto put = [&](unsigned code, int width) {
        acc |= std::uint64_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(std::uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    // giflib widens its codes after reading code number 2^w - 5 at width w.
    auto widthOf = [](std::uint64_t k) {
        int w = 3;
        while (w < 12 && k > (std::uint64_t(1) << w) - 5)
            ++w;
        return w;
    };
    put(4, 3); // clear
    std::uint64_t done = 0, k = 0;
    while (done < pixels) {
        ++k;
        std::uint64_t length = std::min<std::uint64_t>({ k, 4091, pixels - done });
        put(length == 1 ? 0 : unsigned(length + 4), widthOf(k));
        done += length;
    }
    put(5, widthOf(k + 1)); // end of information
    if (bits > 0)
        packed.push_back(std::uint8_t(acc));
    return imageData(2, packed);
}

// A GIF without colour tables: the screen, one frame at 0,0 and its LZW data.
Bytes oneFrameGif(int screenWidth, int screenHeight, int frameWidth, int frameHeight, const Bytes& data)
{
    Bytes out = { 'G', 'I', 'F', '8', '9', 'a' };
    append16(out, screenWidth);
    append16(out, screenHeight);
    out.insert(out.end(), { 0, 0, 0, 0x2C });
    append16(out, 0);
    append16(out, 0);
    append16(out, frameWidth);
    append16(out, frameHeight);
    out.push_back(0);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);
    return out;
}

} // namespace

TEST(GifCodecTest, FrameRowsBelowTheScreenAreNeverDecoded)
{
    // 65535 x 65535 frame of zeros (1.6 MB at LZW's best) on a 1 x 1 screen:
    // one row is decoded, not 4 billion pixels.
    auto image = decode(oneFrameGif(1, 1, 65535, 65535, zerosLzw(std::uint64_t(65535) * 65535)));
    EXPECT_EQ(image->Width(), 1);
    EXPECT_EQ(image->Height(), 1);
    EXPECT_EQ(assigned(*image).Pixel(0, 0), clBlack) << "index 0 of the grey ramp";

    // Interlaced: rows reach the screen out of order; every kept row is still
    // the right one.
    Frame frame { 0, 0, 3, 16, {}, {}, -1, true };
    for (int y = 0; y < 16; ++y)
        frame.pixels.insert(frame.pixels.end(), { std::uint8_t(y), std::uint8_t(y + 1), std::uint8_t(y + 2) });
    GifSpec desc { 3, 5, 0, {}, { frame } };
    TBitmap b = assigned(*decode(encodeGif(desc)));
    ASSERT_EQ(b.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(b.Pixel(x, y), rgb(y + x, y + x, y + x)) << x << "," << y;
}

TEST(GifCodecTest, HugeScreenMustBeCoveredByTheFrame)
{
    // One pixel: clear, index 0, end at three bits.
    const Bytes onePixel = { 2, 2, 0x44, 0x01, 0 };
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
    };
    const Case cases[] = {
        { "23000 x 23000 screen, 1 x 1 frame", oneFrameGif(23000, 23000, 1, 1, onePixel), false },
        { "4096 x 4096 screen, 1 x 1 frame: small enough to keep", oneFrameGif(4096, 4096, 1, 1, onePixel), true },
        { "5000 x 5000 screen, 1000 x 1000 frame", oneFrameGif(5000, 5000, 1000, 1000, zerosLzw(1000 * 1000)), false },
        { "5000 x 5000 screen, 1300 x 1300 frame", oneFrameGif(5000, 5000, 1300, 1300, zerosLzw(1300 * 1300)), true },
        { "5000 x 5000 screen, no frame", encodeGif({ 5000, 5000, 0, {}, {} }), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            auto image = decode(c.file);
            EXPECT_TRUE(c.opens) << "opened";
        } catch (const EGIFError& e) {
            EXPECT_FALSE(c.opens) << e.what() << ": " << e.detail();
            EXPECT_STREQ(e.what(), kGifInvalidScreenDescriptor);
        }
    }
}

TEST(GifCodecTest, FrameTheDataCannotFillIsRefused)
{
    // 3000 x 3000 with nothing but a clear code and the end: a few bytes cannot
    // hold nine million pixels, nor can they with a megabyte of zeros after the
    // file's end (only the frame's own data sub-blocks count).
    const Bytes nothing = { 2, 2, 0x2C, 0, 0 };
    Bytes padded = oneFrameGif(3000, 3000, 3000, 3000, nothing);
    padded.resize(padded.size() + (std::size_t(1) << 20), 0);
    for (const Bytes& file : { oneFrameGif(3000, 3000, 3000, 3000, nothing), padded }) {
        SCOPED_TRACE(file.size());
        try {
            (void)decode(file);
            ADD_FAILURE() << "opened";
        } catch (const EGIFError& e) {
            EXPECT_STREQ(e.what(), kGifPrematureEnd);
        }
    }
    // The same frame at LZW's best ratio is real data: it opens.
    auto image = decode(oneFrameGif(3000, 3000, 3000, 3000, zerosLzw(3000 * 3000)));
    EXPECT_EQ(image->Width(), 3000);
}

// ---------------------------------------------------------------------------
// The GIF corpus, checked against giflib's whole-file reader

namespace {

fs::path fixtureRoot() { return quill::test::fixturesRoot(); }

Bytes readFile(const fs::path& path) { return quill::test::readFileBytes(path); }

struct MemoryReader {
    const Bytes* bytes;
    std::size_t pos = 0;
};

int readMemory(GifFileType* gif, GifByteType* out, int n)
{
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    std::size_t k = std::min(std::size_t(n), r->bytes->size() - r->pos);
    std::memcpy(out, r->bytes->data() + r->pos, k);
    r->pos += k;
    return int(k);
}

// The first frame composed on the screen from DGifSlurp's result: white, or the
// background colour under a transparent frame, then the frame's opaque pixels.
bool referenceScreen(const Bytes& file, std::vector<TColor>& screen, int& width, int& height)
{
    MemoryReader reader { &file };
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readMemory, &error);
    if (!gif)
        return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        width = gif->SWidth;
        height = gif->SHeight;
        const SavedImage& frame = gif->SavedImages[0];
        GraphicsControlBlock gcb {};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        // Under a frame with a transparent colour the screen is transparent (clNone).
        const TColor base = gcb.TransparentColor != NO_TRANSPARENT_COLOR ? clNone : clWhite;
        screen.assign(std::size_t(width) * std::size_t(height), base);
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                int sx = d.Left + x, sy = d.Top + y;
                int index = frame.RasterBits[y * d.Width + x];
                if (sx >= width || sy >= height || index == gcb.TransparentColor)
                    continue;
                TColor c = clBlack;
                if (map && index < map->ColorCount)
                    c = rgb(map->Colors[index].Red, map->Colors[index].Green, map->Colors[index].Blue);
                screen[std::size_t(sy) * std::size_t(width) + std::size_t(sx)] = c;
            }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

} // namespace

TEST(GifCodecTest, CorpusMatchesGiflibWholeFileReader)
{
    fs::path folder = fixtureRoot() / "gif";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "GIF corpus not found in " << folder << " (set QUILL_FIXTURES)";
    int good = 0;
    for (const char* group : { "good", "questionable", "bad" }) {
        for (const auto& item : fs::directory_iterator(folder / group)) {
            SCOPED_TRACE(item.path().string());
            Bytes file = readFile(item.path());
            if (std::string(group) != "good") {
                // A picture or a clean error, never a crash. Screens of hundreds of
                // megapixels (a few fuzzer files) are only opened: drawing them
                // costs gigabytes by design.
                try {
                    auto image = decode(file);
                    if (std::int64_t(image->Width()) * image->Height() > 4096 * 4096)
                        continue;
                    (void)image->ViewPixels();
                    (void)assigned(*image);
                } catch (const Exception& e) {
                    EXPECT_STRNE(e.what(), "");
                }
                continue;
            }
            ++good;
            auto image = decode(file);
            std::vector<TColor> screen;
            int w = 0, h = 0;
            ASSERT_TRUE(referenceScreen(file, screen, w, h));
            ASSERT_EQ(image->Width(), w);
            ASSERT_EQ(image->Height(), h);
            TBitmap b = assigned(*image);
            ASSERT_EQ(b.Width(), w);
            ASSERT_EQ(b.Height(), h);
            int mismatches = 0;
            auto matches = [&b](int x, int y, TColor expected) {
                if (!b.HasOpacity())
                    return b.Pixel(x, y) == expected;
                const std::uint8_t opacity = b.ScanLineRead(y)[4 * x + 3];
                return expected == clNone ? b.Pixel(x, y) == clBlack && opacity == 0
                                          : b.Pixel(x, y) == expected && opacity == 255;
            };
            for (int y = 0; y < h && mismatches < 3; ++y)
                for (int x = 0; x < w && mismatches < 3; ++x)
                    if (!matches(x, y, screen[std::size_t(y) * std::size_t(w) + std::size_t(x)])) {
                        ++mismatches;
                        ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " ours " << b.Pixel(x, y)
                                      << " reference " << screen[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                    }
        }
    }
    EXPECT_GT(good, 15);
}

TEST(GifCodecTest, CorpusFileWithoutFramesOpensEmpty)
{
    fs::path file = fixtureRoot() / "gif" / "bad" / "no-frames.gif";
    if (!fs::exists(file))
        GTEST_SKIP() << file << " not found (set QUILL_FIXTURES)";
    auto image = decode(readFile(file));
    EXPECT_FALSE(image->hasFrame());
    EXPECT_TRUE(assigned(*image).Empty());
}
