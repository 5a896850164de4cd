#include "GifWriter.h"

#include "GifQuantizer.h"
#include "SaveFormats.h"
#include "pixel/Errors.h"

#include <algorithm>
#include <cstring>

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
    , table_(std::size_t(4096) * 256, 0)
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
    if (++generation_ >= (1u << 20)) {
        std::fill(table_.begin(), table_.end(), 0);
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
    const std::uint32_t gen = generation_ << 12;
    std::uint32_t genTag = gen;
    int prefix = prefix_;
    for (; i < count; ++i) {
        const int pixel = pixels[i];
        std::uint32_t& slot = table_[std::size_t(prefix) * 256 + std::size_t(pixel)];
        if ((slot & ~0xFFFu) == genTag) {
            prefix = int(slot & 0xFFF);
            continue;
        }
        put(prefix);
        if (nextCode_ >= kTableFullCode) {
            put(kClearCode);
            resetTable();
            genTag = generation_ << 12;
        } else {
            slot = genTag | std::uint32_t(nextCode_++);
        }
        prefix = pixel;
    }
    prefix_ = prefix;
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
        *p++ = std::uint8_t(v);
        *p++ = std::uint8_t(v >> 8);
    };
    put16(w);
    put16(h);
    *p++ = 0x77; // no global table; 8 bits of colour resolution; table size field 7
    *p++ = 0;    // background colour index
    *p++ = 0;    // pixel aspect ratio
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
    if (w > 0 && h > 0) {
        FloydSteinbergDitherer ditherer(w, palette);
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            ditherer.ditherRow(rows.row(y), indices.data());
            lzw.encode(indices.data(), indices.size());
        }
    }
    lzw.finish();
    const std::uint8_t trailer = 0x3B;
    out.write(&trailer, 1);
}

} // namespace quill
