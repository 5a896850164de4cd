// Helpers for the Save As, Cut and Rotation tests: the colours of the test
// pictures, reading the shown picture, a selection drawn through the mouse
// handlers, and a small icon file (a picture that cannot become a bitmap).
#pragma once

#include "WindowTestSupport.h"

#include "pixel/Bitmap.h"

#include <QCheckBox>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quill::test {

inline constexpr TColor kBlack = 0x000000;
inline constexpr TColor kWhite = 0xFFFFFF;

// Writes a 2 x 2 icon file of 32-bit pixels (all opaque grey).
inline void writeIcon(const std::string& path)
{
    std::vector<std::uint8_t> f;
    auto put16 = [&f](unsigned v) {
        f.push_back(std::uint8_t(v));
        f.push_back(std::uint8_t(v >> 8));
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const unsigned dibBytes = 40 + 2 * 2 * 4 + 2 * 4; // header, colours, AND mask rows
    put16(0), put16(1), put16(1);
    f.push_back(2), f.push_back(2), f.push_back(0), f.push_back(0);
    put16(1), put16(32), put32(dibBytes), put32(22);
    put32(40), put32(2), put32(4), put16(1), put16(32);
    for (int i = 0; i < 6; ++i)
        put32(0);
    for (int i = 0; i < 4; ++i)
        put32(0xFF808080);
    for (int i = 0; i < 2; ++i)
        put32(0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

class CommandTest : public WindowTest {
protected:
    // The shown picture as a bitmap (cut and rotation leave one).
    const TBitmap& picture() const
    {
        auto* bitmap = dynamic_cast<const TBitmap*>(form->Image->Graphic());
        EXPECT_NE(bitmap, nullptr);
        static const TBitmap empty;
        return bitmap ? *bitmap : empty;
    }

    // A left-button drag on the picture from (x1, y1) to (x2, y2), in picture
    // coordinates, through the image control's handlers.
    void select(int x1, int y1, int x2, int y2)
    {
        TShiftState held { Qt::NoModifier, Qt::LeftButton };
        form->ImageMouseDown(form->Image, Qt::LeftButton, held, x1, y1);
        form->ImageMouseMove(form->Image, held, x2, y2);
        form->ImageMouseUp(form->Image, Qt::LeftButton, TShiftState {}, x2, y2);
    }

    // The window's size state in one line, for comparisons with a trace.
    struct SizeState {
        int imageWidth, imageHeight, baseWidth, baseHeight, widthBox, heightBox, slider;
        bool keepRatio;
        friend bool operator==(const SizeState&, const SizeState&) = default;
        friend std::ostream& operator<<(std::ostream& os, const SizeState& s)
        {
            return os << "image " << s.imageWidth << "x" << s.imageHeight << " base " << s.baseWidth << "x"
                      << s.baseHeight << " boxes " << s.widthBox << "x" << s.heightBox << " slider " << s.slider
                      << " keep ratio " << s.keepRatio;
        }
    };
    SizeState sizeState() const
    {
        return { form->Image->Width(), form->Image->Height(), form->Document().BaseWidth(),
            form->Document().BaseHeight(), form->WidthSpinEdit->Value(), form->HeightSpinEdit->Value(),
            form->ZoomTrackBar->Position(), form->KeepRatioCheckBox->isChecked() };
    }

    // After every command: no leftovers of the work.
    void expectCleanedUp() const
    {
        EXPECT_FALSE(form->Document().Busy());
        EXPECT_FALSE(dialogs.busyCursor());
        EXPECT_FALSE(form->Document().AutoSize());
    }
};

} // namespace quill::test
