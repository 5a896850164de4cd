// Draws a metafile picture with QPainter.
#pragma once

#include <QRect>

class QPainter;

namespace quill {

class TGraphic;

// Plays `metafile` (a TMetafile; any other graphic draws nothing) scaled into
// `target`. Only what the records draw is painted; everything else is left as it
// was, so the background shows through.
void paintMetafile(QPainter& painter, const TGraphic& metafile, const QRect& target);

} // namespace quill
