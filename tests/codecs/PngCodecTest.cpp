// TPngImage: the bitmap each kind of PNG gives, what the view shows, the messages
// for damaged files, and a sweep over PngSuite checked against libpng's own
// simplified reader.
#include "codecs/PngCodec.h"
#include "codecs/ByteView.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "support/ByteWriters.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quill;
namespace fs = std::filesystem;

namespace {

using test::appendBe32;
using test::Bytes;

// Describes one fixture file for encodePng. The cases fill it by brace initialisation, so the
// field order is part of every case. samples must hold width × height × channels values, because
// encodePng indexes it without checking.
struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // One sample per entry, row after row (grey: 1, GA: 2, RGB: 3, RGBA: 4, palette: 1).
    std::vector<unsigned> samples = {};
    std::vector<png_color> palette = {};
    std::vector<png_byte> trans = {}; // palette tRNS
    // Only a pointer is kept, so the key must live until encodePng returns; the tests make their
    // keys static.
    const png_color_16* transColor = nullptr; // grey / RGB tRNS
};

// Samples per pixel of a PNG colour type. Grey and palette fall to the default of one, as the
// samples comment in PngSpec expects.
int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// libpng write callback. The io pointer is the Bytes given to png_set_write_fn, so each block
// libpng emits is appended in order and the buffer ends up holding the whole file.
void appendData(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes a PNG with libpng; samples are packed to the bit depth here.
Bytes encodePng(const PngSpec& desc)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng long-jumps back here on any write error. The fixture is then reported as a test
    // failure and an empty buffer is returned instead of a half-written file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendData, nullptr);
    png_set_IHDR(png, info, png_uint_32(desc.width), png_uint_32(desc.height), desc.bitDepth, desc.colorType,
        desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (!desc.palette.empty())
        png_set_PLTE(png, info, desc.palette.data(), int(desc.palette.size()));
    // The palette form of tRNS gives one alpha per index, starting at index 0; indices past the
    // list stay opaque. The other form, below, is a single key colour.
    if (!desc.trans.empty())
        png_set_tRNS(png, info, desc.trans.data(), int(desc.trans.size()), nullptr);
    if (desc.transColor)
        png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(desc.transColor));
    png_write_info(png, info);
    // Samples per row; for example, a width-3 RGB row has 9.
    int perRow = desc.width * channelsOf(desc.colorType);
    std::vector<Bytes> rows(std::size_t(desc.height));
    for (int y = 0; y < desc.height; ++y) {
        Bytes& row = rows[std::size_t(y)];
        // Row bytes are rounded up to whole bytes: 4 grey samples at depth 2 take 8 bits, one
        // byte, and 3 RGB pixels at depth 16 take 144 bits, 18 bytes. The zero fill matters for
        // the sub-byte branch, which ORs into it.
        row.assign(std::size_t((perRow * desc.bitDepth + 7) / 8), 0);
        for (int i = 0; i < perRow; ++i) {
            unsigned v = desc.samples[std::size_t(y * perRow + i)];
            // 16-bit samples go high byte first, as PNG stores them.
            if (desc.bitDepth == 16) {
                row[std::size_t(2 * i)] = png_byte(v >> 8);
                row[std::size_t(2 * i + 1)] = png_byte(v);
            } else if (desc.bitDepth == 8) {
                row[std::size_t(i)] = png_byte(v);
            } else {
                // Sub-byte samples are packed from the most significant bit. At depth 2, sample 1
                // starts at bit 2, shifts by 8 − 2 − 2 = 4 and fills bits 5..4 of byte 0. Samples
                // must fit the depth, or they spill into their neighbours.
                int bit = i * desc.bitDepth;
                row[std::size_t(bit / 8)] |= png_byte(v << (8 - desc.bitDepth - bit % 8));
            }
        }
    }
    // png_write_image wants one pointer per row; rows owns the storage and must outlive the call.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    // png_write_image runs the interlace passes itself when Adam7 was set in IHDR, so the same
    // full rows serve both layouts.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Gives every test one way to call the decoder, which takes the whole file as bytes.
std::unique_ptr<TPngImage> decode(const Bytes& bytes) { return TPngImage::decode(bytes); }

// Copies a decoded picture into a fresh bitmap through Assign; most checks look at this bitmap
// rather than at the picture.
TBitmap assigned(const TGraphic& graphic)
{
    TBitmap b;
    b.Assign(&graphic);
    return b;
}

// Pixel x of a 32-bit bitmap row as {blue, green, red, fourth}.
std::vector<int> quad(const TBitmap& b, int x, int y)
{
    // Assumes four bytes per pixel, so it only suits pf32bit bitmaps; x is scaled by 4 into the
    // row.
    const std::uint8_t* p = b.ScanLineRead(y) + 4 * x;
    return { p[0], p[1], p[2], p[3] };
}

png_color color(int r, int g, int b) { return png_color { png_byte(r), png_byte(g), png_byte(b) }; }

// Table entries are stored blue, green, red, reserved, so the arguments are reordered to let the
// cases read red, green, blue.
TRGBQuad entry(int r, int g, int b) { return TRGBQuad { std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0 }; }

// ---------------------------------------------------------------------------
// Chunk-level fixtures for damaged files

Bytes chunk(const char* type, const Bytes& data, bool badCrc = false)
{
    // Chunk layout is big-endian data length, four-byte type, data, then a CRC-32 over type and
    // data only. badCrc flips the lowest CRC bit, so the chunk is well formed apart from its
    // checksum.
    Bytes out;
    appendBe32(out, std::uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    std::uint32_t crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
    appendBe32(out, badCrc ? crc ^ 1 : crc);
    return out;
}

// Thirteen IHDR bytes: width and height big-endian, bit depth, colour type, then compression,
// filter and interlace, all zero.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType)
{
    Bytes d;
    appendBe32(d, w);
    appendBe32(d, h);
    d.push_back(std::uint8_t(depth));
    d.push_back(std::uint8_t(colorType));
    d.push_back(0);
    d.push_back(0);
    d.push_back(0);
    return chunk("IHDR", d);
}

// Zlib data of `rows` rows of `rowBytes` zero bytes, each with filter byte 0.
Bytes idat(int rows, int rowBytes, bool badCrc = false)
{
    // Each row is a filter byte 0 followed by rowBytes zeros, so idat(8, 8) inflates to 72 bytes.
    // The caller picks rowBytes and need not match the header, which is how the too-little-data
    // cases are made.
    Bytes raw(std::size_t(rows * (rowBytes + 1)), 0);
    // compressBound sizes the buffer for the worst case; compress then lowers size to what it
    // wrote, and the vector is cut to match.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    compress(z.data(), &size, raw.data(), uLong(raw.size()));
    z.resize(size);
    return chunk("IDAT", z, badCrc);
}

Bytes pngOf(std::initializer_list<Bytes> chunks)
{
    // The eight-byte PNG signature. Chunks follow in the order given, and no IEND is added unless
    // the caller lists one.
    Bytes out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures without transparency: format, colour table and colours

TEST(PngCodecTest, OpaqueFilesGiveTheirFormatTableAndColors)
{
    // Each case holds the spec to encode, the bitmap format expected after Assign, the colours of
    // row 0, and the first colour-table entries for indexed formats.
    struct Case {
        const char* name;
        PngSpec desc;
        TPixelFormat format;
        std::vector<TColor> pixels; // expected Pixel(x, 0) for each x
        std::vector<TRGBQuad> tableHead; // expected first table entries (indexed formats)
    };
    std::vector<png_color> pal4 = { color(255, 0, 0), color(0, 255, 0), color(0, 0, 255), color(9, 8, 7) };
    // Entry i is (i, 255 − i, i / 2), so in the palette 8 case index 77 reads (77, 178, 38) and
    // index 255 reads (255, 0, 127).
    std::vector<png_color> pal256;
    for (int i = 0; i < 256; ++i)
        pal256.push_back(color(i, 255 - i, i / 2));
    // Grey levels are scaled to 0..255: depth 4 multiplies by 17 (1 → 17, 8 → 136), and depth 2 by
    // 85. In rgb 16, 0xFF00 is expected as 254, so the reduction is not just the high byte, which
    // would give 255.
    std::vector<Case> cases = {
        { "grey 1", { 3, 1, PNG_COLOR_TYPE_GRAY, 1, false, { 0, 1, 0 } }, pf1bit, { clBlack, clWhite, clBlack },
            { entry(0, 0, 0), entry(255, 255, 255) } },
        // Depth 2 keeps its sample values as indices; the table starts with four grey levels.
        { "grey 2", { 4, 1, PNG_COLOR_TYPE_GRAY, 2, false, { 3, 2, 1, 0 } }, pf4bit,
            { rgb(255, 255, 255), rgb(170, 170, 170), rgb(85, 85, 85), rgb(0, 0, 0) },
            { entry(0, 0, 0), entry(85, 85, 85), entry(170, 170, 170), entry(255, 255, 255), entry(0, 0, 0) } },
        { "grey 4", { 3, 1, PNG_COLOR_TYPE_GRAY, 4, false, { 15, 1, 8 } }, pf4bit,
            { rgb(255, 255, 255), rgb(17, 17, 17), rgb(136, 136, 136) }, { entry(0, 0, 0), entry(17, 17, 17) } },
        { "grey 8", { 2, 1, PNG_COLOR_TYPE_GRAY, 8, false, { 7, 200 } }, pf24bit, { rgb(7, 7, 7), rgb(200, 200, 200) },
            {} },
        // 0x00FF rounds up to 1 (dropping the low byte would give 0); 0x8080 -> 128.
        { "grey 16", { 3, 1, PNG_COLOR_TYPE_GRAY, 16, false, { 0x00FF, 0x8080, 0xFFFF } }, pf24bit,
            { rgb(1, 1, 1), rgb(128, 128, 128), rgb(255, 255, 255) }, {} },
        { "rgb 8", { 2, 1, PNG_COLOR_TYPE_RGB, 8, false, { 1, 2, 3, 250, 128, 0 } }, pf24bit,
            { rgb(1, 2, 3), rgb(250, 128, 0) }, {} },
        { "rgb 16", { 1, 1, PNG_COLOR_TYPE_RGB, 16, false, { 0x00FF, 0x1234, 0xFF00 } }, pf24bit, { rgb(1, 18, 254) },
            {} },
        { "palette 1", { 3, 1, PNG_COLOR_TYPE_PALETTE, 1, false, { 1, 0, 1 }, { pal4[0], pal4[1] } }, pf1bit,
            { rgb(0, 255, 0), rgb(255, 0, 0), rgb(0, 255, 0) }, { entry(255, 0, 0), entry(0, 255, 0) } },
        { "palette 2", { 4, 1, PNG_COLOR_TYPE_PALETTE, 2, false, { 3, 2, 1, 0 }, pal4 }, pf4bit,
            { rgb(9, 8, 7), rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 0, 0) },
            { entry(255, 0, 0), entry(0, 255, 0), entry(0, 0, 255), entry(9, 8, 7), entry(0, 0, 0) } },
        { "palette 4", { 3, 1, PNG_COLOR_TYPE_PALETTE, 4, false, { 2, 3, 0 }, pal4 }, pf4bit,
            { rgb(0, 0, 255), rgb(9, 8, 7), rgb(255, 0, 0) }, { entry(255, 0, 0), entry(0, 255, 0) } },
        { "palette 8", { 3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 255, 0, 77 }, pal256 }, pf8bit,
            { rgb(255, 0, 127), rgb(0, 255, 0), rgb(77, 178, 38) }, { entry(0, 255, 0), entry(1, 254, 0) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case decodes a freshly encoded file, so the fixture and the decoder meet only
        // through the bytes.
        auto image = decode(encodePng(c.desc));
        EXPECT_STREQ(image->ClassName(), "TPngImage");
        EXPECT_EQ(image->Width(), c.desc.width);
        EXPECT_EQ(image->Height(), c.desc.height);
        // An opaque picture must come out without the transparency flag and with alpha ignored,
        // whatever its format.
        TBitmap b = assigned(*image);
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_FALSE(b.Transparent());
        EXPECT_EQ(b.AlphaFormat(), afIgnored);
        for (std::size_t x = 0; x < c.pixels.size(); ++x)
            EXPECT_EQ(b.Pixel(int(x), 0), c.pixels[x]) << "x " << x;
        // Only the leading table entries are compared. The grey 2 and palette 2 cases also expect
        // the entry after the last used one to be black.
        for (std::size_t i = 0; i < c.tableHead.size(); ++i)
            EXPECT_EQ(b.ColorTable().at(i), c.tableHead[i]) << "table entry " << i;
        // The view holds one 0xAARRGGBB word per pixel, here a single row, so its size equals the
        // pixel count. Opaque pixels get alpha 0xFF; for example, rgb(250, 128, 0) becomes
        // 0xFFFA8000.
        ViewRaster view = image->ViewPixels();
        ASSERT_EQ(view.pixels.size(), c.pixels.size());
        for (std::size_t x = 0; x < c.pixels.size(); ++x) {
            TColor p = c.pixels[x];
            std::uint32_t argb = 0xFF000000u | (std::uint32_t(redOf(p)) << 16) | (std::uint32_t(greenOf(p)) << 8)
                | std::uint32_t(blueOf(p));
            EXPECT_EQ(view.pixels[x], argb) << "view x " << x;
        }
    }
}

TEST(PngCodecTest, PaletteIndicesAndTableSurviveAsStored)
{
    // Index 3 and index 0 share a colour: an indexed bitmap must keep the indices,
    // not re-derive them from colours.
    PngSpec desc { 4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 3, 0, 1, 2 },
        { color(10, 20, 30), color(1, 1, 1), color(2, 2, 2), color(10, 20, 30) } };
    TBitmap b = assigned(*decode(encodePng(desc)));
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    // The row bytes of a pf8bit bitmap are the palette indices themselves, one per pixel.
    const std::uint8_t* row = b.ScanLineRead(0);
    EXPECT_EQ((std::vector<int> { row[0], row[1], row[2], row[3] }), (std::vector<int> { 3, 0, 1, 2 }));
    // The table is padded to 256 entries for pf8bit, even though the file's PLTE holds four.
    ASSERT_EQ(b.ColorTable().size(), 256u);
    EXPECT_EQ(b.ColorTable()[4], entry(0, 0, 0)) << "entries past the palette are black";
}

// ---------------------------------------------------------------------------
// Colour keys and palette transparency

TEST(PngCodecTest, ColorKeysAndPaletteTransparencyBecomeOpacity)
{
    // png_color_16 fields are index, red, green, blue, gray. Grey keys set only gray, and RGB keys
    // only the three colours.
    static const png_color_16 grayKey { 0, 0, 0, 0, 50 };
    static const png_color_16 rgbKey { 0, 10, 20, 30, 0 };
    // 16-bit key 0x0A00: 0x0A01 reduces to the same 8-bit value but is not the key.
    static const png_color_16 rgb16Key { 0, 0x0A00, 0x1400, 0x1E00, 0 };
    // At depth 2 the key is the raw sample value 1, not a scaled level; sample 2 shows as 0xAA
    // grey.
    static const png_color_16 gray2Key { 0, 0, 0, 0, 1 };
    struct Case {
        const char* name;
        PngSpec desc;
        std::vector<std::uint32_t> pixels; // premultiplied 0xAARRGGBB after AssignTo, and in the view
    };
    std::vector<Case> cases = {
        { "grey 8", { 3, 1, PNG_COLOR_TYPE_GRAY, 8, false, { 50, 60, 50 }, {}, {}, &grayKey }, { 0, 0xFF3C3C3C, 0 } },
        { "rgb 8", { 2, 1, PNG_COLOR_TYPE_RGB, 8, false, { 10, 20, 30, 10, 20, 31 }, {}, {}, &rgbKey },
            { 0, 0xFF0A141F } },
        { "rgb 16",
            { 2, 1, PNG_COLOR_TYPE_RGB, 16, false, { 0x0A00, 0x1400, 0x1E00, 0x0A01, 0x1400, 0x1E00 }, {}, {},
                &rgb16Key },
            { 0, 0xFF0A141E } },
        { "grey 2", { 3, 1, PNG_COLOR_TYPE_GRAY, 2, false, { 1, 2, 1 }, {}, {}, &gray2Key }, { 0, 0xFFAAAAAA, 0 } },
        // Index 2 is transparent; index 0 has the same colour and must stay opaque.
        { "palette, short tRNS",
            { 3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 2, 0, 1 },
                { color(0, 0, 200), color(5, 5, 5), color(0, 0, 200) }, { 255, 255, 0 } },
            { 0, 0xFF0000C8, 0xFF050505 } },
        { "palette 4, first entry",
            { 2, 1, PNG_COLOR_TYPE_PALETTE, 4, false, { 0, 1 }, { color(1, 2, 3), color(4, 5, 6) }, { 0 } },
            { 0, 0xFF040506 } },
        // A partial entry: (0, 100, 0) at 128 blended over white twice, then
        // premultiplied: red and blue c1 = 127, c = 64, 64 * 128 div 255 = 32;
        // green c1 = 177, c = 138, 138 * 128 div 255 = 69.
        { "palette, one partial entry",
            { 2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 0, 1 }, { color(100, 0, 0), color(0, 100, 0) }, { 255, 128 } },
            { 0xFF640000, 0x80204520 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(encodePng(c.desc));
        // A key or a tRNS entry below 255 gives the Alpha form, even when, as in the key cases,
        // the pixels are only fully opaque or fully transparent.
        EXPECT_EQ(image->form(), TPngImage::Form::Alpha);
        TBitmap b = assigned(*image);
        ASSERT_TRUE(b.HasOpacity());
        ViewRaster view = image->ViewPixels();
        ASSERT_EQ(view.pixels.size(), c.pixels.size());
        for (std::size_t x = 0; x < c.pixels.size(); ++x) {
            std::uint32_t word;
            // The four bitmap bytes (blue, green, red, alpha) are read as one native word. On a
            // little-endian host that is 0xAARRGGBB, the order the view uses, and a transparent
            // pixel is the all-zero word.
            std::memcpy(&word, b.ScanLineRead(0) + 4 * x, 4);
            EXPECT_EQ(word, c.pixels[x]) << "x " << x;
            EXPECT_EQ(view.pixels[x], c.pixels[x]) << "view x " << x;
        }
    }
}

TEST(PngCodecTest, PaletteTransparencyListWithoutEntriesBelow255IsOpaque)
{
    // Both palette entries have alpha 255, so the tRNS chunk carries no transparency.
    PngSpec desc { 2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 0, 1 }, { color(1, 2, 3), color(4, 5, 6) }, { 255, 255 } };
    auto image = decode(encodePng(desc));
    // Such a file stays Opaque and keeps its 8-bit indexed form instead of widening to 32 bits.
    EXPECT_EQ(image->form(), TPngImage::Form::Opaque);
    TBitmap b = assigned(*image);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_FALSE(b.Transparent());
    EXPECT_EQ(b.Pixel(0, 0), rgb(1, 2, 3));
}

// ---------------------------------------------------------------------------
// Per-pixel opacity

TEST(PngCodecTest, AlphaPicturesGivePremultipliedThirtyTwoBitPixels)
{
    struct Case {
        const char* name;
        PngSpec desc;
        std::vector<std::vector<int>> bytes; // blue, green, red, fourth per pixel
        std::vector<std::uint32_t> view; // the bitmap's bytes as 0xAARRGGBB: what is saved is what is shown
    };
    // In rgba 8, (200, 100, 50) at alpha 128 premultiplies to red 200 × 128 / 255 ≈ 100, green ≈
    // 50 and blue ≈ 25, stored blue first as {25, 50, 100, 128}. A pixel of alpha 0 loses its
    // colour entirely. In the palette case, entry 2 lies past the two tRNS values and stays
    // opaque.
    std::vector<Case> cases = {
        { "rgba 8", { 3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, { 200, 100, 50, 128, 9, 9, 9, 0, 10, 20, 30, 255 } },
            { { 25, 50, 100, 128 }, { 0, 0, 0, 0 }, { 30, 20, 10, 255 } }, { 0x80643219u, 0x00000000u, 0xFF0A141Eu } },
        // Alpha 0x8000 rounds to 128; red 0xFFFF to 255.
        { "rgba 16", { 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, { 0xFFFF, 0, 0, 0x8000 } }, { { 0, 0, 128, 128 } },
            { 0x80800000u } },
        // Grey and palette colours are blended over white twice before premultiplying:
        // v 0, a 128: c1 = 127, c = 64, byte 32. v 200, a 100: c1 = 233, c = 220, byte 86.
        { "grey+alpha 8", { 3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, { 0, 128, 200, 100, 77, 255 } },
            { { 32, 32, 32, 128 }, { 86, 86, 86, 100 }, { 77, 77, 77, 255 } },
            { 0x80202020u, 0x64565656u, 0xFF4D4D4Du } },
        { "palette, two entries below 255",
            { 3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, { 0, 1, 2 },
                { color(255, 0, 0), color(0, 0, 255), color(0, 255, 0) }, { 0, 128 } },
            { { 0, 0, 0, 0 }, { 128, 32, 32, 128 }, { 0, 255, 0, 255 } }, { 0x00000000u, 0x80202080u, 0xFF00FF00u } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(encodePng(c.desc));
        EXPECT_EQ(image->form(), TPngImage::Form::Alpha);
        TBitmap b = assigned(*image);
        // Each case must widen to pf32bit with alpha defined and leave the colour-key Transparent
        // flag off.
        EXPECT_EQ(b.PixelFormat(), pf32bit);
        EXPECT_EQ(b.AlphaFormat(), afDefined);
        EXPECT_FALSE(b.Transparent());
        for (std::size_t x = 0; x < c.bytes.size(); ++x)
            EXPECT_EQ(quad(b, int(x), 0), c.bytes[x]) << "x " << x;
        ViewRaster view = image->ViewPixels();
        ASSERT_EQ(view.pixels.size(), c.view.size());
        for (std::size_t x = 0; x < c.view.size(); ++x)
            EXPECT_EQ(view.pixels[x], c.view[x]) << std::hex << "view x " << x;
    }
}

TEST(PngCodecTest, AssignedBitmapChangesNeverReachThePicture)
{
    PngSpec rgbSpec { 1, 1, PNG_COLOR_TYPE_RGB, 8, false, { 1, 2, 3 } };
    PngSpec alphaSpec { 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, { 1, 2, 3, 255 } };
    // Runs for an opaque and an alpha picture. After the first copy is painted white, a second
    // Assign must still give the decoded colour.
    for (const PngSpec& desc : { rgbSpec, alphaSpec }) {
        auto image = decode(encodePng(desc));
        TBitmap first = assigned(*image);
        first.SetPixel(0, 0, clWhite);
        TBitmap second = assigned(*image);
        EXPECT_EQ(second.Pixel(0, 0), rgb(1, 2, 3));
    }
}

// ---------------------------------------------------------------------------
// Interlacing: every colour type and depth gives the same pixels interlaced

TEST(PngCodecTest, InterlacedFilesMatchTheirNonInterlacedTwins)
{
    // Both keys use small values that every depth using them (2, 8 and 16) can hold; the generator
    // below makes such values common.
    static const png_color_16 grayKey { 0, 0, 0, 0, 3 };
    static const png_color_16 rgbKey { 0, 3, 4, 5, 0 };
    struct Case {
        int colorType;
        int depth;
        const png_color_16* key;
        int paletteTrans; // palette: number of tRNS entries below 255
    };
    std::vector<Case> cases;
    // Grey at every depth; palettes at every depth with zero, one or two tRNS entries below 255;
    // the remaining types at 8 and 16 bits, with and without keys.
    for (int d : { 1, 2, 4, 8, 16 })
        cases.push_back({ PNG_COLOR_TYPE_GRAY, d, nullptr, 0 });
    for (int d : { 1, 2, 4, 8 })
        for (int t : { 0, 1, 2 })
            cases.push_back({ PNG_COLOR_TYPE_PALETTE, d, nullptr, t });
    for (int d : { 8, 16 }) {
        cases.push_back({ PNG_COLOR_TYPE_RGB, d, nullptr, 0 });
        cases.push_back({ PNG_COLOR_TYPE_RGB, d, &rgbKey, 0 });
        cases.push_back({ PNG_COLOR_TYPE_GRAY, d, &grayKey, 0 });
        cases.push_back({ PNG_COLOR_TYPE_GRAY_ALPHA, d, nullptr, 0 });
        cases.push_back({ PNG_COLOR_TYPE_RGB_ALPHA, d, nullptr, 0 });
    }
    cases.push_back({ PNG_COLOR_TYPE_GRAY, 2, &grayKey, 0 });
    const int w = 13, h = 11; // odd sizes leave partial Adam7 blocks
    // A fixed-seed linear congruential generator, so every run builds the same pictures. The shift
    // drops the low bits, whose patterns repeat quickly.
    std::uint32_t state = 7;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colorType << ", depth " << c.depth << ", key "
                                        << (c.key != nullptr) << ", palette tRNS " << c.paletteTrans);
        PngSpec desc { w, h, c.colorType, c.depth };
        // The largest sample at this depth: 1 at depth 1, 255 at depth 8, 65535 at depth 16.
        unsigned maxValue = (1u << c.depth) - 1;
        for (int i = 0; i < w * h * channelsOf(c.colorType); ++i)
            desc.samples.push_back(next() % (maxValue + 1) % (i % 5 == 0 ? 4 : maxValue + 1));
        desc.transColor = c.key;
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            for (unsigned i = 0; i <= maxValue; ++i)
                desc.palette.push_back(color(int(next() & 255), int(next() & 255), int(next() & 255)));
            // {255, 0} makes only index 1 transparent; {90, 0} also makes index 0 partly
            // transparent.
            if (c.paletteTrans == 1)
                desc.trans = { 255, 0 };
            else if (c.paletteTrans == 2)
                desc.trans = { 90, 0 };
        }
        auto flat = decode(encodePng(desc));
        // The spec and samples are unchanged and only the interlace flag differs, so any
        // difference comes from Adam7 handling.
        desc.interlaced = true;
        auto interlaced = decode(encodePng(desc));
        TBitmap a = assigned(*flat), b = assigned(*interlaced);
        // The formats must agree first; otherwise comparing RowBytes bytes of each row would mean
        // nothing.
        ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(a.ScanLineRead(y), b.ScanLineRead(y), a.RowBytes()), 0) << "row " << y;
        EXPECT_EQ(flat->ViewPixels().pixels, interlaced->ViewPixels().pixels);
    }
}

