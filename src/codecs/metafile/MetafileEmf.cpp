// EMF records: 32-bit little-endian fields, offsets counted from the record start.
#include "MetafileDib.h"
#include "MetafileRecords.h"

#include <algorithm>

namespace quill {

namespace {
    // Points of a poly record: 32-bit (8 bytes a point) or 16-bit (4 bytes) pairs.
    std::vector<MetafilePoint> emfPoints(const ByteView& r, std::size_t offset, std::uint64_t count, bool small)
    {
        // Returns an empty vector when the points do not fit; callers then draw nothing.
        std::vector<MetafilePoint> points;
        const std::size_t step = small ? 4 : 8;
        // Comparing count with size / step first keeps count * step from overflowing before the
        // range check.
        if (count > r.size() / step || !r.has(offset, std::size_t(count) * step))
            return points;
        points.reserve(std::size_t(count));
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t o = offset + i * step;
            if (small)
                points.push_back({ double(r.i16(o)), double(r.i16(o + 2)) });
            else
                points.push_back({ double(r.i32(o)), double(r.i32(o + 4)) });
        }
        return points;
    }

    // Layout: polygon count at 24, then one 32-bit point count per polygon from offset 32, then
    // all points back to back. For example, two polygons put their counts at 32 and 36 and their
    // points from 40.
    std::vector<std::vector<MetafilePoint>> emfPolyPoints(const ByteView& r, bool small)
    {
        std::vector<std::vector<MetafilePoint>> all;
        const std::uint64_t polygons = r.u32(24);
        if (polygons > r.size() / 4 || !r.has(32, std::size_t(polygons) * 4))
            return all;
        std::size_t pointOffset = 32 + std::size_t(polygons) * 4;
        const std::size_t step = small ? 4 : 8;
        for (std::size_t i = 0; i < polygons; ++i) {
            std::uint64_t n = r.u32(32 + i * 4);
            if (n > r.size() / step || !r.has(pointOffset, std::size_t(n) * step))
                return {}; // a count beyond the record spoils the whole record
            all.push_back(emfPoints(r, pointOffset, n, small));
            pointOffset += std::size_t(n) * step;
        }
        return all;
    }

    // Offsets are counted from the record start. Both the header and the bits must lie inside the
    // record, and a zero header size means there is no bitmap.
    std::optional<MetafileRaster> emfDib(const ByteView& r, std::size_t offBmi, std::size_t cbBmi, std::size_t offBits,
        std::size_t cbBits, bool keepAlpha)
    {
        if (!r.has(offBmi, cbBmi) || !r.has(offBits, cbBits) || cbBmi == 0)
            return std::nullopt;
        return decodeMetafileDib(r.data() + offBmi, cbBmi, r.data() + offBits, cbBits, keepAlpha);
    }

    // Six 32-bit floats in XFORM order, starting at offset o.
    Affine readXform(const ByteView& r, std::size_t o)
    {
        return { r.f32(o), r.f32(o + 4), r.f32(o + 8), r.f32(o + 12), r.f32(o + 16), r.f32(o + 20) };
    }

    // Reference point at 36 and 40, character count at 44, string offset at 48, options at 52,
    // clipping rectangle at 56..68 and advance offset at 72, all from the record start.
    void emfText(MetafilePlayer& player, const ByteView& r, bool wide)
    {
        const std::uint64_t count = r.u32(44);
        const std::size_t offString = r.u32(48);
        const std::uint32_t options = r.u32(52);
        const std::size_t offDx = r.u32(72);
        const std::size_t unit = wide ? 2 : 1;
        // Checks the count against the record size before multiplying, so a huge count cannot
        // overflow the range check.
        if (count > r.size() || !r.has(offString, std::size_t(count) * unit))
            return;
        std::u16string text;
        if (wide) {
            for (std::size_t i = 0; i < count; ++i)
                text.push_back(char16_t(r.u16(offString + i * 2)));
        } else {
            // ANSI bytes are converted with the charset of the font currently selected.
            text = ansiToUtf16(r.data() + offString, std::size_t(count), player.font().charset);
        }
        std::optional<MetafileRect> rect;
        if (!(options & 0x100)) // ETO_NO_RECT
            rect = MetafileRect { double(r.i32(56)), double(r.i32(60)), double(r.i32(64)), double(r.i32(68)) };
        std::vector<double> advances;
        const std::size_t dxStep = (options & 0x2000) ? 8 : 4; // ETO_PDY: x and y per character
        // Advances are kept only when conversion produced one UTF-16 unit per byte, since there is
        // one advance per character. With ETO_PDY only the x half of each pair is read.
        if (offDx && text.size() == count && r.has(offDx, std::size_t(count) * dxStep)) {
            advances.reserve(text.size());
            for (std::size_t i = 0; i < count; ++i)
                advances.push_back(r.i32(offDx + i * dxStep));
        }
        player.text(r.i32(36), r.i32(40), text, options, rect, advances);
    }

