#include "GifWriter.h"

#include "ByteStore.h"
#include "GifQuantizer.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace quill {

namespace {
    constexpr int kMinCodeSize = 8;
    constexpr int kClearCode = 1 << kMinCodeSize;
    constexpr int kEndCode = kClearCode + 1;
    constexpr int kFirstFreeCode = kClearCode + 2;
    constexpr int kMaxCodeBits = 12;
    // Once this code would be assigned, the table is full for our purposes: codes
    // up to 4094 are in use and a clear code starts it again.
    constexpr int kTableFullCode = 4095;
    constexpr std::size_t kBlockBytes = 255;
    constexpr std::size_t kFlushBytes = kBlockBytes * 256;
}

GifLzwEncoder::GifLzwEncoder(ByteSink& out)
    : out_(out)
    , table_(std::size_t(1) << kHashBits)
{
    const std::uint8_t codeSize = kMinCodeSize;
    out_.write(&codeSize, 1);
    bytes_.reserve(kFlushBytes + 16);
    codeBits_ = kMinCodeSize + 1;
    codeLimit_ = 1 << codeBits_;
    nextCode_ = kFirstFreeCode;
    put(kClearCode);
}

void GifLzwEncoder::resetTable()
{
    nextCode_ = kFirstFreeCode;
    codeBits_ = kMinCodeSize + 1;
    codeLimit_ = 1 << codeBits_;
    // Entries of older generations read as empty, so nothing needs clearing.
    if (++generation_ >= (1u << 12)) {
        std::fill(table_.begin(), table_.end(), Slot {});
        generation_ = 1;
    }
}

