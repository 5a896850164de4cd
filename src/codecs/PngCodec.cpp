#include "PngCodec.h"

#include "ByteView.h"
#include "ColorProfile.h"
#include "DecodeLimits.h"

#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/Progress.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace quill {

namespace {

    enum class Failure { Truncated, Crc, Ihdr, MissingData, Compressed, UnknownCritical, Palette, SizeExceeded, Other };

    // Where the reading was when it failed; set before each libpng call.
    enum class Stage {
        Chunks, // png_read_info: the chunks before the image data (IHDR, PLTE, tRNS ...)
        Setup, // transformations, row sizes, the bitmap
        Rows, // png_read_row / png_read_image: the image data
    };

    const char* messageFor(Failure failure)
    {
        switch (failure) {
        case Failure::Truncated:
            return kPngUnexpectedEnd;
        case Failure::Crc:
            return kPngCrcError;
        case Failure::Ihdr:
            return kPngInvalidIhdr;
        case Failure::MissingData:
            return kPngMissingImageData;
        case Failure::Compressed:
            return kPngInvalidCompressedData;
        case Failure::UnknownCritical:
            return kPngUnknownCriticalChunk;
        case Failure::Palette:
            return kPngInvalidPalette;
        case Failure::SizeExceeded:
            return kPngSizeExceeded;
        case Failure::Other:
            break;
        }
        return kPngInvalidData;
    }

    constexpr std::uint32_t chunkType(const char (&name)[5])
    {
        return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
            | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
    }
    constexpr std::uint32_t kIHDR = chunkType("IHDR");
    constexpr std::uint32_t kPLTE = chunkType("PLTE");
    constexpr std::uint32_t kIDAT = chunkType("IDAT");
    constexpr std::uint32_t kIEND = chunkType("IEND");

    // A chunk type is four ASCII letters; a critical chunk's first is upper case.
    bool isLetters(std::uint32_t type)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            const unsigned c = type >> shift & 0xFF;
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        }
        return true;
    }
    bool isCritical(std::uint32_t type) { return isLetters(type) && (type >> 24 & 0x20) == 0; }

    // The chunk at `at` (its length field) has the CRC it carries.
    bool crcMatches(const std::uint8_t* file, std::size_t size, std::size_t at)
    {
        const ByteView chunks(file, size);
        if (!chunks.has(at, 8))
            return true;
        const std::uint64_t length = chunks.be32(at);
        if (!chunks.has(at, 12 + length))
            return true; // cut short: not a CRC fault
        uLong crc = crc32(0L, file + at + 4, uInt(4 + length));
        return crc == chunks.be32(at + 8 + length);
    }

    struct IhdrFault {
        Failure failure;
        const char* why;
    };

    // IHDR checked before libpng sees it, as libpng checks it, so that the
    // message comes from the fields themselves: the signature is followed by an
    // IHDR chunk of 13 bytes with a good CRC, sizes 1 .. 2^31 - 1 (over 65535 is
    // "too large"), a valid colour type and bit depth pair, compression and
    // filter method 0 and interlace method 0 or 1.
    std::optional<IhdrFault> checkIhdr(const std::uint8_t* file, std::size_t size)
    {
        constexpr std::size_t at = 8;
        const ByteView chunks(file, size);
        if (size < at + 8)
            return IhdrFault { Failure::Truncated, "the file ends before IHDR" };
        if (!isLetters(chunks.be32(at + 4)))
            return IhdrFault { Failure::Other, "invalid chunk type" };
        if (chunks.be32(at + 4) != kIHDR)
            return IhdrFault { Failure::Ihdr, "the first chunk is not IHDR" };
        if (chunks.be32(at) != 13)
            return IhdrFault { Failure::Ihdr, "IHDR is not 13 bytes long" };
        if (size < at + 8 + 13 + 4)
            return IhdrFault { Failure::Truncated, "the file ends inside IHDR" };
        if (!crcMatches(file, size, at))
            return IhdrFault { Failure::Crc, "IHDR CRC error" };
        const std::uint32_t width = chunks.be32(at + 8), height = chunks.be32(at + 12);
        const int depth = chunks.u8(at + 16), color = chunks.u8(at + 17);
        if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
            return IhdrFault { Failure::Other, "IHDR size beyond 2^31 - 1" };
        if (width > kDecodeLimits.maxPngSide || height > kDecodeLimits.maxPngSide)
            return IhdrFault { Failure::SizeExceeded, "IHDR width or height over 65535" };
        bool pairOk = false;
        switch (color) {
        case PNG_COLOR_TYPE_GRAY:
            pairOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            pairOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            pairOk = depth == 8 || depth == 16;
            break;
        default:
            break;
        }
        if (width == 0 || height == 0)
            return IhdrFault { Failure::Ihdr, "IHDR width or height 0" };
        if (!pairOk)
            return IhdrFault { Failure::Ihdr, "IHDR colour type and bit depth do not go together" };
        if (chunks.u8(at + 18) != 0 || chunks.u8(at + 19) != 0 || chunks.u8(at + 20) > 1)
            return IhdrFault { Failure::Ihdr, "IHDR compression, filter or interlace method unknown" };
        return std::nullopt;
    }

    std::uint32_t opaque(int r, int g, int b)
    {
        return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
    }

    struct ReadState {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
        bool hitEnd = false;
        std::size_t chunkAt = 0; // offset of the chunk libpng reads (its length field)
        std::uint32_t chunk = 0; // its type
        bool inCrc = false; // libpng has read the chunk's CRC
        char error[200] = {}; // libpng's words, for the detail
    };

    void readData(png_structp png, png_bytep out, png_size_t length)
    {
        auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
        const png_uint_32 io = png_get_io_state(png);
        if (io & PNG_IO_CHUNK_HDR)
            state->chunkAt = state->pos;
        state->inCrc = (io & PNG_IO_CHUNK_CRC) != 0;
        if (length > state->size - state->pos) {
            state->hitEnd = true;
            png_error(png, "unexpected end of file");
        }
        std::memcpy(out, state->data + state->pos, length);
        state->pos += length;
        if ((io & PNG_IO_CHUNK_HDR) && length == 8)
            state->chunk = ByteView(out, 8).be32(4);
    }

    [[noreturn]] void onError(png_structp png, png_const_charp message)
    {
        auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
        std::snprintf(state->error, sizeof state->error, "%s", message ? message : "");
        png_longjmp(png, 1);
    }

    // Warnings (damaged ancillary chunks, skipped) are not shown.
    void onWarning(png_structp, png_const_charp) { }

    // Pixel format of the bitmap a colour type / depth gives (opaque and colour key).
    TPixelFormat indexedFormat(int bitDepth) { return bitDepth == 1 ? pf1bit : bitDepth <= 4 ? pf4bit : pf8bit; }

} // namespace

