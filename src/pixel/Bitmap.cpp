/*
 * Sizes rows, allocates pixel storage, holds the default palettes, converts single pixels to and
 * from every row format, and implements TBitmap on top of these. Storage is a shared_ptr to
 * PixelStorage: Assign and copying share it, and makeUnique gives a bitmap its own copy before
 * ScanLine, SetPixel or SetColorTable lets it change. Large storages come from, and go back to,
 * one process-wide kept block of whole 2 MB pages. SetSize, SetSizeForOverwrite and SetPixelFormat
 * build the new storage completely before touching any member, so an allocation that throws leaves
 * the bitmap unchanged.
 */
#include "Bitmap.h"

#include "Errors.h"
#include "MemoryBudget.h"
#include "StoredRows.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <utility>

namespace quill {

int bitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    case pfDevice:
    case pf32bit:
        return 32;
    case pfCustom:
        break;
    }
    return 0;
}

std::size_t rowBytesFor(int width, TPixelFormat format)
{
    if (width <= 0)
        return 0;
    // Rounds the row up to whole 32-bit words: 3 pixels at 24 bits give (72 + 31) / 32 = 3 words,
    // 12 bytes; 10 pixels at 1 bit give (10 + 31) / 32 = 1 word, 4 bytes.
    return ((std::size_t(width) * std::size_t(bitsPerPixel(format)) + 31) / 32) * 4;
}

// ---------------------------------------------------------------------------
// Storage

namespace {
    // 2 MiB, the size and alignment of a transparent huge page.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;

    [[noreturn]] void throwOutOfResources(int err)
    {
        // The system's message for err, or the fixed out-of-resources text when err is 0 or
        // strerror gives an empty string.
        std::string text = err ? std::strerror(err) : kOutOfSystemResources;
        throw EOutOfResources(text.empty() ? std::string(kOutOfSystemResources) : text);
    }

    // Rounds up to a multiple of 2 MiB, e.g. 3 MiB becomes 4 MiB; take and keep must see the same
    // rounding for one block.
    std::size_t wholeHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

    // One freed block of whole huge pages, kept for the next large bitmap: a
    // picture replaced by one of about its size (a turn, the next save of the
    // same size, the next photo from the same camera) then reuses pages that
    // are already mapped instead of paying a first-touch fault and the
    // kernel's zeroing for every 2 MB. While kept, its pages are given back to
    // the kernel's free list (MADV_FREE): under memory pressure the kernel takes
    // them, otherwise they stay mapped. A block that does not fit the next
    // allocation is released before that allocation, so the process never holds
    // more at once than it would without the keeping.
    class KeptBlock {
    public:
        // A kept block of at least `rounded` bytes and not twice as large, or
        // nullptr (the kept block, if any, is released).
        std::uint8_t* take(std::size_t rounded)
        {
            // The slot is emptied either way: a fitting block is handed out, any other is freed.
            // With 8 MiB kept, a 4 MiB request gives 8 / 2 = 4, not below 4, so that block is
            // freed; a 6 MiB request gets it.
            std::uint8_t* stale = nullptr;
            std::uint8_t* found = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (data_ && size_ >= rounded && size_ / 2 < rounded)
                    found = data_;
                else
                    stale = data_;
                data_ = nullptr;
                size_ = 0;
            }
            // Freed outside the lock, so other threads are not held up by the free; free(nullptr)
            // does nothing.
            std::free(stale);
            return found;
        }

        // Keeps a freed block, releasing the one kept before.
        void keep(std::uint8_t* data, std::size_t rounded)
        {
            // After MADV_FREE the block's contents are no longer guaranteed. That is acceptable
            // because PixelStorage never promises any contents.
            madvise(data, rounded, MADV_FREE);
            std::uint8_t* stale = nullptr;
            {
                std::lock_guard lock(mutex_);
                stale = data_;
                data_ = data;
                size_ = rounded;
            }
            std::free(stale);
        }

