/*
 * Decodes a Windows icon file into a premultiplied 0xAARRGGBB raster of one of its images.
 * readDirectoryHeader checks the 6-byte header and that every 16-byte entry fits in the file.
 * decodeIconFile then picks one entry by directory area and then bit count, and decodes only that
 * entry: through libpng in decodePngEntry, or through decodeDib in decodeDibEntry. Before
 * allocating pixels, both decoders check the picture against pictureFits and requireMemory.
 * checkIconHead runs the same header check on a file's leading bytes.
 */
#include "IcoCodec.h"

#include "BmpCodec.h"
#include "ByteView.h"
#include "DecodeLimits.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace quill {

namespace {

    constexpr std::size_t kDirectoryHeaderBytes = 6;
    constexpr std::size_t kEntryBytes = 16;
    constexpr std::uint8_t kPngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

    [[noreturn]] void invalid(const std::string& why) { throw EInvalidGraphic(kIconNotValid, why); }

    // Each colour is scaled by a/255, rounded to nearest; for example a=128 and c=255 give
    // (32640+127)/255 = 128. With a=0, every channel becomes 0.
    std::uint32_t premultiplied(unsigned a, unsigned r, unsigned g, unsigned b)
    {
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        return (std::uint32_t(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
    }

    struct Entry {
        int index = 0;
        std::uint64_t area = 0;
        int bitCount = 0;
        ByteView bytes; // the image's data, cut to the end of the file
        bool png = false;
    };

    bool isPng(const ByteView& data)
    {
        return data.has(0, sizeof kPngSignature) && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
    }

    // PNG colour types: 2 is RGB, 4 is grey with alpha, 6 is RGBA. Grey (0) and palette (3) count
    // as one channel.
    int pngChannels(int colorType)
    {
        switch (colorType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
        }
    }

    // The bit count an image says of itself, or 0 when it is too short to say.
    int ownBitCount(const Entry& e)
    {
        // Bit depth and colour type sit at bytes 24 and 25, after the 8-byte signature, IHDR's
        // length and type, and the 4-byte width and height. Depth 8 with type 6 gives 32.
        if (e.png)
            return e.bytes.size() >= 26 ? e.bytes.u8(24) * pngChannels(e.bytes.u8(25)) : 0;
        // The DIB header's first word is its size. Headers of 16 bytes or more keep the bit count
        // at offset 14; the 12-byte core header keeps it at 10.
        if (e.bytes.size() >= 16 && e.bytes.u32(0) >= 16)
            return e.bytes.u16(14);
        if (e.bytes.size() >= 12 && e.bytes.u32(0) == 12)
            return e.bytes.u16(10);
        return 0;
    }

    // Releases a png_image on every path.
    struct PngImageGuard {
        png_image* image;
        ~PngImageGuard() { png_image_free(image); }
    };

    // libpng allocates (and clears) a chunk's declared length before reading
    // it, so a chunk claiming more bytes than the image holds is refused here.
    void checkPngChunks(const Entry& e)
    {
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12
        // bytes beyond length. With at=8, size=100 and length=90, 102 > 92 is refused. The 64-bit
        // length keeps the sum from wrapping.
        std::size_t at = sizeof kPngSignature;
        const std::size_t size = e.bytes.size();
        while (at + 8 <= size) {
            const std::uint64_t length = e.bytes.be32(at);
            if (length + 12 > size - at)
                invalid("PNG chunk of " + std::to_string(length) + " bytes runs past the image's end");
            const bool end = std::memcmp(e.bytes.data() + at + 4, "IEND", 4) == 0;
            at += std::size_t(length) + 12;
            if (end)
                break;
        }
    }

    ViewRaster decodePngEntry(const Entry& e)
    {
        const std::size_t size = e.bytes.size();
        // 33 bytes is the signature (8) plus a complete IHDR chunk (25), enough for the fields
        // read below.
        if (size < 33)
            invalid("PNG image cut short");
        const std::uint64_t width = e.bytes.be32(16), height = e.bytes.be32(20);
        const int depth = e.bytes.u8(24), colorType = e.bytes.u8(25);
        if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            invalid("PNG image size " + std::to_string(width) + " x " + std::to_string(height));
        // Each row is one filter byte plus its bits rounded up to bytes. For example, 16 x 16 RGBA
        // at depth 8 gives 16 * (1 + 64) = 1040 bytes.
        const std::uint64_t rawBytes = height * (1 + (width * std::uint64_t(depth * pngChannels(colorType)) + 7) / 8);
        const std::uint64_t compressed = pngImageDataBytes(e.bytes.data(), size);
        if (!deflateCanHold(rawBytes, compressed))
            invalid("PNG image claims " + std::to_string(width) + " x " + std::to_string(height) + " in "
                + std::to_string(compressed) + " bytes of image data");
        if (!pictureFits(width, height, 32))
            throw EOutOfResources(kOutOfSystemResources, "icon PNG image too large");
        checkPngChunks(e);
        // The view's pixels are the one copy made.
        requireMemory(pictureBytes(width, height, 32), "icon PNG image");

        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        PngImageGuard guard { &image };
        if (!png_image_begin_read_from_memory(&image, e.bytes.data(), size))
            invalid(std::string("PNG image: ") + image.message);
        // The limits above were checked on the header bytes read directly. libpng must agree
        // before it fills a buffer sized from them.
        if (image.width != width || image.height != height)
            invalid("PNG image header disagrees with itself");
        // Decoded straight into the view's pixels (B, G, R, A bytes are one
        // little-endian 0xAARRGGBB word) and premultiplied in place: one copy.
        image.format = PNG_FORMAT_BGRA;
        ViewRaster out;
        out.width = int(width);
        out.height = int(height);
        out.pixels.resize(std::size_t(width * height));
        // A row stride of 0 lets libpng use tightly packed rows of width * 4 bytes, matching
        // out.pixels.
        if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
            invalid(std::string("PNG image: ") + image.message);
        for (std::uint32_t& pixel : out.pixels) {
            std::uint8_t p[4];
            std::memcpy(p, &pixel, 4);
            pixel = premultiplied(p[3], p[2], p[1], p[0]);
        }
        return out;
    }

    ViewRaster decodeDibEntry(const Entry& e)
    {
        TBitmap bmp;
        DibOptions options;
        options.iconImage = true;
        DibLayout layout;
        try {
            // A DIB failure is rethrown under the icon message, keeping decodeDib's detail.
            layout = decodeDib(e.bytes.data(), e.bytes.size(), options, bmp);
        } catch (const EInvalidGraphic& error) {
            invalid(error.detail());
        }
        const int width = layout.width, height = layout.height;
        if (!pictureFits(std::uint64_t(width), std::uint64_t(height), 32))
            throw EOutOfResources(kOutOfSystemResources, "icon image too large");
        requireMemory(pictureBytes(std::uint64_t(width), std::uint64_t(height), 32), "icon image");
        ViewRaster out;
        out.width = width;
        out.height = height;
        out.pixels.resize(std::size_t(width) * std::size_t(height));

        // Alpha is used only for 32-bit images with at least one non-zero fourth byte. An all-zero
        // alpha channel falls back to the AND mask, and the scan stops at the first non-zero byte.
        bool useAlpha = false;
        if (bmp.PixelFormat() == pf32bit)
            for (int y = 0; y < height && !useAlpha; ++y) {
                const std::uint8_t* row = bmp.ScanLineRead(y);
                for (int x = 0; x < width; ++x)
                    if (row[4 * x + 3]) {
                        useAlpha = true;
                        break;
                    }
            }

        // The AND mask has one bit per pixel, each row padded to 4 bytes: width 20 gives 4 bytes,
        // width 33 gives 8.
        const std::size_t maskRowBytes = (std::size_t(width) + 31) / 32 * 4;
        for (int y = 0; y < height; ++y) {
            std::uint32_t* dst = out.pixels.data() + std::size_t(y) * std::size_t(width);
            if (useAlpha) {
                const std::uint8_t* row = bmp.ScanLineRead(y);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = row + 4 * x;
                    dst[x] = premultiplied(p[3], p[2], p[1], p[0]);
                }
                continue;
            }
            // The mask starts at layout.bitsEnd, right after the colour bits, with rows in the
            // file's order. Bitmap row y is therefore file row height-1-y unless the DIB is
            // top-down.
            const std::size_t fileRow = std::size_t(layout.topDown ? y : height - 1 - y);
            const std::size_t maskRow = layout.bitsEnd + fileRow * maskRowBytes;
            for (int x = 0; x < width; ++x) {
                const std::size_t at = maskRow + std::size_t(x >> 3);
                // The most significant bit is the leftmost pixel: x=10 reads byte 1, bit 5.
                const bool transparent = (e.bytes.u8(at) >> (7 - (x & 7))) & 1; // 0 past the end: opaque
                if (transparent) {
                    dst[x] = 0;
                } else {
                    TColor c = bmp.Pixel(x, y);
                    dst[x] = premultiplied(255, redOf(c), greenOf(c), blueOf(c));
                }
            }
        }
        return out;
    }

} // namespace

namespace {
    // The directory header of a file of fileBytes bytes: the number of entries,
    // all of them inside the file.
    std::size_t readDirectoryHeader(const ByteView& file, std::uint64_t fileBytes)
    {
        if (fileBytes < kDirectoryHeaderBytes)
            invalid("icon header cut short");
        // The first two words must be reserved 0 and type 1.
        if (file.u16(0) != 0 || file.u16(2) != 1)
            invalid("not an icon header");
        const std::size_t count = file.u16(4);
        if (count == 0)
            invalid("no images");
        // With at most 65535 entries, count * 16 cannot overflow.
        if (kDirectoryHeaderBytes + count * kEntryBytes > fileBytes)
            invalid("icon directory cut short");
        return count;
    }
}

void checkIconHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes)
{
    readDirectoryHeader(ByteView(head, headBytes), fileBytes);
}

