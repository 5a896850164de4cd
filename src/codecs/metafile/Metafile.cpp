/*
 * Reads the header of an EMF, a placeable WMF or a plain WMF into a TMetafile and plays the
 * records onto a MetafileCanvas. readHeaders decides the kind, gives the picture's size in 96-dpi
 * pixels, its frame in the units the records use, and where the records begin; checkMetafileHead
 * runs it on a file's head alone. A plain WMF has no size in its header, so the constructor takes
 * it from its first window records or else plays the file once onto BoundsCanvas to measure what
 * it draws. Play maps the frame onto the target pixels and hands the records to the EMF or WMF
 * player.
 */
#include "Metafile.h"

#include "MetafileRecords.h"
#include "pixel/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quill {

namespace {
    constexpr const char* kMetafileNotValid = "Metafile is not valid";
    constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
    constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
    constexpr std::size_t kEmfHeaderMinBytes = 88;
    constexpr std::size_t kPlaceableHeaderBytes = 22;
    constexpr std::size_t kWmfHeaderBytes = 18;

    EInvalidGraphic invalid(const char* detail) { return EInvalidGraphic(kMetafileNotValid, detail); }

    // Rounds to nearest with halves to even, kept inside the int range.
    int roundedSize(double value)
    {
        // A negative extent gives a positive size; NaN fails the comparison below and, like any
        // value at or above the int maximum, yields that maximum.
        value = std::nearbyint(std::fabs(value));
        if (!(value < double(std::numeric_limits<int>::max())))
            return std::numeric_limits<int>::max();
        return int(value);
    }

    bool validWmfHeader(const ByteView& f, std::size_t offset)
    {
        // Besides the type, the header's size field must read 9 sixteen-bit words, its 18 bytes.
        if (!f.has(offset, kWmfHeaderBytes))
            return false;
        std::uint16_t type = f.u16(offset);
        return (type == 1 || type == 2) && f.u16(offset + 2) == 9;
    }

    // Collects the extent of everything drawn, for plain WMFs without a window.
    class BoundsCanvas : public MetafileCanvas {
    public:
        void drawPath(const MetafilePath& path, const MetafilePen* pen, const MetafileBrush*, bool) override
        {
            // Half the pen width is added on each side of every point, so a thick outline is
            // counted whole.
            double half = pen ? pen->widthPx / 2 : 0;
            for (const auto& figure : path.figures)
                for (const auto& p : figure.points) {
                    add(p.x - half, p.y - half);
                    add(p.x + half, p.y + half);
                }
        }
        double drawText(const MetafileText& text) override
        {
            // No font metrics here: an average character of 0.6 em.
            double height = std::fabs(text.heightPx);
            // Given advances are summed; without them each character is taken as 0.6 of the font
            // height wide.
            double width = 0;
            if (!text.advancesPx.empty())
                for (double a : text.advancesPx)
                    width += a;
            else
                width = double(text.text.size()) * height * 0.6;
            double x = text.reference.x, y = text.reference.y;
            if (text.hAlign == MetafileText::HAlign::Right)
                x -= width;
            else if (text.hAlign == MetafileText::HAlign::Center)
                x -= width / 2;
            // Bottom and baseline references move the box up; the baseline is put at 0.8 em below
            // the top, so a 20 px font with its baseline at 100 spans 84 to 104.
            if (text.vAlign == MetafileText::VAlign::Bottom)
                y -= height;
            else if (text.vAlign == MetafileText::VAlign::Baseline)
                y -= height * 0.8;
            add(x, y);
            add(x + width, y + height);
            return width;
        }
        void drawImage(const MetafileImage& image) override
        {
            // All four corners of the parallelogram are added, so a rotated or mirrored image is
            // covered whole.
            const auto& o = image.origin;
            add(o.x, o.y);
            add(o.x + image.xAxis.x, o.y + image.xAxis.y);
            add(o.x + image.yAxis.x, o.y + image.yAxis.y);
            add(o.x + image.xAxis.x + image.yAxis.x, o.y + image.xAxis.y + image.yAxis.y);
        }
        // Clipping is ignored: everything drawn counts towards the extent.
        void setClip(const std::optional<MetafileRect>&) override { }

        // Empty when no finite point was added or the box has no area.
        bool empty() const { return !any_ || right_ <= left_ || bottom_ <= top_; }
        double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;

    private:
        void add(double x, double y)
        {
            if (!std::isfinite(x) || !std::isfinite(y))
                return;
            if (!any_) {
                left_ = right_ = x;
                top_ = bottom_ = y;
                any_ = true;
                return;
            }
            left_ = std::min(left_, x);
            right_ = std::max(right_, x);
            top_ = std::min(top_, y);
            bottom_ = std::max(bottom_, y);
        }
        bool any_ = false;
    };
}