    private:
        std::mutex mutex_;
        std::uint8_t* data_ = nullptr;
        std::size_t size_ = 0;
    };

    KeptBlock& keptBlock()
    {
        static KeptBlock* kept = new KeptBlock; // never destroyed: storages may outlive static destruction
        return *kept;
    }
}

PixelStorage::PixelStorage(std::size_t bytes)
    : size_(bytes)
{
    // Refused before any allocation, so an oversized request throws without touching the kept
    // block.
    if (bytes > kMaxBitmapBytes)
        throw EOutOfResources(kOutOfSystemResources, "bitmap storage of " + std::to_string(bytes) + " bytes refused");
    // Linux hands out memory it does not have; ask what the machine can give first.
    requireMemory(bytes, "bitmap storage");
    // A zero-byte storage asks for 1 byte, because malloc(0) may return nullptr, which the check
    // below would report as a failure.
    std::size_t asked = bytes == 0 ? 1 : bytes;
    if (asked >= kHugePage) {
        // Whole huge pages: first touches cost one fault per 2 MB instead of per 4 KB.
        const std::size_t rounded = wholeHugePages(asked);
        // A kept block that does not fit is released inside take, before aligned_alloc asks for
        // new memory. aligned_alloc needs a size that is a multiple of the alignment, which
        // rounded always is.
        data_ = keptBlock().take(rounded);
        if (!data_) {
            data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
            // Only fresh blocks get MADV_HUGEPAGE; a reused block was advised when it was first
            // allocated.
            if (data_)
                madvise(data_, rounded, MADV_HUGEPAGE);
        }
    } else {
        data_ = static_cast<std::uint8_t*>(std::malloc(asked));
    }
    if (!data_)
        throwOutOfResources(ENOMEM);
}

// No block can satisfy a request of 0 (size_ / 2 < 0 is never true for unsigned sizes), so take(0)
// always frees the kept block and returns nullptr.
void PixelStorage::releaseKept() { std::free(keptBlock().take(0)); }

PixelStorage::~PixelStorage()
{
    // The same test and rounding as the constructor, so each huge-page block goes back to the kept
    // slot and each malloc'd block to free; a zero-size storage (1 byte malloc'd) takes the free
    // path.
    if (size_ >= kHugePage)
        keptBlock().keep(data_, wholeHugePages(size_));
    else
        std::free(data_);
}

// ---------------------------------------------------------------------------
// Palettes

const std::vector<TRGBQuad>& systemPalette16()
{
    static const std::vector<TRGBQuad> table = [] {
        // Entries are written red, green, blue; the loop below stores them in TRGBQuad's blue,
        // green, red order.
        const unsigned char c[16][3] = { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 128, 0 }, { 128, 128, 0 }, { 0, 0, 128 },
            { 128, 0, 128 }, { 0, 128, 128 }, { 128, 128, 128 }, { 192, 192, 192 }, { 255, 0, 0 }, { 0, 255, 0 },
            { 255, 255, 0 }, { 0, 0, 255 }, { 255, 0, 255 }, { 0, 255, 255 }, { 255, 255, 255 } };
        std::vector<TRGBQuad> t;
        for (auto& e : c)
            t.push_back({ e[2], e[1], e[0], 0 });
        return t;
    }();
    return table;
}

const std::vector<TRGBQuad>& halftonePalette256()
{
    // The 16 system colours, a 6 x 6 x 6 colour cube and 24 greys between.
    static const std::vector<TRGBQuad> table = [] {
        // 16 system colours, then 216 cube colours, then 24 greys: 256 entries in all.
        std::vector<TRGBQuad> t = systemPalette16();
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    t.push_back({ std::uint8_t(b * 51), std::uint8_t(g * 51), std::uint8_t(r * 51), 0 });
        // Greys 255 * i / 25 for i = 1 to 24 run from 10 to 244, leaving out black and white,
        // which the system colours already hold.
        for (int i = 1; i <= 24; ++i) {
            auto v = std::uint8_t(i * 255 / 25);
            t.push_back({ v, v, v, 0 });
        }
        return t;
    }();
    return table;
}

