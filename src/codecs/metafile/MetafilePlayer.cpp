/*
 * Replays GDI-style metafile drawing records, from either a WMF or an EMF, onto a MetafileCanvas
 * in target pixels. A DcState (dc_) holds the mapping, world transform, pen, brush, font, current
 * position, text settings and clip; saveDc and restoreDc push and pop copies of it, and
 * selectObject copies pens, brushes and fonts into it from the objects_ table. Drawing calls map
 * logical points through transform(), which composes world, page and base_ and caches the result
 * until a mapping setter calls invalidate(). Shapes become MetafilePath figures that emit() either
 * draws with the current pen and brush or, between beginPath and fillPath, gathers into path_.
 */
#include "MetafilePlayer.h"

#include "codecs/DecodeLimits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quill {

namespace {
    constexpr double kPi = std::numbers::pi;
    // Hostile files can put any number into a coordinate; the canvas gets nothing
    // beyond maxMetafileCoordinate target pixels from the origin (and nothing
    // not finite).
    double clampCoordinate(double v)
    {
        // Infinities land on the bound; the drawing paths test points with finitePoint before
        // clamping.
        return std::clamp(v, -kDecodeLimits.maxMetafileCoordinate, kDecodeLimits.maxMetafileCoordinate);
    }

    // A segment count from a length, bounded and safe for NaN.
    int segmentCount(double length, double pixelsPerSegment, int minimum, int maximum)
    {
        double n = length / pixelsPerSegment;
        // The negated test also sends NaN to the minimum. With 3 pixels per segment, a length of
        // 10 gives 3.33, raised to the minimum of 4, and a length of 100 gives 33.3, rounded up to
        // 34.
        if (!(n >= minimum))
            return minimum;
        if (n >= maximum)
            return maximum;
        return int(std::ceil(n));
    }

    // std::hypot avoids the overflow that squaring large coordinates would cause.
    double vectorLength(const MetafilePoint& v) { return std::hypot(v.x, v.y); }

    MetafileColor stockBrushColor(std::uint32_t stock)
    {
        static const MetafileColor colors[] = { 0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000 };
        // Stock numbers 0 to 4 index the table; any other number gives 0xFFFFFF.
        return stock < 5 ? colors[stock] : 0xFFFFFF;
    }

