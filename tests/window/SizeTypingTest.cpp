// A person typing a size: key events into the real size boxes. The box being
// edited keeps exactly what is typed; the coupling writes only the other box;
// the picture follows every keystroke; an empty box counts as 1 and shows the 1
// once the edit ends.
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>

namespace quill::test {
namespace {

    class SizeTypingTest : public WindowTest {
    protected:
        void SetUp() override
        {
            WindowTest::SetUp();
            QApplication::setActiveWindow(form.get());
        }

        // Puts the caret into a box with its whole text selected, as a click and
        // Ctrl+A would.
        QLineEdit* enter(TSpinEdit* box)
        {
            QLineEdit* edit = box->lineEdit();
            edit->setFocus(Qt::MouseFocusReason);
            edit->selectAll();
            return edit;
        }

        QSize imageSize() const { return { form->Image->Width(), form->Image->Height() }; }
        QSize boxes() const { return { form->WidthSpinEdit->Value(), form->HeightSpinEdit->Value() }; }
    };

    struct TypingCase {
        int baseWidth, baseHeight;
        bool intoWidth; // which box is typed into
        const char* typed;
        int coupled; // the other box with Keep Ratio on (rounded, halves to even)
    };

    TEST_F(SizeTypingTest, DigitByDigitTheBoxKeepsWhatIsTypedAndThePictureFollows)
    {
        const TypingCase cases[] = {
            { 4000, 3000, true, "20000", 15000 },
            { 4000, 3000, true, "1000", 750 },
            { 4000, 3000, true, "2000", 1500 },
            { 4000, 3000, true, "640", 480 },
            { 4000, 3000, false, "2909", 3879 },
            { 300, 200, true, "1", 1 },
            { 3, 5, true, "10", 17 },
            { 5, 3, true, "7", 4 },
            { 5, 3, false, "8", 13 },
            { 2, 1, true, "5", 2 },
            { 640, 480, false, "1001", 1335 },
            { 7, 2, true, "5", 1 },
        };
        QSize opened;
        for (const TypingCase& c : cases) {
            for (bool keepRatio : { true, false }) {
                SCOPED_TRACE(std::to_string(c.baseWidth) + "x" + std::to_string(c.baseHeight)
                    + (c.intoWidth ? " width " : " height ") + c.typed + (keepRatio ? " keep ratio" : " free"));
                // A picture is opened once per size; the zoom at 100 % brings the
                // boxes and the view back to it in between.
                if (opened != QSize(c.baseWidth, c.baseHeight)) {
                    openPicture(c.baseWidth, c.baseHeight);
                    opened = QSize(c.baseWidth, c.baseHeight);
                }
                form->KeepRatioCheckBox->setChecked(true);
                form->ZoomTrackBarChange(form->ZoomTrackBar);
                ASSERT_EQ(imageSize(), opened);
                ASSERT_EQ(boxes(), opened);
                form->KeepRatioCheckBox->setChecked(keepRatio);
                TSpinEdit* box = c.intoWidth ? form->WidthSpinEdit : form->HeightSpinEdit;
                QLineEdit* edit = enter(box);
                QString prefix;
                for (const char* p = c.typed; *p; ++p) {
                    prefix += QLatin1Char(*p);
                    QTest::keyClicks(edit, QString(QLatin1Char(*p)));
                    ASSERT_EQ(box->Text(), prefix);
                    int typedValue = prefix.toInt();
                    EXPECT_EQ(c.intoWidth ? form->Image->Width() : form->Image->Height(), typedValue);
                }
                int other = keepRatio ? c.coupled : (c.intoWidth ? c.baseHeight : c.baseWidth);
                int typedValue = QString::fromUtf8(c.typed).toInt();
                QSize expected = c.intoWidth ? QSize(typedValue, other) : QSize(other, typedValue);
                EXPECT_EQ(imageSize(), expected);
                EXPECT_EQ(boxes(), expected);
                // Ending the edit changes nothing.
                QTest::keyClick(edit, Qt::Key_Return);
                EXPECT_FALSE(box->Editing());
                EXPECT_EQ(imageSize(), expected);
                EXPECT_EQ(boxes(), expected);
                EXPECT_EQ(form->ZoomTrackBar->Position(), 50);
                EXPECT_FALSE(form->Document().Busy());
            }
        }
    }

    TEST_F(SizeTypingTest, BackspaceToEmptyThenTypingStartsFromNothing)
    {
        for (bool keepRatio : { true, false }) {
            SCOPED_TRACE(keepRatio ? "keep ratio" : "free");
            openPicture(400, 300);
            form->KeepRatioCheckBox->setChecked(keepRatio);
            QLineEdit* edit = enter(form->WidthSpinEdit);
            QTest::keyClick(edit, Qt::Key_End);
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(edit, Qt::Key_Backspace);
            // The empty box stays empty; the picture is 1 wide meanwhile.
            EXPECT_EQ(form->WidthSpinEdit->Text(), QString());
            EXPECT_EQ(imageSize(), keepRatio ? QSize(1, 1) : QSize(1, 300));
            EXPECT_EQ(form->HeightSpinEdit->Text(), keepRatio ? QStringLiteral("1") : QStringLiteral("300"));
            QTest::keyClicks(edit, "500");
            EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("500"));
            EXPECT_EQ(imageSize(), keepRatio ? QSize(500, 375) : QSize(500, 300));
            EXPECT_EQ(boxes(), imageSize());
        }
    }

