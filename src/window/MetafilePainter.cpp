/*
 * Replays a metafile onto a QPainter, stretched into a target rectangle. paintMetafile checks that
 * the graphic is a TMetafile, moves the painter's origin to the target's top left and hands a
 * PainterCanvas to the picture's Play. Play then calls the canvas back for each path, text, image
 * and clip. The canvas turns the metafile's pens, brushes, fonts and raster operations into their
 * Qt forms. It keeps one cache of pattern brushes for the whole replay. Every method that changes
 * the painter's state restores it, except the clip, which stays the canvas's own until
 * paintMetafile restores the painter.
 */
#include "MetafilePainter.h"

#include "codecs/metafile/Metafile.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <unordered_map>

namespace quill {

namespace {
    // Only the red, green and blue parts are carried over, so every colour drawn is opaque.
    QColor toQColor(MetafileColor c) { return QColor(metafileRed(c), metafileGreen(c), metafileBlue(c)); }

    QImage toQImage(const MetafileRaster& raster)
    {
        // Wraps the pixels without copying; the raster outlives every use.
        return QImage(reinterpret_cast<const uchar*>(raster.pixels.data()), raster.width, raster.height,
            qsizetype(raster.width) * 4, QImage::Format_ARGB32_Premultiplied);
    }

    // Plays onto a QPainter whose origin is the target's top left corner.
    class PainterCanvas : public MetafileCanvas {
    public:
        // The canvas's coordinates run from 0 to the target's width and height, because
        // paintMetafile has already translated the painter to the target's corner.
        PainterCanvas(QPainter& painter, const QSize& size)
            : painter_(painter)
            , bounds_(0, 0, size.width(), size.height())
        {
            // Replacing any clip the caller had set is what keeps the records inside the target.
            painter_.setClipRect(bounds_, Qt::ReplaceClip);
        }

        void drawPath(
            const MetafilePath& path, const MetafilePen* pen, const MetafileBrush* brush, bool winding) override
        {
            // Each figure becomes one subpath: a move to its first point, then straight lines
            // through the rest.
            QPainterPath qpath;
            qpath.setFillRule(winding ? Qt::WindingFill : Qt::OddEvenFill);
            for (const auto& figure : path.figures) {
                // A figure with no points has no start for moveTo, so it is left out.
                if (figure.points.empty())
                    continue;
                qpath.moveTo(figure.points[0].x, figure.points[0].y);
                for (std::size_t i = 1; i < figure.points.size(); ++i)
                    qpath.lineTo(figure.points[i].x, figure.points[i].y);
                if (figure.closed)
                    qpath.closeSubpath();
            }
            // The fill comes before the outline so that the pen is drawn on top of the brush.
            if (brush) {
                // An opaque hatch first fills the whole shape with its background colour; the
                // hatch lines are then drawn over that fill. A transparent hatch lets what is
                // below show between the lines.
                if (brush->kind == MetafileBrush::Kind::Hatched && brush->opaqueBackground)
                    painter_.fillPath(qpath, toQColor(brush->background));
                painter_.fillPath(qpath, toQBrush(*brush));
            }
            if (pen)
                painter_.strokePath(qpath, toQPen(*pen));
        }