// Drives one libpng read. Everything with a destructor lives in this object, so a
// longjmp out of libpng only ever crosses frames without C++ state.
struct PngDecoder {
    ReadState io;
    png_structp png = nullptr;
    png_infop info = nullptr;
    TPngImage& image;
    Stage stage = Stage::Chunks;

    // Header
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;

    // How rows reach the bitmap.
    enum class Rows { Direct, Repack2To4 } rows = Rows::Direct;
    TPixelFormat format = pf24bit;
    std::vector<png_bytep> rowPointers;
    std::vector<std::uint8_t> scratch; // one row, or the whole image when interlaced
    std::size_t pngRowBytes = 0;

    // The iCCP chunk's profile (libpng inflates it and drops a damaged one with
    // a warning), when wanted.
    bool wantProfile = false;
    std::vector<std::uint8_t> profile;

    void takeProfile()
    {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        if (wantProfile && png_get_iCCP(png, info, &name, &compression, &data, &length) != 0 && data)
            profile.assign(data, data + length);
    }

    PngDecoder(const FileBytes& bytes, TPngImage& target)
        : image(target)
    {
        io.data = bytes.data();
        io.size = bytes.size();
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, onError, onWarning);
        if (png)
            info = png_create_info_struct(png);
        if (!png || !info)
            throw EOutOfResources(kOutOfSystemResources, "libpng could not create its read structures");
    }
    ~PngDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // The user's message for what libpng reported: chosen by the stage and the
    // chunk libpng was reading, never by libpng's words.
    Failure classify() const
    {
        if (io.hitEnd)
            return Failure::Truncated;
        // libpng fails on a CRC only in a critical chunk; a fault it finds after
        // reading a chunk whose CRC is good is about the chunk's contents.
        if (io.inCrc && !crcMatches(io.data, io.size, io.chunkAt))
            return Failure::Crc;
        switch (stage) {
        case Stage::Chunks:
            if (io.chunk == kIHDR)
                return Failure::Ihdr;
            if (io.chunk == kPLTE)
                return Failure::Palette;
            if (io.chunk == kIDAT) // the image data met before a palette image's PLTE
                return colorTypeOfFile() == PNG_COLOR_TYPE_PALETTE ? Failure::Palette : Failure::Other;
            if (io.chunk == kIEND) // the end met before any image data
                return Failure::MissingData;
            if (isCritical(io.chunk))
                return Failure::UnknownCritical;
            return Failure::Other;
        case Stage::Setup:
            return Failure::Other;
        case Stage::Rows:
            // Inside the image data the fault is in its compressed stream; in the
            // chunk after it, the data ran out before the last row.
            return io.chunk == kIDAT ? Failure::Compressed : Failure::MissingData;
        }
        return Failure::Other;
    }

    int colorTypeOfFile() const { return io.size > 25 ? io.data[25] : -1; }

    [[noreturn]] void fail() const { throw EPNGError(messageFor(classify()), std::string("libpng: ") + io.error); }

    // Runs libpng; false when it reported an error (text in io.error). Holds no
    // object with a destructor across a libpng call.
    bool run()
    {
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_set_read_fn(png, &io, readData);
        png_set_user_limits(png, kDecodeLimits.maxPngSide, kDecodeLimits.maxPngSide);
        png_set_chunk_malloc_max(png, kDecodeLimits.maxPngChunkBytes);
        // Text, profiles and other metadata play no part in the pixels: skip them
        // unread (their CRC is still checked), which also avoids their inflation.
        // The colour profile is read only when the colours are to be converted.
        static const png_byte kIgnored[]
            = "iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0hIST\0tIME\0pCAL\0sCAL\0oFFs\0pHYs\0bKGD\0iCCP";
        png_set_keep_unknown_chunks(
            png, PNG_HANDLE_CHUNK_NEVER, kIgnored, int(sizeof kIgnored / 5) - (wantProfile ? 1 : 0));
        stage = Stage::Chunks;
        png_read_info(png, info);
        takeProfile();
        stage = Stage::Setup;
        png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
        checkSizes();
        chooseForm();
        if (interlace != PNG_INTERLACE_NONE)
            png_set_interlace_handling(png);
        png_read_update_info(png, info);
        pngRowBytes = png_get_rowbytes(png, info);
        allocate();
        stage = Stage::Rows;
        readRows();
        return true;
    }

    // The picture within the cap at the view's 4 bytes a pixel, and the raw
    // data the header implies within what the file's image data (its IDAT
    // chunks, nothing else) can unpack to.
    void checkSizes()
    {
        std::uint64_t w = width, h = height;
        if (!pictureFits(w, h, 32))
            throw EPNGError(kPngTooLarge, "width " + std::to_string(w) + ", height " + std::to_string(h));
        int channels = png_get_channels(png, info);
        std::uint64_t raw = h * ((w * std::uint64_t(channels) * std::uint64_t(bitDepth) + 7) / 8 + 1);
        if (!deflateCanHold(raw, pngImageDataBytes(io.data, io.size)))
            throw EPNGError(kPngUnexpectedEnd, "the file is far too short for the image data its header claims");
    }

    void chooseForm()
    {
        png_bytep trans = nullptr;
        int transCount = 0;
        png_color_16p transColor = nullptr;
        bool hasTrns
            = png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &trans, &transCount, &transColor) != 0;
        png_colorp palette = nullptr;
        int paletteCount = 0;
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_get_PLTE(png, info, &palette, &paletteCount);

        switch (colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
            bool anyBelow = false;
            for (int i = 0; hasTrns && trans && i < transCount; ++i)
                anyBelow = anyBelow || trans[i] < 255;
            if (anyBelow) {
                setAlpha(true);
                return;
            }
            setIndexed(palette, paletteCount);
            return;
        }
        case PNG_COLOR_TYPE_GRAY:
            if (bitDepth < 8) {
                if (hasTrns && transColor && transColor->gray < (1u << bitDepth)) {
                    // The key's pixels become transparent; every other one keeps
                    // its grey level (opacity 255, so no blend changes it).
                    setAlpha(false);
                    return;
                }
                setIndexed(nullptr, 0);
                if (hasTrns && transColor) {
                    // A key outside the depth's range matches no pixel.
                    int level = std::min(int(transColor->gray), (1 << bitDepth) - 1) * 255 / ((1 << bitDepth) - 1);
                    image.bitmap_.SetTransparent(true);
                    image.bitmap_.SetTransparentColor(rgb(level, level, level));
                }
                return;
            }
            if (hasTrns && transColor) {
                setAlpha(false);
                return;
            }
            png_set_gray_to_rgb(png);
            [[fallthrough]];
        case PNG_COLOR_TYPE_RGB:
            if (hasTrns && transColor) {
                setAlpha(false);
                return;
            }
            png_set_scale_16(png);
            png_set_bgr(png);
            format = pf24bit;
            image.form_ = TPngImage::Form::Opaque;
            return;
        default: // grey+alpha, RGB+alpha
            setAlpha(colorType == PNG_COLOR_TYPE_GRAY_ALPHA);
            return;
        }
    }

    void setAlpha(bool blendOverWhite)
    {
        image.form_ = TPngImage::Form::Alpha;
        image.blendOverWhite_ = blendOverWhite;
        format = pf32bit;
        png_set_expand(png); // palette -> RGB, tRNS -> alpha
        png_set_gray_to_rgb(png);
        png_set_scale_16(png);
        png_set_bgr(png);
    }

    // Opaque palette (palette != nullptr) or low-depth grey: kept as indices.
    void setIndexed(const png_colorp palette, int paletteCount)
    {
        format = indexedFormat(bitDepth);
        rows = bitDepth == 2 ? Rows::Repack2To4 : Rows::Direct;
        image.form_ = TPngImage::Form::Opaque;
        std::vector<TRGBQuad> table(std::size_t(1) << bitsPerPixel(format));
        std::vector<std::uint32_t>& view = image.viewColors_;
        view.assign(table.size(), 0xFF000000u);
        int levels = 1 << bitDepth;
        for (int i = 0; i < levels && i < int(table.size()); ++i) {
            int r, g, b;
            if (palette) {
                if (i >= paletteCount)
                    continue; // indices past the palette read as black
                r = palette[i].red;
                g = palette[i].green;
                b = palette[i].blue;
            } else {
                r = g = b = i * 255 / (levels - 1);
            }
            table[std::size_t(i)] = TRGBQuad { std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0 };
            view[std::size_t(i)] = opaque(r, g, b);
        }
        image.bitmap_.SetPixelFormat(format);
        indexTable = std::move(table);
    }
    std::vector<TRGBQuad> indexTable;

    void allocate()
    {
        TBitmap& bitmap = image.bitmap_;
        // Beside the bitmap: the whole image as libpng gives it when interlaced
        // and converted.
        std::uint64_t workBytes = 0;
        if (interlace != PNG_INTERLACE_NONE && rows != Rows::Direct)
            workBytes += std::uint64_t(pngRowBytes) * height;
        requireMemory(pictureBytes(width, height, unsigned(bitsPerPixel(format))) + workBytes, "PNG image");
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(int(width), int(height));
        if (!indexTable.empty())
            bitmap.SetColorTable(indexTable);
        if (rows == Rows::Direct && pngRowBytes > bitmap.RowBytes())
            throw EPNGError(kPngInvalidData, "decoded row longer than the bitmap row");
        if (interlace != PNG_INTERLACE_NONE) {
            rowPointers.resize(height);
            if (rows == Rows::Direct) {
                for (png_uint_32 y = 0; y < height; ++y)
                    rowPointers[y] = bitmap.ScanLine(int(y));
            } else {
                std::uint64_t total = std::uint64_t(pngRowBytes) * height;
                if (total > kDecodeLimits.maxPictureBytes)
                    throw EPNGError(kPngTooLarge, "interlaced scratch of " + std::to_string(total) + " bytes");
                scratch.assign(std::size_t(total), 0);
                for (png_uint_32 y = 0; y < height; ++y)
                    rowPointers[y] = scratch.data() + std::size_t(y) * pngRowBytes;
            }
        } else if (rows != Rows::Direct) {
            scratch.assign(pngRowBytes, 0);
        }
    }

    void readRows()
    {
        TBitmap& bitmap = image.bitmap_;
        if (interlace != PNG_INTERLACE_NONE) {
            png_read_image(png, rowPointers.data());
            if (rows != Rows::Direct)
                for (png_uint_32 y = 0; y < height; ++y)
                    convertRow(rowPointers[y], y);
            return;
        }
        // Interlaced pictures come whole from one call: only these rows report.
        progressStage(height);
        RowReport report;
        for (png_uint_32 y = 0; y < height; ++y, report.row()) {
            if (rows == Rows::Direct) {
                png_read_row(png, bitmap.ScanLine(int(y)), nullptr);
            } else {
                png_read_row(png, scratch.data(), nullptr);
                convertRow(scratch.data(), y);
            }
        }
        report.flush();
    }

    void convertRow(const std::uint8_t* src, png_uint_32 y)
    {
        std::uint8_t* dst = image.bitmap_.ScanLine(int(y));
        for (png_uint_32 x = 0; x < width; x += 2) {
            int a = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            int b = x + 1 < width ? (src[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
            dst[x >> 1] = std::uint8_t((a << 4) | b);
        }
    }
};

namespace {
    // The signature and IHDR, the checks made before libpng runs. IHDR lies
    // within the first 33 bytes, so a file's first bytes decide them.
    void checkSignatureAndIhdr(const std::uint8_t* file, std::size_t size)
    {
        if (size < 8 || png_sig_cmp(file, 0, 8) != 0)
            throw EPNGError(kPngInvalidHeader, "PNG signature missing");
        if (auto fault = checkIhdr(file, size))
            throw EPNGError(messageFor(fault->failure), fault->why);
    }
}

void checkPngHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t)
{
    checkSignatureAndIhdr(head, headBytes);
}

