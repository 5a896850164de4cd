/*
 * Decodes Windows bitmap data into a TBitmap. readHeader parses an info header of any accepted
 * size, checkHeader rejects combinations of planes, size, bit count and compression it cannot
 * decode, and readTable reads the colour table and works out where the pixels start. decodeDib
 * then either runs the run-length decoder into 32-bit device rows or copies or converts
 * uncompressed rows into a matching pixel format, checking memory with pictureFits before
 * allocating. decodeBitmapFile adds the 14-byte file header, whose pixel offset it passes on
 * through DibOptions; checkBitmapHead checks the headers alone from a file's first bytes.
 */
#include "BmpCodec.h"

#include "ByteView.h"
#include "DecodeLimits.h"
#include "pixel/Errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quill {

namespace {

    // Compression codes of the info header.
    constexpr std::uint32_t kBiRgb = 0;
    constexpr std::uint32_t kBiRle8 = 1;
    constexpr std::uint32_t kBiRle4 = 2;
    constexpr std::uint32_t kBiBitfields = 3; // Huffman 1D in OS/2 2.x headers
    constexpr std::uint32_t kBiJpeg = 4; // RLE24 in OS/2 2.x headers
    constexpr std::uint32_t kBiPng = 5;
    constexpr std::uint32_t kBiAlphaBitfields = 6;

    // Marked [[noreturn]], so the switch cases in checkHeader that call it need no break.
    [[noreturn]] void invalid(const std::string& why) { throw EInvalidGraphic(kBitmapNotValid, why); }

    // One colour channel given by a bit mask; values are scaled to 0..255.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint64_t max = 0;