    bool finitePoint(const MetafilePoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}

// Composes so that this transform applies first and n second, with points mapped as x' = x*m11 +
// y*m21 + dx and y' = x*m12 + y*m22 + dy. Example: this translating by (5,0), then n scaling by 2,
// gives r.m11 = 2 and r.dx = 10, so x becomes 2x + 10.
Affine Affine::then(const Affine& n) const
{
    Affine r;
    r.m11 = m11 * n.m11 + m12 * n.m21;
    r.m12 = m11 * n.m12 + m12 * n.m22;
    r.m21 = m21 * n.m11 + m22 * n.m21;
    r.m22 = m21 * n.m12 + m22 * n.m22;
    r.dx = dx * n.m11 + dy * n.m21 + n.dx;
    r.dy = dx * n.m12 + dy * n.m22 + n.dy;
    return r;
}

MetafilePlayer::MetafilePlayer(MetafileCanvas& canvas, bool emf, const Affine& deviceToTarget, double devicePxPerMmX,
    double devicePxPerMmY, double viewScale)
    : canvas_(canvas)
    , emf_(emf)
    , base_(deviceToTarget)
    , pxPerMmX_(devicePxPerMmX)
    , pxPerMmY_(devicePxPerMmY)
    , viewScale_(viewScale)
{
    // The default brush is style 0, which brush() turns into a solid fill, in 0xFFFFFF.
    dc_.brush.style = 0;
    dc_.brush.color = 0xFFFFFF;
    // A WMF has only the window-to-target stretch, so its mapping starts anisotropic, the mode
    // setMapMode keeps it in.
    if (!emf_)
        dc_.mapMode = kMmAnisotropic;
}

// ---- mapping ----

void MetafilePlayer::startWmf(double x, double y, double w, double h, double targetW, double targetH)
{
    dc_.windowOrg = { x, y };
    // A zero extent would make transform() divide by zero, so it becomes 1.
    dc_.windowExt = { w == 0 ? 1 : w, h == 0 ? 1 : h };
    dc_.viewportOrg = { 0, 0 };
    // The viewport is the whole target, so the window rectangle is stretched onto it.
    dc_.viewportExt = { targetW, targetH };
    invalidate();
}

const Affine& MetafilePlayer::transform()
{
    // The cached matrix stays valid until a mapping setter calls invalidate().
    if (transformValid_)
        return transform_;
    double sx = 1, sy = 1;
    const DcState& d = dc_;
    switch (d.mapMode) {
    // The fixed modes turn logical units into device pixels from the pixels per millimetre, with y
    // negated because their y axis points up. Example: LoMetric is 0.1 mm per unit, so 4 px/mm
    // gives sx = 0.4 and sy = -0.4.
    case kMmLoMetric:
        sx = pxPerMmX_ * 0.1;
        sy = -pxPerMmY_ * 0.1;
        break;
    case kMmHiMetric:
        sx = pxPerMmX_ * 0.01;
        sy = -pxPerMmY_ * 0.01;
        break;
    case kMmLoEnglish:
        sx = pxPerMmX_ * 0.254;
        sy = -pxPerMmY_ * 0.254;
        break;
    case kMmHiEnglish:
        sx = pxPerMmX_ * 0.0254;
        sy = -pxPerMmY_ * 0.0254;
        break;
    case kMmTwips:
        // One twip is 1/1440 inch, which is 25.4/1440 mm.
        sx = pxPerMmX_ * 25.4 / 1440;
        sy = -pxPerMmY_ * 25.4 / 1440;
        break;
    case kMmIsotropic:
    case kMmAnisotropic:
        sx = d.viewportExt.x / d.windowExt.x;
        sy = d.viewportExt.y / d.windowExt.y;
        // Isotropic uses the smaller magnitude on both axes and keeps each sign: a viewport of
        // (200,100) over a window of (100,100) gives 2 and 1, so both axes become 1.
        if (d.mapMode == kMmIsotropic) {
            double s = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    // Text mode and unknown modes leave one logical unit per device pixel.
    default:
        break;
    }
    Affine page;
    page.m11 = sx;
    page.m22 = sy;
    // These offsets send the window origin onto the viewport origin.
    page.dx = d.viewportOrg.x - d.windowOrg.x * sx;
    page.dy = d.viewportOrg.y - d.windowOrg.y * sy;
    // World space is mapped first, then the page mapping, then the device-to-target base.
    transform_ = d.world.then(page).then(base_);
    transformValid_ = true;
    return transform_;
}

// The square root of the area factor is the geometric mean of the axis scales: sx = 2 and sy =
// -0.5 give a scale of 1. Pen widths are scaled by it.
double MetafilePlayer::scale() { return std::sqrt(std::fabs(transform().determinant())); }

void MetafilePlayer::setMapMode(int mode)
{
    // Modes outside the text-to-anisotropic range are ignored and leave the mapping as it was.
    if (mode < kMmText || mode > kMmAnisotropic)
        return;
    // A WMF plays with its window stretched onto the target; only the isotropic
    // mode changes how.
    if (!emf_)
        mode = mode == kMmIsotropic ? kMmIsotropic : kMmAnisotropic;
    dc_.mapMode = mode;
    invalidate();
}

void MetafilePlayer::setWindowOrg(double x, double y)
{
    dc_.windowOrg = { x, y };
    invalidate();
}

void MetafilePlayer::setWindowExt(double x, double y)
{
    // Zero extents are refused because transform() divides by the window extent.
    if (x == 0 || y == 0)
        return;
    dc_.windowExt = { x, y };
    invalidate();
}

void MetafilePlayer::setViewportOrg(double x, double y)
{
    if (!emf_)
        return; // the viewport of a WMF is the target
    dc_.viewportOrg = { x, y };
    invalidate();
}

void MetafilePlayer::setViewportExt(double x, double y)
{
    // A WMF has no viewport of its own, and a zero extent is refused.
    if (!emf_ || x == 0 || y == 0)
        return;
    dc_.viewportExt = { x, y };
    invalidate();
}

void MetafilePlayer::offsetWindowOrg(double x, double y) { setWindowOrg(dc_.windowOrg.x + x, dc_.windowOrg.y + y); }

void MetafilePlayer::offsetViewportOrg(double x, double y)
{
    setViewportOrg(dc_.viewportOrg.x + x, dc_.viewportOrg.y + y);
}

void MetafilePlayer::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    // A zero denominator is ignored; a zero numerator yields a zero extent, which setWindowExt
    // then refuses.
    if (xDenom == 0 || yDenom == 0)
        return;
    setWindowExt(dc_.windowExt.x * xNum / xDenom, dc_.windowExt.y * yNum / yDenom);
}

void MetafilePlayer::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom == 0 || yDenom == 0)
        return;
    setViewportExt(dc_.viewportExt.x * xNum / xDenom, dc_.viewportExt.y * yNum / yDenom);
}

void MetafilePlayer::setWorldTransform(const Affine& xf)
{
    // A matrix with any NaN or infinite entry is dropped, and the previous world transform stays.
    for (double v : { xf.m11, xf.m12, xf.m21, xf.m22, xf.dx, xf.dy })
        if (!std::isfinite(v))
            return;
    dc_.world = xf;
    invalidate();
}

void MetafilePlayer::modifyWorldTransform(const Affine& xf, int mode)
{
    switch (mode) {
    // Mode 1 resets to identity; modes outside 1 to 4 are ignored.
    case 1:
        setWorldTransform(Affine {});
        break;
    case 2:
        // Since then() applies its left side first, this applies xf before the existing world
        // transform.
        setWorldTransform(xf.then(dc_.world));
        break; // MWT_LEFTMULTIPLY
    case 3:
        setWorldTransform(dc_.world.then(xf));
        break; // MWT_RIGHTMULTIPLY
    case 4:
        setWorldTransform(xf);
        break;
    default:
        break;
    }
}

// ---- state ----

void MetafilePlayer::saveDc()
{
    // Saves beyond the limit are dropped, so a later relative restore may land on a different
    // level than the file expected.
    if (saved_.size() < kDecodeLimits.maxMetafileSavedStates)
        saved_.push_back(dc_);
}

void MetafilePlayer::restoreDc(int relative)
{
    // Negative: that many levels back; positive: the absolute level (1 = first save).
    std::int64_t target = relative < 0 ? std::int64_t(saved_.size()) + relative : std::int64_t(relative) - 1;
    if (target < 0 || target >= std::int64_t(saved_.size()))
        return;
    dc_ = saved_[std::size_t(target)];
    // The restored level and every state above it leave the stack.
    saved_.resize(std::size_t(target));
    invalidate();
    // The clip belongs to the restored state, so the canvas is told about it again.
    applyClip();
}