        double drawText(const MetafileText& text) override
        {
            // PreferOutline asks for a scalable font, so the computed pixel sizes below can be met
            // closely.
            QFont font(QString::fromStdString(text.faceName));
            font.setStyleHint(QFont::AnyStyle, QFont::PreferOutline);
            double height = std::fabs(text.heightPx);
            // A height under half a pixel would round to nothing, so no text is drawn and a width
            // of 0 is returned.
            if (height < 0.5)
                return 0;
            font.setPixelSize(std::max(1, int(std::lround(height))));
            font.setWeight(QFont::Weight(text.weight));
            font.setItalic(text.italic);
            font.setUnderline(text.underline);
            font.setStrikeOut(text.strikeOut);
            // Rescales the em so that the cell comes out at the asked height. For example,
            // heightPx 20 with a measured cell of 24 gives round(20 × 20 / 24) = 17 pixels. A
            // negative height is already the em and is used as it is.
            if (text.heightPx > 0) {
                // A positive height is the cell (ascent + descent), not the em.
                QFontMetricsF cell(font);
                if (cell.height() > 0)
                    font.setPixelSize(std::max(1, int(std::lround(height * height / cell.height()))));
            }
            // A requested average character width becomes a stretch percentage. For example,
            // widthPx 5 against a natural average of 10 gives 50, which is half width. The result
            // is kept within 1 to 4000.
            if (text.widthPx > 0) {
                QFontMetricsF natural(font);
                if (natural.averageCharWidth() > 0)
                    font.setStretch(
                        std::clamp(int(std::lround(100 * text.widthPx / natural.averageCharWidth())), 1, 4000));
            }
            const QFontMetricsF metrics(font);
            const QString string = QString::fromUtf16(text.text.data(), qsizetype(text.text.size()));
            double width = 0;
            // Given advances fix the run's width as their sum; without them the font's own measure
            // is used.
            if (!text.advancesPx.empty())
                for (double a : text.advancesPx)
                    width += a;
            else
                width = metrics.horizontalAdvance(string);

            double x = 0, y = 0;
            // Moves the start left so that the reference point falls at the start, the middle
            // (−width/2) or the end (−width) of the run.
            switch (text.hAlign) {
            case MetafileText::HAlign::Left:
                break;
            case MetafileText::HAlign::Center:
                x = -width / 2;
                break;
            case MetafileText::HAlign::Right:
                x = -width;
                break;
            }
            // Qt draws from the baseline. Top moves the baseline down by the ascent, so that the
            // glyphs' tops touch the reference point. Bottom moves it up by the descent.
            switch (text.vAlign) {
            case MetafileText::VAlign::Top:
                y = metrics.ascent();
                break;
            case MetafileText::VAlign::Baseline:
                break;
            case MetafileText::VAlign::Bottom:
                y = -metrics.descent();
                break;
            }
            painter_.save();
            painter_.translate(text.reference.x, text.reference.y);
            // Qt turns clockwise on a y-down screen, so the angle is negated to turn positive
            // angles counterclockwise.
            painter_.rotate(-text.angleDegrees);
            // The background box spans the whole cell, from ascent above to descent below the
            // baseline, across the laid-out width.
            if (text.opaqueBackground)
                painter_.fillRect(QRectF(x, y - metrics.ascent(), width, metrics.ascent() + metrics.descent()),
                    toQColor(text.background));
            painter_.setFont(font);
            painter_.setPen(toQColor(text.color));
            // With advances, each character is drawn at its own running offset instead of the
            // font's spacing.
            if (text.advancesPx.empty()) {
                painter_.drawText(QPointF(x, y), string);
            } else {
                double at = x;
                for (std::size_t i = 0; i < text.text.size(); ++i) {
                    painter_.drawText(QPointF(at, y), QString(QChar(text.text[i])));
                    if (i < text.advancesPx.size())
                        at += text.advancesPx[i];
                }
            }
            painter_.restore();
            // Returns the width that was laid out, whether it came from the advances or from the
            // font.
            return width;
        }

        void drawImage(const MetafileImage& image) override
        {
            const MetafileRaster& r = image.raster;
            // A raster without positive sizes, or with fewer pixels than width × height, is not
            // drawn.
            if (r.width <= 0 || r.height <= 0 || r.pixels.size() < std::size_t(r.width) * std::size_t(r.height))
                return;
            // Maps the raster's pixel grid onto the parallelogram given by origin, xAxis and
            // yAxis. For example, a 100-pixel-wide raster with xAxis (50, 0) is scaled by 0.5
            // across. Passing true to setTransform combines this with the translation to the
            // target.
            const QTransform placement(image.xAxis.x / r.width, image.xAxis.y / r.width, image.yAxis.x / r.height,
                image.yAxis.y / r.height, image.origin.x, image.origin.y);
            painter_.save();
            painter_.setTransform(placement, true);
            // Blend keeps the painter's default source-over mode; each other operation selects its
            // raster or source mode.
            switch (image.op) {
            case MetafileRasterOp::And:
                painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
                break;
            case MetafileRasterOp::Or:
                painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
                break;
            case MetafileRasterOp::Xor:
                painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                break;
            case MetafileRasterOp::Blend:
                break;
            case MetafileRasterOp::Copy:
                painter_.setCompositionMode(QPainter::CompositionMode_Source);
                break;
            }
            // Smoothing is switched on only when the raster is drawn narrower than its own pixel
            // width. Pixels drawn at full size or enlarged stay sharp.
            const bool shrinking = std::hypot(image.xAxis.x, image.xAxis.y) < r.width;
            painter_.setRenderHint(QPainter::SmoothPixmapTransform, shrinking);
            painter_.drawImage(QPointF(0, 0), toQImage(r));
            painter_.restore();
        }

