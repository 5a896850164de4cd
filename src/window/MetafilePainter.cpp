// Placeholder until metafile playback lands: draws nothing.
#include "MetafilePainter.h"

namespace quill {

void paintMetafile(QPainter&, const TGraphic&, const QRect&) { }

} // namespace quill
