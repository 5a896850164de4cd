// The size boxes show seven digits whole, in the window at the design's rows
// and in a box of any font size.
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>

namespace quill::test {
namespace {

    using SizeBoxWidthTest = WindowTest;

    const QString kSevenDigits = QStringLiteral("9999999");

    // The horizontal distance between the cursor before the text and after it,
    // each shown by a paint: the text's whole width when none of it scrolled out
    // of sight, less when the box is too narrow.
    int shownTextWidth(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        auto cursorX = [edit](int position) {
            edit->setCursorPosition(position);
            (void)edit->grab(); // a paint settles the horizontal scroll
            return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        };
        const int end = cursorX(int(text.size()));
        return end - cursorX(0);
    }

    TEST_F(SizeBoxWidthTest, TheWindowsBoxesShowSevenDigitsOnTheirDesignedRow)
    {
        for (TSpinEdit* box : { form->WidthSpinEdit, form->HeightSpinEdit }) {
            SCOPED_TRACE(box == form->WidthSpinEdit ? "width box" : "height box");
            QLineEdit* edit = box->lineEdit();
            EXPECT_EQ(shownTextWidth(edit, kSevenDigits), edit->fontMetrics().horizontalAdvance(kSevenDigits));
            EXPECT_EQ(box->y(), form->Scaled(616));
            EXPECT_EQ(box->height(), form->Scaled(26));
        }
        // The row keeps its order and its places: each box starts after its
        // label, and the controls after the boxes stay where the design has
        // them (the boxes' fonts give way instead).
        EXPECT_LT(form->WidthLabel->geometry().right(), form->WidthSpinEdit->x());
        EXPECT_LT(form->WidthSpinEdit->geometry().right(), form->HeightLabel->x());
        EXPECT_LT(form->HeightLabel->geometry().right(), form->HeightSpinEdit->x());
        EXPECT_LT(form->HeightSpinEdit->geometry().right(), form->KeepRatioCheckBox->x());
        EXPECT_EQ(form->HeightLabel->x(), form->Scaled(151));
        EXPECT_EQ(form->KeepRatioCheckBox->x(), form->Scaled(289));
    }

    TEST_F(SizeBoxWidthTest, ABoxAsWideAsItAsksShowsSevenDigitsAtAnyFontSize)
    {
        for (int pixels : { 7, 10, 13, 20, 26, 40 }) {
            SCOPED_TRACE(pixels);
            TSpinEdit box;
            QFont font = box.font();
            font.setPixelSize(pixels);
            box.setFont(font);
            const int height = QFontMetrics(font).height() + 8;
            box.resize(100, height); // the hint's buttons follow the height
            box.resize(box.sizeHint().width(), height);
            box.show();
            QLineEdit* edit = box.lineEdit();
            EXPECT_EQ(shownTextWidth(edit, kSevenDigits), edit->fontMetrics().horizontalAdvance(kSevenDigits));
        }
    }

} // namespace
} // namespace quill::test
