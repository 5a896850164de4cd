// Colour values and the system-colour table.
//
// TColor is a signed 32-bit value. An RGB colour is 0x00BBGGRR (red in the lowest
// byte). A negative value names a system colour whose index is its lowest byte
// (clWindow = 0xFF000005). -1 is the invalid colour a pixel read outside a bitmap
// returns; written as a colour it gives black.
#pragma once

#include <cstdint>

namespace quill {

using TColor = std::int32_t;

inline constexpr TColor clNone = -1;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

// System colour indices (the lowest byte of a system-colour reference).
enum SystemColorIndex : int {
    kColorScrollBar = 0,
    kColorBackground = 1,
    kColorActiveCaption = 2,
    kColorInactiveCaption = 3,
    kColorMenu = 4,
    kColorWindow = 5,
    kColorWindowFrame = 6,
    kColorMenuText = 7,
    kColorWindowText = 8,
    kColorCaptionText = 9,
    kColorActiveBorder = 10,
    kColorInactiveBorder = 11,
    kColorAppWorkspace = 12,
    kColorHighlight = 13,
    kColorHighlightText = 14,
    kColorBtnFace = 15,
    kColorBtnShadow = 16,
    kColorGrayText = 17,
    kColorBtnText = 18,
    kColorInactiveCaptionText = 19,
    kColorBtnHighlight = 20,
    kColor3DDkShadow = 21,
    kColor3DLight = 22,
    kColorInfoText = 23,
    kColorInfoBk = 24,
    kColorHotLight = 26,
    kColorGradientActiveCaption = 27,
    kColorGradientInactiveCaption = 28,
    kColorMenuHilight = 29,
    kColorMenuBar = 30,
    kSystemColorCount = 31,
};

inline constexpr TColor systemColor(int index)
{
    return static_cast<TColor>(0xFF000000u | static_cast<unsigned>(index));
}

inline constexpr TColor clWindow = systemColor(kColorWindow);
inline constexpr TColor clWindowText = systemColor(kColorWindowText);
inline constexpr TColor clBtnFace = systemColor(kColorBtnFace);
inline constexpr TColor clBtnShadow = systemColor(kColorBtnShadow);
inline constexpr TColor clBtnHighlight = systemColor(kColorBtnHighlight);

inline constexpr TColor rgb(int r, int g, int b) { return TColor(r | (g << 8) | (b << 16)); }
inline constexpr int redOf(TColor c) { return c & 0xFF; }
inline constexpr int greenOf(TColor c) { return (c >> 8) & 0xFF; }
inline constexpr int blueOf(TColor c) { return (c >> 16) & 0xFF; }

// The colour of a window's inside in the usual light theme: what a picture is
// shown against when no window says otherwise.
inline constexpr TColor kDefaultWindowColor = rgb(255, 255, 255);

// Sets the RGB colour (0x00BBGGRR) that a system-colour index stands for. The
// window fills the table from its palette at start-up; the core starts with the
// usual light-theme defaults. Indices outside 0..30 are ignored.
void SetSystemColor(int index, TColor rgbColor);

// The RGB colour of a system-colour index, or -1 when the index has none.
TColor GetSystemColor(int index);

// A value >= 0 unchanged; a negative value the current colour of its system
// colour index, or 0 (black) where that index has no colour (so -1 gives black).
TColor ColorToRGB(TColor color);

} // namespace quill
