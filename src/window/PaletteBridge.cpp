/*
 * Fills the pixel core's system colour table from a Qt palette, one entry per colour slot, each
 * taken from the palette role that plays the same part. The inactive caption entries read the
 * Inactive colour group. Gray text reads the Disabled window text. Every other entry reads the
 * palette's current group.
 */
#include "PaletteBridge.h"

#include <QPalette>

namespace quill {

void fillSystemColors(const QPalette& p)
{
    // Each Qt colour goes through toColor, which keeps only red, green and blue.
    auto set = [](int index, const QColor& c) { SetSystemColor(index, toColor(c)); };
    set(kColorScrollBar, p.color(QPalette::Button));
    set(kColorBackground, p.color(QPalette::Window));
    set(kColorActiveCaption, p.color(QPalette::Highlight));
    set(kColorInactiveCaption, p.color(QPalette::Inactive, QPalette::Highlight));
    set(kColorMenu, p.color(QPalette::Window));
    set(kColorWindow, p.color(QPalette::Base));
    set(kColorWindowFrame, p.color(QPalette::Shadow));
    set(kColorMenuText, p.color(QPalette::WindowText));
    set(kColorWindowText, p.color(QPalette::WindowText));
    set(kColorCaptionText, p.color(QPalette::HighlightedText));
    set(kColorActiveBorder, p.color(QPalette::Window));
    set(kColorInactiveBorder, p.color(QPalette::Window));
    set(kColorAppWorkspace, p.color(QPalette::Mid));
    set(kColorHighlight, p.color(QPalette::Highlight));
    set(kColorHighlightText, p.color(QPalette::HighlightedText));
    set(kColorBtnFace, p.color(QPalette::Button));
    set(kColorBtnShadow, p.color(QPalette::Mid));
    set(kColorGrayText, p.color(QPalette::Disabled, QPalette::WindowText));
    set(kColorBtnText, p.color(QPalette::ButtonText));
    set(kColorInactiveCaptionText, p.color(QPalette::Inactive, QPalette::HighlightedText));
    set(kColorBtnHighlight, p.color(QPalette::Light));
    set(kColor3DDkShadow, p.color(QPalette::Shadow));
    set(kColor3DLight, p.color(QPalette::Midlight));
    set(kColorInfoText, p.color(QPalette::ToolTipText));
    set(kColorInfoBk, p.color(QPalette::ToolTipBase));
    set(kColorHotLight, p.color(QPalette::Link));
    set(kColorGradientActiveCaption, p.color(QPalette::Highlight));
    set(kColorGradientInactiveCaption, p.color(QPalette::Inactive, QPalette::Highlight));
    set(kColorMenuHilight, p.color(QPalette::Highlight));
    set(kColorMenuBar, p.color(QPalette::Window));
}

} // namespace quill