namespace {

    // Entry counts of the indexed formats; 0 marks a direct-colour format, which is how isIndexed
    // decides.
    int paletteSize(TPixelFormat format)
    {
        switch (format) {
        case pf1bit:
            return 2;
        case pf4bit:
            return 16;
        case pf8bit:
            return 256;
        default:
            return 0;
        }
    }

    bool isIndexed(TPixelFormat format) { return paletteSize(format) > 0; }

    // Smallest squared RGB distance wins. Ties keep the lowest index (strict <), an exact match
    // stops the search, and an empty table gives 0.
    int nearestIndex(const std::vector<TRGBQuad>& table, TColor c)
    {
        int r = redOf(c), g = greenOf(c), b = blueOf(c);
        int best = 0;
        long bestDist = -1;
        for (std::size_t i = 0; i < table.size(); ++i) {
            long dr = table[i].red - r, dg = table[i].green - g, db = table[i].blue - b;
            long d = dr * dr + dg * dg + db * db;
            if (bestDist < 0 || d < bestDist) {
                bestDist = d;
                best = int(i);
                if (d == 0)
                    break;
            }
        }
        return best;
    }

    // Colour of pixel x of a row, as 0x00BBGGRR.
    TColor readPixel(const std::uint8_t* row, int x, TPixelFormat format, const std::vector<TRGBQuad>& table)
    {
        // Indices beyond the table read as black (0).
        auto fromTable = [&](int index) -> TColor {
            if (index < 0 || std::size_t(index) >= table.size())
                return 0;
            const TRGBQuad& q = table[std::size_t(index)];
            return rgb(q.red, q.green, q.blue);
        };
        switch (format) {
        case pf1bit:
            // The leftmost pixel is the byte's top bit: x = 10 reads byte 1, bit 7 - 2 = 5.
            return fromTable((row[x >> 3] >> (7 - (x & 7))) & 1);
        case pf4bit:
            // Even x is the high nibble, odd x the low one.
            return fromTable((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
        case pf8bit:
            return fromTable(row[x]);
        case pf15bit: {
            // A little-endian 16-bit word with 5 bits each of red (bit 10 up), green and blue,
            // each field widened with stored::widen5.
            int v = row[2 * x] | (row[2 * x + 1] << 8);
            return rgb(stored::widen5((v >> 10) & 31), stored::widen5((v >> 5) & 31), stored::widen5(v & 31));
        }
        case pf16bit: {
            int v = row[2 * x] | (row[2 * x + 1] << 8);
            return rgb(stored::widen5((v >> 11) & 31), stored::widen6((v >> 5) & 63), stored::widen5(v & 31));
        }
        case pf24bit:
            // 24-bit pixels are stored blue, green, red.
            return rgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        case pfDevice:
        case pf32bit:
            return rgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
        case pfCustom:
            break;
        }
        return 0;
    }

    // Writes an RGB colour (0x00BBGGRR) as pixel x of a row; the nearest colour the
    // format can hold. A 32-bit pixel gets a fourth byte of 0.
    void writePixel(std::uint8_t* row, int x, TPixelFormat format, const std::vector<TRGBQuad>& table, TColor c)
    {
        // Indexed formats store the nearest table entry, masked to the field width. The 15- and
        // 16-bit formats drop the low bits, e.g. red 255 becomes 31 in 5 bits.
        int r = redOf(c), g = greenOf(c), b = blueOf(c);
        switch (format) {
        case pf1bit: {
            int bit = 7 - (x & 7);
            int v = nearestIndex(table, c) & 1;
            // Clears the pixel's bit, then sets it from v, leaving the byte's other seven pixels
            // alone.
            row[x >> 3] = std::uint8_t((row[x >> 3] & ~(1 << bit)) | (v << bit));
            break;
        }
        case pf4bit: {
            int v = nearestIndex(table, c) & 15;
            std::uint8_t& byte = row[x >> 1];
            byte = (x & 1) ? std::uint8_t((byte & 0xF0) | v) : std::uint8_t((byte & 0x0F) | (v << 4));
            break;
        }
        case pf8bit:
            row[x] = std::uint8_t(nearestIndex(table, c));
            break;
        case pf15bit: {
            int v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(v);
            row[2 * x + 1] = std::uint8_t(v >> 8);
            break;
        }
        case pf16bit: {
            int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(v);
            row[2 * x + 1] = std::uint8_t(v >> 8);
            break;
        }
        case pf24bit:
            row[3 * x] = std::uint8_t(b);
            row[3 * x + 1] = std::uint8_t(g);
            row[3 * x + 2] = std::uint8_t(r);
            break;
        case pfDevice:
        case pf32bit:
            row[4 * x] = std::uint8_t(b);
            row[4 * x + 1] = std::uint8_t(g);
            row[4 * x + 2] = std::uint8_t(r);
            row[4 * x + 3] = 0;
            break;
        case pfCustom:
            break;
        }
    }

    // Fills a whole row with one colour.
    void fillRow(std::uint8_t* row, int width, std::size_t rowBytes, TPixelFormat format,
        const std::vector<TRGBQuad>& table, TColor c)
    {
        switch (format) {
        case pfDevice:
        case pf32bit: {
            // The colour as one little-endian word, B, G, R with a fourth byte of 0.
            std::uint32_t v
                = std::uint32_t(blueOf(c)) | (std::uint32_t(greenOf(c)) << 8) | (std::uint32_t(redOf(c)) << 16);
            auto* p = reinterpret_cast<std::uint32_t*>(row);
            std::fill(p, p + width, v);
            // 32-bit rows are exactly 4 * width bytes, so this clears no bytes unless the caller
            // passes a longer rowBytes.
            std::memset(row + 4 * std::size_t(width), 0, rowBytes - 4 * std::size_t(width));
            return;
        }
        case pf24bit:
            // A grey 24-bit row is one repeated byte; the padding bytes receive that byte too.
            if (redOf(c) == greenOf(c) && greenOf(c) == blueOf(c)) {
                std::memset(row, redOf(c), rowBytes);
                return;
            }
            break;
        default:
            break;
        }
        // The general path clears the row, padding and unused bits included, then writes each
        // pixel.
        std::memset(row, 0, rowBytes);
        for (int x = 0; x < width; ++x)
            writePixel(row, x, format, table, c);
    }

} // namespace

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap(const TBitmap& other)
    : TGraphic()
{
    // Copying shares the source's storage through Assign; pixels are copied only when one side
    // next writes.
    Assign(&other);
}

TBitmap& TBitmap::operator=(const TBitmap& other)
{
    Assign(&other);
    return *this;
}

// Delegates to move assignment. The moved-from bitmap keeps its format, transparency and alpha
// settings but loses its size, storage and table.
TBitmap::TBitmap(TBitmap&& other) noexcept
    : TGraphic()
{
    *this = std::move(other);
}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept
{
    if (&other == this)
        return *this;
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = other.format_;
    storage_ = std::move(other.storage_);
    colorTable_ = std::move(other.colorTable_);
    other.colorTable_.clear();
    transparent_ = other.transparent_;
    transparentColor_ = other.transparentColor_;
    alphaFormat_ = other.alphaFormat_;
    return *this;
}

// The default table of each indexed format: black then white for 1 bit; direct formats get none.
std::vector<TRGBQuad> TBitmap::tableFor(TPixelFormat format) const
{
    switch (format) {
    case pf1bit:
        return { TRGBQuad { 0, 0, 0, 0 }, TRGBQuad { 255, 255, 255, 0 } };
    case pf4bit:
        return systemPalette16();
    case pf8bit:
        return halftonePalette256();
    default:
        return {};
    }
}

void TBitmap::SetColorTable(std::vector<TRGBQuad> table)
{
    // Direct formats ignore the call. resize pads with zeroed, black entries or cuts the extra
    // ones.
    int n = paletteSize(storedFormat());
    if (n == 0)
        return;
    table.resize(std::size_t(n));
    makeUnique();
    colorTable_ = std::move(table);
}

void TBitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Nothing changes when the size is the same, even for an empty bitmap.
    if (width == width_ && height == height_)
        return;
    // A zero dimension drops the storage but keeps the format and the colour table.
    if (width == 0 || height == 0) {
        storage_.reset();
        width_ = width;
        height_ = height;
        return;
    }
    TPixelFormat fmt = storedFormat();
    // A copy, so an allocation that throws leaves colorTable_ as it was; an indexed bitmap without
    // a table gets its format's default.
    std::vector<TRGBQuad> table = colorTable_;
    if (isIndexed(fmt) && table.empty())
        table = tableFor(fmt);
    std::size_t rowBytes = rowBytesFor(width, fmt);
    std::size_t total = rowBytes * std::size_t(height);
    // Catches rowBytes * height wrapping around size_t.
    if (rowBytes != 0 && total / rowBytes != std::size_t(height))
        throw EOutOfResources(kOutOfSystemResources);
    auto fresh = std::make_shared<PixelStorage>(total);

    // White everywhere, then the old pixels where they fit.
    int keepW = storage_ ? std::min(width, width_) : 0;
    int keepH = storage_ ? std::min(height, height_) : 0;
    std::size_t oldRowBytes = RowBytes();
    // White is built once, with the nearest table entry for indexed formats (index 1 of the 1-bit
    // default table), then copied into every row.
    std::vector<std::uint8_t> whiteRow(rowBytes);
    fillRow(whiteRow.data(), width, rowBytes, fmt, table, clWhite);
    int bpp = bitsPerPixel(fmt);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* dst = fresh->data() + std::size_t(y) * rowBytes;
        std::memcpy(dst, whiteRow.data(), rowBytes);
        if (y >= keepH || keepW == 0)
            continue;
        const std::uint8_t* src = storage_->data() + std::size_t(y) * oldRowBytes;
        // Whole-byte formats copy the kept pixels' bytes in one step: bpp / 8 is 2 for the 15- and
        // 16-bit formats.
        if (bpp >= 8) {
            std::memcpy(dst, src, std::size_t(keepW) * std::size_t(bpp / 8));
        } else {
            // Sub-byte formats copy pixel by pixel, so pixels past keepW that share a byte stay
            // white. For 4 bits, x = 3 is the low nibble of byte 1.
            for (int x = 0; x < keepW; ++x) {
                int shift = bpp == 1 ? 7 - (x & 7) : ((x & 1) ? 0 : 4);
                int mask = bpp == 1 ? 1 : 15;
                int index = bpp == 1 ? x >> 3 : x >> 1;
                int v = (src[index] >> shift) & mask;
                dst[index] = std::uint8_t((dst[index] & ~(mask << shift)) | (v << shift));
            }
        }
    }
    storage_ = std::move(fresh);
    colorTable_ = std::move(table);
    width_ = width;
    height_ = height;
}