    // Reference point at 8 and 12, count at 16 and options at 20. The text follows at 36, or at 52
    // when a clipping rectangle comes first. No advances are stored, so the font's own spacing is
    // used.
    void emfSmallText(MetafilePlayer& player, const ByteView& r)
    {
        const std::uint64_t count = r.u32(16);
        const std::uint32_t options = r.u32(20);
        std::size_t offset = 36;
        std::optional<MetafileRect> rect;
        if (!(options & 0x100)) {
            rect = MetafileRect { double(r.i32(36)), double(r.i32(40)), double(r.i32(44)), double(r.i32(48)) };
            offset = 52;
        }
        const bool narrow = options & 0x200; // ETO_SMALL_CHARS
        if (count > r.size() || !r.has(offset, std::size_t(count) * (narrow ? 1 : 2)))
            return;
        std::u16string text;
        if (narrow)
            text = ansiToUtf16(r.data() + offset, std::size_t(count), player.font().charset);
        else
            for (std::size_t i = 0; i < count; ++i)
                text.push_back(char16_t(r.u16(offset + i * 2)));
        player.text(r.i32(8), r.i32(12), text, options, rect, {});
    }

    void emfBlt(MetafilePlayer& player, const ByteView& r, std::uint32_t type)
    {
        // Destination rectangle at 24..36; the raster operation at 40 doubles as BLENDFUNCTION for
        // alpha blends.
        const double xDest = r.i32(24), yDest = r.i32(28), wDest = r.i32(32), hDest = r.i32(36);
        std::uint32_t rop = r.u32(40);
        const std::int64_t xSrc = r.i32(44), ySrc = r.i32(48);
        const std::uint32_t usage = r.u32(80);
        const std::size_t offBmi = r.u32(84), cbBmi = r.u32(88), offBits = r.u32(92), cbBits = r.u32(96);
        // BITBLT has no source size, so the source is as large as the destination. The other two
        // types read it from 100 and 104.
        std::int64_t wSrc = std::int64_t(wDest), hSrc = std::int64_t(hDest);
        if (type != EMR_BITBLT) {
            wSrc = r.i32(100);
            hSrc = r.i32(104);
        }
        // Without a bitmap, BITBLT and STRETCHBLT become a pattern fill with the raster operation;
        // an alpha blend without a source draws nothing.
        if (cbBmi == 0) {
            if (type != EMR_ALPHABLEND)
                player.patBlt(xDest, yDest, wDest, hDest, rop);
            return;
        }
        // A usage other than 0 means palette indices, which are not drawn.
        if (usage != 0)
            return;
        bool keepAlpha = false;
        if (type == EMR_ALPHABLEND) { // ALPHABLEND: BLENDFUNCTION in place of the raster operation
            keepAlpha = (rop >> 24) & 1; // AC_SRC_ALPHA
            rop = 0xFFFFFFFF;
        }
        auto raster = emfDib(r, offBmi, cbBmi, offBits, cbBits, keepAlpha);
        if (!raster)
            return;
        if (type == EMR_ALPHABLEND) {
            // SourceConstantAlpha is byte 2 of BLENDFUNCTION. Because pixels are premultiplied,
            // scaling all four channels applies it. For example, 128 on 0xFF804020 gives alpha
            // 0x80 and red (128 * 128 + 127) / 255 = 0x40.
            const std::uint32_t constantAlpha = (r.u32(40) >> 16) & 0xFF;
            if (constantAlpha != 255)
                for (auto& px : raster->pixels) {
                    std::uint32_t out = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                        out |= ((((px >> shift) & 0xFF) * constantAlpha + 127) / 255) << shift;
                    px = out;
                }
        }
        // The source origin is used as given, counted from the raster's top row.
        auto part = cropMetafileRaster(std::move(*raster), xSrc, ySrc, wSrc, hSrc);
        if (part)
            player.image(std::move(*part), xDest, yDest, wDest, hDest, rop);
    }

