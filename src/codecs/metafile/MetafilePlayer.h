// The device context a metafile plays in: mapping, drawing objects, the state
// stack, paths and clipping, shared by the WMF and the EMF record readers.
//
// Coordinates go through three steps:
//
//   logical --world transform (EMF only)--> page --window/viewport--> device
//   device --base--> target pixels
//
// For WMF the viewport is the target itself (base is the identity); for EMF the
// device is the reference device of the header and base stretches the picture's
// frame onto the target. Shapes are flattened to polygons in target pixels here,
// so the canvas never sees a transform.
#pragma once

#include "MetafileCanvas.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill {

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy (the XFORM layout).
struct Affine {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

    MetafilePoint map(double x, double y) const { return { x * m11 + y * m21 + dx, x * m12 + y * m22 + dy }; }
    MetafilePoint mapVector(double x, double y) const { return { x * m11 + y * m21, x * m12 + y * m22 }; }
    // This transform first, then `next`.
    Affine then(const Affine& next) const;
    double determinant() const { return m11 * m22 - m12 * m21; }
};

enum MapMode {
    kMmText = 1,
    kMmLoMetric,
    kMmHiMetric,
    kMmLoEnglish,
    kMmHiEnglish,
    kMmTwips,
    kMmIsotropic,
    kMmAnisotropic
};

struct PenDef {
    int style = 0; // PS_* with end cap and join bits
    double width = 0; // logical units; 0 = one pixel
    bool cosmetic = false;
    MetafileColor color = 0;
};

struct BrushDef {
    int style = 0; // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, anything with a pattern 3
    MetafileColor color = 0xFFFFFF;
    int hatch = 0;
    std::shared_ptr<const MetafileRaster> pattern;
};

struct FontDef {
    double height = 0;
    double width = 0;
    double escapement = 0; // tenths of a degree
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charset = 0;
    std::string faceName; // UTF-8
};

struct GdiObject {
    enum class Type { Pen, Brush, Font, Other } type = Type::Other;
    PenDef pen;
    BrushDef brush;
    FontDef font;
};

enum class ArcKind { Arc, Chord, Pie, ArcTo };

class MetafilePlayer {
public:
    // WMF: the window maps onto the target rectangle. EMF: `deviceToTarget` maps the
    // reference device onto the target; px-per-mm serve the metric mapping modes.
    MetafilePlayer(MetafileCanvas& canvas, bool emf, const Affine& deviceToTarget, double devicePxPerMmX,
        double devicePxPerMmY, double viewScale);

    // The WMF starting state: the window (x, y, w, h) in logical units stretched onto
    // the target of targetW x targetH pixels.
    void startWmf(double x, double y, double w, double h, double targetW, double targetH);

