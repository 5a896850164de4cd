// Cut: the refusal, the region taken from the picture as shown, the edges, and
// the window's state afterwards.
#include "CommandTestSupport.h"

namespace quill::test {
namespace {

    // The exact text of the refusal, compared in full.
    constexpr const char* kRefusal = "Please use the mouse to choose a region from the picture.";

    class CutCommandTest : public CommandTest {
    protected:
        // The cut goes through the button, as a person's click does.
        void cut() { form->CutButton->click(); }
    };

    TEST_F(CutCommandTest, RefusesWithoutAFrameOfAtLeastOnePixelInside)
    {
        openPicture(60, 40);
        struct Case {
            const char* name;
            std::function<void()> prepare;
            bool frameStays;
        };
        // Without a drag, or with a click that does not move, there is no frame. Frames 2 wide or
        // 2 high have no pixel inside, so they are refused but stay visible.
        const Case cases[] = {
            { "no selection", [] {}, false },
            { "a click without a move",
                [this] {
                    form->ImageMouseDown(form->Image, Qt::LeftButton, {}, 10, 10);
                    form->ImageMouseUp(form->Image, Qt::LeftButton, {}, 10, 10);
                },
                false },
            { "a frame 2 wide", [this] { select(10, 10, 12, 30); }, true },
            { "a frame 2 high", [this] { select(10, 10, 30, 12); }, true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The cases run in turn on one window; a refusal changes no picture, so each starts
            // from the same 60 x 40.
            c.prepare();
            QString caption = form->windowTitle();
            dialogs.clearLog();
            cut();
            ASSERT_EQ(dialogs.log().size(), 1u);
            EXPECT_EQ(dialogs.log()[0].kind, DialogRecord::ShowMessage);
            EXPECT_EQ(dialogs.log()[0].text, kRefusal);
            EXPECT_EQ(form->Image->Width(), 60);
            EXPECT_EQ(form->SelectBevel->Visible(), c.frameStays);
            EXPECT_EQ(form->windowTitle(), caption);
            // The refusal comes before any work starts, so the hourglass is never shown.
            EXPECT_EQ(dialogs.hourglassCount(), 0);
        }
    }

    TEST_F(CutCommandTest, TakesTheRegionInsideTheFrameAndShowsItAsTheNewPicture)
    {
        openPicture(60, 40);
        select(30, 20, 42, 27); // frame 12 x 7 at (30, 20)
        cut();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        const TBitmap& region = picture();
        // The region is 2 narrower and 2 shorter than the 12 x 7 frame, and its first pixel is the
        // picture pixel at the drag's start.
        ASSERT_EQ(region.Width(), 10);
        ASSERT_EQ(region.Height(), 5);
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(region.Pixel(i, j), sourceColor(30 + i, 20 + j)) << i << "," << j;
        // The image, the base size and the boxes all become 10 x 5, the slider is back at 50, and
        // Keep Ratio is on.
        EXPECT_EQ(sizeState(), (SizeState { 10, 5, 10, 5, 10, 5, 50, true }));
        EXPECT_FALSE(form->Image->Stretch());
        EXPECT_FALSE(form->SelectBevel->Visible());
        // The leading asterisk marks the unsaved change; the file name stays.
        EXPECT_EQ(caption(), QStringLiteral("*picture.bmp \u2014 Quillmere"));
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        expectCleanedUp();
    }

    TEST_F(CutCommandTest, AppliesTheZoomAndResetsTheControls)
    {
        // 400 x 300 shown at 800 x 600, Keep Ratio off: the region comes from the
        // area-averaged 800 x 600 copy, where each pixel keeps its source pixel.
        openPicture(400, 300);
        form->KeepRatioCheckBox->setChecked(false);
        form->ZoomTrackBar->SetPosition(100);
        ASSERT_EQ(form->Image->Width(), 800);
        select(100, 50, 302, 152); // frame 202 x 102 at (100, 50)
        cut();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        const TBitmap& region = picture();
        ASSERT_EQ(region.Width(), 200);
        ASSERT_EQ(region.Height(), 100);
        for (auto [i, j] : { std::pair { 0, 0 }, { 1, 1 }, { 199, 99 }, { 57, 31 } })
            EXPECT_EQ(region.Pixel(i, j), sourceColor((100 + i) / 2, (50 + j) / 2)) << i << "," << j;
        // Keep Ratio was turned off before the cut and is on again after it.
        EXPECT_EQ(sizeState(), (SizeState { 200, 100, 200, 100, 200, 100, 50, true }));

        // The cut picture zooms like an opened one.
        form->ZoomTrackBar->SetPosition(75);
        // Slider 75 shows 1.5 times the base: 200 x 100 becomes 300 x 150, with the base
        // unchanged.
        EXPECT_EQ(sizeState(), (SizeState { 300, 150, 200, 100, 300, 150, 75, true }));
    }

    TEST_F(CutCommandTest, FramesPastTheEdgesOfThePicture)
    {
        openPicture(80, 60);
        struct Case {
            const char* name;
            int x1, y1, x2, y2; // the drag, picture coordinates
            int width, height;
            int blackColumns; // at the left, where the frame reaches left of the picture
            int left, top; // picture pixel of the first column that is not black
        };
        // Case one drags to 92 x 62 on an 80 x 60 picture, so the region stops at the edges: 10 x
        // 10 from (70, 50). Case two drags leftwards to x = -20: the 20 columns left of the
        // picture are black, then come 8 picture columns from x = 0, 28 in all, over 3 rows from y
        // = 5.
        const Case cases[] = {
            { "past the right and bottom edges: cut back", 70, 50, 92, 62, 10, 10, 0, 70, 50 },
            { "left of the picture: black columns", 10, 10, -20, 5, 28, 3, 20, 0, 5 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A cut replaces the picture, so each case opens a fresh one.
            openPicture(80, 60);
            select(c.x1, c.y1, c.x2, c.y2);
            cut();
            ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
            const TBitmap& region = picture();
            ASSERT_EQ(region.Width(), c.width);
            ASSERT_EQ(region.Height(), c.height);
            for (int j = 0; j < c.height; ++j)
                for (int i = 0; i < c.width; ++i) {
                    TColor expected = i < c.blackColumns ? kBlack : sourceColor(c.left + i - c.blackColumns, c.top + j);
                    EXPECT_EQ(region.Pixel(i, j), expected) << i << "," << j;
                }
            EXPECT_EQ(form->Document().BaseWidth(), c.width);
            EXPECT_EQ(form->Document().BaseHeight(), c.height);
        }
    }

    TEST_F(CutCommandTest, GuardsStopTheCutButDropTheSelection)
    {
        openPicture(60, 40);
        select(10, 10, 30, 30);
        // Busy is set from outside to act as another running operation.
        DocumentTestAccess::SetBusy(form->Document(), true); // another operation is running
        cut();
        EXPECT_TRUE(dialogs.log().size() == 1); // the open only: no refusal, no error
        EXPECT_EQ(form->Image->Width(), 60);
        // The cut stops, but the selection is dropped all the same.
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));
        EXPECT_TRUE(form->Document().Busy()); // not ours to clear
        EXPECT_EQ(dialogs.hourglassCount(), 0);
        // The cut leaves Busy set, so the test clears it here.
        DocumentTestAccess::SetBusy(form->Document(), false);
    }

    TEST_F(CutCommandTest, AFailureKeepsThePictureAndTheFrame)
    {
        // An icon cannot become a bitmap, so this cut must fail; the icon opens at 2 x 2.
        writeIcon(path("icon.ico"));
        dialogs.queueOpen(FileAnswer { path("icon.ico"), 0 });
        form->OpenButton->click();
        ASSERT_EQ(form->Image->Width(), 2);
        // The frame from (0,0) to (4,4) covers the whole icon as shown.
        form->ZoomTrackBar->SetPosition(100); // shown 4 x 4
        select(0, 0, 4, 4);
        dialogs.clearLog();
        cut();
        // After the error the icon stays, the frame stays visible, and the work is still cleaned
        // up.
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> { "Cannot assign a TIcon to a TBitmap." });
        EXPECT_STREQ(form->Image->Graphic()->ClassName(), "TIcon");
        EXPECT_TRUE(form->SelectBevel->Visible());
        expectCleanedUp();
    }

} // namespace
} // namespace quill::test