void TBitmap::SetSizeForOverwrite(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == 0 || height == 0) {
        SetSize(width, height);
        return;
    }
    // New storage is taken even when the size is unchanged.
    TPixelFormat fmt = storedFormat();
    std::size_t rowBytes = rowBytesFor(width, fmt);
    std::size_t total = rowBytes * std::size_t(height);
    // rowBytes is never 0 here because width is at least 1.
    if (total / rowBytes != std::size_t(height))
        throw EOutOfResources(kOutOfSystemResources);
    auto fresh = std::make_shared<PixelStorage>(total);
    // Bytes a row's pixels touch, rounded up to whole bytes: 10 pixels at 24 bits use 30 of 32, so
    // 2 bytes are zeroed. Unused bits inside the last used byte are left for the decoder to write.
    std::size_t used = (std::size_t(width) * std::size_t(bitsPerPixel(fmt)) + 7) / 8;
    if (used < rowBytes)
        for (int y = 0; y < height; ++y)
            std::memset(fresh->data() + std::size_t(y) * rowBytes + used, 0, rowBytes - used);
    if (isIndexed(fmt) && colorTable_.empty())
        colorTable_ = tableFor(fmt);
    storage_ = std::move(fresh);
    width_ = width;
    height_ = height;
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == format_)
        return;
    // Refuses pfCustom and any value outside the enum.
    if (format == pfCustom || format < pfDevice || format > pfCustom)
        throw EInvalidGraphic(kInvalidPixelFormat);
    TPixelFormat from = storedFormat();
    TPixelFormat to = format == pfDevice ? pf32bit : format;
    std::vector<TRGBQuad> table = isIndexed(to) ? tableFor(to) : std::vector<TRGBQuad> {};
    // With no pixels, an indexed target gets its default table and any other change of stored
    // format an empty one. Between pfDevice and pf32bit the table and bytes stay.
    if (!storage_ || from == to) {
        // No pixels, or device format <-> 32-bit rows: the bytes stay as they are.
        if (from != to || isIndexed(to))
            colorTable_ = std::move(table);
        format_ = format;
        return;
    }
    std::size_t dstRowBytes = rowBytesFor(width_, to);
    // New rows are allocated before anything changes, so a throw leaves the old format and pixels.
    auto fresh = std::make_shared<PixelStorage>(dstRowBytes * std::size_t(height_));
    std::size_t srcRowBytes = RowBytes();
    // A lookup of every index's colour for indexed sources.
    std::vector<TColor> lut;
    if (isIndexed(from))
        for (const TRGBQuad& q : colorTable_)
            lut.push_back(rgb(q.red, q.green, q.blue));
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* src = storage_->data() + std::size_t(y) * srcRowBytes;
        std::uint8_t* dst = fresh->data() + std::size_t(y) * dstRowBytes;
        // Rows start at zero, so padding and every 32-bit fourth byte end up 0.
        std::memset(dst, 0, dstRowBytes);
        if (from == pf24bit && to == pf32bit) {
            for (int x = 0; x < width_; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
            }
        } else if (from == pf32bit && to == pf24bit) {
            for (int x = 0; x < width_; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        } else if (from == pf8bit && to == pf32bit) {
            for (int x = 0; x < width_; ++x) {
                // Indices beyond the table become black.
                TColor c = src[x] < lut.size() ? lut[src[x]] : 0;
                dst[4 * x] = std::uint8_t(blueOf(c));
                dst[4 * x + 1] = std::uint8_t(greenOf(c));
                dst[4 * x + 2] = std::uint8_t(redOf(c));
            }
        } else {
            // Any other pair goes through RGB: indexed targets take the nearest entry of their
            // default table, narrower formats drop low bits.
            for (int x = 0; x < width_; ++x)
                writePixel(dst, x, to, table, readPixel(src, x, from, colorTable_));
        }
    }
    storage_ = std::move(fresh);
    colorTable_ = std::move(table);
    format_ = format;
}