        explicit Channel(std::uint32_t m = 0)
            : mask(m)
        {
            if (m) {
                shift = std::countr_zero(m);
                max = m >> shift;
            }
        }
        std::uint8_t operator()(std::uint32_t v) const
        {
            if (!max)
                return 0;
            std::uint64_t value = (v & mask) >> shift;
            return std::uint8_t((value * 255 + max / 2) / max);
        }
    };

    struct Header {
        std::uint32_t size = 0;
        // Width and height are 64-bit so that a negative 32-bit height can be negated without
        // overflow.
        std::int64_t width = 0;
        std::int64_t height = 0;
        int planes = 0;
        int bitCount = 0;
        std::uint32_t compression = kBiRgb;
        std::uint32_t colorsUsed = 0;
        bool core = false; // 12-byte header: 3-byte table entries
        bool os2v2 = false;
        std::uint32_t masks[4] = { 0, 0, 0, 0 }; // red, green, blue, alpha
        bool hasMasks = false;
        // Where the colour table begins; for a 40-byte header with bit-field compression, it is
        // moved past the masks that follow the header.
        std::size_t tableStart = 0;
    };

    Header readHeader(const ByteView& dib)
    {
        const std::size_t size = dib.size();
        if (size < 4)
            invalid("info header cut short");
        Header h;
        h.size = dib.u32(0);
        switch (h.size) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            invalid("unknown info header size " + std::to_string(h.size));
        }
        if (size < h.size)
            invalid("info header cut short");
        // The 12-byte header holds unsigned 16-bit sizes; every other accepted size holds signed
        // 32-bit ones, and a negative height means the rows are stored top-down.
        if (h.size == 12) {
            h.core = true;
            h.width = dib.u16(4);
            h.height = dib.u16(6);
            h.planes = dib.u16(8);
            h.bitCount = dib.u16(10);
        } else {
            // Sizes 16 and 64 are taken as OS/2 2.x headers, where codes 3 and 4 mean other
            // compressions (see the constants), rejected just below.
            h.os2v2 = h.size == 16 || h.size == 64;
            h.width = dib.i32(4);
            h.height = dib.i32(8);
            h.planes = dib.u16(12);
            h.bitCount = dib.u16(14);
            // A 16-byte header ends before the compression and colour-count fields, so kBiRgb and
            // 0 stay.
            if (h.size >= 20)
                h.compression = dib.u32(16);
            if (h.size >= 36)
                h.colorsUsed = dib.u32(32);
        }
        h.tableStart = h.size;
        if (h.os2v2 && (h.compression == kBiBitfields || h.compression == kBiJpeg))
            invalid("OS/2 Huffman or RLE24 compression is not supported");
        if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
            h.hasMasks = true;
            // A header of 52 bytes holds the three colour masks; 56 bytes and more also hold the
            // alpha mask.
            if (h.size >= 52) {
                for (int i = 0; i < (h.size >= 56 ? 4 : 3); ++i)
                    h.masks[i] = dib.u32(40 + 4 * i);
            } else {
                // A 40-byte header is followed by the masks.
                int count = h.compression == kBiAlphaBitfields ? 4 : 3;
                // size is at least h.size here, which equals tableStart, so the subtraction cannot
                // wrap.
                if (size - h.tableStart < std::size_t(4 * count))
                    invalid("bit-field masks cut short");
                for (int i = 0; i < count; ++i)
                    h.masks[i] = dib.u32(h.tableStart + 4 * i);
                h.tableStart += std::size_t(4 * count);
            }
        }
        return h;
    }

    void checkHeader(const Header& h, bool iconImage)
    {
        if (h.planes != 1)
            invalid("planes is " + std::to_string(h.planes));
        // INT32_MIN is refused because its row count, 2^31, would not fit the int that
        // layout.height holds.
        if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
            invalid("size " + std::to_string(h.width) + " x " + std::to_string(h.height));
        bool bitsOk = false;
        switch (h.compression) {
        case kBiRgb:
            bitsOk = h.bitCount == 1 || h.bitCount == 2 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 16
                || h.bitCount == 24 || h.bitCount == 32;
            break;
        case kBiRle8:
            bitsOk = h.bitCount == 8;
            break;
        case kBiRle4:
            bitsOk = h.bitCount == 4;
            break;
        case kBiBitfields:
        case kBiAlphaBitfields:
            bitsOk = h.bitCount == 16 || h.bitCount == 32;
            break;
        case kBiJpeg:
        case kBiPng:
            // No break: invalid() throws, so control never falls into default.
            invalid("embedded JPEG or PNG data is not supported");
        default:
            invalid("unknown compression " + std::to_string(h.compression));
        }
        if (!bitsOk)
            invalid("bit count " + std::to_string(h.bitCount) + " with compression " + std::to_string(h.compression));
        bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
        // Run-length data is decoded bottom-up only, and icon images never take it.
        if (rle && h.height < 0)
            invalid("top-down run-length data");
        if (rle && iconImage)
            invalid("run-length data in an icon");
    }

    // The colour table as the file gives it, and where it claims to end.
    std::vector<TRGBQuad> readTable(
        const Header& h, const ByteView& dib, std::optional<std::size_t> bitsOffset, std::size_t& bitsStart)
    {
        const std::size_t size = dib.size();
        // Core headers store 3-byte entries, the others 4-byte entries.
        std::size_t entrySize = h.core ? 3 : 4;
        std::size_t claimed;
        if (h.bitCount <= 8) {
            std::size_t most = std::size_t(1) << h.bitCount;
            // A count of 0 means the full 2^bitCount entries; larger counts are clamped. For
            // example, 4 bits with a count of 0 claims 16 entries, 64 bytes.
            claimed = h.colorsUsed == 0 ? most : std::min<std::size_t>(h.colorsUsed, most);
        } else {
            // Direct colours need no table; one may still sit before the pixels.
            claimed = std::min<std::size_t>(h.colorsUsed, 256);
        }
        if (h.tableStart > size)
            invalid("colour table outside the data");
        std::size_t room = (size - h.tableStart) / entrySize;
        if (bitsOffset) {
            if (*bitsOffset < h.tableStart)
                invalid("pixel data starts inside the header");
            // The table is cut to what fits before the end of the data and before the pixel
            // offset, rather than failing; missing entries are left out.
            room = std::min(room, (*bitsOffset - h.tableStart) / entrySize);
            bitsStart = *bitsOffset;
        } else {
            // Without an offset, the pixels follow the claimed table, which may lie past the end
            // of the data; decodeDib checks that.
            bitsStart = h.tableStart + claimed * entrySize;
        }
        std::vector<TRGBQuad> table;
        if (h.bitCount > 8)
            return table;
        std::size_t count = std::min(claimed, room);
        table.reserve(count);
        for (std::size_t i = 0, at = h.tableStart; i < count; ++i, at += entrySize)
            table.push_back(TRGBQuad { dib.u8(at), dib.u8(at + 1), dib.u8(at + 2), 0 });
        return table;
    }

    // Pixel values of every table index (256 entries; missing ones black) as
    // 32-bit rows hold them.
    std::array<std::uint32_t, 256> deviceColors(const std::vector<TRGBQuad>& table)
    {
        std::array<std::uint32_t, 256> colors {};
        // Indexes past the table stay 0, so run-length pixels that name them come out black.
        for (std::size_t i = 0; i < table.size() && i < colors.size(); ++i)
            colors[i] = std::uint32_t(table[i].blue) | (std::uint32_t(table[i].green) << 8)
                | (std::uint32_t(table[i].red) << 16);
        return colors;
    }

    // Run-length data into device-format rows. y counts rows from the bottom.
    // The rows are walked by pointer: the storage is one block, top row first.
    void decodeRle(const ByteView& data, bool rle4, const std::vector<TRGBQuad>& table, TBitmap& bmp)
    {
        const std::size_t length = data.size();
        const int width = bmp.Width();
        const int height = bmp.Height();
        const auto colors = deviceColors(table);
        std::uint8_t* const top = bmp.ScanLine(0);
        const std::size_t stride = bmp.RowBytes();
        auto rowFromBottom = [&](std::int64_t y) {
            return reinterpret_cast<std::uint32_t*>(top + std::size_t(height - 1 - y) * stride);
        };
        // Every pixel first takes colour index 0, because escapes can skip pixels and the stream
        // can stop early; when that colour is all zero bytes, one memset does it.
        if (colors[0] == 0) {
            std::memset(top, 0, stride * std::size_t(height));
        } else {
            for (int y = 0; y < height; ++y) {
                std::uint32_t* row = rowFromBottom(y);
                std::fill(row, row + width, colors[0]);
            }
        }
        // x and y are 64-bit so that deltas can add up past the picture without overflow; put()
        // drops pixels at x >= width, and moveToRow() repoints the row only while y is inside the
        // picture.
        std::int64_t x = 0, y = 0;
        std::uint32_t* row = rowFromBottom(0);
        auto put = [&](std::uint8_t index) {
            if (x < width)
                row[x] = colors[index];
            ++x;
        };
        auto moveToRow = [&](std::int64_t newY) {
            y = newY;
            if (y < height)
                row = rowFromBottom(y);
        };
        std::size_t i = 0;
        // Decoding stops at the end of the data, at the end-of-bitmap code, or once y has left the
        // top row.
        while (i + 1 < length && y < height) {
            std::uint8_t count = data.u8(i), value = data.u8(i + 1);
            i += 2;
            if (count > 0) {
                // Runs past the row's end are clipped.
                int n = int(std::min<std::int64_t>(count, std::max<std::int64_t>(0, width - x)));
                for (int k = 0; k < n; ++k)
                    put(rle4 ? ((k & 1) ? value & 0x0F : value >> 4) : value);
                x += count - n;
            } else if (value == 0) {
                // End of line: the next row up, from its left edge.
                x = 0;
                moveToRow(y + 1);
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                // Delta: right by the first byte and up by the second, both unsigned; a delta cut
                // short ends the decode.
                if (i + 1 >= length)
                    break;
                x += data.u8(i);
                moveToRow(y + data.u8(i + 1));
                i += 2;
            } else {
                // Absolute mode: `value` pixels as stored, padded to 16 bits.
                std::size_t bytes = rle4 ? (std::size_t(value) + 1) / 2 : value;
                std::size_t present = std::min(bytes, length - i);
                for (int k = 0; k < value; ++k) {
                    std::size_t at = rle4 ? std::size_t(k) / 2 : std::size_t(k);
                    if (at >= present)
                        break;
                    std::uint8_t b = data.u8(i + at);
                    put(rle4 ? ((k & 1) ? b & 0x0F : b >> 4) : b);
                }
                i += bytes + (bytes & 1);
            }
        }
    }

    // The bytes of a run-length stream the decoder reads: up to its
    // end-of-bitmap code, or until its rows are done, or to the end of the data.
    // Bytes after that are never read, so they write no pixel.
    std::size_t rleStreamBytes(const ByteView& data, bool rle4, std::int64_t height)
    {
        // Walks the stream with the same escapes as decodeRle, counting rows instead of writing
        // pixels, so the size check before allocation measures what the decoder would read.
        const std::size_t length = data.size();
        std::int64_t y = 0;
        std::size_t i = 0;
        while (i + 1 < length && y < height) {
            const std::uint8_t count = data.u8(i), value = data.u8(i + 1);
            i += 2;
            // count > 0 is a two-byte encoded run, and count 0 with a value above 2 is an absolute
            // run, whose bytes are skipped.
            if (count > 0 || value > 2) {
                if (count == 0) {
                    const std::size_t bytes = rle4 ? (std::size_t(value) + 1) / 2 : value;
                    i += bytes + (bytes & 1);
                }
            } else if (value == 0) {
                ++y;
            } else if (value == 1) {
                return i;
            } else {
                if (i + 1 >= length)
                    break;
                y += data.u8(i + 1);
                i += 2;
            }
        }
        // The last absolute run may claim bytes past the end of the data, so the result is capped
        // at its length.
        return std::min(i, length);
    }

    // The layouts whose bytes already match the pixel format chosen in decodeDib, so their rows
    // are copied as they are; data without masks is always one of these.
    bool isStandardLayout(const Header& h)
    {
        if (!h.hasMasks)
            return true;
        const std::uint32_t* m = h.masks;
        if (h.bitCount == 16)
            return m[3] == 0
                && ((m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F)
                    || (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F));
        // For 32 bits, the colours must each take one byte, in the positions the device format
        // holds, with the alpha mask either absent or in the top byte.
        return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && (m[3] == 0 || m[3] == 0xFF000000u);
    }

} // namespace

