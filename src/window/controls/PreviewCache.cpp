#include "PreviewCache.h"

#include <QPainter>

#include <cstdint>

namespace quill {

QImage halveImage(const QImage& image)
{
    int w = image.width() / 2;
    int h = image.height() / 2;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    for (int y = 0; y < h; ++y) {
        auto* top = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y));
        auto* bottom = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y + 1));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
            // Two channels at a time: each 16-bit lane holds a sum of four bytes.
            std::uint32_t lo = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu)
                + 0x00020002u;
            std::uint32_t hi = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu)
                + ((d >> 8) & 0x00FF00FFu) + 0x00020002u;
            dst[x] = ((lo >> 2) & 0x00FF00FFu) | (((hi >> 2) & 0x00FF00FFu) << 8);
        }
    }
    return out;
}

void PreviewCache::setSource(QImage source)
{
    clear();
    if (source.isNull())
        return;
    if (source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    levels_.push_back(std::move(source));
}

void PreviewCache::clear()
{
    levels_.clear();
    scaled_.clear();
}

const QImage& PreviewCache::source() const
{
    static const QImage none;
    return levels_.empty() ? none : levels_.front();
}

const QImage& PreviewCache::levelFor(const QSize& size)
{
    std::size_t level = 0;
    for (;;) {
        if (level + 1 >= levels_.size()) {
            const QImage& last = levels_.back();
            if (last.width() / 2 < size.width() || last.height() / 2 < size.height() || last.width() < 2
                || last.height() < 2)
                break;
            QImage half = halveImage(last);
            if (half.isNull())
                break;
            levels_.push_back(std::move(half));
        }
        const QImage& next = levels_[level + 1];
        if (next.width() < size.width() || next.height() < size.height())
            break;
        ++level;
    }
    return levels_[level];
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
    QImage copy = from.size() == size
        ? from
        : from.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.push_front(std::move(copy));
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

void PreviewCache::paint(QPainter& painter, const QSize& size, const QRect& exposed)
{
    if (levels_.empty() || size.isEmpty())
        return;
    QRect target(QPoint(0, 0), size);
    QRect area = exposed.intersected(target);
    if (area.isEmpty())
        return;
    if (size == levels_.front().size()) {
        painter.drawImage(area, levels_.front(), area);
        return;
    }
    if (qint64(size.width()) * size.height() <= kMaxScaledPixels) {
        const QImage& copy = scaled(size);
        if (!copy.isNull()) {
            painter.drawImage(area, copy, area);
            return;
        }
    }
    // Too large to copy whole: scale the nearest pyramid level (less than 2 : 1)
    // while drawing; the painter touches only the clipped area.
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, levelFor(size));
    painter.restore();
}

} // namespace quill
