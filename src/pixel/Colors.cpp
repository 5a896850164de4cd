/*
 * Keeps the process-wide table of system colours, indexed 0 to 30, through which ColorToRGB
 * resolves negative TColor values. The table is built from light-theme defaults on first use and
 * changes only through SetSystemColor, which drops the top byte of each colour it stores.
 */
#include "Colors.h"

#include <array>

namespace quill {

namespace {

    // Light-theme defaults; the window replaces them from its palette at start-up.
    std::array<TColor, kSystemColorCount> makeDefaults()
    {
        std::array<TColor, kSystemColorCount> t {};
        // Every slot starts at -1, so an index given no default below (25) reads as having no
        // colour, and ColorToRGB turns it into black.
        t.fill(-1);
        t[kColorScrollBar] = rgb(200, 200, 200);
        t[kColorBackground] = rgb(0, 0, 0);
        t[kColorActiveCaption] = rgb(153, 180, 209);
        t[kColorInactiveCaption] = rgb(191, 205, 219);
        t[kColorMenu] = rgb(240, 240, 240);
        t[kColorWindow] = kDefaultWindowColor;
        t[kColorWindowFrame] = rgb(100, 100, 100);
        t[kColorMenuText] = rgb(0, 0, 0);
        t[kColorWindowText] = rgb(0, 0, 0);
        t[kColorCaptionText] = rgb(0, 0, 0);
        t[kColorActiveBorder] = rgb(180, 180, 180);
        t[kColorInactiveBorder] = rgb(244, 247, 252);
        t[kColorAppWorkspace] = rgb(171, 171, 171);
        t[kColorHighlight] = rgb(0, 120, 215);
        t[kColorHighlightText] = rgb(255, 255, 255);
        t[kColorBtnFace] = rgb(240, 240, 240);
        t[kColorBtnShadow] = rgb(160, 160, 160);
        t[kColorGrayText] = rgb(109, 109, 109);
        t[kColorBtnText] = rgb(0, 0, 0);
        t[kColorInactiveCaptionText] = rgb(0, 0, 0);
        t[kColorBtnHighlight] = rgb(255, 255, 255);
        t[kColor3DDkShadow] = rgb(105, 105, 105);
        t[kColor3DLight] = rgb(227, 227, 227);
        t[kColorInfoText] = rgb(0, 0, 0);
        t[kColorInfoBk] = rgb(255, 255, 225);
        t[kColorHotLight] = rgb(0, 102, 204);
        t[kColorGradientActiveCaption] = rgb(185, 209, 234);
        t[kColorGradientInactiveCaption] = rgb(215, 228, 242);
        t[kColorMenuHilight] = rgb(0, 120, 215);
        t[kColorMenuBar] = rgb(240, 240, 240);
        return t;
    }

    std::array<TColor, kSystemColorCount>& table()
    {
        // A function-local static is built once, on the first call, so the table exists whatever
        // the order of static initialisation.
        static std::array<TColor, kSystemColorCount> t = makeDefaults();
        return t;
    }

} // namespace

void SetSystemColor(int index, TColor rgbColor)
{
    if (index >= 0 && index < kSystemColorCount)
        table()[index] = rgbColor & 0xFFFFFF;
}

TColor GetSystemColor(int index)
{
    if (index >= 0 && index < kSystemColorCount)
        return table()[index];
    return -1;
}

TColor ColorToRGB(TColor color)
{
    if (color >= 0)
        return color;
    // Only the lowest byte picks the index: clWindow (0xFF000005) reads slot 5, while -1 reads
    // slot 255, which is out of range, so GetSystemColor gives -1 and this returns 0.
    TColor c = GetSystemColor(color & 0xFF);
    return c < 0 ? 0 : c;
}

} // namespace quill
