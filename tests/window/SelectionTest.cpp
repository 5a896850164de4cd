// Dragging a region on the picture: the frame, the selection fields and the
// caption, driven by real mouse events on the widgets.
#include "WindowTestSupport.h"

#include <QScrollBar>

namespace quill::test {
namespace {

    // Fixture that drives real mouse events on the picture and reads back the frame's geometry and
    // the caption.
    class SelectionTest : public WindowTest {
    protected:
        // One move between press and release is enough, because the frame follows each move.
        void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
        {
            QTest::mousePress(form->Image, button, Qt::NoModifier, from);
            QTest::mouseMove(form->Image, to);
            QTest::mouseRelease(form->Image, button, Qt::NoModifier, to);
        }
        // The frame in its parent's coordinates, which move with the picture when the view
        // scrolls.
        QRect frame() const
        {
            return QRect(form->SelectBevel->Left(), form->SelectBevel->Top(), form->SelectBevel->Width(),
                form->SelectBevel->Height());
        }
        // The caption with a selection lists top before left, then width and height.
        static QString title(int top, int left, int width, int height)
        {
            return QStringLiteral("picture.bmp \u2014 Quillmere  (top: %1 left: %2 width: %3 height: %4)")
                .arg(top)
                .arg(left)
                .arg(width)
                .arg(height);
        }
    };

    TEST_F(SelectionTest, DragShowsTheFrameAndTheRegionInTheCaptionWhicheverWayItGoes)
    {
        openPicture(200, 150);
        struct Case {
            QPoint from, to;
        };
        // Both drag directions give the same frame, and the caption reads the frame inset by one
        // pixel: top 10 + 1, left 20 + 1, width 100 - 2, height 50 - 2. The start and end fields
        // keep the press and release points as given, unsorted.
        for (Case c : { Case { { 20, 10 }, { 120, 60 } }, Case { { 120, 60 }, { 20, 10 } } }) {
            drag(c.from, c.to);
            EXPECT_TRUE(form->SelectBevel->Visible());
            EXPECT_EQ(frame(), QRect(20, 10, 100, 50));
            EXPECT_EQ(caption(), title(11, 21, 98, 48));
            EXPECT_FALSE(form->Document().Selecting());
            EXPECT_EQ(QPoint(form->Document().SelStartX(), form->Document().SelStartY()), c.from);
            EXPECT_EQ(QPoint(form->Document().SelEndX(), form->Document().SelEndY()), c.to);
        }
    }

    TEST_F(SelectionTest, PressWithoutMoveDropsTheOldSelectionAndShowsNothing)
    {
        openPicture(200, 150);
        drag({ 20, 10 }, { 120, 60 });
        // The press alone hides the old frame and drops the caption's suffix before any move.
        QTest::mousePress(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
        EXPECT_TRUE(form->Document().Selecting());
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));
        QTest::mouseRelease(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
        EXPECT_FALSE(form->Document().Selecting());
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(
            QPoint(form->Document().SelStartX(), form->Document().SelStartY()), QPoint(150, 100)); // kept until cleared
    }

    TEST_F(SelectionTest, DegenerateFramesReportNegativeSizes)
    {
        openPicture(200, 150);
        // The same inset rule applies: a 0 x 0 frame reports width and height -2, and a frame 1
        // wide reports width -1.
        drag({ 30, 40 }, { 30, 40 });
        EXPECT_EQ(frame(), QRect(30, 40, 0, 0));
        EXPECT_EQ(caption(), title(41, 31, -2, -2));
        drag({ 30, 40 }, { 31, 40 });
        EXPECT_EQ(caption(), title(41, 31, -1, -2));
    }

