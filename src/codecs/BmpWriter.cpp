/*
 * Writes a TBitmap as an uncompressed 32-bit BMP. PixelRows reads the picture, the 54-byte header
 * is built from its size, and the rows go to the ByteSink bottom-up in batches of about 1 MiB.
 */
#include "BmpWriter.h"

#include "ByteStore.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quill {

namespace {
    // Size of the staging buffer, so the sink gets a few large writes instead of one write per
    // row.
    constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
}

void writeBmp(const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    const int w = rows.width();
    const int h = rows.height();
    // Computed in 64 bits so 4*w*h cannot overflow; for example, 10000 x 10000 gives 400,000,000
    // bytes.
    const std::uint64_t imageBytes = 4ull * std::uint64_t(w) * std::uint64_t(h);
    if (imageBytes + 54 > 0xFFFFFFFFull)
        throw EInvalidGraphic("Bitmap image is not valid", "too large for a BMP file");

    // Zero-filling leaves the reserved fields, the compression (0, none), the resolutions and the
    // colour counts at 0.
    std::uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    storeU32(header + 2, std::uint32_t(54 + imageBytes));
    storeU32(header + 10, 54);
    storeU32(header + 14, 40);
    storeU32(header + 18, std::uint32_t(w));
    storeU32(header + 22, std::uint32_t(h));
    storeU16(header + 26, 1);
    storeU16(header + 28, 32);
    storeU32(header + 34, std::uint32_t(imageBytes));
    out.write(header, sizeof header);
    // An empty picture is written as the header alone. This return also keeps rowBytes from being
    // 0 in the division below.
    if (imageBytes == 0)
        return;

    // Rows go out bottom-up through a buffer of whole rows, the fourth byte zeroed.
    const std::size_t rowBytes = std::size_t(w) * 4;
    // Width 1000 gives rowBytes 4000 and 262 rows per chunk. A row wider than 1 MiB still gets a
    // chunk of one row.
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / rowBytes);
    std::vector<std::uint8_t> chunk(rowsPerChunk * rowBytes);
    std::size_t filled = 0;
    for (int y = h - 1; y >= 0; --y) {
        const std::uint32_t* src = reinterpret_cast<const std::uint32_t*>(rows.row(y));
        std::uint8_t* dst = chunk.data() + filled;
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = src[x] & 0x00FFFFFFu; // little-endian: B, G, R, 0
            std::memcpy(dst + 4 * std::size_t(x), &v, 4);
        }
        filled += rowBytes;
        // The chunk holds whole rows, so filled reaches its size exactly and never passes it.
        if (filled == chunk.size()) {
            out.write(chunk.data(), filled);
            filled = 0;
        }
    }
    // Flushes the last, partly filled chunk.
    if (filled)
        out.write(chunk.data(), filled);
}

} // namespace quill