        void setClip(const std::optional<MetafileRect>& clip) override
        {
            // An empty clip restores the whole target. Any other clip is cut down to the target,
            // so it can never reach past it.
            QRectF area = bounds_;
            if (clip)
                area = area.intersected(QRectF(QPointF(clip->left, clip->top), QPointF(clip->right, clip->bottom)));
            painter_.setClipRect(area, Qt::ReplaceClip);
        }

    private:
        // The pen's width, dash, cap and join each map one to one onto Qt's settings.
        static QPen toQPen(const MetafilePen& pen)
        {
            QPen q(toQColor(pen.color));
            q.setWidthF(pen.widthPx);
            switch (pen.dash) {
            case MetafileDash::Solid:
                q.setStyle(Qt::SolidLine);
                break;
            case MetafileDash::Dash:
                q.setStyle(Qt::DashLine);
                break;
            case MetafileDash::Dot:
                q.setStyle(Qt::DotLine);
                break;
            case MetafileDash::DashDot:
                q.setStyle(Qt::DashDotLine);
                break;
            case MetafileDash::DashDotDot:
                q.setStyle(Qt::DashDotDotLine);
                break;
            }
            switch (pen.cap) {
            case MetafileCap::Round:
                q.setCapStyle(Qt::RoundCap);
                break;
            case MetafileCap::Square:
                q.setCapStyle(Qt::SquareCap);
                break;
            case MetafileCap::Flat:
                q.setCapStyle(Qt::FlatCap);
                break;
            }
            switch (pen.join) {
            case MetafileJoin::Round:
                q.setJoinStyle(Qt::RoundJoin);
                break;
            case MetafileJoin::Bevel:
                q.setJoinStyle(Qt::BevelJoin);
                break;
            case MetafileJoin::Miter:
                q.setJoinStyle(Qt::MiterJoin);
                break;
            }
            return q;
        }

        // A pattern brush whose raster is missing or empty is drawn as plain grey.
        QBrush toQBrush(const MetafileBrush& brush)
        {
            switch (brush.kind) {
            case MetafileBrush::Kind::Solid:
                return QBrush(toQColor(brush.color));
            case MetafileBrush::Kind::Hatched: {
                static const Qt::BrushStyle styles[] = { Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                    Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern };
                return QBrush(toQColor(brush.color), styles[int(brush.hatch)]);
            }
            case MetafileBrush::Kind::Pattern:
                if (brush.pattern && brush.pattern->width > 0 && brush.pattern->height > 0)
                    return patternBrush(brush.pattern);
                return QBrush(Qt::gray);
            }
            return QBrush();
        }

        // One texture per pattern for the whole replay: a pattern selected once
        // and used by many records is converted once, not once per record.
        const QBrush& patternBrush(const std::shared_ptr<const MetafileRaster>& pattern)
        {
            // The raster's address is the key; the first time a pattern is used, its image is
            // copied into a brush that keeps its own pixels.
            auto found = patterns_.find(pattern.get());
            if (found == patterns_.end())
                found = patterns_.emplace(pattern.get(), Pattern { pattern, QBrush(toQImage(*pattern).copy()) }).first;
            return found->second.brush;
        }

        struct Pattern {
            std::shared_ptr<const MetafileRaster> raster; // kept alive so its address is not reused
            QBrush brush;
        };

        QPainter& painter_;
        QRectF bounds_;
        std::unordered_map<const MetafileRaster*, Pattern> patterns_;
    };
}

// Returns without drawing when the graphic is not a TMetafile or the target has no area. save and
// restore undo the translation, the render hints and the canvas's clip.
void paintMetafile(QPainter& painter, const TGraphic& metafile, const QRect& target)
{
    const auto* picture = dynamic_cast<const TMetafile*>(&metafile);
    if (!picture || target.width() <= 0 || target.height() <= 0)
        return;
    painter.save();
    painter.translate(target.topLeft());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    PainterCanvas canvas(painter, target.size());
    picture->Play(canvas, target.width(), target.height());
    painter.restore();
}

} // namespace quill
