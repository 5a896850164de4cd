// WMF records: parameters are 16-bit words, most of them stored last first.
#include "MetafileDib.h"
#include "MetafileRecords.h"

#include <algorithm>

namespace quill {

namespace {
    // Symbol font code points that have a Unicode twin; the rest pass through.
    char16_t symbolToUnicode(std::uint8_t c)
    {
        // Twenty-six entries indexed by the byte's offset from 'A', so only the capital letters
        // reach this table.
        static const char16_t upper[26] = { 0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393, 0x397, 0x399, 0x3D1, 0x39A,
            0x39B, 0x39C, 0x39D, 0x39F, 0x3A0, 0x398, 0x3A1, 0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9, 0x39E, 0x3A8, 0x396 };
        // The same layout for the lowercase letters, indexed from 'a'.
        static const char16_t lower[26] = { 0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3, 0x3B7, 0x3B9, 0x3D5, 0x3BA,
            0x3BB, 0x3BC, 0x3BD, 0x3BF, 0x3C0, 0x3B8, 0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9, 0x3BE, 0x3C8, 0x3B6 };
        if (c >= 'A' && c <= 'Z')
            return upper[c - 'A'];
        if (c >= 'a' && c <= 'z')
            return lower[c - 'a'];
        // Symbol codes outside the letters that have a listed counterpart; any other byte,
        // including 0x80 and above, comes back as the same number.
        switch (c) {
        case 0x22:
            return 0x2200;
        case 0x24:
            return 0x2203;
        case 0x27:
            return 0x220B;
        case 0x2A:
            return 0x2217;
        case 0x2D:
            return 0x2212;
        case 0xA2:
            return 0x2032;
        case 0xA3:
            return 0x2264;
        case 0xA5:
            return 0x221E;
        case 0xAC:
            return 0x2190;
        case 0xAE:
            return 0x2192;
        case 0xB0:
            return 0x00B0;
        case 0xB1:
            return 0x00B1;
        case 0xB2:
            return 0x2033;
        case 0xB3:
            return 0x2265;
        case 0xB4:
            return 0x00D7;
        case 0xB6:
            return 0x2202;
        case 0xB7:
            return 0x2022;
        case 0xB8:
            return 0x00F7;
        case 0xB9:
            return 0x2260;
        case 0xBB:
            return 0x2248;
        case 0xBC:
            return 0x2026;
        case 0xCE:
            return 0x2208;
        case 0xD1:
            return 0x2207;
        case 0xD6:
            return 0x221A;
        case 0xD7:
            return 0x22C5;
        case 0xE5:
            return 0x2211;
        case 0xF2:
            return 0x222B;
        default:
            return c;
        }
    }

