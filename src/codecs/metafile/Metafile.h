// TMetafile: Windows metafiles (WMF) and enhanced metafiles (EMF).
//
// The content decides the kind, whatever the file's extension:
//   EMF           record type 1 with the signature " EMF" at offset 40;
//   placeable WMF key D7 CD C6 9A, a 22-byte header, then the WMF header;
//   plain WMF     header type 1 or 2 with a header size of 9 words.
// Anything else, or a damaged header, throws EInvalidGraphic "Metafile is not valid".
// The head check (Loaders.h) is these headers: they lie in a file's first bytes.
//
// Natural size, in pixels at 96 pixels per inch, rounded to nearest (halves to even):
//   placeable WMF  bounding box (right - left, bottom - top) x 96 / units per inch;
//   plain WMF      a logical unit is one pixel (a plain metafile plays in the
//                  default MM_TEXT mapping): the extent of the first SETWINDOWEXT,
//                  or, without one, the bounding box of what the records draw;
//   EMF            rclFrame (0.01 mm) x 96 / 2540, or rclBounds (reference-device
//                  pixels, inclusive) when the frame is empty.
// Records are read only while playing; the loader checks the headers. A record that
// claims more bytes than remain ends playback (what was drawn so far stays).
#pragma once

#include "MetafileCanvas.h"
#include "codecs/Loaders.h"

#include <memory>

namespace quill {

class TMetafile : public TGraphic {
public:
    enum class Kind { Wmf, Emf };

    // Reads the headers. Throws EInvalidGraphic "Metafile is not valid".
    explicit TMetafile(FileBytes bytes);

    const char* ClassName() const override { return "TMetafile"; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Metafiles are played, not rastered: an empty raster.
    ViewRaster ViewPixels() const override { return {}; }

    Kind kind() const { return kind_; }
    const FileBytes& bytes() const { return *bytes_; }

    // Plays every record onto `canvas`, the picture's frame stretched onto a
    // target of targetWidthPx x targetHeightPx pixels with (0, 0) at its top left.
    // Never throws for damaged records: playback stops at the first record that
    // does not fit in the file.
    void Play(MetafileCanvas& canvas, int targetWidthPx, int targetHeightPx) const;

    // The frame the target is mapped from: logical units for WMF (the initial
    // window), reference-device pixels for EMF.
    struct Frame {
        double left = 0, top = 0, width = 1, height = 1;
    };

private:
    std::shared_ptr<const FileBytes> bytes_;
    Kind kind_ = Kind::Wmf;
    int width_ = 0;
    int height_ = 0;
    Frame frame_;
    std::size_t recordsOffset_ = 0; // first record after the header(s)
    // EMF reference device: pixels per millimetre on each axis.
    double devicePxPerMmX_ = 96 / 25.4;
    double devicePxPerMmY_ = 96 / 25.4;
};

} // namespace quill