DibLayout decodeDib(const std::uint8_t* data, std::size_t size, const DibOptions& options, TBitmap& out)
{
    const ByteView dib(data, size);
    Header h = readHeader(dib);
    checkHeader(h, options.iconImage);
    std::size_t bitsStart = 0;
    std::vector<TRGBQuad> table = readTable(h, dib, options.bitsOffset, bitsStart);
    if (bitsStart > size)
        invalid("pixel data starts past the end of the file");

    DibLayout layout;
    layout.width = int(h.width);
    // An icon image stores its height doubled, so the row count is halved; a height of 1 leaves no
    // rows and is refused.
    std::int64_t rows = h.height < 0 ? -h.height : h.height;
    if (options.iconImage)
        rows /= 2;
    if (rows == 0)
        invalid("icon image without rows");
    layout.height = int(rows);
    layout.bitCount = h.bitCount;
    layout.topDown = h.height < 0;

    const ByteView bits = dib.from(bitsStart);
    const std::size_t available = bits.size();
    TBitmap bmp;

    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        const bool rle4 = h.compression == kBiRle4;
        const std::uint64_t pixels = std::uint64_t(layout.width) * std::uint64_t(layout.height);
        // Checked before any allocation; the count in the message is used only for its text.
        if (!pictureFits(std::uint64_t(layout.width), std::uint64_t(layout.height), 32))
            throw EOutOfResources(kOutOfSystemResources, "run-length picture of " + std::to_string(pixels) + " pixels");
        // Pixels a stream leaves take the first colour, so a tiny stream could
        // "fill" any size: beyond the allowance the stream must be able to
        // write the picture itself.
        const std::size_t stream = rleStreamBytes(bits, rle4, layout.height);
        // Beyond the allowance, the bytes the stream really holds must be enough, at
        // kRleMaxPixelsPerByte pixels each, to cover the picture; otherwise a few bytes could make
        // a huge picture filled from the first colour.
        if (pixels > kDecodeLimits.rleBmpPixelsAllowance && pixels / kRleMaxPixelsPerByte > stream)
            invalid("run-length data of " + std::to_string(stream) + " bytes cannot fill "
                + std::to_string(layout.width) + " x " + std::to_string(layout.height));
        bmp.SetPixelFormat(pfDevice);
        bmp.SetSize(layout.width, layout.height);
        decodeRle(bits, rle4, table, bmp);
        // Run-length data is taken to run to the end of the data.
        layout.bitsEnd = size;
        out = bmp;
        return layout;
    }

    // Uncompressed rows: all must be there (the last one may lack its padding).
    const std::uint64_t srcRowBytes = (std::uint64_t(h.width) * std::uint64_t(h.bitCount) + 31) / 32 * 4;
    const std::uint64_t lastRowBytes = (std::uint64_t(h.width) * std::uint64_t(h.bitCount) + 7) / 8;
    // The first test compares by division so that (rows-1)*srcRowBytes cannot overflow;
    // srcRowBytes is at least 4, since the width and bit count are positive.
    if (std::uint64_t(rows - 1) > available / srcRowBytes
        || std::uint64_t(rows - 1) * srcRowBytes + lastRowBytes > available)
        invalid("pixel data cut short");
    // Capped at the data available, because the last row may lack its padding.
    layout.bitsEnd = bitsStart + std::size_t(std::min<std::uint64_t>(std::uint64_t(rows) * srcRowBytes, available));

    const bool standard = isStandardLayout(h);
    TPixelFormat format;
    switch (h.bitCount) {
    case 1:
        format = pf1bit;
        break;
    case 2:
    case 4:
        format = pf4bit;
        break;
    case 8:
        format = pf8bit;
        break;
    case 16:
        // Standard 16-bit data is pf16bit when the red mask is 0xF800 and pf15bit otherwise, which
        // includes uncompressed 16-bit data without masks. Other masks are converted per pixel, to
        // pf32bit when there is an alpha mask and to pf24bit when there is not.
        format = standard ? (h.hasMasks && h.masks[0] == 0xF800 ? pf16bit : pf15bit) : (h.masks[3] ? pf32bit : pf24bit);
        break;
    case 24:
        format = pf24bit;
        break;
    default:
        format = pf32bit;
        break;
    }
    if (!pictureFits(std::uint64_t(layout.width), std::uint64_t(layout.height), unsigned(bitsPerPixel(format))))
        throw EOutOfResources(kOutOfSystemResources,
            "bitmap of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) + " pixels");
    bmp.SetPixelFormat(format);
    // Only indexed formats take the table, as the file gives it (possibly cut short).
    if (h.bitCount <= 8)
        bmp.SetColorTable(table);
    bmp.SetSize(layout.width, layout.height);

    const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    const int outStep = format == pf32bit ? 4 : 3;
    for (int y = 0; y < layout.height; ++y) {
        // Bottom-up files store the picture's last row first.
        std::int64_t fileRow = layout.topDown ? y : rows - 1 - y;
        const ByteView src = bits.from(std::size_t(std::uint64_t(fileRow) * srcRowBytes), std::size_t(srcRowBytes));
        std::uint8_t* dst = bmp.ScanLine(y);
        if (h.bitCount == 2) {
            // Two bits per index widened to four.
            for (int x = 0; x < layout.width; ++x) {
                // Two-bit indexes are widened into four-bit nibbles. At x = 5, the index sits in
                // byte 1 at shift 4, and because x is odd it goes into the low nibble of dst[2];
                // an even x writes the high nibble and clears the low one.
                int index = (src.u8(std::size_t(x) >> 2) >> (6 - 2 * (x & 3))) & 3;
                dst[x >> 1] = std::uint8_t((x & 1) ? (dst[x >> 1] & 0xF0) | index : index << 4);
            }
        } else if (standard) {
            // The shorter of the two lengths avoids reading past a last row that lacks its padding
            // and writing past the bitmap's row.
            std::memcpy(dst, src.data(), std::min(src.size(), bmp.RowBytes()));
        } else if (h.bitCount == 16) {
            // outStep follows the format chosen above: 3 bytes for pf24bit and 4 for pf32bit,
            // which also takes the alpha channel.
            for (int x = 0; x < layout.width; ++x, dst += outStep) {
                std::uint32_t v = src.u16(2 * std::size_t(x));
                dst[0] = blue(v);
                dst[1] = green(v);
                dst[2] = red(v);
                if (outStep == 4)
                    dst[3] = alpha(v);
            }
        } else {
            for (int x = 0; x < layout.width; ++x, dst += 4) {
                std::uint32_t v = src.u32(4 * std::size_t(x));
                dst[0] = blue(v);
                dst[1] = green(v);
                dst[2] = red(v);
                dst[3] = alpha(v);
            }
        }
    }
    out = bmp;
    return layout;
}