void TBitmap::checkRow(int row) const
{
    // Also refused when the bitmap holds no pixels.
    if (row < 0 || row >= height_ || !storage_)
        throw EInvalidGraphicOperation(kScanLineOutOfRange);
}

std::uint8_t* TBitmap::ScanLine(int row)
{
    checkRow(row);
    // Detaches shared storage first, so writes through the returned address reach no other bitmap.
    makeUnique();
    return storage_->data() + std::size_t(row) * RowBytes();
}

const std::uint8_t* TBitmap::ScanLineRead(int row) const
{
    checkRow(row);
    return storage_->data() + std::size_t(row) * RowBytes();
}

void TBitmap::makeUnique()
{
    // A use count of 1 means no other bitmap shares the storage; the copy includes the row
    // padding.
    if (!storage_ || storage_.use_count() == 1)
        return;
    auto copy = std::make_shared<PixelStorage>(storage_->size());
    std::memcpy(copy->data(), storage_->data(), storage_->size());
    storage_ = std::move(copy);
}

TColor TBitmap::Pixel(int x, int y) const
{
    // clNone for coordinates outside the bitmap or when there are no pixels.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || !storage_)
        return clNone;
    return readPixel(storage_->data() + std::size_t(y) * RowBytes(), x, storedFormat(), colorTable_);
}