    // Thirty-two entries, one for each byte from 0x80 to 0x9F, indexed by the byte minus 0x80;
    // bytes outside that range are never looked up here.
    constexpr char16_t kCp1252High[32] = { 0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030,
        0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC,
        0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178 };
}

// Turns single-byte text into UTF-16 one unit per byte, stopping at the first zero byte even when
// `bytes` is larger, so the result may be shorter than `bytes`.
std::u16string ansiToUtf16(const std::uint8_t* text, std::size_t bytes, int charset)
{
    std::u16string out;
    out.reserve(bytes);
    for (std::size_t i = 0; i < bytes && text[i]; ++i) {
        std::uint8_t c = text[i];
        // Charset 2 sends every byte through the symbol mapping and skips the 0x80–0x9F table; all
        // other charsets share the same path.
        if (charset == 2)
            out.push_back(symbolToUnicode(c));
        else if (c >= 0x80 && c < 0xA0)
            out.push_back(kCp1252High[c - 0x80]);
        else
            out.push_back(c);
    }
    return out;
}

// Encodes UTF-16 as UTF-8: a high surrogate directly followed by a low one makes one code point,
// and any surrogate left unpaired becomes U+FFFD.
std::string utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
        // low unit is consumed by the ++i.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // One to four bytes, chosen by the code point's range; 0x1F600 takes the four-byte branch.
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {
    // Point arrays store x before y, unlike most record parameters, four bytes per point; if the
    // whole array does not fit, the result is empty, never partial.
    std::vector<MetafilePoint> wmfPoints(const ByteView& r, std::size_t offset, std::size_t count)
    {
        std::vector<MetafilePoint> points;
        if (!r.has(offset, count * 4))
            return points;
        points.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            points.push_back({ double(r.i16(offset + i * 4)), double(r.i16(offset + i * 4 + 2)) });
        return points;
    }

    // The part (x, y, w, h) of a raster, clipped to it; nullopt when nothing is left.

    GdiObject wmfFont(const ByteView& r)
    {
        // Reads the font fields at fixed byte offsets, skipping the words at 6 and 14–17; the
        // height and width keep their sign as stored.
        GdiObject o;
        o.type = GdiObject::Type::Font;
        o.font.height = r.i16(0);
        o.font.width = r.i16(2);
        o.font.escapement = r.i16(4);
        o.font.weight = r.i16(8);
        o.font.italic = r.u8(10);
        o.font.underline = r.u8(11);
        o.font.strikeOut = r.u8(12);
        o.font.charset = r.u8(13);
        std::string face;
        // The face name is at most 32 bytes and ends early at a zero byte or at the end of the
        // record.
        for (std::size_t i = 18; i < 18 + 32 && r.has(i, 1) && r.u8(i); ++i)
            face.push_back(char(r.u8(i)));
        // The face name always goes through charset 0, whatever charset the font itself names, and
        // is then stored as UTF-8.
        o.font.faceName = utf16ToUtf8(ansiToUtf16(reinterpret_cast<const std::uint8_t*>(face.data()), face.size(), 0));
        return o;
    }

    void wmfText(MetafilePlayer& player, const ByteView& r, double x, double y, std::size_t stringOffset,
        std::size_t count, std::uint32_t options, const std::optional<MetafileRect>& rect)
    {
        // A count longer than the record is cut to the bytes left after `stringOffset`, or to 0
        // when the offset itself lies past the end.
        if (!r.has(stringOffset, count))
            count = r.has(stringOffset, 0) ? r.size() - stringOffset : 0;
        // `std::min` keeps the start pointer inside the record when `stringOffset` is past its
        // end; the count is 0 then.
        std::u16string text = ansiToUtf16(r.data() + std::min(stringOffset, r.size()), count, player.font().charset);
        std::vector<double> advances;
        // The advance array follows the string padded to an even byte count: with 5 characters, (5
        // + 1) & ~1 is 6, so it starts 6 bytes after the string.
        std::size_t dxOffset = stringOffset + ((count + 1) & ~std::size_t(1));
        // Advances are used only when all of them fit and no zero byte shortened the text;
        // otherwise they would not pair one-to-one with the characters.
        if (r.has(dxOffset, count * 2) && text.size() == count) {
            advances.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                advances.push_back(r.i16(dxOffset + i * 2));
        }
        player.text(x, y, text, options, rect, advances);
    }
}

// Records are read in order until META_EOF, until fewer than 6 bytes remain, or until a record
// claims a size that does not fit.
void playWmfRecords(ByteView file, std::size_t offset, MetafilePlayer& player)
{
    while (file.has(offset, 6)) {
        // The size counts 16-bit words and includes the 6-byte header of size and function; it is
        // held in 64 bits so that doubling it cannot overflow.
        const std::uint64_t sizeWords = file.u32(offset);
        const std::uint16_t function = file.u16(offset + 4);
        // Three words is the header alone. The subtraction cannot wrap, because the loop condition
        // already guarantees 6 bytes at `offset`.
        if (sizeWords < 3 || sizeWords * 2 > file.size() - offset)
            return; // a record that does not fit ends the picture
        const std::size_t recordBytes = std::size_t(sizeWords * 2);
        // `r` starts after the header, so every parameter offset below is measured from the first
        // parameter word.
        const ByteView r(file.data() + offset + 6, recordBytes - 6);
        // The offset moves past the record before the record is handled, so each `break` continues
        // with the next record.
        offset += recordBytes;
        switch (function) {
        case META_EOF:
            return;
        case META_SETBKCOLOR:
            player.setBkColor(r.u32(0));
            break;
        case META_SETTEXTCOLOR:
            player.setTextColor(r.u32(0));
            break;
        case META_SETBKMODE:
            player.setBkMode(r.u16(0));
            break;
        case META_SETMAPMODE:
            player.setMapMode(r.u16(0));
            break;
        case META_SETPOLYFILLMODE:
            player.setPolyFillMode(r.u16(0));
            break;
        case META_SETTEXTALIGN:
            player.setTextAlign(r.u16(0));
            break;
        case META_SETWINDOWORG:
            // Parameters stored last first: y is at offset 0 and x at 2, so they are passed in
            // reverse.
            player.setWindowOrg(r.i16(2), r.i16(0));
            break;
        case META_SETWINDOWEXT:
            player.setWindowExt(r.i16(2), r.i16(0));
            break;
        case META_OFFSETWINDOWORG:
            player.offsetWindowOrg(r.i16(2), r.i16(0));
            break;
        case META_SCALEWINDOWEXT:
            // In order these are the x numerator, x denominator, y numerator and y denominator,
            // again read from the highest offset down.
            player.scaleWindowExt(r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        case META_MOVETO:
            player.moveTo(r.i16(2), r.i16(0));
            break;
        case META_LINETO:
            player.lineTo(r.i16(2), r.i16(0));
            break;
        case META_INTERSECTCLIPRECT:
            player.intersectClipRect(r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        case META_ELLIPSE:
            player.ellipse(r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        case META_RECTANGLE:
            player.rectangle(r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        case META_ROUNDRECT:
            player.roundRect(r.i16(10), r.i16(8), r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            ArcKind kind = function == META_ARC ? ArcKind::Arc : function == META_PIE ? ArcKind::Pie : ArcKind::Chord;
            // Eight words read from last to first: the bounding box left, top, right, bottom, then
            // the start point and the end point.
            player.arc(kind, r.i16(14), r.i16(12), r.i16(10), r.i16(8), r.i16(6), r.i16(4), r.i16(2), r.i16(0));
            break;
        }
        case META_SAVEDC:
            player.saveDc();
            break;
        case META_RESTOREDC:
            player.restoreDc(r.i16(0));
            break;
        case META_SETPIXEL:
            // The colour is a 32-bit value in the first two words, and y and x follow it.
            player.setPixel(r.i16(6), r.i16(4), r.u32(0));
            break;
        case META_TEXTOUT: {
            std::int16_t count = r.i16(0);
            if (count <= 0)
                break;
            // The string is padded to an even length: with 3 characters, after = 2 + 4 = 6, and y
            // is read at 6 and x at 8.
            std::size_t after = 2 + ((std::size_t(count) + 1) & ~std::size_t(1));
            if (!r.has(after, 4))
                break;
            player.text(r.i16(after + 2), r.i16(after),
                ansiToUtf16(r.data() + 2, std::size_t(count), player.font().charset), 0, std::nullopt, {});
            break;
        }
        case META_EXTTEXTOUT: {
            std::int16_t count = r.i16(4);
            std::uint16_t options = r.u16(6);
            std::optional<MetafileRect> rect;
            std::size_t stringOffset = 8;
            // When bit 2 or bit 4 of the options is set, four words of rectangle come before the
            // string and push it to offset 16.
            if (options & 6) {
                rect = MetafileRect { double(r.i16(8)), double(r.i16(10)), double(r.i16(12)), double(r.i16(14)) };
                stringOffset = 16;
            }
            // A negative count becomes 0, so only the empty text reaches the player.
            wmfText(player, r, r.i16(2), r.i16(0), stringOffset, count > 0 ? std::size_t(count) : 0, options, rect);
            break;
        }
        case META_POLYGON:
        case META_POLYLINE: {
            std::int16_t count = r.i16(0);
            if (count <= 0)
                break;
            auto points = wmfPoints(r, 2, std::size_t(count));
            if (function == META_POLYGON)
                player.polygon(points);
            else
                player.polyline(points);
            break;
        }
        case META_POLYPOLYGON: {
            // The first word is the number of polygons and is followed by one point count per
            // polygon; the points of all the polygons follow those counts.
            std::size_t polygons = r.u16(0);
            if (!r.has(2, polygons * 2))
                break;
            std::vector<std::vector<MetafilePoint>> all;
            std::size_t pointOffset = 2 + polygons * 2;
            bool fits = true;
            // The loop stops at the first polygon whose points run past the record.
            for (std::size_t i = 0; i < polygons && fits; ++i) {
                std::size_t n = r.u16(2 + i * 2);
                fits = r.has(pointOffset, n * 4);
                if (fits)
                    all.push_back(wmfPoints(r, pointOffset, n));
                pointOffset += n * 4;
            }
            if (fits) // a count beyond the record spoils the whole record
                player.polyPolygon(all);
            break;
        }
        case META_SELECTOBJECT:
            player.selectObject(r.u16(0));
            break;
        case META_DELETEOBJECT:
            player.deleteObject(r.u16(0));
            break;
        case META_CREATEPENINDIRECT: {
            GdiObject o;
            o.type = GdiObject::Type::Pen;
            o.pen.style = r.u16(0);
            // A negative width is stored as its absolute value. The word at offset 4 is not read,
            // and the colour starts at offset 6.
            o.pen.width = r.i16(2) < 0 ? -r.i16(2) : r.i16(2);
            o.pen.color = r.u32(6);
            player.createObjectWmf(o);
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            GdiObject o;
            o.type = GdiObject::Type::Brush;
            o.brush.style = r.u16(0);
            o.brush.color = r.u32(2);
            o.brush.hatch = r.u16(6);
            if (o.brush.style > 2)
                o.brush.style = 0; // a pattern without its bitmap: solid in its colour
            player.createObjectWmf(o);
            break;
        }
        case META_CREATEFONTINDIRECT:
            player.createObjectWmf(wmfFont(r));
            break;
        case META_DIBCREATEPATTERNBRUSH: {
            GdiObject o;
            o.type = GdiObject::Type::Brush;
            // A pattern bitmap is decoded only when the word at offset 2 is zero; its data starts
            // after the first 4 bytes and shrinks to nothing on a record that short.
            auto raster = r.u16(2) == 0 ? decodePackedMetafileDib(
                              r.data() + std::min<std::size_t>(4, r.size()), r.size() > 4 ? r.size() - 4 : 0, false)
                                        : std::nullopt;
            if (raster) {
                o.brush.style = 3;
                o.brush.pattern = std::make_shared<MetafileRaster>(std::move(*raster));
            } else {
                // An undecodable or skipped pattern still creates a brush, so the slot numbering
                // stays in step with the records.
                o.brush.style = 0;
                o.brush.color = 0x808080;
            }
            player.createObjectWmf(o);
            break;
        }
        case META_CREATEPATTERNBRUSH: { // a device-dependent bitmap: a grey stand-in
            GdiObject o;
            o.type = GdiObject::Type::Brush;
            o.brush.color = 0x808080;
            player.createObjectWmf(o);
            break;
        }
        case META_CREATEPALETTE:
        case META_CREATEREGION:
            // These objects are not used for drawing but still take a slot, so later create
            // records get the same slot numbers the file expects.
            player.createObjectWmf(GdiObject {});
            break;
        case META_PATBLT:
            player.patBlt(r.i16(10), r.i16(8), r.i16(6), r.i16(4), r.u32(0));
            break;
        case META_BITBLT:
        case META_STRETCHBLT:
        case META_DIBBITBLT:
        case META_DIBSTRETCHBLT: {
            const bool stretch = function == META_STRETCHBLT || function == META_DIBSTRETCHBLT;
            // A record whose size in words equals the high byte of its function number plus 3
            // carries no bitmap and is played as a pattern fill.
            const bool withoutSource = sizeWords == std::uint64_t((function >> 8) + 3);
            std::uint32_t rop = r.u32(0);
            if (withoutSource) {
                // The destination words sit after the source fields: height at o, width at o + 2,
                // y at o + 4, x at o + 6.
                std::size_t o = stretch ? 14 : 6; // destination height, width, y, x
                player.patBlt(r.i16(o + 6), r.i16(o + 4), r.i16(o + 2), r.i16(o), rop);
                break;
            }
            if (function == META_BITBLT || function == META_STRETCHBLT)
                break; // device-dependent bitmaps are not drawn
            std::int64_t srcW, srcH, xSrc, ySrc;
            double xDest, yDest, wDest, hDest;
            std::size_t dibOffset;
            if (stretch) {
                srcH = r.i16(4);
                srcW = r.i16(6);
                ySrc = r.i16(8);
                xSrc = r.i16(10);
                hDest = r.i16(12);
                wDest = r.i16(14);
                yDest = r.i16(16);
                xDest = r.i16(18);
                dibOffset = 20;
            } else {
                ySrc = r.i16(4);
                xSrc = r.i16(6);
                // Without stretching, the destination size is the source size, read once into
                // both.
                hDest = double(srcH = r.i16(8));
                wDest = double(srcW = r.i16(10));
                yDest = r.i16(12);
                xDest = r.i16(14);
                dibOffset = 16;
            }
            // A zero-length check that only makes sure `dibOffset` lies within the record, so that
            // `r.size() - dibOffset` cannot wrap.
            if (!r.has(dibOffset, 0))
                break;
            auto raster = decodePackedMetafileDib(r.data() + dibOffset, r.size() - dibOffset, false);
            if (!raster)
                break;
            // A crop that leaves no pixels yields nothing, and the record then draws nothing.
            auto part = cropMetafileRaster(std::move(*raster), xSrc, ySrc, srcW, srcH);
            if (part)
                player.image(std::move(*part), xDest, yDest, wDest, hDest, rop);
            break;
        }
        case META_STRETCHDIB: {
            // The DIB starts at byte 22; a nonzero word at offset 4 or a record shorter than 22
            // bytes skips the record.
            if (r.u16(4) != 0 || !r.has(22, 0))
                break; // palette indices are not drawn
            auto raster = decodePackedMetafileDib(r.data() + 22, r.size() - 22, false);
            if (!raster)
                break;
            std::int64_t srcH = r.i16(6), srcW = r.i16(8), ySrc = r.i16(10), xSrc = r.i16(12);
            const std::int64_t height = raster->height;
            // The source rectangle of a DIB counts rows from the bottom.
            auto part = cropMetafileRaster(std::move(*raster), xSrc, height - ySrc - srcH, srcW, srcH);
            if (part)
                player.image(std::move(*part), r.i16(20), r.i16(18), r.i16(16), r.i16(14), r.u32(0));
            break;
        }
        case META_SETDIBTODEV: {
            // Here the word at offset 0 decides whether the record is drawn, and the DIB begins at
            // byte 18.
            if (r.u16(0) != 0 || !r.has(18, 0))
                break;
            auto raster = decodePackedMetafileDib(r.data() + 18, r.size() - 18, false);
            if (!raster)
                break;
            std::int64_t w = r.i16(12), h = r.i16(10), ySrc = r.i16(6), xSrc = r.i16(8);
            const std::int64_t height = raster->height;
            auto part = cropMetafileRaster(std::move(*raster), xSrc, height - ySrc - h, w, h);
            // The destination takes the source's own width and height and is always drawn as a
            // plain copy (SRCCOPY), since the record carries no raster operation.
            if (part)
                player.image(std::move(*part), r.i16(16), r.i16(14), double(w), double(h), 0x00CC0020);
            break;
        }
        default:
            break; // records without a drawing effect here are skipped
        }
    }
}

} // namespace quill