// ---- objects ----

// Every WMF slot below wmfSlots_ is either taken or in freeSlots_, so the
// lowest free slot is the heap's top, or the next unused one: no walk over the
// table.
void MetafilePlayer::createObjectWmf(const GdiObject& object)
{
    // A freed slot is reused before a new one is opened; once the limit is reached with none free,
    // the object is dropped.
    if (!freeSlots_.empty()) {
        objects_.insert_or_assign(freeSlots_.top(), object);
        freeSlots_.pop();
    } else if (wmfSlots_ < kDecodeLimits.maxMetafileObjects) {
        objects_.insert_or_assign(wmfSlots_++, object);
    }
}

void MetafilePlayer::createObjectAt(std::uint32_t index, const GdiObject& object)
{
    // Indices at or past the object limit are ignored; an existing object at the index is
    // replaced.
    if (index >= kDecodeLimits.maxMetafileObjects)
        return;
    objects_.insert_or_assign(index, object);
}

void MetafilePlayer::selectObject(std::uint32_t index)
{
    // With the high bit set, the low 31 bits name a stock object rather than a table entry.
    if (index & 0x80000000u) {
        selectStockObject(index & 0x7FFFFFFFu);
        return;
    }
    const auto found = objects_.find(index);
    // Selecting an unknown or deleted index changes nothing.
    if (found == objects_.end())
        return;
    const GdiObject& o = found->second;
    switch (o.type) {
    case GdiObject::Type::Pen:
        dc_.pen = o.pen;
        break;
    case GdiObject::Type::Brush:
        dc_.brush = o.brush;
        break;
    case GdiObject::Type::Font:
        dc_.font = o.font;
        break;
    // Other objects are kept in the table but selecting them leaves the pen, brush and font as
    // they are.
    case GdiObject::Type::Other:
        break;
    }
}

void MetafilePlayer::selectStockObject(std::uint32_t stock)
{
    // Stock numbers 0 to 4 are solid brushes from stockBrushColor, and 18 takes entry 0.
    if (stock <= 4 || stock == 18) {
        dc_.brush = BrushDef { 0, stockBrushColor(stock == 18 ? 0 : stock), 0, nullptr };
    } else if (stock == 5) {
        // Style 1 is a brush that brush() turns into no fill.
        dc_.brush = BrushDef { 1, 0, 0, nullptr };
    } else if (stock == 6 || stock == 7 || stock == 19) {
        // 6, 7 and 19 give a style 0 cosmetic pen, in 0xFFFFFF for 6 and 0 for the others.
        dc_.pen = PenDef { 0, 0, true, stock == 6 ? 0xFFFFFFu : 0u };
    } else if (stock == 8) {
        // Style 5 is the null pen, so pen() returns nothing and shapes are not stroked.
        dc_.pen = PenDef { 5, 0, true, 0 };
    } else if ((stock >= 10 && stock <= 14) || stock == 16 || stock == 17) {
        // Each listed font number resets the font to a default FontDef; stock numbers not listed
        // change nothing.
        dc_.font = FontDef {};
    }
}

void MetafilePlayer::deleteObject(std::uint32_t index)
{
    // Only indices that were present are freed, so deleting the same index twice cannot put a slot
    // into freeSlots_ twice.
    if (objects_.erase(index) == 0)
        return;
    // EMF objects carry explicit indices, so only WMF slots are recycled.
    if (!emf_)
        freeSlots_.push(index);
}

std::optional<MetafilePen> MetafilePlayer::pen()
{
    const PenDef& p = dc_.pen;
    int style = p.style & 0xF;
    if (style == 5) // PS_NULL
        return std::nullopt;
    MetafilePen out;
    out.color = p.color & 0xFFFFFF;
    // Cosmetic pens ignore the mapping. Example: width 1 at scale 2 is 2 px, kept; at scale 1 it
    // is 1 px, under 1.5, so widthPx becomes 0, as NaN and infinity do too.
    double width = p.cosmetic ? 0 : p.width * scale();
    out.widthPx = std::isfinite(width) && width >= 1.5 ? std::min(width, 1e5) : 0;
    switch (style) {
    // Styles 2 and 8 both draw dots; styles without a case keep the default dash of MetafilePen.
    case 1:
        out.dash = MetafileDash::Dash;
        break;
    case 2:
    case 8:
        out.dash = MetafileDash::Dot;
        break;
    case 3:
        out.dash = MetafileDash::DashDot;
        break;
    case 4:
        out.dash = MetafileDash::DashDotDot;
        break;
    default:
        break;
    }
    // End-cap and join bits are read separately from the style nibble; values without a case keep
    // the defaults.
    switch (p.style & 0xF00) {
    case 0x100:
        out.cap = MetafileCap::Square;
        break;
    case 0x200:
        out.cap = MetafileCap::Flat;
        break;
    default:
        break;
    }
    switch (p.style & 0xF000) {
    case 0x1000:
        out.join = MetafileJoin::Bevel;
        break;
    case 0x2000:
        out.join = MetafileJoin::Miter;
        break;
    default:
        break;
    }
    return out;
}

