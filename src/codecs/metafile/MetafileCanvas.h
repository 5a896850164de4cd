// The drawing interface a metafile plays onto.
//
// Playback does all of the metafile's geometry itself: mapping modes, window and
// viewport, the world transform, arcs, Beziers and ellipses flattened to polygons.
// A canvas therefore receives finished shapes in target pixels (x to the right,
// y down, (0, 0) the top left corner of the target rectangle) and only has to
// fill, stroke, draw text and draw rasters. It never sees a record, so a canvas
// needs no knowledge of the file formats and the core stays free of any toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// A colour as metafiles store it: 0x00BBGGRR.
using MetafileColor = std::uint32_t;

inline int metafileRed(MetafileColor c) { return int(c & 0xFF); }
inline int metafileGreen(MetafileColor c) { return int((c >> 8) & 0xFF); }
inline int metafileBlue(MetafileColor c) { return int((c >> 16) & 0xFF); }

struct MetafilePoint {
    double x = 0;
    double y = 0;
};

// One figure of a path: its points in target pixels, closed or open.
struct MetafileFigure {
    std::vector<MetafilePoint> points;
    bool closed = false;
};

struct MetafilePath {
    std::vector<MetafileFigure> figures;
    bool empty() const { return figures.empty(); }
};

// An axis-aligned rectangle in target pixels, right and bottom exclusive.
struct MetafileRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

enum class MetafileDash { Solid, Dash, Dot, DashDot, DashDotDot };
enum class MetafileCap { Round, Square, Flat };
enum class MetafileJoin { Round, Bevel, Miter };

// A visible pen (playback never hands over a null pen).
struct MetafilePen {
    MetafileColor color = 0;
    double widthPx = 0; // 0 = the thinnest line the canvas draws (one pixel)
    MetafileDash dash = MetafileDash::Solid;
    MetafileCap cap = MetafileCap::Round;
    MetafileJoin join = MetafileJoin::Round;
};

enum class MetafileHatch { Horizontal, Vertical, ForwardDiagonal, BackwardDiagonal, Cross, DiagonalCross };

// Pixels of a raster: 0xAARRGGBB, premultiplied alpha, rows top first.
struct MetafileRaster {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// A visible brush: solid, hatched (lines of `color`, gaps of `background` when
// `opaqueBackground`), or a tiled pattern raster.
struct MetafileBrush {
    enum class Kind { Solid, Hatched, Pattern } kind = Kind::Solid;
    MetafileColor color = 0;
    MetafileHatch hatch = MetafileHatch::Horizontal;
    bool opaqueBackground = false;
    MetafileColor background = 0xFFFFFF;
    std::shared_ptr<const MetafileRaster> pattern; // Kind::Pattern only
};

// One text run. The reference point is where the alignment flags anchor the text;
// `angleDegrees` turns the baseline counter-clockwise around it.
struct MetafileText {
    std::u16string text;
    MetafilePoint reference;
    double heightPx = 0; // < 0: em height of -heightPx; > 0: cell height (ascent + descent); 0: default
    double widthPx = 0; // average character width, 0 = the font's own
    int weight = 400; // 100 .. 900
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::string faceName; // UTF-8
    double angleDegrees = 0;
    MetafileColor color = 0;
    bool opaqueBackground = false;
    MetafileColor background = 0xFFFFFF;
    enum class HAlign { Left, Center, Right } hAlign = HAlign::Left;
    enum class VAlign { Top, Baseline, Bottom } vAlign = VAlign::Top;
    // Advances in target pixels from one character (UTF-16 unit) to the next;
    // empty = the font's own spacing.
    std::vector<double> advancesPx;
};

// How a raster combines with what lies under it.
enum class MetafileRasterOp { Copy, And, Or, Xor, Blend };

// A raster drawn into a parallelogram: raster pixel (u, v) lands at
// origin + u * xAxis / width + v * yAxis / height.
struct MetafileImage {
    MetafileRaster raster;
    MetafilePoint origin;
    MetafilePoint xAxis;
    MetafilePoint yAxis;
    MetafileRasterOp op = MetafileRasterOp::Copy;
};

class MetafileCanvas {
public:
    virtual ~MetafileCanvas() = default;

    // Fills the path with `brush` (when given; `winding` chooses the non-zero rule,
    // otherwise even-odd) and then strokes it with `pen` (when given).
    virtual void drawPath(const MetafilePath& path, const MetafilePen* pen, const MetafileBrush* brush, bool winding)
        = 0;
    // Draws one run of text. Returns the run's advance along its baseline in target
    // pixels (used for text that moves the current position), 0 when unknown.
    virtual double drawText(const MetafileText& text) = 0;
    virtual void drawImage(const MetafileImage& image) = 0;
    // Limits all later drawing to `clip` (target pixels); nullopt lifts the limit.
    virtual void setClip(const std::optional<MetafileRect>& clip) = 0;
};

} // namespace quill
