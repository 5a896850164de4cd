/*
 * Keeps the pixels the view draws for one picture, given either as a whole premultiplied image or
 * as a reader that converts regions on demand. setSource resets everything and must come first.
 * paint then draws from tiles at natural size, from a cached scaled copy for small targets, or
 * from a pyramid level scaled while drawing. clear drops all of these together.
 */
#include "PreviewCache.h"

#include "pixel/Parallel.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace quill {

namespace {

    // Work worth one thread when halving or converting: this many source pixels.
    constexpr double kPixelsPerPart = 1 << 18;

    // Both helpers treat a scan line as 32-bit words. They are used only on the premultiplied ARGB
    // images made here.
    std::uint32_t* wordsOf(QImage& image) { return reinterpret_cast<std::uint32_t*>(image.bits()); }
    qsizetype strideOf(const QImage& image) { return image.bytesPerLine() / 4; }

} // namespace

// Masking with 0x00FF00FF puts blue and red in separate 16-bit lanes; after the shift by 8, the
// same mask does this for green and alpha. Four bytes plus the rounding 2 reach at most 1022, so a
// lane never carries into the next. Shifting by 2 then divides by four, rounding to nearest: 10,
// 11, 11 and 11 sum to 43, plus 2 is 45, and 45 >> 2 is 11.
void halveRow(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t* out, int outWidth)
{
    for (int x = 0; x < outWidth; ++x) {
        std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        // Two channels at a time: each 16-bit lane holds a sum of four bytes.
        std::uint32_t lo = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu) + 0x00020002u;
        std::uint32_t hi = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu)
            + ((d >> 8) & 0x00FF00FFu) + 0x00020002u;
        out[x] = ((lo >> 2) & 0x00FF00FFu) | (((hi >> 2) & 0x00FF00FFu) << 8);
    }
}

// The source must hold 32-bit premultiplied pixels. A 5 x 3 image gives 2 x 1, built from rows 0-1
// and columns 0-3. A source one pixel wide or high gives a null image, as does a failed
// allocation.
QImage halveImage(const QImage& image)
{
    int w = image.width() / 2;
    int h = image.height() / 2;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int y = 0; y < h; ++y)
        halveRow(reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y)),
            reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y + 1)),
            reinterpret_cast<std::uint32_t*>(out.scanLine(y)), w);
    return out;
}