std::unique_ptr<TPngImage> TPngImage::decode(const FileBytes& bytes, bool convertToSrgb)
{
    checkSignatureAndIhdr(bytes.data(), bytes.size());
    std::unique_ptr<TPngImage> image(new TPngImage);
    PngDecoder decoder(bytes, *image);
    decoder.wantProfile = convertToSrgb;
    if (!decoder.run())
        decoder.fail();
    if (!decoder.profile.empty())
        image->convertColors(decoder.profile, (decoder.colorType & PNG_COLOR_MASK_COLOR) == 0);
    return image;
}

void TPngImage::convertColors(std::span<const std::uint8_t> icc, bool grayPixels)
{
    // The alpha form keeps straight colour: converted with its opacity copied.
    if (form_ == Form::Alpha) {
        auto transform = SrgbTransform::make(icc, SampleLayout::Bgra, grayPixels);
        if (transform)
            transform->convertRows(bitmap_.ScanLine(0), bitmap_.RowBytes(), bitmap_.Width(), bitmap_.Height());
        return;
    }
    if (!convertBitmapToSrgb(bitmap_, icc, grayPixels) || viewColors_.empty())
        return;
    // The view's colours of an indexed (opaque) picture follow its converted
    // table.
    const std::vector<TRGBQuad>& table = bitmap_.ColorTable();
    for (std::size_t i = 0; i < viewColors_.size() && i < table.size(); ++i)
        viewColors_[i] = opaque(table[i].red, table[i].green, table[i].blue);
}