    // Mapping.
    void setMapMode(int mode);
    void setWindowOrg(double x, double y);
    void setWindowExt(double x, double y);
    void setViewportOrg(double x, double y);
    void setViewportExt(double x, double y);
    void offsetWindowOrg(double x, double y);
    void offsetViewportOrg(double x, double y);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const Affine& xf);
    void modifyWorldTransform(const Affine& xf, int mode);

    // State.
    void saveDc();
    void restoreDc(int relative);
    void setTextColor(MetafileColor c) { dc_.textColor = c; }
    void setBkColor(MetafileColor c) { dc_.bkColor = c; }
    void setBkMode(int mode) { dc_.bkMode = mode; }
    void setTextAlign(int align) { dc_.textAlign = align; }
    void setPolyFillMode(int mode) { dc_.polyFillMode = mode; }
    void setArcDirection(int direction) { dc_.clockwise = direction == 2; }

    // Objects. WMF: create takes the lowest free slot; EMF: the record names it.
    void createObjectWmf(const GdiObject& object);
    void createObjectAt(std::uint32_t index, const GdiObject& object);
    void selectObject(std::uint32_t index);
    void selectStockObject(std::uint32_t stock);
    void deleteObject(std::uint32_t index);

    // Drawing, in logical units.
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void polyline(const std::vector<MetafilePoint>& points);
    void polylineTo(const std::vector<MetafilePoint>& points);
    void polygon(const std::vector<MetafilePoint>& points);
    void polyPolygon(const std::vector<std::vector<MetafilePoint>>& polygons);
    void polyPolyline(const std::vector<std::vector<MetafilePoint>>& lines);
    void polyBezier(const std::vector<MetafilePoint>& points);
    void polyBezierTo(const std::vector<MetafilePoint>& points);
    void rectangle(double left, double top, double right, double bottom);
    void roundRect(double left, double top, double right, double bottom, double cornerWidth, double cornerHeight);
    void ellipse(double left, double top, double right, double bottom);
    void arc(ArcKind kind, double left, double top, double right, double bottom, double xStart, double yStart,
        double xEnd, double yEnd);
    void angleArc(double cx, double cy, double radius, double startDegrees, double sweepDegrees);
    void setPixel(double x, double y, MetafileColor color);
    // ETO_OPAQUE 2 fills `rect` with the background colour first.
    void text(double x, double y, const std::u16string& text, std::uint32_t options,
        const std::optional<MetafileRect>& rect, const std::vector<double>& advances);
    // A raster stretched onto the logical rectangle (x, y, w, h).
    void image(MetafileRaster raster, double x, double y, double w, double h, std::uint32_t rop);
    // A raster operation without source: PATCOPY, BLACKNESS, WHITENESS ...
    void patBlt(double x, double y, double w, double h, std::uint32_t rop);

    // Paths.
    void beginPath();
    void endPath() { inPath_ = false; }
    void abortPath();
    void closeFigure();
    void fillPath(bool stroke, bool fill);

    // Clipping: logical rectangle, or a rectangle in device units (EMF regions).
    void intersectClipRect(double left, double top, double right, double bottom);
    void setDeviceClip(const std::optional<MetafileRect>& deviceRect, bool intersect);

    const FontDef& font() const { return dc_.font; }

private:
    struct DcState {
        int mapMode = kMmText;
        MetafilePoint windowOrg, viewportOrg;
        MetafilePoint windowExt { 1, 1 }, viewportExt { 1, 1 };
        Affine world;
        PenDef pen;
        BrushDef brush;
        FontDef font;
        MetafileColor textColor = 0;
        MetafileColor bkColor = 0xFFFFFF;
        int bkMode = 2; // OPAQUE
        int textAlign = 0;
        int polyFillMode = 1; // ALTERNATE
        bool clockwise = false;
        MetafilePoint position; // logical
        std::optional<MetafileRect> clip; // target pixels
    };

    const Affine& transform();
    void invalidate() { transformValid_ = false; }
    MetafilePoint toTarget(double x, double y) { return transform().map(x, y); }
    double scale(); // target pixels per logical unit, geometric mean of the axes
    std::optional<MetafilePen> pen();
    std::optional<MetafileBrush> brush();
    // Draws or, inside a path bracket, collects the figures.
    void emit(MetafilePath path, bool stroke, bool fill);
    void appendToOpenFigure(const std::vector<MetafilePoint>& targetPoints);
    void ellipsePoints(
        double cx, double cy, double rx, double ry, double startRad, double sweepRad, std::vector<MetafilePoint>& out);
    void bezierPoints(const MetafilePoint& p0, const MetafilePoint& p1, const MetafilePoint& p2,
        const MetafilePoint& p3, std::vector<MetafilePoint>& out);
    void applyClip();

    MetafileCanvas& canvas_;
    bool emf_;
    Affine base_;
    double pxPerMmX_, pxPerMmY_;
    double viewScale_;
    DcState dc_;
    std::vector<DcState> saved_;
    // The object table by slot: only created objects take memory, whatever
    // slot numbers an EMF names.
    std::unordered_map<std::uint32_t, GdiObject> objects_;
    // WMF: slots handed out so far, and the emptied ones among them, lowest on top.
    std::uint32_t wmfSlots_ = 0;
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> freeSlots_;
    Affine transform_;
    bool transformValid_ = false;
    bool inPath_ = false;
    MetafilePath path_;
    bool figureOpen_ = false; // the last figure of path_ takes further line segments
};

} // namespace quill