    // SETDIBITSTODEVICE and STRETCHDIBITS share this layout: destination point at 24 and 28,
    // source rectangle at 32..44, bitmap offsets and sizes at 48..60, usage at 64.
    void emfStretchDib(MetafilePlayer& player, const ByteView& r, bool stretch)
    {
        const std::int64_t xSrc = r.i32(32), ySrc = r.i32(36), wSrc = r.i32(40), hSrc = r.i32(44);
        const std::size_t offBmi = r.u32(48), cbBmi = r.u32(52), offBits = r.u32(56), cbBits = r.u32(60);
        if (r.u32(64) != 0)
            return; // palette indices are not drawn
        auto raster = emfDib(r, offBmi, cbBmi, offBits, cbBits, false);
        if (!raster)
            return;
        const int height = raster->height;
        // The source rectangle of a DIB counts rows from the bottom.
        auto part = cropMetafileRaster(std::move(*raster), xSrc, height - ySrc - hSrc, wSrc, hSrc);
        if (!part)
            return;
        // SETDIBITSTODEVICE draws unscaled with SRCCOPY (0x00CC0020). STRETCHDIBITS reads its
        // raster operation at 68 and its destination size at 72 and 76.
        double wDest = stretch ? r.i32(72) : double(wSrc);
        double hDest = stretch ? r.i32(76) : double(hSrc);
        player.image(std::move(*part), r.i32(24), r.i32(28), wDest, hDest, stretch ? r.u32(68) : 0x00CC0020);
    }

    // LOGFONTW starts at 12. The orientation at 24 is not read. The face name at 40 takes at most
    // 32 UTF-16 units and stops at a NUL or at the record's end.
    GdiObject emfFont(const ByteView& r)
    {
        GdiObject o;
        o.type = GdiObject::Type::Font;
        o.font.height = r.i32(12);
        o.font.width = r.i32(16);
        o.font.escapement = r.i32(20);
        o.font.weight = r.i32(28);
        o.font.italic = r.u8(32);
        o.font.underline = r.u8(33);
        o.font.strikeOut = r.u8(34);
        o.font.charset = r.u8(35);
        std::u16string face;
        for (std::size_t i = 0; i < 32 && r.has(40 + i * 2, 2) && r.u16(40 + i * 2); ++i)
            face.push_back(char16_t(r.u16(40 + i * 2)));
        o.font.faceName = utf16ToUtf8(face);
        return o;
    }
}