std::optional<MetafileBrush> MetafilePlayer::brush()
{
    const BrushDef& b = dc_.brush;
    MetafileBrush out;
    out.color = b.color & 0xFFFFFF;
    switch (b.style) {
    // Style 0 is a solid fill in the brush colour.
    case 0:
        return out;
    case 2:
        out.kind = MetafileBrush::Kind::Hatched;
        // Hatch numbers outside 0 to 5 are clamped into that range.
        out.hatch = MetafileHatch(std::clamp(b.hatch, 0, 5));
        // Hatch gaps are filled with the background colour only when the background mode is 2.
        out.opaqueBackground = dc_.bkMode == 2;
        out.background = dc_.bkColor & 0xFFFFFF;
        return out;
    case 3:
        // A pattern brush without pattern data fills nothing.
        if (!b.pattern)
            return std::nullopt;
        out.kind = MetafileBrush::Kind::Pattern;
        out.pattern = b.pattern;
        return out;
    // Style 1 and unknown styles give no fill.
    default:
        return std::nullopt;
    }
}

// ---- geometry ----

void MetafilePlayer::emit(MetafilePath path, bool stroke, bool fill)
{
    // One non-finite point drops the whole shape, in path mode as well.
    for (auto& figure : path.figures)
        for (auto& p : figure.points) {
            if (!finitePoint(p))
                return;
            p.x = clampCoordinate(p.x);
            p.y = clampCoordinate(p.y);
        }
    // Inside a path the figures are kept for fillPath, and the open figure is ended so a following
    // lineTo starts its own figure at the current position.
    if (inPath_) {
        for (auto& figure : path.figures)
            path_.figures.push_back(std::move(figure));
        figureOpen_ = false;
        return;
    }
    auto p = stroke ? pen() : std::nullopt;
    auto b = fill ? brush() : std::nullopt;
    // A shape with neither a usable pen nor a usable brush draws nothing.
    if (!p && !b)
        return;
    // The last argument is true when the poly-fill mode is 2, the GDI winding mode.
    canvas_.drawPath(path, p ? &*p : nullptr, b ? &*b : nullptr, dc_.polyFillMode == 2);
}

void MetafilePlayer::appendToOpenFigure(const std::vector<MetafilePoint>& targetPoints)
{
    // A new figure begins at the current position, mapped to target pixels, as GDI line drawing
    // starts from there.
    if (!figureOpen_ || path_.figures.empty()) {
        MetafileFigure figure;
        figure.points.push_back(toTarget(dc_.position.x, dc_.position.y));
        path_.figures.push_back(std::move(figure));
        figureOpen_ = true;
    }
    auto& points = path_.figures.back().points;
    for (const auto& p : targetPoints)
        points.push_back({ clampCoordinate(finitePoint(p) ? p.x : 0), clampCoordinate(finitePoint(p) ? p.y : 0) });
}

void MetafilePlayer::moveTo(double x, double y)
{
    dc_.position = { x, y };
    // Moving ends the open figure, so path drawing afterwards starts a new figure.
    figureOpen_ = false;
}

void MetafilePlayer::lineTo(double x, double y) { polylineTo({ { x, y } }); }

void MetafilePlayer::polylineTo(const std::vector<MetafilePoint>& points)
{
    if (points.empty())
        return;
    std::vector<MetafilePoint> target;
    target.reserve(points.size());
    for (const auto& p : points)
        target.push_back(toTarget(p.x, p.y));
    // Inside a path the segments extend the open figure; outside it they are stroked as one figure
    // from the current position.
    if (inPath_) {
        appendToOpenFigure(target);
    } else {
        MetafilePath path;
        MetafileFigure figure;
        figure.points.push_back(toTarget(dc_.position.x, dc_.position.y));
        figure.points.insert(figure.points.end(), target.begin(), target.end());
        path.figures.push_back(std::move(figure));
        emit(std::move(path), true, false);
    }
    // The current position stays in logical units, unmapped.
    dc_.position = points.back();
}

void MetafilePlayer::polyline(const std::vector<MetafilePoint>& points) { polyPolyline({ points }); }

void MetafilePlayer::polyPolyline(const std::vector<std::vector<MetafilePoint>>& lines)
{
    MetafilePath path;
    for (const auto& line : lines) {
        // Lines with fewer than two points are skipped; if none remain, nothing is drawn.
        if (line.size() < 2)
            continue;
        MetafileFigure figure;
        for (const auto& p : line)
            figure.points.push_back(toTarget(p.x, p.y));
        path.figures.push_back(std::move(figure));
    }
    if (!path.empty())
        emit(std::move(path), true, false);
}

void MetafilePlayer::polygon(const std::vector<MetafilePoint>& points) { polyPolygon({ points }); }

void MetafilePlayer::polyPolygon(const std::vector<std::vector<MetafilePoint>>& polygons)
{
    MetafilePath path;
    for (const auto& polygon : polygons) {
        // Polygons with fewer than two points are skipped; the rest are closed, stroked and filled
        // together.
        if (polygon.size() < 2)
            continue;
        MetafileFigure figure;
        figure.closed = true;
        for (const auto& p : polygon)
            figure.points.push_back(toTarget(p.x, p.y));
        path.figures.push_back(std::move(figure));
    }
    if (!path.empty())
        emit(std::move(path), true, true);
}

void MetafilePlayer::bezierPoints(const MetafilePoint& p0, const MetafilePoint& p1, const MetafilePoint& p2,
    const MetafilePoint& p3, std::vector<MetafilePoint>& out)
{
    // The control polygon is at least as long as the curve, so in target pixels it bounds how many
    // segments are needed.
    double length = vectorLength({ p1.x - p0.x, p1.y - p0.y }) + vectorLength({ p2.x - p1.x, p2.y - p1.y })
        + vectorLength({ p3.x - p2.x, p3.y - p2.y });
    // One segment per 3 pixels, between 4 and 256: a control polygon of 30 px gives 10 segments.
    int n = segmentCount(length, 3, 4, 256);
    // p0 is left out because the caller already holds it as the end of the figure so far.
    for (int i = 1; i <= n; ++i) {
        double t = double(i) / n, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back({ a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y });
    }
}