namespace {
    // What the headers of a file of fileBytes bytes say; `f` holds at least its
    // first kEmfHeaderMinBytes bytes, or all of it.
    struct Headers {
        TMetafile::Kind kind = TMetafile::Kind::Wmf;
        bool plainWmf = false; // its size comes from its records
        int width = 0;
        int height = 0;
        TMetafile::Frame frame;
        std::size_t recordsOffset = 0;
        double devicePxPerMmX = 96 / 25.4;
        double devicePxPerMmY = 96 / 25.4;
    };

    Headers readHeaders(const ByteView& f, std::uint64_t fileBytes)
    {
        Headers h;
        // An EMF is told by its first record type and the signature at byte 40, both read before
        // the header's length is known.
        if (f.has(0, 44) && f.u32(0) == EMR_HEADER && f.u32(40) == kEmfSignature) {
            h.kind = TMetafile::Kind::Emf;
            const std::size_t headerBytes = f.u32(4);
            // The records begin where the header ends, so its size must lie between the fixed
            // header and the end of the file.
            if (headerBytes < kEmfHeaderMinBytes || headerBytes > fileBytes)
                throw invalid("EMF header size outside the file");
            const std::uint64_t descriptionChars = f.u32(60), descriptionOffset = f.u32(64);
            if (descriptionChars != 0
                && (descriptionOffset < kEmfHeaderMinBytes || descriptionOffset + descriptionChars * 2 > headerBytes))
                throw invalid("EMF description outside the header");
            // Device size in pixels and in millimetres give pixels per millimetre; any
            // non-positive value keeps the 96-dpi default.
            const double devX = f.i32(72), devY = f.i32(76), mmX = f.i32(80), mmY = f.i32(84);
            if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
                h.devicePxPerMmX = devX / mmX;
                h.devicePxPerMmY = devY / mmY;
            }
            // The frame is in hundredths of a millimetre: a 21000-wide frame gives 21000 * 96 /
            // 2540 = 793.7, so 794 pixels, and the frame itself is kept in device pixels.
            const double frameLeft = f.i32(24), frameTop = f.i32(28), frameRight = f.i32(32), frameBottom = f.i32(36);
            if (frameRight > frameLeft && frameBottom > frameTop) {
                h.frame = { frameLeft * h.devicePxPerMmX / 100, frameTop * h.devicePxPerMmY / 100,
                    (frameRight - frameLeft) * h.devicePxPerMmX / 100,
                    (frameBottom - frameTop) * h.devicePxPerMmY / 100 };
                h.width = roundedSize((frameRight - frameLeft) * 96 / 2540);
                h.height = roundedSize((frameBottom - frameTop) * 96 / 2540);
            } else {
                // The bounds are inclusive device pixels, hence the + 1; at the default 96 dpi a
                // 100-pixel width comes back as 100.
                const double left = f.i32(8), top = f.i32(12), right = f.i32(16), bottom = f.i32(20);
                if (right < left || bottom < top)
                    throw invalid("EMF frame and bounds both empty");
                h.frame = { left, top, right - left + 1, bottom - top + 1 };
                h.width = roundedSize(h.frame.width / h.devicePxPerMmX / 25.4 * 96);
                h.height = roundedSize(h.frame.height / h.devicePxPerMmY / 25.4 * 96);
            }
            h.recordsOffset = headerBytes;
            return h;
        }

        if (f.has(0, 4) && f.u32(0) == kPlaceableKey) {
            if (!validWmfHeader(f, kPlaceableHeaderBytes))
                throw invalid("placeable WMF without a WMF header");
            // The box is in the file's logical units and unitsPerInch converts it: 2880 units at
            // 1440 per inch give 192 pixels. min and fabs accept a box given right-to-left or
            // bottom-to-top.
            const double left = f.i16(6), top = f.i16(8), right = f.i16(10), bottom = f.i16(12);
            const double unitsPerInch = f.u16(14);
            if (unitsPerInch == 0 || right == left || bottom == top)
                throw invalid("placeable WMF with an empty box or no units per inch");
            h.frame
                = { std::min(left, right), std::min(top, bottom), std::fabs(right - left), std::fabs(bottom - top) };
            h.width = roundedSize(h.frame.width * 96 / unitsPerInch);
            h.height = roundedSize(h.frame.height * 96 / unitsPerInch);
            // The records follow the 22-byte placeable header and the 18-byte WMF header.
            h.recordsOffset = kPlaceableHeaderBytes + kWmfHeaderBytes;
            return h;
        }
        if (!validWmfHeader(f, 0))
            throw invalid("neither an EMF nor a WMF header");
        // Width and height stay 0 here; the constructor finds them from the records.
        h.plainWmf = true;
        h.recordsOffset = kWmfHeaderBytes;
        return h;
    }
}

void checkMetafileHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes)
{
    // Only the head is read, but fileBytes still bounds the EMF header size; the result is dropped
    // and only the throw matters.
    readHeaders(ByteView(head, headBytes), fileBytes);
}

TMetafile::TMetafile(FileBytes bytes)
    : bytes_(std::make_shared<const FileBytes>(std::move(bytes)))
{
    const ByteView f(bytes_->data(), bytes_->size());
    const Headers h = readHeaders(f, f.size());
    kind_ = h.kind;
    width_ = h.width;
    height_ = h.height;
    frame_ = h.frame;
    recordsOffset_ = h.recordsOffset;
    devicePxPerMmX_ = h.devicePxPerMmX;
    devicePxPerMmY_ = h.devicePxPerMmY;
    if (!h.plainWmf)
        return;

    // A plain WMF plays in MM_TEXT: a logical unit is a pixel. Its window, when it
    // sets one, is the picture; otherwise the picture is what it draws.
    std::optional<MetafilePoint> origin, extent;
    // Record sizes are in 16-bit words; ten bytes cover the size, the function and the two
    // parameters read below, which are stored in reverse, so y is at offset 6 and x at offset 8.
    for (std::size_t offset = recordsOffset_; f.has(offset, 10);) {
        const std::uint64_t sizeWords = f.u32(offset);
        const std::uint16_t function = f.u16(offset + 4);
        // The walk stops at a record smaller than its own 3-word head, one running past the file,
        // or the end record.
        if (sizeWords < 3 || sizeWords * 2 > f.size() - offset || function == META_EOF)
            break;
        if (function == META_SETWINDOWORG && !origin)
            origin = MetafilePoint { double(f.i16(offset + 8)), double(f.i16(offset + 6)) };
        // Only the first origin and the first non-zero extent are taken; later ones are skipped.
        if (function == META_SETWINDOWEXT && !extent && f.i16(offset + 6) != 0 && f.i16(offset + 8) != 0)
            extent = MetafilePoint { double(f.i16(offset + 8)), double(f.i16(offset + 6)) };
        offset += std::size_t(sizeWords * 2);
    }
    if (extent) {
        MetafilePoint o = origin.value_or(MetafilePoint {});
        frame_ = { o.x, o.y, extent->x, extent->y };
        width_ = roundedSize(extent->x);
        height_ = roundedSize(extent->y);
        return;
    }
    BoundsCanvas bounds;
    // Play reads frame_, so it must be set before measuring: a 1 x 1 frame played at 1 x 1 pixels.
    frame_ = { 0, 0, 1, 1 };
    Play(bounds, 1, 1);
    if (bounds.empty()) {
        frame_ = { 0, 0, 1, 1 };
        return; // draws nothing: an empty picture
    }
    // The measured box is widened outward to whole units: left 2.3 and right 10.6 give left 2 and
    // width 9.
    frame_ = { std::floor(bounds.left_), std::floor(bounds.top_), std::ceil(bounds.right_) - std::floor(bounds.left_),
        std::ceil(bounds.bottom_) - std::floor(bounds.top_) };
    width_ = roundedSize(frame_.width);
    height_ = roundedSize(frame_.height);
}

void TMetafile::Play(MetafileCanvas& canvas, int targetWidthPx, int targetHeightPx) const
{
    // A non-positive target draws nothing, which also keeps the divisions below off zero.
    if (targetWidthPx <= 0 || targetHeightPx <= 0)
        return;
    const ByteView f(bytes_->data(), bytes_->size());
    // How much larger the target is than the picture's own size, e.g. 2 for a 200-pixel picture
    // drawn at 400; a picture of width 0 gets 1.
    const double viewScale = width_ > 0 ? double(targetWidthPx) / width_ : 1;
    if (kind_ == Kind::Emf) {
        Affine base;
        // Maps the frame onto the target: a frame 800 units wide drawn at 400 pixels gives m11 =
        // 0.5, and dx moves the frame's left edge to 0.
        base.m11 = targetWidthPx / frame_.width;
        base.m22 = targetHeightPx / frame_.height;
        base.dx = -frame_.left * base.m11;
        base.dy = -frame_.top * base.m22;
        MetafilePlayer player(canvas, true, base, devicePxPerMmX_, devicePxPerMmY_, viewScale);
        playEmfRecords(f, recordsOffset_, player);
        return;
    }
    // A WMF gets a 96-dpi device and an identity base; startWmf receives the frame and target to
    // set up its own mapping.
    MetafilePlayer player(canvas, false, Affine {}, 96 / 25.4, 96 / 25.4, viewScale);
    player.startWmf(frame_.left, frame_.top, frame_.width, frame_.height, targetWidthPx, targetHeightPx);
    playWmfRecords(f, recordsOffset_, player);
}

std::unique_ptr<TGraphic> loadMetafileFile(FileBytes bytes) { return std::make_unique<TMetafile>(std::move(bytes)); }

} // namespace quill
