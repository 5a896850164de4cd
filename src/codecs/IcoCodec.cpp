#include "IcoCodec.h"

#include "BmpCodec.h"
#include "DeflateLimits.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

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

    std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
    std::uint32_t le32(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
            | (std::uint32_t(p[3]) << 24);
    }
    std::uint32_t be32(const std::uint8_t* p)
    {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
            | std::uint32_t(p[3]);
    }

    std::uint32_t premultiplied(unsigned a, unsigned r, unsigned g, unsigned b)
    {
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        return (std::uint32_t(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
    }

    struct Entry {
        int index = 0;
        std::uint64_t area = 0;
        int bitCount = 0;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        bool png = false;
    };

    bool isPng(const std::uint8_t* data, std::size_t size)
    {
        return size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
    }

    int pngChannels(int colourType)
    {
        switch (colourType) {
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
        if (e.png)
            return e.size >= 26 ? e.data[24] * pngChannels(e.data[25]) : 0;
        if (e.size >= 16 && le32(e.data) >= 16)
            return le16(e.data + 14);
        if (e.size >= 12 && le32(e.data) == 12)
            return le16(e.data + 10);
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
        std::size_t at = sizeof kPngSignature;
        while (at + 8 <= e.size) {
            const std::uint64_t length = be32(e.data + at);
            if (length + 12 > e.size - at)
                invalid("PNG chunk of " + std::to_string(length) + " bytes runs past the image's end");
            const bool end = std::memcmp(e.data + at + 4, "IEND", 4) == 0;
            at += std::size_t(length) + 12;
            if (end)
                break;
        }
    }

    ViewRaster decodePngEntry(const Entry& e)
    {
        if (e.size < 33)
            invalid("PNG image cut short");
        const std::uint64_t width = be32(e.data + 16), height = be32(e.data + 20);
        const int depth = e.data[24], colourType = e.data[25];
        if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            invalid("PNG image size " + std::to_string(width) + " x " + std::to_string(height));
        const std::uint64_t rawBytes = height * (1 + (width * std::uint64_t(depth * pngChannels(colourType)) + 7) / 8);
        if (rawBytes / kMaxDeflateRatio > e.size)
            invalid("PNG image claims " + std::to_string(width) + " x " + std::to_string(height) + " in "
                + std::to_string(e.size) + " bytes");
        if (width * height * 4 > kMaxBitmapBytes)
            throw EOutOfResources(kOutOfSystemResources, "icon PNG image too large");
        checkPngChunks(e);

        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        PngImageGuard guard { &image };
        if (!png_image_begin_read_from_memory(&image, e.data, e.size))
            invalid(std::string("PNG image: ") + image.message);
        if (image.width != width || image.height != height)
            invalid("PNG image header disagrees with itself");
        image.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> bgra(std::size_t(width * height * 4));
        if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr))
            invalid(std::string("PNG image: ") + image.message);

        ViewRaster out;
        out.width = int(width);
        out.height = int(height);
        out.pixels.resize(std::size_t(width * height));
        for (std::size_t i = 0; i < out.pixels.size(); ++i) {
            const std::uint8_t* p = bgra.data() + 4 * i;
            out.pixels[i] = premultiplied(p[3], p[2], p[1], p[0]);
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
            layout = decodeDib(e.data, e.size, options, bmp);
        } catch (const EInvalidGraphic& error) {
            invalid(error.detail());
        }
        const int width = layout.width, height = layout.height;
        ViewRaster out;
        out.width = width;
        out.height = height;
        out.pixels.resize(std::size_t(width) * std::size_t(height));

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
            const std::size_t fileRow = std::size_t(layout.topDown ? y : height - 1 - y);
            const std::size_t maskRow = layout.bitsEnd + fileRow * maskRowBytes;
            for (int x = 0; x < width; ++x) {
                const std::size_t at = maskRow + std::size_t(x >> 3);
                const bool transparent = at < e.size && ((e.data[at] >> (7 - (x & 7))) & 1);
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

TIcon decodeIconFile(const std::uint8_t* data, std::size_t size)
{
    if (size < kDirectoryHeaderBytes)
        invalid("icon header cut short");
    if (le16(data) != 0 || le16(data + 2) != 1)
        invalid("not an icon header");
    const std::size_t count = le16(data + 4);
    if (count == 0)
        invalid("no images");
    if (kDirectoryHeaderBytes + count * kEntryBytes > size)
        invalid("icon directory cut short");

    bool found = false;
    Entry best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* d = data + kDirectoryHeaderBytes + i * kEntryBytes;
        const std::uint32_t bytes = le32(d + 8), offset = le32(d + 12);
        if (offset >= size)
            continue;
        Entry e;
        e.index = int(i);
        e.area = std::uint64_t(d[0] ? d[0] : 256) * std::uint64_t(d[1] ? d[1] : 256);
        e.data = data + offset;
        e.size = std::min<std::size_t>(bytes, size - offset);
        e.png = isPng(e.data, e.size);
        e.bitCount = ownBitCount(e);
        if (e.bitCount == 0)
            e.bitCount = le16(d + 6);
        if (!found || e.area > best.area || (e.area == best.area && e.bitCount > best.bitCount)) {
            best = e;
            found = true;
        }
    }
    if (!found)
        invalid("no image inside the file");
    return TIcon(best.png ? decodePngEntry(best) : decodeDibEntry(best), best.index);
}

std::unique_ptr<TGraphic> loadIconFile(FileBytes bytes)
{
    return std::make_unique<TIcon>(decodeIconFile(bytes.data(), bytes.size()));
}

} // namespace quill