void TBitmap::SetPixel(int x, int y, TColor color)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || !storage_)
        return;
    // The value goes through ColorToRGB before the format's nearest colour is written.
    TColor c = ColorToRGB(color);
    makeUnique();
    writePixel(storage_->data() + std::size_t(y) * RowBytes(), x, storedFormat(), colorTable_, c);
}

void TBitmap::Assign(const TGraphic* source)
{
    if (source == this)
        return;
    // nullptr drops the pixels and the size but keeps the format, table and transparency settings.
    if (!source) {
        storage_.reset();
        width_ = 0;
        height_ = 0;
        return;
    }
    // The virtual AssignTo decides the result: a TBitmap shares its storage, other graphics
    // convert or throw.
    source->AssignTo(*this);
}

void TBitmap::AssignTo(TBitmap& target) const
{
    if (&target == this)
        return;
    target.width_ = width_;
    target.height_ = height_;
    target.format_ = format_;
    // Both bitmaps now hold the storage, so the next ScanLine, SetPixel or SetColorTable on either
    // one copies it first.
    target.storage_ = storage_;
    target.colorTable_ = colorTable_;
    target.transparent_ = transparent_;
    target.transparentColor_ = transparentColor_;
    target.alphaFormat_ = alphaFormat_;
}

ViewRaster TBitmap::ViewPixels() const
{
    ViewRaster out;
    // A bitmap without pixels gives an empty raster.
    if (!storage_)
        return out;
    out.width = width_;
    out.height = height_;
    out.pixels.resize(std::size_t(width_) * std::size_t(height_));
    // Packed: the stride equals the width, so the words run row after row without gaps.
    ViewRegion(0, 0, width_, height_, out.pixels.data(), std::size_t(width_));
    return out;
}