// ---------------------------------------------------------------------------
// Damaged files: one message each

TEST(PngCodecTest, DamagedFilesGiveTheirMessage)
{
    const char* kHeader
        = "The file being readed is not a valid \"Portable Network Graphics\" image because it contains "
          "an invalid header. This file may be corruped, try obtaining it again.";
    const char* kEnd = "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
                       "end of the file.";
    const char* kCrc = "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
                       "data (crc error).";
    const char* kIhdr = "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of "
                        "data (ihdr) might be corrupted.";

    // An intact 8 × 8 RGB file that the signature and cut cases damage.
    Bytes good = encodePng({ 8, 8, PNG_COLOR_TYPE_RGB, 8, false, std::vector<unsigned>(8 * 8 * 3, 77) });
    Bytes badSignature = good;
    // Byte 1 is the 'P' of the signature.
    badSignature[1] = 'Q';
    // IEND takes the last 12 bytes, so removing 20 also cuts 8 bytes into the chunk before it.
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() - 20));
    Bytes garbageZlib = { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11 };
    // An 8 × 8 grey header at 8 bits, so idat(8, 8) supplies exactly the rows it needs.
    Bytes gray8 = ihdr(8, 8, 8, 0);
    // 300 entries of 3 bytes each, while a PLTE may hold at most 256.
    Bytes plte300(300 * 3, 1);
    // Appends a mebibyte of zeros after the last chunk.
    auto padded = [](Bytes file) {
        file.resize(file.size() + (std::size_t(1) << 20), 0);
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The empty and text files give the header message, while an intact signature followed by
    // nothing gives the end-of-file one. "IHDR cut short" keeps 20 bytes, 12 of the header's 25.
    // The three huge-claim files fail only when the image data runs out, whereas 65535 × 65535
    // fails on its size alone.
    std::vector<Case> cases = {
        { "empty file", {}, kHeader },
        { "text", Bytes { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' }, kHeader },
        { "signature byte 1 damaged", badSignature, kHeader },
        { "signature only", Bytes(good.begin(), good.begin() + 8), kEnd },
        { "cut inside the image data", cut, kEnd },
        { "IHDR cut short", Bytes(good.begin(), good.begin() + 20), kEnd },
        { "IDAT with a bad CRC", pngOf({ gray8, idat(8, 8, true), chunk("IEND", {}) }), kCrc },
        { "IHDR with a bad CRC",
            pngOf({ chunk("IHDR", Bytes { 0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 0, 0, 0 }, true), idat(8, 8) }), kCrc },
        { "colour type 1", pngOf({ ihdr(8, 8, 8, 1), idat(8, 8), chunk("IEND", {}) }), kIhdr },
        { "bit depth 3", pngOf({ ihdr(8, 8, 3, 2), idat(8, 24), chunk("IEND", {}) }), kIhdr },
        { "width 0", pngOf({ ihdr(0, 8, 8, 0), idat(8, 1), chunk("IEND", {}) }), kIhdr },
        { "no IDAT", pngOf({ gray8, chunk("IEND", {}) }), kPngMissingImageData },
        { "bad zlib data", pngOf({ gray8, chunk("IDAT", garbageZlib), chunk("IEND", {}) }), kPngInvalidCompressedData },
        { "too little image data", pngOf({ gray8, idat(3, 8), chunk("IEND", {}) }), kPngMissingImageData },
        { "unknown critical chunk", pngOf({ gray8, chunk("QUIL", Bytes { 1 }), idat(8, 8), chunk("IEND", {}) }),
            kPngUnknownCriticalChunk },
        { "palette image without PLTE", pngOf({ ihdr(8, 8, 8, 3), idat(8, 8), chunk("IEND", {}) }),
            kPngInvalidPalette },
        { "PLTE of 300 entries", pngOf({ ihdr(8, 8, 8, 3), chunk("PLTE", plte300), idat(8, 8), chunk("IEND", {}) }),
            kPngInvalidPalette },
        { "width over 65535", pngOf({ ihdr(65536, 1, 8, 0), idat(1, 65536), chunk("IEND", {}) }), kPngSizeExceeded },
        { "more pixels than may be held", pngOf({ ihdr(65535, 65535, 1, 0), idat(1, 1) }), kPngTooLarge },
        // 20000 x 20000 at one bit is 50 MB of raw data; 100 bytes of file cannot hold it.
        { "huge claim in a tiny file", pngOf({ ihdr(20000, 20000, 1, 0), idat(1, 1) }), kEnd },
        // Only the image data can hold it: not a megabyte after the end, nor a
        // megabyte of text.
        { "huge claim, a megabyte after IEND",
            padded(pngOf({ ihdr(20000, 20000, 1, 0), idat(1, 1), chunk("IEND", {}) })), kEnd },
        { "huge claim, a megabyte of text",
            pngOf({ ihdr(20000, 20000, 1, 0), chunk("tEXt", Bytes(std::size_t(1) << 20, 'a')), idat(1, 1),
                chunk("IEND", {}) }),
            kEnd },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A decode that returns instead of throwing fails the case. A thrown EPNGError passes
            // only with this exact text, and detail() is printed to help when it does not.
            decode(c.file);
            ADD_FAILURE() << "loaded";
        } catch (const EPNGError& e) {
            EXPECT_STREQ(e.what(), c.message) << "detail: " << e.detail();
        }
    }
}

TEST(PngCodecTest, DamageOutsideThePixelsIsTolerated)
{
    // A 2 × 2 grey header whose zero rows decode to black.
    Bytes gray8 = ihdr(2, 2, 8, 0);
    struct Case {
        const char* name;
        Bytes file;
    };
    // A bad CRC on an ancillary tEXt chunk, an ancillary chunk of unknown type (lower-case first
    // letter) and a missing IEND must all still load, unlike the bad IDAT CRC and the critical
    // QUIL chunk above.
    std::vector<Case> cases = {
        { "tEXt with a bad CRC",
            pngOf({ gray8, chunk("tEXt", Bytes { 'a', 0, 'b' }, true), idat(2, 2), chunk("IEND", {}) }) },
        { "unknown ancillary chunk", pngOf({ gray8, chunk("quIl", Bytes { 1, 2 }), idat(2, 2), chunk("IEND", {}) }) },
        { "no IEND", pngOf({ gray8, idat(2, 2) }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode(c.file);
        TBitmap b = assigned(*image);
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.Pixel(1, 1), clBlack);
    }
}

// ---------------------------------------------------------------------------
// PngSuite, checked against libpng's simplified reader

namespace {

fs::path fixtureRoot() { return quill::test::fixturesRoot(); }

Bytes readFile(const fs::path& path) { return quill::test::readFileBytes(path); }

// The file without gAMA, cHRM, sRGB and iCCP, so that libpng's simplified reader
// takes the samples as they are stored, as our decoder does.
Bytes withoutColorSpace(const Bytes& file)
{
    // Keeps the signature, then walks the chunks, each with 12 bytes of length, type and CRC
    // around its data. A chunk running past the end of the file is clamped, copied as it is, and
    // ends the walk; fewer than 12 trailing bytes are dropped.
    Bytes out(file.begin(), file.begin() + 8);
    std::size_t pos = 8;
    while (pos + 12 <= file.size()) {
        std::size_t length = ByteView(file.data(), file.size()).be32(pos);
        std::string type(file.begin() + std::ptrdiff_t(pos + 4), file.begin() + std::ptrdiff_t(pos + 8));
        std::size_t end = std::min(file.size(), pos + 12 + length);
        // Every other chunk is copied unchanged, damaged ones included.
        if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
            out.insert(out.end(), file.begin() + std::ptrdiff_t(pos), file.begin() + std::ptrdiff_t(end));
        pos = end;
    }
    return out;
}

// libpng's reading of one file: its size, whether its samples are 16-bit, and straight-alpha RGBA
// bytes.
struct Reference {
    int width = 0;
    int height = 0;
    bool sixteenBit = false;
    std::vector<std::uint8_t> rgba; // straight 8-bit
};

// libpng's simplified reader takes 16-bit files as linear light and would
// convert them to sRGB for 8-bit output; read those as 16-bit linear instead
// (no conversion, alpha premultiplied) and reduce them here.
bool referenceDecode(const Bytes& file, Reference& out)
{
    Bytes plain = withoutColorSpace(file);
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, plain.data(), plain.size()))
        return false;
    out.width = int(image.width);
    out.height = int(image.height);
    // Byte 24 is the IHDR bit depth, after 8 signature bytes and 4 each of length, type, width and
    // height.
    out.sixteenBit = plain.size() > 24 && plain[24] == 16;
    std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);
    out.rgba.resize(pixels * 4);
    bool ok;
    if (!out.sixteenBit) {
        image.format = PNG_FORMAT_RGBA;
        // A row stride of 0 lets libpng compute it from the width and format.
        ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    } else {
        image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        std::vector<std::uint16_t> wide(pixels * 4);
        ok = png_image_finish_read(&image, nullptr, wide.data(), 0, nullptr) != 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint16_t* p = wide.data() + 4 * i;
            unsigned a = p[3];
            for (int c = 0; c < 4; ++c) {
                // Undoes the premultiplication with rounding and clamps to 65535, and alpha 0
                // gives colour 0. For example, p 16384 with a 32768 gives (16384 × 65535 + 16384)
                // / 32768 = 32768.
                unsigned straight = c == 3 ? a : a == 0 ? 0 : std::min(65535u, (p[c] * 65535u + a / 2) / a);
                // Reduces to 8 bits with rounding: 32768 becomes (32768 × 255 + 32767) / 65535 =
                // 128.
                out.rgba[4 * i + std::size_t(c)] = std::uint8_t((straight * 255u + 32767u) / 65535u);
            }
        }
    }
    png_image_free(&image);
    return ok;
}

} // namespace

