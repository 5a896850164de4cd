// The bridge between Qt's palette and the pixel core's colours: the system
// colour table filled from a palette, and colour values both ways.
#pragma once

#include "pixel/Colors.h"

#include <QColor>

class QPalette;

namespace quill {

// Fills the system-colour table of the pixel core from a Qt palette.
void fillSystemColors(const QPalette& palette);

inline TColor toColor(const QColor& c) { return rgb(c.red(), c.green(), c.blue()); }

// A colour value (a system colour included) as Qt draws it.
inline QColor fromColor(TColor c)
{
    TColor v = ColorToRGB(c);
    return QColor(redOf(v), greenOf(v), blueOf(v));
}

} // namespace quill