namespace {
    constexpr std::size_t kFileHeaderBytes = 14;

    // The 14-byte file header of a file of fileBytes bytes: the pixel data's
    // offset from the info header.
    std::size_t readFileHeader(const ByteView& file, std::uint64_t fileBytes)
    {
        // Needs the file's first 18 bytes: the 14-byte header plus the info header's size field.
        if (file.u8(0) != 'B' || file.u8(1) != 'M')
            invalid("no \"BM\" signature");
        if (fileBytes < kFileHeaderBytes + 4)
            invalid("file header cut short");
        std::uint32_t offBits = file.u32(10);
        if (offBits < kFileHeaderBytes)
            invalid("pixel data offset inside the file header");
        // decodeDib receives the data after the file header, so the offset is returned relative to
        // that.
        return offBits - kFileHeaderBytes;
    }
}

TBitmap decodeBitmapFile(const std::uint8_t* data, std::size_t size)
{
    DibOptions options;
    options.bitsOffset = readFileHeader(ByteView(data, size), size);
    TBitmap bmp;
    // readFileHeader has ensured that size is at least 18, so the subtraction cannot wrap.
    decodeDib(data + kFileHeaderBytes, size - kFileHeaderBytes, options, bmp);
    return bmp;
}

void checkBitmapHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes)
{
    const ByteView file(head, headBytes);
    // Throws on a bad header, just as a full decode would, without reading any pixels; icon rules
    // do not apply here.
    readFileHeader(file, fileBytes);
    // The info header lies within the first bytes: where the file is longer
    // than them, they hold far more than the largest header.
    checkHeader(readHeader(file.from(kFileHeaderBytes)), false);
}

std::unique_ptr<TGraphic> loadBitmapFile(FileBytes bytes)
{
    // The decoded bitmap is returned as a TGraphic owned by the caller.
    return std::make_unique<TBitmap>(decodeBitmapFile(bytes.data(), bytes.size()));
}

} // namespace quill