// A null image leaves the cache empty. Any other image is brought to premultiplied ARGB, which the
// halving and the word access rely on.
void PreviewCache::setSource(QImage source)
{
    clear();
    if (source.isNull())
        return;
    if (source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    sourceSize_ = source.size();
    whole_ = std::move(source);
    levels_.emplace_back();
}

// Nothing is converted here. An empty size or a missing reader leaves the cache empty; otherwise
// pixels are read later, when first needed.
void PreviewCache::setSource(QSize size, RegionReader reader)
{
    clear();
    if (size.isEmpty() || !reader)
        return;
    sourceSize_ = size;
    reader_ = std::move(reader);
    levels_.emplace_back();
}

void PreviewCache::clear()
{
    sourceSize_ = QSize();
    whole_ = QImage();
    reader_ = nullptr;
    levels_.clear();
    scaled_.clear();
    tiles_.clear();
    tilePixels_ = 0;
    lastPartRect_ = QRect();
    lastPart_ = QImage();
}

// Converts the whole source once, on first need, handing bands of rows to parallelRows. Each band
// is read straight into its rows of the same image. If allocation fails, the null whole_ is
// returned and a later call tries again.
const QImage& PreviewCache::wholeSource()
{
    if (whole_.isNull() && reader_) {
        QImage image(sourceSize_, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return whole_;
        const int w = sourceSize_.width(), h = sourceSize_.height();
        std::uint32_t* words = wordsOf(image);
        const qsizetype stride = strideOf(image);
        parallelRows(h, partsForCost(double(w) * h, kPixelsPerPart, h),
            [&](int y0, int y1) { reader_(QRect(0, y0, w, y1 - y0), words + y0 * stride, stride); });
        whole_ = std::move(image);
    }
    return whole_;
}

// Builds the first pyramid level. Without whole_, each worker reads two source rows per output row
// into its own buffer and halves them, so the full source is never held at once. The cost counts
// the source pixels read, four per output pixel.
QImage PreviewCache::halvedSource() const
{
    if (!whole_.isNull())
        return halveImage(whole_);
    const int w = sourceSize_.width() / 2, h = sourceSize_.height() / 2;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    std::uint32_t* words = reinterpret_cast<std::uint32_t*>(out.bits());
    const qsizetype stride = strideOf(out);
    // Two source rows at a time, converted into a buffer of the working thread.
    parallelRows(h, partsForCost(4.0 * w * h, kPixelsPerPart, h), [&](int y0, int y1) {
        std::vector<std::uint32_t> rows(std::size_t(4) * std::size_t(w));
        for (int y = y0; y < y1; ++y) {
            // Reads rows 2y and 2y+1, each 2w pixels wide. As in halveImage, an odd last row or
            // column is never read.
            reader_(QRect(0, 2 * y, 2 * w, 2), rows.data(), 2 * w);
            halveRow(rows.data(), rows.data() + 2 * w, words + y * stride, w);
        }
    });
    return out;
}

// Walks up the pyramid, building each next level only when needed, and stops before a level
// smaller than size in either direction. With a 4000 x 3000 source and a 900 x 700 target, 2000 x
// 1500 and then 1000 x 750 are taken. 500 x 375 would be too small, so the index is 2.
std::size_t PreviewCache::levelIndexFor(const QSize& size)
{
    std::size_t level = 0;
    for (;;) {
        if (level + 1 >= levels_.size()) {
            const QSize last = levels_.size() == 1 ? sourceSize_ : levels_.back().size();
            // A level under 2 pixels in either direction is not halved.
            if (last.width() / 2 < size.width() || last.height() / 2 < size.height() || last.width() < 2
                || last.height() < 2)
                break;
            QImage half = levels_.size() == 1 ? halvedSource() : halveImage(levels_.back());
            // A failed halving stops at the last level built and adds nothing, so a later call
            // tries it again.
            if (half.isNull())
                break;
            levels_.push_back(std::move(half));
        }
        const QImage& next = levels_[level + 1];
        if (next.width() < size.width() || next.height() < size.height())
            break;
        ++level;
    }
    return level;
}

const QImage& PreviewCache::levelFor(const QSize& size)
{
    static const QImage none;
    if (levels_.empty())
        return none;
    std::size_t level = levelIndexFor(size);
    return level == 0 ? wholeSource() : levels_[level];
}

// Tiles lie on a kTileSide grid and are clipped at the source's edges. For a 600-pixel-wide
// source, column 2 covers x 512 to 599, 88 pixels.
const QImage& PreviewCache::tile(int row, int column)
{
    const TileKey key { row, column };
    auto found = tiles_.find(key);
    if (found != tiles_.end()) {
        found->second.lastUse = ++useClock_;
        return found->second.image;
    }
    const QRect rect = QRect(column * kTileSide, row * kTileSide, kTileSide, kTileSide)
                           .intersected(QRect(QPoint(0, 0), sourceSize_));
    QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        reader_(rect, wordsOf(image), strideOf(image));
    const qint64 pixels = qint64(rect.width()) * rect.height();
    // The least recently drawn tiles make room.
    while (tilePixels_ + pixels > kMaxTilePixels && !tiles_.empty()) {
        auto oldest = std::min_element(tiles_.begin(), tiles_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        tilePixels_ -= qint64(oldest->second.image.width()) * oldest->second.image.height();
        tiles_.erase(oldest);
    }
    tilePixels_ += pixels;
    // The image lives in a map node, so the reference stays valid until a later tile call evicts
    // it or clear runs. Callers therefore finish with one tile before asking for the next.
    Tile& added = tiles_[key];
    added.image = std::move(image);
    added.lastUse = ++useClock_;
    return added.image;
}

// Copies from whole_ when it exists; otherwise gathers the pixels tile by tile. An empty
// intersection gives a null image.
QImage PreviewCache::region(const QRect& wanted)
{
    const QRect rect = wanted.intersected(QRect(QPoint(0, 0), sourceSize_));
    if (rect.isEmpty())
        return {};
    if (!whole_.isNull())
        return whole_.copy(rect);
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int row = rect.top() / kTileSide; row <= rect.bottom() / kTileSide; ++row) {
        for (int column = rect.left() / kTileSide; column <= rect.right() / kTileSide; ++column) {
            const QImage& t = tile(row, column);
            const QPoint origin(column * kTileSide, row * kTileSide);
            const QRect part = rect.intersected(QRect(origin, t.size()));
            for (int y = part.top(); y <= part.bottom(); ++y)
                std::memcpy(out.scanLine(y - rect.top()) + 4 * (part.left() - rect.left()),
                    t.constScanLine(y - origin.y()) + 4 * (part.left() - origin.x()), 4 * std::size_t(part.width()));
        }
    }
    return out;
}

const QImage& PreviewCache::scaled(const QSize& size)
{
    for (auto it = scaled_.begin(); it != scaled_.end(); ++it) {
        if (it->size() == size) {
            scaled_.splice(scaled_.begin(), scaled_, it);
            return scaled_.front();
        }
    }
    const QImage& from = levelFor(size);
    QImage copy = from.size() == size ? from : from.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.push_front(std::move(copy));
    // The newest copy is always kept, and older ones go once the running total passes
    // kMaxCachedPixels. With copies of 2 M pixels each, four fit and a fifth is dropped.
    qint64 total = 0;
    for (auto it = scaled_.begin(); it != scaled_.end();) {
        total += qint64(it->width()) * it->height();
        if (it != scaled_.begin() && total > kMaxCachedPixels)
            it = scaled_.erase(it);
        else
            ++it;
    }
    return scaled_.front();
}

// At natural size this draws whole_ or the tiles under the exposed area. Up to kMaxScaledPixels it
// draws from a cached scaled copy; larger targets are drawn from a pyramid level under a clip.
void PreviewCache::paint(QPainter& painter, const QSize& size, const QRect& exposed)
{
    if (!hasSource() || size.isEmpty())
        return;
    QRect target(QPoint(0, 0), size);
    QRect area = exposed.intersected(target);
    if (area.isEmpty())
        return;
    if (size == sourceSize_) {
        if (!whole_.isNull()) {
            painter.drawImage(area, whole_, area);
            return;
        }
        // The tiles under the exposed area, converted the first time they show.
        for (int row = area.top() / kTileSide; row <= area.bottom() / kTileSide; ++row) {
            for (int column = area.left() / kTileSide; column <= area.right() / kTileSide; ++column) {
                const QImage& t = tile(row, column);
                const QPoint origin(column * kTileSide, row * kTileSide);
                const QRect part = area.intersected(QRect(origin, t.size()));
                painter.drawImage(part, t, part.translated(-origin));
            }
        }
        return;
    }
    // If the scaled copy could not be made, drawing falls through to the clipped path.
    if (qint64(size.width()) * size.height() <= kMaxScaledPixels) {
        const QImage& copy = scaled(size);
        if (!copy.isNull()) {
            painter.drawImage(area, copy, area);
            return;
        }
    }
    // Too large to copy whole: scale the nearest pyramid level (less than 2 : 1)
    // while drawing; the painter touches only the clipped area.
    const std::size_t level = levelIndexFor(size);
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (level > 0) {
        painter.drawImage(target, levels_[level]);
    } else if (!whole_.isNull()) {
        painter.drawImage(target, whole_);
    } else {
        // The source itself, only the part under the exposed area and a margin
        // for the filter, drawn with the same mapping as the whole.
        const double sx = double(sourceSize_.width()) / size.width();
        const double sy = double(sourceSize_.height()) / size.height();
        const QRect under = QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy)
                                .toAlignedRect()
                                .adjusted(-2, -2, 2, 2)
                                .intersected(QRect(QPoint(0, 0), sourceSize_));
        if (under != lastPartRect_ || lastPart_.isNull()) {
            lastPart_ = region(under);
            lastPartRect_ = under;
        }
        if (!lastPart_.isNull())
            painter.drawImage(
                QRectF(under.x() / sx, under.y() / sy, under.width() / sx, under.height() / sy), lastPart_);
    }
    painter.restore();
}

} // namespace quill