void MetafilePlayer::polyBezier(const std::vector<MetafilePoint>& points)
{
    if (points.size() < 4)
        return;
    std::vector<MetafilePoint> t;
    for (const auto& p : points)
        t.push_back(toTarget(p.x, p.y));
    MetafileFigure figure;
    figure.points.push_back(t[0]);
    // Each curve shares the previous end point and takes three new points; leftovers are ignored,
    // so with 6 points only the first four are used.
    for (std::size_t i = 1; i + 2 < t.size(); i += 3)
        bezierPoints(t[i - 1], t[i], t[i + 1], t[i + 2], figure.points);
    MetafilePath path;
    path.figures.push_back(std::move(figure));
    emit(std::move(path), true, false);
}

void MetafilePlayer::polyBezierTo(const std::vector<MetafilePoint>& points)
{
    if (points.size() < 3)
        return;
    std::vector<MetafilePoint> t;
    t.push_back(toTarget(dc_.position.x, dc_.position.y));
    for (const auto& p : points)
        t.push_back(toTarget(p.x, p.y));
    std::vector<MetafilePoint> flat;
    // The current position starts the first curve, so the points come in threes.
    for (std::size_t i = 1; i + 2 < t.size(); i += 3)
        bezierPoints(t[i - 1], t[i], t[i + 1], t[i + 2], flat);
    if (inPath_) {
        appendToOpenFigure(flat);
    } else {
        MetafileFigure figure;
        figure.points.push_back(t[0]);
        figure.points.insert(figure.points.end(), flat.begin(), flat.end());
        MetafilePath path;
        path.figures.push_back(std::move(figure));
        emit(std::move(path), true, false);
    }
    // The position moves to the last end point actually drawn: with 5 points, (5/3)*3-1 = 2, the
    // end of the single curve.
    dc_.position = points[(points.size() / 3) * 3 - 1];
}

void MetafilePlayer::rectangle(double left, double top, double right, double bottom)
{
    MetafileFigure figure;
    figure.closed = true;
    // Corners are mapped one by one, so a rotated or skewed mapping gives a general quadrilateral.
    figure.points = { toTarget(left, top), toTarget(right, top), toTarget(right, bottom), toTarget(left, bottom) };
    MetafilePath path;
    path.figures.push_back(std::move(figure));
    emit(std::move(path), true, true);
}

// Points of an elliptic arc in target pixels, t measured in logical space from the
// x axis towards the y axis.
void MetafilePlayer::ellipsePoints(
    double cx, double cy, double rx, double ry, double startRad, double sweepRad, std::vector<MetafilePoint>& out)
{
    const Affine& t = transform();
    // The larger mapped radius sets the segment count, so the flatter axis never has too few
    // points.
    double radiusPx = std::max(vectorLength(t.mapVector(rx, 0)), vectorLength(t.mapVector(0, ry)));
    // A multiple of four puts points on the axes of a full ellipse or a quarter arc.
    int n = (segmentCount(radiusPx * std::fabs(sweepRad), 2, 4, 1024) + 3) / 4 * 4;
    // n + 1 points are appended, both ends included; each is mapped whole, so skewed or rotated
    // mappings are followed.
    for (int i = 0; i <= n; ++i) {
        double a = startRad + sweepRad * i / n;
        out.push_back(t.map(cx + rx * std::cos(a), cy + ry * std::sin(a)));
    }
}

void MetafilePlayer::ellipse(double left, double top, double right, double bottom)
{
    MetafileFigure figure;
    figure.closed = true;
    ellipsePoints(
        (left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2, 0, 2 * kPi, figure.points);
    // A full turn ends on its start point, which the closed figure already returns to.
    figure.points.pop_back();
    MetafilePath path;
    path.figures.push_back(std::move(figure));
    emit(std::move(path), true, true);
}

void MetafilePlayer::roundRect(
    double left, double top, double right, double bottom, double cornerWidth, double cornerHeight)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    // Corner radii are half the corner size, limited to half the box: a 100 by 50 box with corners
    // 20 by 200 gives rx = 10 and ry = 25.
    double rx = std::min(std::fabs(cornerWidth) / 2, (right - left) / 2);
    double ry = std::min(std::fabs(cornerHeight) / 2, (bottom - top) / 2);
    MetafileFigure figure;
    figure.closed = true;
    // The four quarter arcs run from the top of the top-right corner around through right, bottom
    // and left; the straight edges come from joining one arc's end to the next arc's start.
    ellipsePoints(right - rx, top + ry, rx, ry, -kPi / 2, kPi / 2, figure.points);
    ellipsePoints(right - rx, bottom - ry, rx, ry, 0, kPi / 2, figure.points);
    ellipsePoints(left + rx, bottom - ry, rx, ry, kPi / 2, kPi / 2, figure.points);
    ellipsePoints(left + rx, top + ry, rx, ry, kPi, kPi / 2, figure.points);
    MetafilePath path;
    path.figures.push_back(std::move(figure));
    emit(std::move(path), true, true);
}

