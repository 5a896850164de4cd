// Draws a metafile picture with QPainter.
#pragma once

#include <QRect>

class QPainter;

namespace quill {

class TGraphic;

// Plays `metafile` (a TMetafile; any other graphic draws nothing) scaled into
// `target`: the picture's frame is stretched onto the rectangle, in the painter's
// current coordinates. Only what the records draw is painted, antialiased; every
// other pixel is left as it was, so the background shows through. Drawing is
// limited to `target` (this replaces the painter's own clip while playing). The
// painter's state is the same afterwards. Never throws.
void paintMetafile(QPainter& painter, const TGraphic& metafile, const QRect& target);

} // namespace quill