// Writes code at the current width, then widens the codes once the next code to
// be assigned no longer fits (the decoder widens at the same point).
void GifLzwEncoder::put(int code)
{
    bitBuffer_ |= std::uint64_t(code) << bitCount_;
    bitCount_ += codeBits_;
    while (bitCount_ >= 8) {
        bytes_.push_back(std::uint8_t(bitBuffer_));
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
    if (nextCode_ >= codeLimit_ && codeBits_ < kMaxCodeBits) {
        ++codeBits_;
        codeLimit_ = 1 << codeBits_;
    }
    if (bytes_.size() >= kFlushBytes)
        emitBlocks(false);
}

void GifLzwEncoder::encode(const std::uint8_t* pixels, std::size_t count)
{
    std::size_t i = 0;
    if (prefix_ < 0 && count > 0)
        prefix_ = pixels[i++];
    constexpr std::uint32_t kMask = (1u << kHashBits) - 1;
    Slot* table = table_.data();
    std::uint32_t genTag = generation_ << 20;
    std::uint32_t prefix = std::uint32_t(prefix_);
    for (; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const std::uint32_t tag = genTag | prefix << 8 | pixel;
        std::uint32_t h = ((prefix << 8 | pixel) * 2654435761u) >> (32 - kHashBits);
        bool found = false;
        for (;; h = (h + 1) & kMask) {
            const Slot& s = table[h];
            if (s.tag == tag) {
                prefix = s.code;
                found = true;
                break;
            }
            if ((s.tag >> 20) != generation_)
                break; // an empty slot (of an older generation) ends the probe
        }
        if (found)
            continue;
        put(int(prefix));
        if (nextCode_ >= kTableFullCode) {
            put(kClearCode);
            resetTable();
            genTag = generation_ << 20;
        } else {
            table[h] = { tag, std::uint32_t(nextCode_++) };
        }
        prefix = pixel;
    }
    prefix_ = int(prefix);
}

void GifLzwEncoder::finish()
{
    if (prefix_ >= 0)
        put(prefix_);
    put(kEndCode);
    if (bitCount_ > 0) {
        bytes_.push_back(std::uint8_t(bitBuffer_));
        bitBuffer_ = 0;
        bitCount_ = 0;
    }
    emitBlocks(true);
    const std::uint8_t terminator = 0;
    out_.write(&terminator, 1);
}

// Cuts the packed bytes into sub-blocks: a length byte and up to 255 data bytes.
void GifLzwEncoder::emitBlocks(bool all)
{
    std::vector<std::uint8_t> blocks;
    blocks.reserve(bytes_.size() + bytes_.size() / kBlockBytes + 1);
    std::size_t pos = 0;
    while (bytes_.size() - pos >= kBlockBytes || (all && pos < bytes_.size())) {
        std::size_t n = std::min(kBlockBytes, bytes_.size() - pos);
        blocks.push_back(std::uint8_t(n));
        blocks.insert(blocks.end(), bytes_.begin() + std::ptrdiff_t(pos), bytes_.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(pos));
    if (!blocks.empty())
        out_.write(blocks.data(), blocks.size());
}

namespace {
    constexpr int kPipelineBuffers = 4;
    constexpr std::size_t kPipelineChunkBytes = std::size_t(256) << 10;

    void ditherAndEncodeInTurn(const PixelRows& rows, const std::vector<RgbColor>& palette, GifLzwEncoder& lzw)
    {
        const int w = rows.width(), h = rows.height();
        if (w <= 0 || h <= 0)
            return;
        FloydSteinbergDitherer ditherer(w, palette);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(w));
        RowReport report;
        for (int y = 0; y < h; ++y, report.row()) {
            ditherer.ditherRow(rows.row(y), indices.data());
            lzw.encode(indices.data(), indices.size());
        }
        report.flush();
    }

    // Dithering is serial (each row continues the error of the one before, in
    // the opposite direction), so the second core runs the LZW coder behind it:
    // the caller's thread dithers chunks of rows into a few buffers, which go to a
    // coder thread through one queue and come back empty through another. The
    // coder takes the pixels in order, so the bytes are those of doing both in
    // turn, which is what happens when no thread can be had.
    void ditherAndEncodeInParallel(const PixelRows& rows, const std::vector<RgbColor>& palette, GifLzwEncoder& lzw)
    {
        const int w = rows.width(), h = rows.height();
        const int rowsPerChunk = int(std::max<std::size_t>(1, kPipelineChunkBytes / std::size_t(w)));
        struct Chunk {
            std::vector<std::uint8_t> indices;
            std::size_t filled = 0;
        };
        BoundedQueue<Chunk> full(kPipelineBuffers), empty(kPipelineBuffers);
        for (int i = 0; i < kPipelineBuffers; ++i)
            empty.push(Chunk { std::vector<std::uint8_t>(std::size_t(rowsPerChunk) * std::size_t(w)) });
        std::exception_ptr coderError;
        std::thread coder;
        try {
            coder = startThread([&] {
                try {
                    while (std::optional<Chunk> chunk = full.pop()) {
                        lzw.encode(chunk->indices.data(), chunk->filled);
                        empty.push(std::move(*chunk));
                    }
                } catch (...) {
                    coderError = std::current_exception();
                    full.close(); // the ditherer stops at its next chunk
                    empty.close();
                }
            });
        } catch (const std::system_error&) {
            ditherAndEncodeInTurn(rows, palette, lzw);
            return;
        }
        // On every way out: no more chunks, and the coder finishes those it has.
        struct Stop {
            BoundedQueue<Chunk>& full;
            std::thread& coder;
            ~Stop()
            {
                full.close();
                if (coder.joinable())
                    coder.join();
            }
        } stop { full, coder };

        FloydSteinbergDitherer ditherer(w, palette);
        for (int y = 0; y < h;) {
            std::optional<Chunk> chunk = empty.pop();
            if (!chunk)
                break;
            const int n = std::min(rowsPerChunk, h - y);
            for (int i = 0; i < n; ++i)
                ditherer.ditherRow(rows.row(y + i), chunk->indices.data() + std::size_t(i) * std::size_t(w));
            chunk->filled = std::size_t(n) * std::size_t(w);
            y += n;
            if (!full.push(std::move(*chunk)))
                break;
            progressAdvance(n);
        }
        full.close();
        coder.join();
        if (coderError)
            std::rethrow_exception(coderError);
    }
}

void writeGif(const TBitmap& target, ByteSink& out)
{
    PixelRows rows(target);
    const int w = rows.width(), h = rows.height();
    if (w > 65535 || h > 65535)
        throw EGIFError("GIF images cannot be wider or higher than 65535 pixels");

    std::vector<RgbColor> palette = buildOctreePalette(rows);

    std::uint8_t head[13 + 3 * 256 + 10] = {};
    std::uint8_t* p = head;
    std::memcpy(p, "GIF87a", 6);
    p += 6;
    auto put16 = [&p](int v) {
        storeU16(p, std::uint32_t(v));
        p += 2;
    };
    put16(w);
    put16(h);
    *p++ = 0x77; // no global table; 8 bits of colour resolution; table size field 7
    *p++ = 0; // background colour index
    *p++ = 0; // pixel aspect ratio
    *p++ = 0x2C;
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    *p++ = 0x87; // local table of 2^(7+1) entries, not interlaced, not sorted
    for (std::size_t i = 0; i < 256; ++i, p += 3)
        if (i < palette.size()) {
            p[0] = palette[i].red;
            p[1] = palette[i].green;
            p[2] = palette[i].blue;
        }
    out.write(head, std::size_t(p - head));

    GifLzwEncoder lzw(out);
    progressStage(h);
    // The coder's thread needs a slot of the process's budget (Parallel.h).
    const ComputeHelpers coder(pipelineWorthwhile(std::int64_t(w) * h) ? 1 : 0);
    if (coder.granted() == 1)
        ditherAndEncodeInParallel(rows, palette, lzw);
    else
        ditherAndEncodeInTurn(rows, palette, lzw);
    lzw.finish();
    const std::uint8_t trailer = 0x3B;
    out.write(&trailer, 1);
}

} // namespace quill