void MetafilePlayer::arc(ArcKind kind, double left, double top, double right, double bottom, double xStart,
    double yStart, double xEnd, double yEnd)
{
    double cx = (left + right) / 2, cy = (top + bottom) / 2;
    double rx = std::fabs(right - left) / 2, ry = std::fabs(bottom - top) / 2;
    // A zero or NaN radius draws nothing.
    if (!(rx > 0) || !(ry > 0))
        return;
    // Scaling by the radii measures the start and end angles on the ellipse rather than on a
    // circle.
    double a0 = std::atan2((yStart - cy) / ry, (xStart - cx) / rx);
    double a1 = std::atan2((yEnd - cy) / ry, (xEnd - cx) / rx);
    // Counter-clockwise as seen on the target (y down) unless the arc direction is
    // clockwise; a mapping that mirrors one axis turns the logical sense round.
    bool increasing = dc_.clockwise;
    // A negative determinant means the mapping mirrors one axis.
    if (transform().determinant() < 0)
        increasing = !increasing;
    double sweep = a1 - a0;
    // Increasing sweeps fall in (0, 2π] and decreasing ones in [-2π, 0), so equal start and end
    // angles give a full ellipse. Example: a0 = 0 and a1 = π/2 sweep π/2 one way or -3π/2 the
    // other.
    if (increasing) {
        if (sweep <= 0)
            sweep += 2 * kPi;
    } else {
        if (sweep >= 0)
            sweep -= 2 * kPi;
    }
    std::vector<MetafilePoint> points;
    ellipsePoints(cx, cy, rx, ry, a0, sweep, points);
    if (kind == ArcKind::ArcTo) {
        if (inPath_) {
            appendToOpenFigure(points);
        } else {
            MetafileFigure figure;
            figure.points.push_back(toTarget(dc_.position.x, dc_.position.y));
            figure.points.insert(figure.points.end(), points.begin(), points.end());
            MetafilePath path;
            path.figures.push_back(std::move(figure));
            emit(std::move(path), true, false);
        }
        // The position moves to the logical end of the arc.
        dc_.position = { cx + rx * std::cos(a0 + sweep), cy + ry * std::sin(a0 + sweep) };
        return;
    }
    MetafileFigure figure;
    // A pie adds the centre so the closed figure runs along both radii; a chord closes across the
    // ends.
    if (kind == ArcKind::Pie)
        figure.points.push_back(toTarget(cx, cy));
    figure.points.insert(figure.points.end(), points.begin(), points.end());
    figure.closed = kind != ArcKind::Arc;
    MetafilePath path;
    path.figures.push_back(std::move(figure));
    emit(std::move(path), true, kind != ArcKind::Arc);
}

void MetafilePlayer::angleArc(double cx, double cy, double radius, double startDegrees, double sweepDegrees)
{
    if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees))
        return;
    // Angles count counter-clockwise in logical space with y down, hence the minus.
    double a0 = -startDegrees * kPi / 180;
    // The clamp bounds the sweep at ten turns either way.
    double sweep = -std::clamp(sweepDegrees, -3600.0, 3600.0) * kPi / 180;
    std::vector<MetafilePoint> points;
    ellipsePoints(cx, cy, radius, radius, a0, sweep, points);
    if (inPath_) {
        appendToOpenFigure(points);
    } else {
        MetafileFigure figure;
        figure.points.push_back(toTarget(dc_.position.x, dc_.position.y));
        figure.points.insert(figure.points.end(), points.begin(), points.end());
        MetafilePath path;
        path.figures.push_back(std::move(figure));
        emit(std::move(path), true, false);
    }
    // As with ArcTo, the arc is joined to the current position by a line, and the position moves
    // to its end.
    dc_.position = { cx + radius * std::cos(a0 + sweep), cy + radius * std::sin(a0 + sweep) };
}

void MetafilePlayer::setPixel(double x, double y, MetafileColor color)
{
    // A single pixel adds nothing to a path.
    if (inPath_)
        return;
    MetafilePoint p = toTarget(x, y);
    if (!finitePoint(p))
        return;
    MetafilePath path;
    MetafileFigure figure;
    figure.closed = true;
    // The pixel becomes a filled 1 by 1 square at the floored target point, with no pen.
    double px = std::floor(clampCoordinate(p.x)), py = std::floor(clampCoordinate(p.y));
    figure.points = { { px, py }, { px + 1, py }, { px + 1, py + 1 }, { px, py + 1 } };
    path.figures.push_back(std::move(figure));
    MetafileBrush b;
    b.color = color & 0xFFFFFF;
    canvas_.drawPath(path, nullptr, &b, false);
}

// ---- text and rasters ----

