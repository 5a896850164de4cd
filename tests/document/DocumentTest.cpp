// The document alone, without any window or Qt: the size chain, a person's
// typing, the selection, and the end state of each command.
#include "support/BmpBuilder.h"
#include "support/ShellRun.h"

#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"
#include "document/Document.h"
#include "pixel/Bitmap.h"
#include "pixel/MemoryBudget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // A host that answers as told and records what the document asked and said.
    class RecordingHost : public DocumentHost {
    public:
        // The answer confirmOverwrite gives; tests set it to false to check that a refused save
        // leaves the old file.
        bool overwrite = true;
        std::vector<std::string> questions;
        std::vector<std::string> messages;
        std::vector<std::string> writes; // "W450", "H300": program writes of the boxes
        std::vector<DocumentChange> changes;
        // Busy calls add one and idle calls take one away, so zero after a command means every
        // hold was released.
        int cursorHolds = 0;
        int focusCount = 0;
        // Set in SetUp so that documentChanged can read the box text at the moment each write is
        // reported.
        const TDocument* document = nullptr;

        bool confirmOverwrite(const std::string& fileName) override
        {
            questions.push_back(fileName);
            return overwrite;
        }
        void showMessage(const std::string& text) override { messages.push_back(text); }
        void setBusyCursor(bool busy) override { cursorHolds += busy ? 1 : -1; }
        void focusZoom() override { ++focusCount; }
        void documentChanged(DocumentChange change) override
        {
            changes.push_back(change);
            // Reading the text inside the notification captures each intermediate value of a
            // chain, not only the final one.
            if (change == DocumentChange::WidthWritten)
                writes.push_back("W" + document->SizeText(SizeBox::Width));
            if (change == DocumentChange::HeightWritten)
                writes.push_back("H" + document->SizeText(SizeBox::Height));
        }
    };

    class DocumentTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // Each test gets its own folder, which TearDown removes with all its files.
            dir = freshTestFolder("quill-document-");
            host.document = &document;
        }
        void TearDown() override { fs::remove_all(dir); }

        // Opens a width x height gradient BMP; the records start after it.
        void open(int width, int height)
        {
            std::string file = (dir / "picture.bmp").string();
            writeBmp(file, width, height);
            // Clearing the records after the open leaves only what the test's own actions report;
            // the focus count is reset for the same reason.
            document.Open(file);
            ASSERT_EQ(document.ImageWidth(), width);
            host.writes.clear();
            host.changes.clear();
            host.focusCount = 0;
        }

        // A drag from (x1, y1) to (x2, y2) in picture coordinates.
        void drag(int x1, int y1, int x2, int y2)
        {
            // Down, move and up come in that order, so a single move gives the frame its far
            // corner.
            document.SelectionMouseDown(x1, y1);
            document.SelectionMouseMove(x2, y2);
            document.SelectionMouseUp();
        }

        // A snapshot of every size-related value, compared whole so that a mismatch prints all the
        // fields through operator<<.
        struct SizeState {
            int imageWidth, imageHeight, baseWidth, baseHeight;
            std::string widthText, heightText;
            int zoom;
            bool keepRatio;
            friend bool operator==(const SizeState&, const SizeState&) = default;
            friend std::ostream& operator<<(std::ostream& os, const SizeState& s)
            {
                return os << "image " << s.imageWidth << "x" << s.imageHeight << " base " << s.baseWidth << "x"
                          << s.baseHeight << " boxes \"" << s.widthText << "\" x \"" << s.heightText << "\" zoom "
                          << s.zoom << " keep ratio " << s.keepRatio;
            }
        };
        SizeState state() const
        {
            return { document.ImageWidth(), document.ImageHeight(), document.BaseWidth(), document.BaseHeight(),
                document.SizeText(SizeBox::Width), document.SizeText(SizeBox::Height), document.ZoomPosition(),
                document.KeepRatio() };
        }

        // After any command the busy flag and auto-size are off and the busy cursor calls are
        // balanced, even after a failure.
        void expectCleanedUp() const
        {
            EXPECT_FALSE(document.Busy());
            EXPECT_FALSE(document.AutoSize());
            EXPECT_EQ(host.cursorHolds, 0);
        }

        const TBitmap& picture() const
        {
            // A graphic that is not a bitmap records a failure but returns a static empty bitmap,
            // so the caller can still read pixels without a null dereference.
            auto* bitmap = dynamic_cast<const TBitmap*>(document.Graphic());
            EXPECT_NE(bitmap, nullptr);
            static const TBitmap empty;
            return bitmap ? *bitmap : empty;
        }

        fs::path dir;
        // The host is declared before the document built from it, so it is constructed first and
        // destroyed last.
        RecordingHost host;
        TDocument document { host };
    };

    // ---------------------------------------------------------------------------
    // The size chain

    TEST_F(DocumentTest, KeepRatioChainsWriteInOrderAndStopAtTheFirstEqualText)
    {
        struct Case {
            const char* name;
            int baseWidth, baseHeight;
            int zoom; // move the zoom here, or (-1)
            const char* widthText = nullptr; // a person types this into the width box
            std::vector<std::string> writes;
            int endWidth, endHeight;
        };
        // Zoom 50 is the opened size and the other positions scale by zoom / 50: 300 × 200 at 75
        // gives 450 × 300, and 640 × 480 at 51 gives 652.8 and 489.6, written as 653 and 490.
        const Case cases[] = {
            { "300x200 zoom 75", 300, 200, 75, nullptr, { "W450", "H300" }, 450, 300 },
            { "640x480 zoom 51", 640, 480, 51, nullptr, { "W653", "H490" }, 653, 490 },
            { "3x5 zoom 60", 3, 5, 60, nullptr, { "W4", "H7", "H6" }, 4, 6 },
            { "5x3 zoom 75 rounds halves to even", 5, 3, 75, nullptr, { "W8", "H5", "H4", "W7" }, 7, 4 },
            { "300x200 zoom 0", 300, 200, 0, nullptr, { "W0", "H0", "W1", "H1", "W2", "H0", "W0", "W1", "H1", "W2" }, 2,
                1 },
            { "300x200 width typed 150", 300, 200, -1, "150", { "H100" }, 150, 100 },
            { "300x200 width typed 1", 300, 200, -1, "1", { "H1" }, 1, 1 },
            { "300x200 width emptied", 300, 200, -1, "", { "H0", "H1" }, 1, 1 },
            { "300x200 width typed 20000", 300, 200, -1, "20000", { "H13333" }, 20000, 13333 },
        };
        // In the 5 × 3 case at zoom 75, the width 7.5 is written as 8. The ratio then gives a
        // height of 4.8, written as 5, and the zoom's own height 4.5 becomes 4. The ratio gives a
        // width of 6.67, written as 7, and then a height of 4.2 as 4, which equals the box, so the
        // chain ends at 7 × 4.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            open(c.baseWidth, c.baseHeight);
            if (c.zoom >= 0) {
                document.ZoomMoved(c.zoom);
            } else {
                // A typed width drives only the height: 150 gives 150 × 200 / 300 = 100 and 20000
                // gives 13333. An emptied box counts as 0, so the height is written as H0 and then
                // raised to 1.
                document.SizeBoxChanged(SizeBox::Width, c.widthText, true);
                // The box a person edits keeps what they typed, also nothing.
                EXPECT_EQ(document.SizeText(SizeBox::Width), c.widthText);
                document.SizeEditEnd(SizeBox::Width);
            }
            // The writes are compared in order, so an extra or reordered step fails even when the
            // end size is right.
            EXPECT_EQ(host.writes, c.writes);
            EXPECT_EQ(document.SizeValue(SizeBox::Width), c.endWidth);
            EXPECT_EQ(document.SizeValue(SizeBox::Height), c.endHeight);
            EXPECT_EQ(document.ImageWidth(), c.endWidth);
            EXPECT_EQ(document.ImageHeight(), c.endHeight);
            // Stretch turns on with any resize, whether it came from the zoom or from a box.
            EXPECT_TRUE(document.Stretch());
            EXPECT_FALSE(document.Busy());
        }
    }

    TEST_F(DocumentTest, TypingDigitByDigitNeverWritesTheEditedBox)
    {
        // Width typed "4", "41", "417" into an 800 x 600 picture, Keep Ratio on.
        open(800, 600);
        // Each text comes through the change handler alone, as keystrokes would. Only the height
        // box is written, at 600/800 of the width: 4 gives 3, 41 gives 30.75 as 31, and 417 gives
        // 312.75 as 313.
        for (const char* text : { "", "4", "41", "417" }) {
            document.SizeBoxChanged(SizeBox::Width, text, true);
            EXPECT_EQ(document.SizeText(SizeBox::Width), text);
        }
        EXPECT_EQ(host.writes, (std::vector<std::string> { "H0", "H1", "H3", "H31", "H313" }));
        // The zoom stays at 50 while typing, because the boxes do not move it.
        EXPECT_EQ(state(), (SizeState { 417, 313, 800, 600, "417", "313", 50, true }));
        document.SizeEditEnd(SizeBox::Width);
        EXPECT_EQ(state(), (SizeState { 417, 313, 800, 600, "417", "313", 50, true }));

        // Cleared again, then the edit ends: the box shows the 1 already applied,
        // without another change step.
        document.SizeBoxChanged(SizeBox::Width, "", true);
        EXPECT_EQ(document.ImageWidth(), 1);
        EXPECT_EQ(document.SizeText(SizeBox::Width), "");
        // Clearing the changes first means the expectation below counts only what ending the edit
        // reports.
        host.changes.clear();
        document.SizeEditEnd(SizeBox::Width);
        EXPECT_EQ(document.SizeText(SizeBox::Width), "1");
        EXPECT_FALSE(document.Editing(SizeBox::Width));
        EXPECT_EQ(host.changes, std::vector<DocumentChange> { DocumentChange::WidthShown });
    }

    TEST_F(DocumentTest, TheZoomTakesAnEditedBoxOverWithItsChain)
    {
        open(5, 3);
        document.SizeBoxChanged(SizeBox::Width, "6", true);
        ASSERT_TRUE(document.Editing(SizeBox::Width));
        host.writes.clear();
        // Moving the zoom mid-edit ends the edit and runs the same chain as the 5 × 3 case above,
        // ending at 7 × 4.
        document.ZoomMoved(75);
        EXPECT_EQ(host.writes, (std::vector<std::string> { "W8", "H5", "H4", "W7" }));
        EXPECT_FALSE(document.Editing(SizeBox::Width));
        EXPECT_EQ(state(), (SizeState { 7, 4, 5, 3, "7", "4", 75, true }));
    }

    TEST_F(DocumentTest, WithoutAPictureOrWhileBusyNothingIsResized)
    {
        // With no picture, both the zoom and the negative width leave the image at 0 wide.
        document.ZoomMoved(90);
        document.SizeBoxChanged(SizeBox::Width, "-7", true);
        EXPECT_EQ(document.ImageWidth(), 0);
        EXPECT_FALSE(document.Stretch());
        document.SizeEditEnd(SizeBox::Width);
        EXPECT_EQ(document.SizeText(SizeBox::Width), "-7") << "no picture: the box keeps what was typed";

        open(300, 200);
        // While busy, the zoom still updates the width box to 600, twice 300, but the image is not
        // resized and a turn leaves the natural size alone.
        document.SetBusy(true);
        document.ZoomMoved(100);
        EXPECT_EQ(document.SizeValue(SizeBox::Width), 600);
        EXPECT_EQ(document.ImageWidth(), 300);
        EXPECT_TRUE(document.Busy()) << "another operation's hold is not ours to clear";
        document.RotateImage(90);
        EXPECT_EQ(document.BaseWidth(), 300);
        document.SetBusy(false);
    }

    TEST_F(DocumentTest, AProgramWriteRunsItsStepOnlyWhenSomethingChanges)
    {
        open(300, 200);
        // Writing the value each control already holds reports no change step.
        document.SetZoomPosition(50);
        document.SetSizeValue(SizeBox::Width, 300);
        EXPECT_TRUE(host.changes.empty());
        document.ZoomMoved(50); // a person's move to where it stands still applies the zoom
        EXPECT_TRUE(document.Stretch());
        document.SetKeepRatio(false);
        // With Keep Ratio off, a width of 10 leaves the height at 200.
        document.SetSizeValue(SizeBox::Width, 10);
        EXPECT_EQ(state(), (SizeState { 10, 200, 300, 200, "10", "200", 50, false }));
    }

    // ---------------------------------------------------------------------------
    // Selection

    TEST_F(DocumentTest, ADragShowsTheFrameInAnyDirectionAndASizeStepClearsIt)
    {
        open(200, 100);
        struct Case {
            int x1, y1, x2, y2;
            SelectionFrame frame;
        };
        // The frame is normalised to its top-left corner whatever the drag direction. A drag from
        // -30 to 500 gives width 530, 5 to 7 gives height 2, and a drag back to its start gives an
        // empty but visible frame.
        const Case cases[] = {
            { 10, 20, 50, 60, { true, 10, 20, 40, 40 } },
            { 50, 60, 10, 20, { true, 10, 20, 40, 40 } },
            { -30, 5, 500, 7, { true, -30, 5, 530, 2 } },
            { 5, 5, 5, 5, { true, 5, 5, 0, 0 } },
            // A frame is at most 2^24 - 1 pixels on a side.
            { -2000000000, 0, 10, 1, { true, -2000000000, 0, (1 << 24) - 1, 1 } },
        };
        for (const Case& c : cases) {
            drag(c.x1, c.y1, c.x2, c.y2);
            const SelectionFrame& f = document.Selection();
            EXPECT_EQ(std::vector<int>({ f.visible, f.left, f.top, f.width, f.height }),
                std::vector<int>({ c.frame.visible, c.frame.left, c.frame.top, c.frame.width, c.frame.height }));
            EXPECT_FALSE(document.Selecting());
            // The end point is kept as dragged, unlike the normalised frame.
            EXPECT_EQ(document.SelEndX(), c.x2);
        }
        // A resize hides the frame and resets the start point to 0.
        document.ZoomMoved(60);
        EXPECT_FALSE(document.Selection().visible);
        EXPECT_EQ(document.SelStartX(), 0);
    }

    // ---------------------------------------------------------------------------
    // Commands

    TEST_F(DocumentTest, OpenResetsTheSizesAndAFailedOpenLeavesNoPicture)
    {
        open(300, 200);
        document.ZoomMoved(80);
        document.SetKeepRatio(false);
        drag(1, 1, 20, 20);
        std::string file = (dir / "second.bmp").string();
        writeBmp(file, 45, 35);
        // A second open resets the zoom to 50, turns Keep Ratio on and sets both boxes to the new
        // file's size. It also drops the selection and focuses the zoom once.
        document.Open(file);
        EXPECT_EQ(state(), (SizeState { 45, 35, 45, 35, "45", "35", 50, true }));
        EXPECT_FALSE(document.Stretch());
        EXPECT_FALSE(document.Selection().visible);
        EXPECT_EQ(host.focusCount, 1);
        expectCleanedUp();

        std::string broken = (dir / "broken.bmp").string();
        std::ofstream(broken) << "BM not a bitmap";
        // The bytes start with BM but are no bitmap, so Open throws. The old picture is gone, and
        // the busy hold is still released.
        EXPECT_THROW(document.Open(broken), std::exception);
        EXPECT_FALSE(document.HasPicture());
        EXPECT_EQ(document.ImageWidth(), 0) << "auto-size with no picture";
        expectCleanedUp();
        document.ZoomMoved(70); // nothing to size
        EXPECT_FALSE(document.Stretch());
    }

    TEST_F(DocumentTest, CutTakesTheRegionOfThePictureAsShown)
    {
        open(40, 30);
        document.ZoomMoved(100); // shown 80 x 60
        drag(10, 6, 10 + 12, 6 + 8);
        document.Cut();
        // The frame's inside: 10 x 6 from (10, 6) of the doubled picture.
        EXPECT_EQ(state(), (SizeState { 10, 6, 10, 6, "10", "6", 50, true }));
        // Shown pixel (10, 6) is source pixel (5, 3) at double size, and shown (19, 11) is source
        // (9, 5) after halving.
        EXPECT_EQ(picture().Pixel(0, 0), sourceColor(5, 3));
        EXPECT_EQ(picture().Pixel(9, 5), sourceColor(9, 5));
        EXPECT_FALSE(document.Selection().visible);
        EXPECT_TRUE(host.messages.empty());
        expectCleanedUp();

        // No frame, or one without an inside: the refusal, and nothing changes.
        for (int side : { 0, 2 }) {
            host.messages.clear();
            // Side 0 means no drag, since the cut already cleared the frame; side 2 gives a frame
            // too small to have an inside.
            if (side > 0)
                drag(1, 1, 1 + side, 1 + side);
            document.Cut();
            EXPECT_EQ(host.messages, std::vector<std::string> { kCutRefusal });
            // The cut 10 × 6 picture stays as it was.
            EXPECT_EQ(document.BaseWidth(), 10);
        }
    }

    TEST_F(DocumentTest, ATurnStartsFromTheTurnedNaturalSizeAtTheSameZoom)
    {
        open(200, 100);
        document.ZoomMoved(75);
        drag(1, 1, 30, 30);
        host.focusCount = 0;
        // A -90 turn of 200 × 100 gives a natural size of 100 × 200; at zoom 75, which is 1.5
        // times, the boxes show 150 × 300.
        document.RotateImage(-90);
        EXPECT_EQ(state(), (SizeState { 150, 300, 100, 200, "150", "300", 75, true }));
        EXPECT_TRUE(document.Stretch());
        EXPECT_FALSE(document.Selection().visible);
        EXPECT_EQ(host.focusCount, 1);
        expectCleanedUp();

        document.RotateImage(45);
        EXPECT_EQ(document.BaseWidth(), 200) << "a square of the longer side";
        EXPECT_EQ(document.BaseHeight(), 200);
    }

    TEST_F(DocumentTest, SaveAsAsksBeforeReplacingAndWritesTheShownSize)
    {
        open(40, 30);
        document.ZoomMoved(25); // 20 x 15
        fs::path out = dir / "out.png";
        std::ofstream(out) << "old";
        host.overwrite = false;
        // Refusing the question keeps the old bytes, and the path asked about is exactly the one
        // given.
        document.SaveAs(out.string(), SaveFormat::Png);
        EXPECT_EQ(host.questions, std::vector<std::string> { out.string() });
        std::ifstream kept(out);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");

        host.overwrite = true;
        // Saving writes the shown 20 × 15, not the natural 40 × 30.
        document.SaveAs(out.string(), SaveFormat::Png);
        std::unique_ptr<TGraphic> saved = loadPictureFile(out.string());
        EXPECT_STREQ(saved->ClassName(), "TPngImage");
        EXPECT_EQ(saved->Width(), 20);
        EXPECT_EQ(saved->Height(), 15);
        expectCleanedUp();

        // A new file is written without a question.
        host.questions.clear();
        // A path with no file behind it skips the question.
        document.SaveAs((dir / "new.bmp").string(), SaveFormat::Bmp);
        EXPECT_TRUE(host.questions.empty());
        EXPECT_TRUE(fs::exists(dir / "new.bmp"));
    }

} // namespace
} // namespace quill::test

