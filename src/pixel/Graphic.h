// The base of every picture class: natural size, class name, conversion to a
// bitmap and what the view draws.
#pragma once

#include <cstdint>
#include <vector>

namespace quill {

class TBitmap;

// Pixels as the view draws them: 0xAARRGGBB words with premultiplied alpha, rows
// top first, width x height words. An opaque picture has every alpha 255.
struct ViewRaster {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

class TGraphic {
public:
    virtual ~TGraphic() = default;

    // The picture class name as users see it in messages ("TBitmap", "TIcon" ...).
    virtual const char* ClassName() const = 0;
    // Natural size in pixels; 0 x 0 for an empty picture.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }

    // Makes target a bitmap of this picture. The default refuses with
    // EConvertError "Cannot assign a <class> to a TBitmap", target unchanged.
    virtual void AssignTo(TBitmap& target) const;

    // What the view shows at natural size. Metafiles draw through their own
    // playback interface instead and return an empty raster here.
    virtual ViewRaster ViewPixels() const = 0;

    // Reads the pixels now, for a class that reads them on first use (JPEG);
    // throws what that reading throws. Nothing for the others.
    virtual void Decode() const { }

protected:
    TGraphic() = default;
    TGraphic(const TGraphic&) = default;
    TGraphic& operator=(const TGraphic&) = default;
};

} // namespace quill