void MetafilePlayer::text(double x, double y, const std::u16string& str, std::uint32_t options,
    const std::optional<MetafileRect>& rect, const std::vector<double>& advances)
{
    if (inPath_)
        return;
    const Affine& t = transform();
    // Target length of one logical unit along each axis, used for font sizes and advances.
    const double xScale = vectorLength(t.mapVector(1, 0));
    const double yScale = vectorLength(t.mapVector(0, 1));
    // The opaque rectangle is filled with the background colour even when the string is empty, and
    // only when every corner is finite.
    if (rect && (options & 2)) { // ETO_OPAQUE
        MetafilePath path;
        MetafileFigure figure;
        figure.closed = true;
        figure.points = { toTarget(rect->left, rect->top), toTarget(rect->right, rect->top),
            toTarget(rect->right, rect->bottom), toTarget(rect->left, rect->bottom) };
        path.figures.push_back(std::move(figure));
        bool finite = true;
        for (const auto& p : path.figures[0].points)
            finite = finite && finitePoint(p);
        if (finite) {
            MetafileBrush b;
            b.color = dc_.bkColor & 0xFFFFFF;
            canvas_.drawPath(path, nullptr, &b, false);
        }
    }
    if (str.empty())
        return;
    // Bit 1 of the text alignment makes text start at, and then advance, the current position.
    const bool useCurrentPosition = dc_.textAlign & 1;
    if (useCurrentPosition) {
        x = dc_.position.x;
        y = dc_.position.y;
    }
    MetafileText run;
    run.text = str;
    run.reference = toTarget(x, y);
    if (!finitePoint(run.reference) || !std::isfinite(xScale) || !std::isfinite(yScale))
        return;
    run.reference = { clampCoordinate(run.reference.x), clampCoordinate(run.reference.y) };
    const FontDef& f = dc_.font;
    // A zero height falls back to 16 pixels scaled by viewScale_, kept negative; otherwise the
    // sign passes through, as -12 with yScale 2 gives -24.
    double height = f.height == 0 ? -16 * viewScale_ : f.height * yScale;
    if (!std::isfinite(height) || std::fabs(height) > 1e5)
        return;
    run.heightPx = height;
    run.widthPx = std::isfinite(f.width * xScale) ? std::min(std::fabs(f.width * xScale), 1e5) : 0;
    // A weight of 0 means 400; others are clamped to 100 to 900.
    run.weight = std::clamp(f.weight == 0 ? 400 : f.weight, 100, 900);
    run.italic = f.italic;
    run.underline = f.underline;
    run.strikeOut = f.strikeOut;
    run.faceName = f.faceName;
    MetafilePoint xAxis = t.mapVector(1, 0);
    // Target y points down, so the y component is negated to get an angle counted
    // counter-clockwise on screen.
    double rotation = std::atan2(-xAxis.y, xAxis.x) * 180 / kPi;
    if (t.m11 < 0 && t.m21 == 0 && t.m12 == 0)
        rotation = 0; // a mirrored x axis does not turn text upside down
    // Escapement is in tenths of a degree; fmod keeps the sum within one turn.
    run.angleDegrees = std::fmod(f.escapement / 10 + rotation, 360.0);
    if (!std::isfinite(run.angleDegrees))
        run.angleDegrees = 0;
    run.color = dc_.textColor & 0xFFFFFF;
    run.opaqueBackground = dc_.bkMode == 2;
    run.background = dc_.bkColor & 0xFFFFFF;
    // Bits 2 and 4 choose the horizontal alignment and bits 8 and 16 the vertical one; other
    // combinations keep the defaults.
    switch (dc_.textAlign & 6) {
    case 2:
        run.hAlign = MetafileText::HAlign::Right;
        break;
    case 6:
        run.hAlign = MetafileText::HAlign::Center;
        break;
    default:
        break;
    }
    switch (dc_.textAlign & 24) {
    case 8:
        run.vAlign = MetafileText::VAlign::Bottom;
        break;
    case 24:
        run.vAlign = MetafileText::VAlign::Baseline;
        break;
    default:
        break;
    }
    if (!advances.empty()) {
        run.advancesPx.reserve(advances.size());
        for (double a : advances) {
            double px = a * xScale;
            // Advances are scaled into pixels; a non-finite one becomes 0.
            run.advancesPx.push_back(std::isfinite(px) ? clampCoordinate(px) : 0);
        }
    }
    double advancePx = canvas_.drawText(run);
    // The drawn advance is turned back into logical units, against the mirrored direction when x
    // is flipped: 40 px at xScale 2 moves the position 20 units.
    if (useCurrentPosition && xScale > 0 && std::isfinite(advancePx))
        dc_.position.x += advancePx / xScale * (t.m11 < 0 ? -1 : 1);
}

void MetafilePlayer::image(MetafileRaster raster, double x, double y, double w, double h, std::uint32_t rop)
{
    // Empty rasters and rasters inside a path are not drawn.
    if (inPath_ || raster.width <= 0 || raster.height <= 0)
        return;
    MetafileImage img;
    img.origin = toTarget(x, y);
    MetafilePoint right = toTarget(x + w, y), down = toTarget(x, y + h);
    img.xAxis = { right.x - img.origin.x, right.y - img.origin.y };
    img.yAxis = { down.x - img.origin.x, down.y - img.origin.y };
    // The origin and both edge vectors must be finite and within the coordinate limit, or the
    // image is skipped.
    for (const auto& p : { img.origin, img.xAxis, img.yAxis })
        if (!finitePoint(p) || std::fabs(p.x) > kDecodeLimits.maxMetafileCoordinate
            || std::fabs(p.y) > kDecodeLimits.maxMetafileCoordinate)
            return;
    switch (rop) {
    case 0x008800C6:
        img.op = MetafileRasterOp::And;
        break; // SRCAND
    case 0x00EE0086:
        img.op = MetafileRasterOp::Or;
        break; // SRCPAINT
    case 0x00660046:
        img.op = MetafileRasterOp::Xor;
        break; // SRCINVERT
    case 0x00AA0029:
        return; // the destination unchanged
    case 0x00330008: // NOTSRCCOPY
        for (auto& px : raster.pixels)
            px = (px & 0xFF000000u) | (~px & 0x00FFFFFFu);
        break;
    case 0xFFFFFFFF:
        img.op = MetafileRasterOp::Blend;
        break; // alpha blending (our own marker)
    // Other raster operations keep the default operation of MetafileImage.
    default:
        break;
    }
    img.raster = std::move(raster);
    canvas_.drawImage(img);
}

