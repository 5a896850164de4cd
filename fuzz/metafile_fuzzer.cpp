// Metafile reading and playback: the loader on the input, then playback onto a
// canvas that draws nothing but checks what it is handed.
//
// Checks: no crash, hang or leak; failures are our own exceptions; every point,
// text position and raster reaching the canvas is finite and every raster holds
// exactly width x height pixels.
#include "codecs/Loaders.h"
#include "codecs/metafile/Metafile.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kMaxSide = 4096;
constexpr int kMaxPlaySide = 512;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkPoint(const quill::MetafilePoint& p) { check(std::isfinite(p.x) && std::isfinite(p.y)); }

class CheckingCanvas : public quill::MetafileCanvas {
public:
    void drawPath(const quill::MetafilePath& path, const quill::MetafilePen* pen, const quill::MetafileBrush* brush,
        bool) override
    {
        check(pen || brush);
        if (pen)
            check(std::isfinite(pen->widthPx) && pen->widthPx >= 0);
        if (brush && brush->kind == quill::MetafileBrush::Kind::Pattern)
            checkRaster(*brush->pattern);
        for (const auto& figure : path.figures)
            for (const auto& p : figure.points)
                checkPoint(p);
    }
    double drawText(const quill::MetafileText& text) override
    {
        checkPoint(text.reference);
        check(std::isfinite(text.heightPx) && std::isfinite(text.angleDegrees));
        for (double a : text.advancesPx)
            check(std::isfinite(a));
        return double(text.text.size());
    }
    void drawImage(const quill::MetafileImage& image) override
    {
        checkRaster(image.raster);
        checkPoint(image.origin);
        checkPoint(image.xAxis);
        checkPoint(image.yAxis);
    }
    void setClip(const std::optional<quill::MetafileRect>&) override { }

private:
    static void checkRaster(const quill::MetafileRaster& r)
    {
        check(r.width > 0 && r.height > 0 && r.pixels.size() == std::size_t(r.width) * std::size_t(r.height));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quill;
    std::unique_ptr<TGraphic> graphic;
    try {
        graphic = loadMetafileFile(FileBytes(data, data + size));
    } catch (const Exception&) {
        return 0;
    }
    if (graphic->Width() > kMaxSide || graphic->Height() > kMaxSide)
        return 0;
    (void)graphic->ViewPixels();
    try {
        TBitmap bitmap;
        bitmap.Assign(graphic.get());
    } catch (const Exception&) {
    }
    const auto& picture = dynamic_cast<const TMetafile&>(*graphic);
    CheckingCanvas canvas;
    picture.Play(canvas, std::clamp(picture.Width(), 1, kMaxPlaySide), std::clamp(picture.Height(), 1, kMaxPlaySide));
    return 0;
}