// `offset` points at the first record after the header. Each record starts with its type and its
// total size in bytes.
void playEmfRecords(ByteView file, std::size_t offset, MetafilePlayer& player)
{
    while (file.has(offset, 8)) {
        const std::uint32_t type = file.u32(offset);
        const std::size_t size = file.u32(offset + 4);
        // A size under 8 is rejected because a size of 0 would never advance the offset and would
        // loop forever.
        if (size < 8 || !file.has(offset, size))
            return; // a record that does not fit ends the picture
        const ByteView r(file.data() + offset, size);
        // The offset moves on before dispatch, so handlers that return early still continue with
        // the next record.
        offset += size;
        switch (type) {
        case EMR_EOF:
            return;
        case EMR_POLYBEZIER:
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIERTO:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIER16:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16: {
            // The 16-bit poly records have higher type numbers than the 32-bit ones.
            const bool small = type >= EMR_POLYBEZIER16;
            // The point count is at 24, after the bounding rectangle, and the points start at 28.
            auto points = emfPoints(r, 28, r.u32(24), small);
            if (points.empty())
                break;
            switch (type) {
            case EMR_POLYBEZIER:
            case EMR_POLYBEZIER16:
                player.polyBezier(points);
                break;
            case EMR_POLYGON:
            case EMR_POLYGON16:
                player.polygon(points);
                break;
            case EMR_POLYLINE:
            case EMR_POLYLINE16:
                player.polyline(points);
                break;
            case EMR_POLYBEZIERTO:
            case EMR_POLYBEZIERTO16:
                player.polyBezierTo(points);
                break;
            default:
                player.polylineTo(points);
                break;
            }
            break;
        }
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON:
        case EMR_POLYPOLYLINE16:
        case EMR_POLYPOLYGON16: {
            auto all = emfPolyPoints(r, type >= EMR_POLYPOLYLINE16);
            if (type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYLINE16)
                player.polyPolyline(all);
            else
                player.polyPolygon(all);
            break;
        }
        case EMR_SETWINDOWEXTEX:
            player.setWindowExt(r.i32(8), r.i32(12));
            break;
        case EMR_SETWINDOWORGEX:
            player.setWindowOrg(r.i32(8), r.i32(12));
            break;
        case EMR_SETVIEWPORTEXTEX:
            player.setViewportExt(r.i32(8), r.i32(12));
            break;
        case EMR_SETVIEWPORTORGEX:
            player.setViewportOrg(r.i32(8), r.i32(12));
            break;
        case EMR_SETPIXELV:
            player.setPixel(r.i32(8), r.i32(12), r.u32(16));
            break;
        case EMR_SETMAPMODE:
            player.setMapMode(int(r.u32(8)));
            break;
        case EMR_SETBKMODE:
            player.setBkMode(int(r.u32(8)));
            break;
        case EMR_SETPOLYFILLMODE:
            player.setPolyFillMode(int(r.u32(8)));
            break;
        case EMR_SETTEXTALIGN:
            // Only the low 16 bits carry the alignment flags.
            player.setTextAlign(int(r.u32(8) & 0xFFFF));
            break;
        case EMR_SETTEXTCOLOR:
            player.setTextColor(r.u32(8));
            break;
        case EMR_SETBKCOLOR:
            player.setBkColor(r.u32(8));
            break;
        case EMR_MOVETOEX:
            player.moveTo(r.i32(8), r.i32(12));
            break;
        case EMR_LINETO:
            player.lineTo(r.i32(8), r.i32(12));
            break;
        case EMR_INTERSECTCLIPRECT:
            player.intersectClipRect(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_SCALEVIEWPORTEXTEX:
            player.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_SCALEWINDOWEXTEX:
            player.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_SAVEDC:
            player.saveDc();
            break;
        case EMR_RESTOREDC:
            player.restoreDc(r.i32(8));
            break;
        case EMR_SETWORLDTRANSFORM:
            player.setWorldTransform(readXform(r, 8));
            break;
        case EMR_MODIFYWORLDTRANSFORM:
            player.modifyWorldTransform(readXform(r, 8), int(r.u32(32)));
            break;
        case EMR_SELECTOBJECT:
            player.selectObject(r.u32(8));
            break;
        case EMR_DELETEOBJECT:
            player.deleteObject(r.u32(8));
            break;
        case EMR_CREATEPEN: {
            GdiObject o;
            o.type = GdiObject::Type::Pen;
            o.pen.style = int(r.u32(12));
            // The width is the x of the LOGPEN width point; its sign is dropped. The colour is at
            // 24.
            o.pen.width = std::abs(double(r.i32(16)));
            o.pen.color = r.u32(24);
            player.createObjectAt(r.u32(8), o);
            break;
        }
        case EMR_EXTCREATEPEN: {
            GdiObject o;
            o.type = GdiObject::Type::Pen;
            std::uint32_t style = r.u32(28);
            o.pen.style = int(style & 0xFFFF);
            // A zero pen type (the PS_GEOMETRIC bits) means cosmetic; style 5 below is PS_NULL.
            o.pen.cosmetic = (style & 0xF0000) == 0;
            o.pen.width = r.u32(32);
            o.pen.color = r.u32(40);
            if (r.u32(36) == 1) // BS_NULL brush: nothing to draw with
                o.pen.style = 5;
            player.createObjectAt(r.u32(8), o);
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            GdiObject o;
            o.type = GdiObject::Type::Brush;
            o.brush.style = int(r.u32(12));
            o.brush.color = r.u32(16);
            o.brush.hatch = int(r.u32(20) & 0xFF);
            // Styles past BS_HATCHED (2) fall back to solid (0).
            if (o.brush.style > 2)
                o.brush.style = 0;
            player.createObjectAt(r.u32(8), o);
            break;
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            GdiObject o;
            o.type = GdiObject::Type::Brush;
            // Only DIB_RGB_COLORS bitmaps (usage 0) are decoded. Otherwise the brush keeps its
            // default style with grey 0x808080.
            auto raster = r.u32(12) == 0 ? emfDib(r, r.u32(16), r.u32(20), r.u32(24), r.u32(28), false) : std::nullopt;
            if (raster) {
                o.brush.style = 3;
                o.brush.pattern = std::make_shared<MetafileRaster>(std::move(*raster));
            } else {
                o.brush.color = 0x808080;
            }
            player.createObjectAt(r.u32(8), o);
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW:
            player.createObjectAt(r.u32(8), emfFont(r));
            break;
        case EMR_CREATEPALETTE:
            // A default object takes the palette's handle slot.
            player.createObjectAt(r.u32(8), GdiObject {});
            break;
        case EMR_ANGLEARC:
            // Centre, unsigned radius, then start and sweep angles as floats.
            player.angleArc(r.i32(8), r.i32(12), r.u32(16), r.f32(20), r.f32(24));
            break;
        case EMR_ELLIPSE:
            player.ellipse(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_RECTANGLE:
            player.rectangle(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
            break;
        case EMR_ROUNDRECT:
            player.roundRect(r.i32(8), r.i32(12), r.i32(16), r.i32(20), r.i32(24), r.i32(28));
            break;
        case EMR_ARC:
        case EMR_CHORD:
        case EMR_PIE:
        case EMR_ARCTO: {
            ArcKind kind = type == EMR_ARC ? ArcKind::Arc
                : type == EMR_CHORD        ? ArcKind::Chord
                : type == EMR_PIE          ? ArcKind::Pie
                                           : ArcKind::ArcTo;
            player.arc(kind, r.i32(8), r.i32(12), r.i32(16), r.i32(20), r.i32(24), r.i32(28), r.i32(32), r.i32(36));
            break;
        }
        case EMR_SETARCDIRECTION:
            player.setArcDirection(int(r.u32(8)));
            break;
        case EMR_BEGINPATH:
            player.beginPath();
            break;
        case EMR_ENDPATH:
            player.endPath();
            break;
        case EMR_CLOSEFIGURE:
            player.closeFigure();
            break;
        case EMR_FILLPATH:
            // The first argument asks for a stroke and the second for a fill.
            player.fillPath(false, true);
            break;
        case EMR_STROKEANDFILLPATH:
            player.fillPath(true, true);
            break;
        case EMR_STROKEPATH:
            player.fillPath(true, false);
            break;
        case EMR_SELECTCLIPPATH: // clipping to a path is not done; the path is used up
        case EMR_ABORTPATH:
            player.abortPath();
            break;
        case EMR_EXTSELECTCLIPRGN: {
            const std::uint32_t bytes = r.u32(8), mode = r.u32(12);
            // RGN_COPY (5) with no region data removes the clip. RGN_COPY or RGN_AND (1) with
            // region data uses only the header's bounding rectangle at 32..44, and AND intersects
            // it with the current clip.
            if (mode == 5 && bytes == 0) {
                player.setDeviceClip(std::nullopt, false);
            } else if ((mode == 5 || mode == 1) && bytes >= 32 && r.has(16, 32)) {
                MetafileRect bound { double(r.i32(32)), double(r.i32(36)), double(r.i32(40)), double(r.i32(44)) };
                player.setDeviceClip(bound, mode == 1);
            }
            break;
        }
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_ALPHABLEND:
            emfBlt(player, r, type);
            break;
        case EMR_SETDIBITSTODEVICE:
            emfStretchDib(player, r, false);
            break;
        case EMR_STRETCHDIBITS:
            emfStretchDib(player, r, true);
            break;
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW:
            emfText(player, r, type == EMR_EXTTEXTOUTW);
            break;
        case EMR_SMALLTEXTOUT:
            emfSmallText(player, r);
            break;
        default:
            break; // records without a drawing effect here are skipped
        }
    }
}

} // namespace quill