void TBitmap::ViewRegion(int left, int top, int width, int height, std::uint32_t* out, std::size_t stride) const
{
    if (width <= 0 || height <= 0)
        return;
    // The ends are computed in 64 bits, so left + width cannot overflow int.
    if (left < 0 || top < 0 || left + std::int64_t(width) > width_ || top + std::int64_t(height) > height_)
        throw EInvalidGraphicOperation(kScanLineOutOfRange);
    const TPixelFormat fmt = storedFormat();
    const stored::Palette palette = stored::isIndexedFormat(fmt) ? stored::paletteOf(*this) : stored::Palette();
    if (HasOpacity()) {
        // Premultiplied B, G, R, A bytes are the view's 0xAARRGGBB words.
        for (int y = 0; y < height; ++y)
            std::memcpy(
                out + std::size_t(y) * stride, ScanLineRead(top + y) + 4 * std::size_t(left), 4 * std::size_t(width));
        return;
    }
    // The lambda receives the stored format as a compile-time value, so colorAt needs no per-pixel
    // format switch; every word gets alpha 0xFF.
    stored::withStoredFormat(fmt, [&](auto f) {
        constexpr TPixelFormat kFormat = decltype(f)::value;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = ScanLineRead(top + y);
            std::uint32_t* dst = out + std::size_t(y) * stride;
            for (int x = 0; x < width; ++x)
                dst[x] = 0xFF000000u | stored::colorAt<kFormat>(row, left + x, palette);
        }
    });
}

// ---------------------------------------------------------------------------
// TGraphic

void TGraphic::AssignTo(TBitmap& target) const
{
    (void)target;
    // The base class converts to nothing; the message names the actual class through ClassName.
    throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a TBitmap");
}

} // namespace quill
