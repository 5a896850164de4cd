/*
 * Encodes a bitmap as a PNG by cutting its rows into slices and compressing each slice on its own
 * in parallel, then joining the results into one zlib stream. Each slice's compressor is first
 * given a dictionary of the filtered rows just above it, so matches can reach across the cut.
 * Every slice but the last ends with a sync flush, so the raw deflate pieces can be joined end to
 * end. The per-slice Adler-32 sums of the filtered bytes are combined in order to form the zlib
 * trailer. The bytes go out as signature, IHDR, the caller's chunks, IDAT chunks cut by
 * IdatWriter, then IEND.
 */
#include "PngWriter.h"

#include "ByteStore.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace quill {

namespace {
    constexpr std::size_t kIdatBytes = 65535;
    // Deflate's largest window (windowBits 15); a dictionary longer than this would only have its
    // last 32768 bytes used.
    constexpr std::size_t kWindowBytes = 32768;
    constexpr int kLevel = 7;
    constexpr int kMemLevel = 8;

    // Filter byte 1, then each of red, green, blue minus the same channel of the
    // pixel to its left.
    void filterRow(const std::uint8_t* bgrx, int width, std::uint8_t* out)
    {
        // With pr, pg and pb starting at 0 the first pixel is stored as it is; red bytes 10, 13, 5
        // become 10, 3, 248, since 5 - 13 wraps modulo 256.
        out[0] = 1;
        std::uint8_t pr = 0, pg = 0, pb = 0;
        std::uint8_t* o = out + 1;
        for (int x = 0; x < width; ++x, bgrx += 4, o += 3) {
            std::uint8_t r = bgrx[2], g = bgrx[1], b = bgrx[0];
            o[0] = std::uint8_t(r - pr);
            o[1] = std::uint8_t(g - pg);
            o[2] = std::uint8_t(b - pb);
            pr = r;
            pg = g;
            pb = b;
        }
    }

    // The straight colour of a premultiplied byte (PngWriter.h).
    inline std::uint8_t unpremultiply(int c, int a) { return std::uint8_t(std::min(255, (255 * c + a - 1) / a)); }

    // The same for pictures with opacity: red, green, blue un-premultiplied and
    // alpha, each minus the same byte of the pixel to its left.
    void filterRowWithOpacity(const std::uint8_t* bgra, int width, std::uint8_t* out)
    {
        out[0] = 1;
        std::uint8_t previous[4] = { 0, 0, 0, 0 };
        std::uint8_t* o = out + 1;
        for (int x = 0; x < width; ++x, bgra += 4, o += 4) {
            const int a = bgra[3];
            std::uint8_t rgba[4] = { 0, 0, 0, 0 };
            // Opacity 0 skips the division by zero and leaves all four bytes 0. Example: p = 100,
            // a = 128 gives (25500 + 127) / 128 = 200, and 200 * 128 / 255 gives back 100.
            if (a != 0) {
                rgba[0] = unpremultiply(bgra[2], a);
                rgba[1] = unpremultiply(bgra[1], a);
                rgba[2] = unpremultiply(bgra[0], a);
                rgba[3] = std::uint8_t(a);
            }
            for (int k = 0; k < 4; ++k) {
                o[k] = std::uint8_t(rgba[k] - previous[k]);
                previous[k] = rgba[k];
            }
        }
    }

    // The row written here is 1 + 3w or 1 + 4w bytes, which must match rowBytes in deflateSlice.
    void filterRowOf(const PixelRows& rows, int y, std::uint8_t* out)
    {
        if (rows.opacity())
            filterRowWithOpacity(rows.row(y), rows.width(), out);
        else
            filterRow(rows.row(y), rows.width(), out);
    }

    // Rows [firstRow, endRow). Only the first compressedBytes bytes of compressed are valid, and
    // adler is the Adler-32 of the slice's rawBytes filtered bytes.
    struct Slice {
        int firstRow = 0;
        int endRow = 0;
        std::vector<std::uint8_t> compressed;
        std::size_t compressedBytes = 0;
        uLong adler = 1;
        std::size_t rawBytes = 0;
    };

    [[noreturn]] void throwZlib(int code, const char* what)
    {
        throw EPNGError("PNG compression failed", std::string(what) + " returned " + std::to_string(code));
    }

    class RawDeflater {
    public:
        RawDeflater()
        {
            std::memset(&z_, 0, sizeof z_);
            // A negative windowBits gives raw deflate with no zlib header or trailer, so slices
            // can be joined; writePngSlices writes the header and the trailer itself.
            int rc = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY);
            if (rc != Z_OK)
                throwZlib(rc, "deflateInit2");
        }
        ~RawDeflater() { deflateEnd(&z_); }
        RawDeflater(const RawDeflater&) = delete;
        RawDeflater& operator=(const RawDeflater&) = delete;

        void setDictionary(const std::uint8_t* data, std::size_t size)
        {
            int rc = deflateSetDictionary(&z_, data, uInt(size));
            if (rc != Z_OK)
                throwZlib(rc, "deflateSetDictionary");
        }