// ---------------------------------------------------------------------------
// History

namespace quill::test {
namespace {

    class HistoryTest : public DocumentTest {
    protected:
        void TearDown() override
        {
            // Reset before the base cleanup so that a test limit never reaches later tests; the
            // last history test shows that 0 lets steps be kept again.
            setMemoryLimitForTesting(0);
            DocumentTest::TearDown();
        }
    };

    TEST_F(HistoryTest, UndoAndRedoBringBackEachStateExactly)
    {
        open(40, 30);
        document.ZoomMoved(60); // 48 x 36
        // Pointers to the pictures, to check below that undo brings back the same objects.
        const TGraphic* opened = document.Graphic();
        SizeState s0 = state();
        drag(2, 2, 2 + 22, 2 + 12);
        document.Cut();
        SizeState s1 = state();
        const TGraphic* cut = document.Graphic();
        // Undoing a step restores the settings in force when the next step ran (s1Settings,
        // s2Settings). Redoing lands on the state right after the step (s1, s2), without settings
        // changed later.
        document.SetKeepRatio(false);
        SizeState s1Settings = state();
        document.RotateImage(90);
        SizeState s2 = state();
        document.ZoomMoved(80); // a setting: no step of its own, but part of the state before the next
        SizeState s2Settings = state();
        document.RotateImage(12.5);
        SizeState s3 = state();
        EXPECT_EQ(document.UndoName(), "Rotate 12.5 degrees");

        // Undo: the state just before the step; Redo: the state just after it.
        struct Move {
            bool undo;
            SizeState expected;
            std::string undoName, redoName;
            bool moved = true;
        };
        const Move moves[] = {
            { true, s2Settings, "Rotate 90 degrees", "Rotate 12.5 degrees" },
            { true, s1Settings, "Cut", "Rotate 90 degrees" },
            { true, s0, "", "Cut" },
            { true, s0, "", "Cut", false }, // nothing left: no change, no error
            { false, s1, "Cut", "Rotate 90 degrees" },
            { false, s2, "Rotate 90 degrees", "Rotate 12.5 degrees" },
            { false, s3, "Rotate 12.5 degrees", "" },
            { false, s3, "Rotate 12.5 degrees", "", false },
        };
        for (const Move& m : moves) {
            // Every move starts with a fresh drag, so a frame still visible afterwards shows the
            // move did nothing.
            drag(1, 1, 5, 5);
            m.undo ? document.Undo() : document.Redo();
            EXPECT_EQ(state(), m.expected);
            EXPECT_EQ(document.UndoName(), m.undoName);
            EXPECT_EQ(document.RedoName(), m.redoName);
            EXPECT_EQ(document.Selection().visible, !m.moved) << "a step taken back or again drops the selection";
            expectCleanedUp();
        }
        // The pictures themselves come back, not copies of them.
        document.Undo();
        document.Undo();
        EXPECT_EQ(document.Graphic(), cut);
        document.Undo();
        EXPECT_EQ(document.Graphic(), opened);

        // A new step after an undo drops what could be redone; an open starts over.
        document.RotateImage(180);
        EXPECT_FALSE(document.CanRedo());
        EXPECT_EQ(document.UndoName(), "Rotate 180 degrees");
        open(10, 10);
        EXPECT_FALSE(document.CanUndo());
        EXPECT_FALSE(document.Modified());
    }

