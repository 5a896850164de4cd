// What the view draws of a picture, converted only where and when it is shown,
// and pre-scaled copies for the stretched preview, so a repaint never converts
// or scales the whole picture.
//
// The source is the picture at natural size (premultiplied ARGB), either a whole
// image or a reader that converts any region on demand. At natural size the
// view draws tiles of the source, converted when first exposed and kept (up to
// kMaxTilePixels). Reductions start from a pyramid of halved copies (2 x 2 box
// averages, built on demand straight from the source, a few rows at a time),
// taking the smallest level still at least as large as the target, and scale
// that by less than 2. A small target gets a whole scaled copy (area-averaged,
// kept for the last few sizes); a larger one is drawn from that level with a
// bilinear filter, limited to the exposed area, so its cost follows the view's
// size and not the picture's.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>
#include <vector>

class QPainter;

namespace quill {

class PreviewCache {
public:
    // Writes the source's pixels of `region` (inside the source) as
    // premultiplied ARGB words, row by row, `stride` words apart. May be called
    // from several threads at once.
    using RegionReader = std::function<void(const QRect& region, std::uint32_t* out, qsizetype stride)>;

    // Scaled copies larger than this many pixels are not made.
    static constexpr qint64 kMaxScaledPixels = qint64(2) << 20;
    // The scaled copies kept, at most this many pixels together.
    static constexpr qint64 kMaxCachedPixels = qint64(8) << 20;
    // Side of a converted tile of the source.
    static constexpr int kTileSide = 256;
    // Converted tiles kept, at most this many pixels together.
    static constexpr qint64 kMaxTilePixels = qint64(8) << 20;

    void setSource(QImage source);
    void setSource(QSize size, RegionReader reader);
    void clear();
    bool hasSource() const { return !sourceSize_.isEmpty(); }
    QSize sourceSize() const { return sourceSize_; }

    // Draws the source stretched into (0, 0, size); only `exposed` needs to be
    // painted.
    void paint(QPainter& painter, const QSize& size, const QRect& exposed);

    // The scaled copy for a size within kMaxScaledPixels, built when missing.
    const QImage& scaled(const QSize& size);

    // The smallest pyramid level at least as large as size (the whole source,
    // converted, when none is).
    const QImage& levelFor(const QSize& size);

    // The source's pixels of `region` as an image of its own (tiles reused).
    QImage region(const QRect& region);

    int cachedCount() const { return int(scaled_.size()); }
    int tileCount() const { return int(tiles_.size()); }

private:
    using TileKey = std::pair<int, int>; // tile row, tile column
    struct Tile {
        QImage image;
        std::uint64_t lastUse = 0;
    };

    const QImage& tile(int row, int column);
    // Index of the smallest level at least as large as size; 0 is the source.
    std::size_t levelIndexFor(const QSize& size);
    const QImage& wholeSource();
    QImage halvedSource() const;

    QSize sourceSize_;
    QImage whole_; // the source as one image, when given or needed whole
    RegionReader reader_;
    std::vector<QImage> levels_; // levels_[0] is a null placeholder for the source
    std::list<QImage> scaled_; // most recently used first
    std::map<TileKey, Tile> tiles_;
    QRect lastPartRect_; // the source part last drawn scaled, kept for repaints
    QImage lastPart_;
    qint64 tilePixels_ = 0;
    std::uint64_t useClock_ = 0;
};

// A copy of `image` (premultiplied ARGB) halved in both directions by averaging
// each 2 x 2 block; an odd last row or column is dropped.
QImage halveImage(const QImage& image);

// One row of such a halving: out[x] averages top[2x], top[2x+1], bottom[2x],
// bottom[2x+1].
void halveRow(const std::uint32_t* top, const std::uint32_t* bottom, std::uint32_t* out, int outWidth);

} // namespace quill