TIcon decodeIconFile(const std::uint8_t* data, std::size_t size)
{
    const ByteView file(data, size);
    const std::size_t count = readDirectoryHeader(file, size);

    bool found = false;
    Entry best;
    for (std::size_t i = 0; i < count; ++i) {
        // Entry layout: width byte 0, height byte 1, bit count at 6, data size at 8, offset at 12.
        const ByteView d = file.from(kDirectoryHeaderBytes + i * kEntryBytes, kEntryBytes);
        const std::uint32_t bytes = d.u32(8), offset = d.u32(12);
        if (offset >= size)
            continue;
        Entry e;
        e.index = int(i);
        // A zero width or height byte means 256, so a 0 x 0 entry has area 65536.
        e.area = std::uint64_t(d.u8(0) ? d.u8(0) : 256) * std::uint64_t(d.u8(1) ? d.u8(1) : 256);
        e.bytes = file.from(offset, bytes);
        e.png = isPng(e.bytes);
        e.bitCount = ownBitCount(e);
        if (e.bitCount == 0)
            e.bitCount = d.u16(6);
        // Only a strictly larger area or bit count replaces the best entry, so ties keep the
        // lowest index.
        if (!found || e.area > best.area || (e.area == best.area && e.bitCount > best.bitCount)) {
            best = e;
            found = true;
        }
    }
    if (!found)
        invalid("no image inside the file");
    // Only the chosen entry is decoded; if it fails, the exception propagates and no other entry
    // is tried.
    return TIcon(best.png ? decodePngEntry(best) : decodeDibEntry(best), best.index);
}

std::unique_ptr<TGraphic> loadIconFile(FileBytes bytes)
{
    return std::make_unique<TIcon>(decodeIconFile(bytes.data(), bytes.size()));
}

} // namespace quill