TEST(PngCodecTest, PngSuiteMatchesLibpngSimplifiedReader)
{
    fs::path folder = fixtureRoot() / "png";
    // Without the fixture folder the test is skipped rather than failed.
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "PngSuite not found in " << folder << " (set QUILL_FIXTURES)";
    int checked = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.path().extension() != ".png")
            continue;
        std::string name = item.path().filename().string();
        SCOPED_TRACE(name);
        Bytes file = readFile(item.path());
        // PngSuite names its deliberately broken files with a leading x, and each must throw
        // EPNGError.
        if (name[0] == 'x') {
            EXPECT_THROW(decode(file), EPNGError);
            continue;
        }
        if (item.path().parent_path().filename() == "extra") {
            // Damaged variants: a clean error or a picture, never a crash.
            try {
                auto image = decode(file);
                (void)image->ViewPixels();
                (void)assigned(*image);
            } catch (const EPNGError&) {
            }
            continue;
        }
        Reference ref;
        // Every other file must also decode with libpng, and the sizes must match before any pixel
        // is compared.
        ASSERT_TRUE(referenceDecode(file, ref));
        auto image = decode(file);
        ASSERT_EQ(image->Width(), ref.width);
        ASSERT_EQ(image->Height(), ref.height);
        TBitmap b = assigned(*image);
        ViewRaster view = image->ViewPixels();
        int mismatches = 0;
        // Stops after three mismatching pixels per file, so one bad file cannot flood the log.
        for (int y = 0; y < ref.height && mismatches < 3; ++y)
            for (int x = 0; x < ref.width && mismatches < 3; ++x) {
                const std::uint8_t* p = ref.rgba.data() + 4 * (std::size_t(y) * std::size_t(ref.width) + x);
                int r = p[0], g = p[1], bl = p[2], a = p[3];
                std::uint32_t shown = view.pixels[std::size_t(y) * std::size_t(ref.width) + std::size_t(x)];
                // Rounds c × a / 255 to the nearest: c 200 at a 128 gives (25600 + 127) / 255 =
                // 100.
                auto pm = [a](int c) { return std::uint32_t((c * a + 127) / 255); };
                std::uint32_t expectedView = (std::uint32_t(a) << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(bl);
                // Straight colours rebuilt from 16-bit premultiplied ones may be one off.
                int slack = ref.sixteenBit && a < 255 ? 1 : 0;
                // Compares the four bytes of two words one by one, each allowed to differ by the
                // slack.
                auto near = [slack](std::uint32_t u, std::uint32_t q) {
                    for (int shift = 0; shift < 32; shift += 8)
                        if (std::abs(int((u >> shift) & 255) - int((q >> shift) & 255)) > slack)
                            return false;
                    return true;
                };
                bool ok = true;
                switch (image->form()) {
                // For opaque files the view must match the premultiplied reference within the
                // slack, and the bitmap colour must match exactly.
                case TPngImage::Form::Opaque:
                    ok = near(shown, expectedView) && b.Pixel(x, y) == rgb(r, g, bl);
                    break;
                // For alpha files the view must equal the bitmap bytes and the alpha byte must
                // equal the reference. Colour is checked only at alpha 255, against the reference,
                // and at 0, as all zero, because partial alphas follow the decoder's own blending
                // shown in the earlier cases.
                case TPngImage::Form::Alpha: {
                    // The view shows the bitmap's own premultiplied bytes.
                    const std::uint8_t* q = b.ScanLineRead(y) + 4 * x;
                    std::uint32_t word;
                    std::memcpy(&word, q, 4);
                    ok = shown == word && q[3] == a;
                    if (a == 255)
                        ok = ok && b.Pixel(x, y) == rgb(r, g, bl);
                    else if (a == 0)
                        ok = ok && q[0] == 0 && q[1] == 0 && q[2] == 0;
                    break;
                }
                }
                if (!ok) {
                    ++mismatches;
                    ADD_FAILURE() << "pixel " << x << "," << y << " reference " << r << "," << g << "," << bl << ","
                                  << a << " ours " << std::hex << b.Pixel(x, y) << " view " << shown;
                }
            }
        ++checked;
    }
    // More than 150 files must have been compared, so a folder missing most of the suite cannot
    // pass.
    EXPECT_GT(checked, 150);
}