void TPngImage::AssignTo(TBitmap& target) const
{
    if (form_ != Form::Alpha) {
        target.Assign(&bitmap_);
        return;
    }
    TBitmap result;
    result.SetPixelFormat(pf32bit);
    result.SetSize(bitmap_.Width(), bitmap_.Height());
    for (int y = 0; y < bitmap_.Height(); ++y) {
        const std::uint8_t* src = bitmap_.ScanLineRead(y);
        std::uint8_t* dst = result.ScanLine(y);
        for (int x = 0; x < bitmap_.Width(); ++x, src += 4, dst += 4) {
            int a = src[3];
            for (int i = 0; i < 3; ++i) {
                int c = src[i];
                if (blendOverWhite_) {
                    int c1 = (c * a + 255 * (255 - a) + 255) / 256;
                    c = (c * a + c1 * (255 - a) + 255) / 256;
                }
                dst[i] = std::uint8_t(c * a / 255);
            }
            dst[3] = std::uint8_t(a);
        }
    }
    result.SetAlphaFormat(afDefined);
    target.Assign(&result);
}

ViewRaster TPngImage::ViewPixels() const
{
    ViewRaster out;
    int w = bitmap_.Width(), h = bitmap_.Height();
    if (w <= 0 || h <= 0)
        return out;
    TPixelFormat format = bitmap_.PixelFormat();
    if (form_ == Form::Alpha || format == pf24bit) {
        // The view shows exactly the bitmap that saving, cutting and turning use.
        TBitmap shown;
        AssignTo(shown);
        return shown.ViewPixels();
    }
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = bitmap_.ScanLineRead(y);
        std::uint32_t* dst = out.pixels.data() + std::size_t(y) * std::size_t(w);
        switch (format) {
        case pf1bit:
            for (int x = 0; x < w; ++x)
                dst[x] = viewColors_[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case pf4bit:
            for (int x = 0; x < w; ++x)
                dst[x] = viewColors_[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
            break;
        case pf8bit:
            for (int x = 0; x < w; ++x)
                dst[x] = viewColors_[row[x]];
            break;
        default:
            break;
        }
    }
    return out;
}

std::unique_ptr<TGraphic> loadPngFile(FileBytes bytes, const LoadOptions& options)
{
    return TPngImage::decode(bytes, options.convertToSrgb);
}

} // namespace quill