    TEST_F(HistoryTest, ModifiedUntilSavedOrUndoneToTheSavedPicture)
    {
        open(20, 10);
        EXPECT_FALSE(document.Modified());
        document.ZoomMoved(70);
        EXPECT_FALSE(document.Modified()) << "a size is a setting";
        document.RotateImage(-90);
        EXPECT_TRUE(document.Modified());
        // Saving marks the current picture as the saved one, so redoing back to it clears Modified
        // again.
        document.SaveAs((dir / "saved.png").string(), SaveFormat::Png);
        EXPECT_FALSE(document.Modified());
        document.Undo();
        EXPECT_TRUE(document.Modified()) << "the picture before the turn was never saved";
        document.Redo();
        EXPECT_FALSE(document.Modified());
    }

    TEST_F(HistoryTest, TheHistoryKeepsAQuarterOfTheFreeMemoryOldestFirst)
    {
        open(40, 30); // 4,800 bytes a step
        // A quarter of (30,000 + the history) holds two steps, not three.
        setMemoryLimitForTesting(30000);
        // Three turns are recorded, but within the limit only two can be undone; the two redos
        // confirm that both undos ran.
        for (int i = 0; i < 3; ++i)
            document.RotateImage(180);
        document.Undo();
        document.Undo();
        EXPECT_TRUE(document.CanRedo());
        EXPECT_FALSE(document.CanUndo()) << "the oldest step was dropped";
        document.Redo();
        document.Redo();
        EXPECT_EQ(document.RedoName(), "");
    }

    TEST_F(HistoryTest, AStepTooLargeToKeepStillRunsAndSaysItCannotBeUndone)
    {
        open(20, 10); // 800 bytes
        // A first step is kept before the limit drops to 1,000.
        document.RotateImage(180);
        ASSERT_TRUE(document.CanUndo());
        setMemoryLimitForTesting(1000); // a quarter of 1,000 and both pictures is less than 800
        // The turn still runs but cannot be kept, and the history behind it is emptied too.
        document.RotateImage(90);
        EXPECT_EQ(document.BaseWidth(), 10) << "the turn ran";
        EXPECT_FALSE(document.CanUndo()) << "nor can anything before it be reached";
        EXPECT_EQ(document.UnkeptStep(), "Rotate 90 degrees");
        // With the limit lifted, the next turn is kept and the unkept name clears.
        setMemoryLimitForTesting(0);
        document.RotateImage(90);
        EXPECT_EQ(document.UnkeptStep(), "");
        EXPECT_TRUE(document.CanUndo());
    }

} // namespace
} // namespace quill::test
