// The tests' and benchmarks' way to a document's own steps, which no other
// file calls: the program writes of the size logic, the selection frame, the
// guard, and putting a picture in as an open does without a file.
#pragma once

#include "document/Document.h"

#include "pixel/Bitmap.h"

namespace quill {

struct DocumentTestAccess {
    static void SetZoomPosition(TDocument& d, int position) { d.SetZoomPosition(position); }
    static void SetSizeValue(TDocument& d, SizeBox box, int value) { d.SetSizeValue(box, value); }
    static void ShowSelection(TDocument& d, int x1, int y1, int x2, int y2) { d.ShowSelection(x1, y1, x2, y2); }
    static void SetBusy(TDocument& d, bool busy) { d.busy_ = busy; }
    static void ResampleShownPicture(const TDocument& d, TBitmap& target) { d.ResampleShownPicture(target); }
    // The picture becomes a copy of bitmap, with every reset of an open.
    static void AdoptOpened(TDocument& d, const TBitmap& bitmap)
    {
        d.AdoptPicture(TDocument::PictureSource::Opened, [&](TPicture& picture) { picture.Assign(&bitmap); });
    }
};

} // namespace quill
