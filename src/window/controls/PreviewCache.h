// Pre-scaled copies of a picture for the stretched preview, so a repaint never
// scales the whole picture.
//
// The source is the picture at natural size (premultiplied ARGB). Reductions
// start from a pyramid of halved copies (2 x 2 box averages, built on demand),
// taking the smallest level still at least as large as the target, and scale
// that by less than 2. A small target gets a whole scaled copy (area-averaged,
// kept for the last few sizes); a larger one is drawn straight from that level
// with a bilinear filter, limited to the exposed area, so its cost follows the
// view's size and not the picture's.
#pragma once

#include <QImage>

#include <list>
#include <vector>

class QPainter;

namespace quill {

class PreviewCache {
public:
    // Scaled copies larger than this many pixels are not made.
    static constexpr qint64 kMaxScaledPixels = qint64(2) << 20;
    // The scaled copies kept, at most this many pixels together.
    static constexpr qint64 kMaxCachedPixels = qint64(8) << 20;

    void setSource(QImage source);
    void clear();
    bool hasSource() const { return !levels_.empty(); }
    const QImage& source() const;

    // Draws the source stretched into (0, 0, size); only `exposed` needs to be
    // painted.
    void paint(QPainter& painter, const QSize& size, const QRect& exposed);

    // The scaled copy for a size within kMaxScaledPixels, built when missing.
    const QImage& scaled(const QSize& size);

    // The smallest pyramid level at least as large as size (level 0 when none is).
    const QImage& levelFor(const QSize& size);

    int cachedCount() const { return int(scaled_.size()); }

private:
    std::vector<QImage> levels_;
    std::list<QImage> scaled_; // most recently used first
};

// A copy of `image` (premultiplied ARGB) halved in both directions by averaging
// each 2 x 2 block; an odd last row or column is dropped.
QImage halveImage(const QImage& image);

} // namespace quill