    TEST_F(SelectionTest, TheMouseIsCapturedSoTheFrameFollowsBeyondThePicture)
    {
        openPicture(100, 80);
        QTest::mousePress(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
        // A move past the top-left edge still updates the frame, from (-5, -7) to (10, 20): top -7
        // + 1 = -6, left -5 + 1 = -4, width 15 - 2 = 13, height 27 - 2 = 25.
        QTest::mouseMove(form->Image, QPoint(-5, -7));
        EXPECT_EQ(caption(), title(-6, -4, 13, 25));
        QTest::mouseMove(form->Image, QPoint(150, 90)); // beyond the right and bottom edges
        QTest::mouseRelease(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(150, 90));
        // From (10, 20) to (150, 90): left 11, top 21, width 140 - 2 = 138, height 70 - 2 = 68.
        EXPECT_EQ(caption(), title(21, 11, 138, 68));
        EXPECT_FALSE(form->Document().Selecting());
    }

    TEST_F(SelectionTest, RightButtonNeverSelectsButItsReleaseEndsADrag)
    {
        openPicture(200, 150);
        drag({ 20, 10 }, { 120, 60 });
        QString selected = caption();
        drag({ 5, 5 }, { 50, 50 }, Qt::RightButton);
        EXPECT_EQ(caption(), selected);
        EXPECT_EQ(frame(), QRect(20, 10, 100, 50));

        // A left drag, ended by releasing the right button: later moves change nothing.
        QTest::mousePress(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseMove(form->Image, QPoint(40, 40));
        // A right press and release in the middle of a left drag ends the selecting, so the move
        // to (90, 90) leaves the frame at 10,10,30,30.
        QTest::mousePress(form->Image, Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
        QTest::mouseRelease(form->Image, Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
        EXPECT_FALSE(form->Document().Selecting());
        QTest::mouseMove(form->Image, QPoint(90, 90));
        EXPECT_EQ(frame(), QRect(10, 10, 30, 30));
        // The left release only brings the mouse state back to normal.
        QTest::mouseRelease(form->Image, Qt::LeftButton, Qt::NoModifier, QPoint(90, 90));
    }

    TEST_F(SelectionTest, LeftPressInsideTheFrameClearsAndSelectsNothing)
    {
        openPicture(200, 150);
        drag({ 20, 10 }, { 120, 60 });
        // The frame lies above the picture and takes the press, even inside it.
        QTest::mousePress(form->SelectBevel, Qt::LeftButton, Qt::NoModifier, QPoint(50, 25));
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));
        EXPECT_FALSE(form->Document().Selecting());
        // After the press on the frame, the moves and the release draw no new frame.
        QTest::mouseMove(form->SelectBevel, QPoint(80, 40));
        QTest::mouseRelease(form->SelectBevel, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));

        // A right press on the frame leaves it alone.
        drag({ 20, 10 }, { 120, 60 });
        QTest::mouseClick(form->SelectBevel, Qt::RightButton, Qt::NoModifier, QPoint(50, 25));
        EXPECT_TRUE(form->SelectBevel->Visible());
    }

    TEST_F(SelectionTest, ClickOnTheEmptyViewClearsAndFocusesTheSlider)
    {
        openPicture(40, 30);
        // Focus is first placed elsewhere, so the final check shows that the click itself moved
        // focus to the slider.
        form->OpenButton->setFocus();
        drag({ 5, 5 }, { 30, 20 });
        ASSERT_TRUE(form->SelectBevel->Visible());
        // The point (200, 200) lies outside the 40 x 30 picture, on the empty viewport.
        QTest::mouseClick(form->ScrollBox->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));
        EXPECT_EQ(form->focusWidget(), form->ZoomTrackBar);
    }

    TEST_F(SelectionTest, ScrollingKeepsTheFrameOnThePictureAndTheNumbersTheSame)
    {
        openPicture(400, 300);
        form->ZoomTrackBar->SetPosition(100); // 800 x 600, larger than the view
        QScrollBar* h = form->ScrollBox->horizontalScrollBar();
        QScrollBar* v = form->ScrollBox->verticalScrollBar();
        // The scroll ranges must reach the values set below, or the offsets checked later would
        // not hold.
        ASSERT_GE(h->maximum(), 50);
        ASSERT_GE(v->maximum(), 40);

        drag({ 20, 10 }, { 120, 60 });
        h->setValue(50);
        v->setValue(40);
        // Scrolling moves the picture and the frame by the same offset; the caption keeps the
        // picture's numbers.
        EXPECT_EQ(QPoint(form->Image->Left(), form->Image->Top()), QPoint(-50, -40));
        EXPECT_EQ(frame(), QRect(20 - 50, 10 - 40, 100, 50));
        EXPECT_EQ(caption(), title(11, 21, 98, 48));

        // A drag over the same picture pixels while scrolled reports the same numbers.
        drag({ 20, 10 }, { 120, 60 });
        EXPECT_EQ(frame(), QRect(-30, -30, 100, 50));
        EXPECT_EQ(caption(), title(11, 21, 98, 48));
    }

    TEST_F(SelectionTest, WithoutAPictureADragOnlySetsTheFields)
    {
        form->Image->SetBounds(0, 0, 100, 100); // no picture, but room to press on
        drag({ 10, 10 }, { 50, 50 });
        // Without a picture, the drag shows no frame and leaves the caption plain, yet the end
        // point is still stored.
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("Quillmere"));
        EXPECT_EQ(QPoint(form->Document().SelEndX(), form->Document().SelEndY()), QPoint(50, 50));
    }

} // namespace
} // namespace quill::test