        // Deflates size bytes into out[used...], growing out as needed.
        void feed(
            const std::uint8_t* data, std::size_t size, int flush, std::vector<std::uint8_t>& out, std::size_t& used)
        {
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = uInt(size);
            for (;;) {
                // Keeps at least 4096 bytes of room for each call. The growth formula also works
                // on an empty vector, and used never exceeds out.size().
                if (out.size() - used < 4096)
                    out.resize(out.size() * 2 + 65536);
                std::size_t room = out.size() - used;
                z_.next_out = out.data() + used;
                // avail_out is a uInt, so each call is offered at most 1 GiB.
                z_.avail_out = uInt(std::min<std::size_t>(room, 1u << 30));
                uInt before = z_.avail_out;
                int rc = deflate(&z_, flush);
                used += before - z_.avail_out;
                if (rc == Z_STREAM_END)
                    return;
                // Z_BUF_ERROR only means no progress was possible, and the loop grows the buffer
                // and retries. Under Z_FINISH only Z_STREAM_END leaves the loop.
                if (rc != Z_OK && rc != Z_BUF_ERROR)
                    throwZlib(rc, "deflate");
                // Done when the input is used up and deflate had room left over.
                if (z_.avail_in == 0 && z_.avail_out != 0 && flush != Z_FINISH)
                    return;
            }
        }

    private:
        z_stream z_;
    };

    void deflateSlice(const PixelRows& rows, Slice& slice, bool last)
    {
        const int w = rows.width();
        // Example: width 100 without opacity gives 1 + 300 = 301 bytes per row.
        const std::size_t rowBytes = 1 + (rows.opacity() ? 4 : 3) * std::size_t(w);
        RawDeflater deflater;
        std::vector<std::uint8_t> buffer;
        if (slice.firstRow > 0) {
            // The dictionary: the filtered bytes just before this slice, as the
            // previous slice's compressor saw them.
            int dictRows
                = int(std::min<std::size_t>(std::size_t(slice.firstRow), (kWindowBytes + rowBytes - 1) / rowBytes));
            buffer.resize(std::size_t(dictRows) * rowBytes);
            for (int i = 0; i < dictRows; ++i)
                filterRowOf(rows, slice.firstRow - dictRows + i, buffer.data() + std::size_t(i) * rowBytes);
            std::size_t dictBytes = std::min(buffer.size(), kWindowBytes);
            deflater.setDictionary(buffer.data() + buffer.size() - dictBytes, dictBytes);
        }
        slice.rawBytes = std::size_t(slice.endRow - slice.firstRow) * rowBytes;
        // A first guess at the output size; feed grows the buffer when needed.
        slice.compressed.resize(slice.rawBytes / 2 + 65536);
        // Filters about 256 KiB of rows per batch, and always at least one row.
        const int rowsPerBatch = int(std::max<std::size_t>(1, (std::size_t(256) << 10) / rowBytes));
        buffer.resize(std::size_t(rowsPerBatch) * rowBytes);
        // This call returns Adler-32's starting value, 1.
        uLong adler = adler32(0, nullptr, 0);
        for (int y = slice.firstRow; y < slice.endRow;) {
            int n = std::min(rowsPerBatch, slice.endRow - y);
            for (int i = 0; i < n; ++i)
                filterRowOf(rows, y + i, buffer.data() + std::size_t(i) * rowBytes);
            std::size_t bytes = std::size_t(n) * rowBytes;
            adler = adler32(adler, buffer.data(), uInt(bytes));
            y += n;
            // Z_SYNC_FLUSH ends a slice on a byte boundary without setting the final-block bit, so
            // the next slice's data can follow it directly. Only the last slice finishes the
            // stream.
            int flush = y < slice.endRow ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
            deflater.feed(buffer.data(), bytes, flush, slice.compressed, slice.compressedBytes);
            progressAdvance(n);
        }
        slice.adler = adler;
    }

    // Cuts the zlib stream into IDAT chunks of kIdatBytes as it arrives.
    class IdatWriter {
    public:
        explicit IdatWriter(ByteSink& out)
            : out_(out)
        {
            // The chunk buffer is laid out as length (4 bytes), type (4), up to kIdatBytes of
            // data, then the CRC (4). The type is written only once, here.
            std::memcpy(chunk_.data() + 4, "IDAT", 4);
        }
        void write(const std::uint8_t* data, std::size_t size)
        {
            while (size > 0) {
                std::size_t n = std::min(size, kIdatBytes - used_);
                std::memcpy(chunk_.data() + 8 + used_, data, n);
                used_ += n;
                data += n;
                size -= n;
                // A full chunk goes out at once, so every IDAT except the last carries exactly
                // kIdatBytes of data.
                if (used_ == kIdatBytes)
                    emit();
            }
        }
        void finish()
        {
            if (used_ > 0)
                emit();
        }

    private:
        void emit()
        {
            storeBe32(chunk_.data(), std::uint32_t(used_));
            // The CRC covers the type and the data, not the length.
            uLong crc = crc32(0, chunk_.data() + 4, uInt(4 + used_));
            storeBe32(chunk_.data() + 8 + used_, std::uint32_t(crc));
            out_.write(chunk_.data(), 12 + used_);
            used_ = 0;
        }
        ByteSink& out_;
        std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(12 + kIdatBytes);
        std::size_t used_ = 0;
    };

    void writeChunk(ByteSink& out, const char* type, const std::uint8_t* data, std::size_t size)
    {
        std::vector<std::uint8_t> chunk(12 + size);
        storeBe32(chunk.data(), std::uint32_t(size));
        std::memcpy(chunk.data() + 4, type, 4);
        if (size)
            std::memcpy(chunk.data() + 8, data, size);
        storeBe32(chunk.data() + 8 + size, std::uint32_t(crc32(0, chunk.data() + 4, uInt(4 + size))));
        out.write(chunk.data(), chunk.size());
    }
}