    TEST_F(SizeTypingTest, AnEmptyOrZeroBoxShowsTheOneWhenTheEditEnds)
    {
        struct EndCase {
            const char* name;
            Qt::Key typedKey; // Key_unknown: the box is left empty
            Qt::Key endKey; // Tab moves the focus on; Return stays
        };
        const EndCase cases[] = {
            { "emptied, Tab", Qt::Key_unknown, Qt::Key_Tab },
            { "emptied, Enter", Qt::Key_unknown, Qt::Key_Return },
            { "zero, Tab", Qt::Key_0, Qt::Key_Tab },
            { "minus, Enter", Qt::Key_Minus, Qt::Key_Return },
        };
        for (const EndCase& c : cases) {
            SCOPED_TRACE(c.name);
            openPicture(300, 200);
            QLineEdit* edit = enter(form->WidthSpinEdit);
            QTest::keyClick(edit, Qt::Key_Delete);
            if (c.typedKey != Qt::Key_unknown)
                QTest::keyClick(edit, c.typedKey);
            EXPECT_EQ(imageSize(), QSize(1, 1));
            EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("1"));
            EXPECT_NE(form->WidthSpinEdit->Text(), QStringLiteral("1"));
            QTest::keyClick(edit, c.endKey);
            EXPECT_FALSE(form->WidthSpinEdit->Editing());
            EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("1"));
            EXPECT_EQ(imageSize(), QSize(1, 1));
            EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("1"));
        }
        // The height box alike.
        openPicture(300, 200);
        QLineEdit* edit = enter(form->HeightSpinEdit);
        QTest::keyClick(edit, Qt::Key_Delete);
        EXPECT_EQ(imageSize(), QSize(1, 1));
        EXPECT_EQ(form->HeightSpinEdit->Text(), QString());
        edit->clearFocus();
        EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("1"));
    }

    TEST_F(SizeTypingTest, SpinArrowsEditTheBoxWithoutTheCouplingWritingItBack)
    {
        // 5 x 3: a written-back width would be round(4 x 5 / 3) = 7 after 6 x 4.
        openPicture(5, 3);
        QLineEdit* edit = enter(form->WidthSpinEdit);
        QTest::keyClick(edit, Qt::Key_Up);
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("6"));
        EXPECT_EQ(imageSize(), QSize(6, 4));
        EXPECT_EQ(boxes(), QSize(6, 4));
        QTest::keyClick(edit, Qt::Key_Down);
        QTest::keyClick(edit, Qt::Key_Down);
        EXPECT_EQ(imageSize(), QSize(4, 2));
        EXPECT_EQ(boxes(), QSize(4, 2));
        EXPECT_TRUE(form->WidthSpinEdit->Editing());
        // Down to 0: the picture stays 1 wide, the box shows 1 when the edit ends.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(edit, Qt::Key_Down);
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("0"));
        EXPECT_EQ(imageSize(), QSize(1, 1));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("1"));

        // A click on the height box's up button puts the focus into that box and
        // edits it: height 2, width round(2 x 5 / 3) = 3, not written back. The
        // edit ends when the focus moves on.
        QTest::mouseClick(form->HeightSpinEdit->upButton(), Qt::LeftButton);
        EXPECT_TRUE(form->HeightSpinEdit->Editing());
        EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("2"));
        EXPECT_EQ(imageSize(), QSize(3, 2));
        EXPECT_EQ(boxes(), QSize(3, 2));
        form->ZoomTrackBar->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(form->HeightSpinEdit->Editing());
        EXPECT_EQ(boxes(), QSize(3, 2));
    }

    TEST_F(SizeTypingTest, TheSliderTakesTheBoxOverWithItsDesignedChain)
    {
        openPicture(5, 3);
        QLineEdit* edit = enter(form->WidthSpinEdit);
        QTest::keyClicks(edit, "6"); // 6 x 4
        ASSERT_TRUE(form->WidthSpinEdit->Editing());
        // The slider moves while the focus stays in the box (as a wheel turn over
        // it does).
        form->ZoomTrackBar->SetPosition(75);
        ASSERT_EQ(form->ZoomTrackBar->Position(), 75);
        // The end of the slider's chain at 75 on 5 x 3 (its writes are the
        // document's), written back into the width box the person had typed into.
        EXPECT_EQ(imageSize(), QSize(7, 4));
        EXPECT_EQ(boxes(), QSize(7, 4));
        EXPECT_FALSE(form->WidthSpinEdit->Editing());
    }

} // namespace
} // namespace quill::test