void MetafilePlayer::patBlt(double x, double y, double w, double h, std::uint32_t rop)
{
    if (inPath_)
        return;
    MetafilePath path;
    MetafileFigure figure;
    figure.closed = true;
    figure.points = { toTarget(x, y), toTarget(x + w, y), toTarget(x + w, y + h), toTarget(x, y + h) };
    // A non-finite corner skips the fill; finite corners are clamped.
    for (const auto& p : figure.points)
        if (!finitePoint(p))
            return;
    for (auto& p : figure.points)
        p = { clampCoordinate(p.x), clampCoordinate(p.y) };
    path.figures.push_back(std::move(figure));
    MetafileBrush b;
    switch (rop) {
    case 0x00000042:
        b.color = 0;
        break; // BLACKNESS
    case 0x00FF0062:
        b.color = 0xFFFFFF;
        break; // WHITENESS
    case 0x00F00021: // PATCOPY
    case 0x00A000C9: // PATINVERT approximated as a copy
    case 0x00FB0A09: // PATPAINT
    {
        auto current = brush();
        // A pattern operation with no usable brush draws nothing.
        if (!current)
            return;
        b = *current;
        break;
    }
    default:
        // Operations other than the five listed draw nothing.
        return;
    }
    canvas_.drawPath(path, nullptr, &b, false);
}

// ---- paths ----

void MetafilePlayer::beginPath()
{
    // Any unfinished path is discarded.
    path_ = {};
    inPath_ = true;
    figureOpen_ = false;
}

void MetafilePlayer::abortPath()
{
    path_ = {};
    inPath_ = false;
    figureOpen_ = false;
}

void MetafilePlayer::closeFigure()
{
    // Outside a path only the open figure ends.
    if (inPath_ && !path_.figures.empty())
        path_.figures.back().closed = true;
    figureOpen_ = false;
}

void MetafilePlayer::fillPath(bool stroke, bool fill)
{
    // The path must have been ended (inPath_ false); from then on it is consumed by this call, so
    // a second call finds it empty.
    if (inPath_)
        return; // only a finished path can be drawn
    MetafilePath path = std::move(path_);
    path_ = {};
    figureOpen_ = false;
    // Filling closes every figure, open ones included.
    if (fill)
        for (auto& figure : path.figures)
            figure.closed = true;
    auto p = stroke ? pen() : std::nullopt;
    auto b = fill ? brush() : std::nullopt;
    // The path is consumed even when nothing can be drawn.
    if (path.empty() || (!p && !b))
        return;
    canvas_.drawPath(path, p ? &*p : nullptr, b ? &*b : nullptr, dc_.polyFillMode == 2);
}

// ---- clipping ----

void MetafilePlayer::applyClip() { canvas_.setClip(dc_.clip); }

namespace {
    std::optional<MetafileRect> boundsOf(const MetafilePoint* points, int count)
    {
        // The start rectangle is inverted, so the first point sets every edge; with no points it
        // comes back unchanged.
        MetafileRect r { kDecodeLimits.maxMetafileCoordinate, kDecodeLimits.maxMetafileCoordinate,
            -kDecodeLimits.maxMetafileCoordinate, -kDecodeLimits.maxMetafileCoordinate };
        for (int i = 0; i < count; ++i) {
            // Any non-finite corner makes the whole rectangle unusable.
            if (!finitePoint(points[i]))
                return std::nullopt;
            r.left = std::min(r.left, clampCoordinate(points[i].x));
            r.top = std::min(r.top, clampCoordinate(points[i].y));
            r.right = std::max(r.right, clampCoordinate(points[i].x));
            r.bottom = std::max(r.bottom, clampCoordinate(points[i].y));
        }
        return r;
    }

    MetafileRect intersected(const std::optional<MetafileRect>& a, const MetafileRect& b)
    {
        // With no current clip the new rectangle is the clip.
        if (!a)
            return b;
        MetafileRect r { std::max(a->left, b.left), std::max(a->top, b.top), std::min(a->right, b.right),
            std::min(a->bottom, b.bottom) };
        // An empty intersection collapses to zero size instead of inverting: 0..10 with 20..30
        // gives left 20 and right 20.
        r.right = std::max(r.right, r.left);
        r.bottom = std::max(r.bottom, r.top);
        return r;
    }
}

void MetafilePlayer::intersectClipRect(double left, double top, double right, double bottom)
{
    MetafilePoint corners[]
        = { toTarget(left, top), toTarget(right, top), toTarget(right, bottom), toTarget(left, bottom) };
    // The clip is the axis-aligned box around the mapped corners, so a rotated mapping clips to
    // the enclosing box.
    auto r = boundsOf(corners, 4);
    if (!r)
        return;
    dc_.clip = intersected(dc_.clip, *r);
    applyClip();
}

void MetafilePlayer::setDeviceClip(const std::optional<MetafileRect>& deviceRect, bool intersect)
{
    // No rectangle removes the clip.
    if (!deviceRect) {
        dc_.clip.reset();
        applyClip();
        return;
    }
    MetafilePoint corners[]
        = { base_.map(deviceRect->left, deviceRect->top), base_.map(deviceRect->right, deviceRect->bottom) };
    auto r = boundsOf(corners, 2);
    if (!r)
        return;
    // Without intersection the new rectangle replaces the clip.
    dc_.clip = intersect ? intersected(dc_.clip, *r) : *r;
    applyClip();
}

} // namespace quill