void writePngSlices(const TBitmap& target, ByteSink& out, int sliceCount, std::span<const PngChunk> chunksAfterHeader)
{
    PixelRows rows(target);
    const int w = rows.width();
    const int h = rows.height();
    if (w <= 0 || h <= 0)
        throw EPNGError("PNG images must be at least one pixel wide and high");
    // Every slice gets at least one row: with h = 3 and 5 slices asked for, 3 slices are used.
    sliceCount = std::clamp(sliceCount, 1, h);

    std::vector<Slice> slices(static_cast<std::size_t>(sliceCount));
    for (int i = 0; i < sliceCount; ++i) {
        // The product is taken in 64 bits so h * i cannot overflow. Example: h = 10 with 3 slices
        // gives rows 0–3, 3–6 and 6–10.
        slices[std::size_t(i)].firstRow = int(std::int64_t(h) * i / sliceCount);
        slices[std::size_t(i)].endRow = int(std::int64_t(h) * (i + 1) / sliceCount);
    }

    progressStage(h);
    // The stage total is h rows, and deflateSlice advances progress by each batch's row count.
    parallelParts(sliceCount, [&](int i) { deflateSlice(rows, slices[std::size_t(i)], i == sliceCount - 1); });

    static constexpr std::uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    out.write(kSignature, sizeof kSignature);
    std::uint8_t ihdr[13] = {};
    storeBe32(ihdr, std::uint32_t(w));
    storeBe32(ihdr + 4, std::uint32_t(h));
    ihdr[8] = 8; // bit depth
    // The compression, filter and interlace bytes stay 0.
    ihdr[9] = rows.opacity() ? 6 : 2; // RGBA or RGB
    writeChunk(out, "IHDR", ihdr, sizeof ihdr);
    for (const PngChunk& chunk : chunksAfterHeader) {
        // Made NUL-terminated for writeChunk, which copies only the first 4 bytes.
        const char type[5] = { chunk.type[0], chunk.type[1], chunk.type[2], chunk.type[3], 0 };
        writeChunk(out, type, chunk.data.data(), chunk.data.size());
    }

    IdatWriter idat(out);
    // zlib header: deflate with a 32 KB window, no preset dictionary, level flags 3
    // (levels 7 to 9).
    static constexpr std::uint8_t kZlibHeader[2] = { 0x78, 0xDA };
    // The two bytes read as a big-endian number are a multiple of 31, as zlib's header check
    // requires.
    idat.write(kZlibHeader, 2);
    uLong adler = slices[0].adler;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (i > 0)
            adler = adler32_combine(adler, slices[i].adler, z_off_t(slices[i].rawBytes));
        idat.write(slices[i].compressed.data(), slices[i].compressedBytes);
        // Swapping with an empty vector frees each slice's output as soon as it is written.
        std::vector<std::uint8_t>().swap(slices[i].compressed);
    }
    std::uint8_t trailer[4];
    // The big-endian Adler-32 goes after all the compressed data. finish then sends the last,
    // partial IDAT.
    storeBe32(trailer, std::uint32_t(adler));
    idat.write(trailer, 4);
    idat.finish();
    writeChunk(out, "IEND", nullptr, 0);
}

void writePngWithChunks(const TBitmap& target, ByteSink& out, std::span<const PngChunk> chunksAfterHeader)
{
    // One deflate slice per 4 MiB of filtered rows, at most 16: a rule of size
    // alone, so the file is the same whatever threads the machine gives.
    constexpr double kSliceBytes = 4 << 20;
    constexpr int kMaxSlices = 16;
    // The filtered size is computed in double, so large dimensions cannot overflow an int.
    const double filteredBytes = double(target.Height()) * (1 + (target.HasOpacity() ? 4 : 3) * double(target.Width()));
    writePngSlices(target, out, partsForSize(filteredBytes, kSliceBytes, kMaxSlices), chunksAfterHeader);
}

// Writes no chunks between IHDR and the image data.
void writePng(const TBitmap& target, ByteSink& out) { writePngWithChunks(target, out, {}); }

} // namespace quill
