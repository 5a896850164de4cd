// Rotation: the commands and their angles, the angle dialog's text, the
// picture replaced and the zoom applied again, guards and failures.
#include "CommandTestSupport.h"

#include "pixel/MemoryBudget.h"

#include <QLocale>

#include <functional>

namespace quill::test {
namespace {

    // Fixture for the rotation tests; the separator test changes the default locale, so every test
    // ends by putting it back.
    class RotateCommandTest : public CommandTest {
    protected:
        void TearDown() override
        {
            // Without this reset, the German locale set by the separator test would stay in force
            // and later tests would read "1,000" and "12.5" differently.
            QLocale::setDefault(QLocale::c());
            CommandTest::TearDown();
        }

        // The target pixels of a small picture as the source pixels they show,
        // row by row.
        void expectPixels(const TBitmap& bitmap, int width, int height, const std::vector<std::pair<int, int>>& from)
        {
            // Asserting the size first keeps the loop below within the picture; `from` must hold
            // width x height pairs.
            ASSERT_EQ(bitmap.Width(), width);
            ASSERT_EQ(bitmap.Height(), height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The table is row by row: in a 2 x 4 result, the pixel at (1, 2) is entry 2 x
                    // 2 + 1 = 5.
                    auto [sx, sy] = from[std::size_t(y * width + x)];
                    EXPECT_EQ(bitmap.Pixel(x, y), sourceColor(sx, sy)) << x << "," << y;
                }
        }

        void typeAngle(const std::string& text)
        {
            // The answer is queued before the menu item fires, because the dialog takes its text
            // from the queue when it is shown.
            dialogs.queueInput(text);
            form->RotateInputMenuItem->trigger();
        }
    };

    TEST_F(RotateCommandTest, QuarterAndHalfTurnsAreExactTurns)
    {
        struct Case {
            const char* name;
            std::function<void(TMainForm&)> click;
            int width, height;
            std::vector<std::pair<int, int>> from;
        };
        // On a 4 x 2 picture, a clockwise quarter turn gives 2 x 4 with target (x, y) showing
        // source (y, 1 - x), so (0, 0) shows (0, 1). The -90 entry and the split button share that
        // table. The +90 entry shows source (3 - y, x), and the half turn shows source (3 - x, 1 -
        // y).
        const Case cases[] = {
            { "the split button's main part turns clockwise", [](TMainForm& f) { f.RotationButton->click(); }, 2, 4,
                { { 0, 1 }, { 0, 0 }, { 1, 1 }, { 1, 0 }, { 2, 1 }, { 2, 0 }, { 3, 1 }, { 3, 0 } } },
            { "Rotate -90 degrees", [](TMainForm& f) { f.Rotate90MenuItem->trigger(); }, 2, 4,
                { { 0, 1 }, { 0, 0 }, { 1, 1 }, { 1, 0 }, { 2, 1 }, { 2, 0 }, { 3, 1 }, { 3, 0 } } },
            { "Rotate 90 degrees", [](TMainForm& f) { f.Rotate90MenuItem1->trigger(); }, 2, 4,
                { { 3, 0 }, { 3, 1 }, { 2, 0 }, { 2, 1 }, { 1, 0 }, { 1, 1 }, { 0, 0 }, { 0, 1 } } },
            { "Rotate 180 degrees", [](TMainForm& f) { f.Rotate180MenuItem->trigger(); }, 4, 2,
                { { 3, 1 }, { 2, 1 }, { 1, 1 }, { 0, 1 }, { 3, 0 }, { 2, 0 }, { 1, 0 }, { 0, 0 } } },
        };
        // Each case opens a fresh 4 x 2 picture, so the turns do not stack.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            openPicture(4, 2);
            c.click(*form);
            ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
            expectPixels(picture(), c.width, c.height, c.from);
            // The document's base size follows the turn, not only the shown bitmap.
            EXPECT_EQ(form->Document().BaseWidth(), c.width);
            EXPECT_EQ(form->Document().BaseHeight(), c.height);
            expectCleanedUp();
        }

        // Four clockwise turns give the picture back.
        openPicture(4, 2);
        // Four clockwise quarter turns bring the identity table back: each target pixel shows the
        // same source pixel.
        for (int i = 0; i < 4; ++i)
            form->RotationButton->click();
        expectPixels(
            picture(), 4, 2, { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 } });
    }

    TEST_F(RotateCommandTest, TypedAnglesAcceptedAndIgnored)
    {
        struct Case {
            const char* text;
            int width, height; // 0 x 0: nothing happens
        };
        // Accepted angles run from -360 to 360 except 0; surrounding whitespace is ignored and
        // exponents are read. The sizes fit the turned box rounded up: at 45 degrees, 30 cos 45 +
        // 20 sin 45 = 35.4, which becomes 36. At -360 the size stays 30 x 20, but the turn still
        // happens. In the C locale, "1,000" is rejected.
        const Case cases[] = {
            { "45", 36, 36 },
            { "90.5", 21, 31 },
            { " 90 ", 20, 30 },
            { "\t-270\n", 20, 30 },
            { "-360", 30, 20 },
            { "1E2", 25, 34 },
            { "+12.5e0", 34, 27 },
            { "360.0001", 0, 0 },
            { "-361", 0, 0 },
            { "0", 0, 0 },
            { "0.0", 0, 0 },
            { "", 0, 0 },
            { "   ", 0, 0 },
            { "abc", 0, 0 },
            { "1,000", 0, 0 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("\"") + c.text + "\"");
            openPicture(30, 20);
            // Comparing the graphic's address shows whether the picture was replaced at all.
            const TGraphic* before = form->Image->Graphic();
            // Ignored input must not show the hourglass, so the count is compared afterwards.
            int hourglass = dialogs.hourglassCount();
            // The log is cleared so that the input query is its only entry; rejected text opens no
            // error box.
            dialogs.clearLog();
            typeAngle(c.text);
            ASSERT_EQ(dialogs.log().size(), 1u);
            const DialogRecord& query = dialogs.log()[0];
            EXPECT_EQ(query.kind, DialogRecord::InputQuery);
            EXPECT_EQ(query.caption, "Angle");
            EXPECT_EQ(query.text, "Angle (degrees): ");
            // The dialog starts at "0" every time; it does not remember the last angle typed.
            EXPECT_EQ(query.value, "0");
            if (c.width == 0) {
                EXPECT_EQ(form->Image->Graphic(), before);
                EXPECT_EQ(dialogs.hourglassCount(), hourglass);
            } else {
                EXPECT_EQ(picture().Width(), c.width);
                EXPECT_EQ(picture().Height(), c.height);
            }
        }

        // A cancelled dialog does nothing either.
        const TGraphic* before = form->Image->Graphic();
        // No value stands for a cancelled input dialog.
        dialogs.queueInput(std::nullopt);
        form->RotateInputMenuItem->trigger();
        EXPECT_EQ(form->Image->Graphic(), before);
    }

    TEST_F(RotateCommandTest, TheOtherSeparatorTurnsWhereTheTextHasNoOtherReading)
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The separator test relies on the comma being the decimal point, so it stops here if the
        // locale did not take.
        ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
        openPicture(30, 20);
        const TGraphic* before = form->Image->Graphic();
        typeAngle("1.000"); // a thousand, or one: no turn
        EXPECT_EQ(form->Image->Graphic(), before);
        // Here "12.5" cannot be a thousands grouping, since a group needs three digits, so the dot
        // is read as a decimal point.
        typeAngle("12.5");
        const TGraphic* turned = form->Image->Graphic();
        EXPECT_NE(turned, before);
        // The undo name writes the angle with a dot, whatever the locale.
        EXPECT_EQ(form->Document().UndoName(), "Rotate 12.5 degrees");
        // The comma form is the same angle in this locale, so the picture turns again and keeps
        // the same undo name.
        typeAngle("12,5");
        EXPECT_NE(form->Image->Graphic(), turned);
        EXPECT_EQ(form->Document().UndoName(), "Rotate 12.5 degrees");
        // Turned twice by 12.5 degrees: 30 x 20, then 34 x 27, then 40 x 34.
        EXPECT_EQ(picture().Width(), 40);
        EXPECT_EQ(picture().Height(), 34);
    }

    TEST_F(RotateCommandTest, AnyAngleGrowsTheCanvasWithTransparentCorners)
    {
        openPicture(300, 200);
        typeAngle("45");
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        const TBitmap& turned = picture();
        // (300 + 200) cos 45 = 353.6: the whole turned picture.
        ASSERT_EQ(turned.Width(), 354);
        ASSERT_EQ(turned.Height(), 354);
        // The turned picture carries an alpha channel, so its corners can be transparent.
        ASSERT_TRUE(turned.HasOpacity());
        // The lambda reads the fourth byte of a 4-byte pixel as its opacity.
        auto opacity = [&turned](int x, int y) { return turned.ScanLineRead(y)[4 * x + 3]; };
        // The corners and (20, 20) lie outside the turned 300 x 200 rectangle. Measured from the
        // centre (177, 177), the point (20, 20) is 222 pixels along the long axis, which is more
        // than its half length of 150.
        for (auto [x, y] : { std::pair { 0, 0 }, { 353, 0 }, { 0, 353 }, { 353, 353 }, { 20, 20 } }) {
            EXPECT_EQ(turned.Pixel(x, y), kBlack) << x << "," << y;
            EXPECT_EQ(opacity(x, y), 0) << x << "," << y;
        }
        // The centre lies inside the turned picture, so it is fully opaque.
        EXPECT_EQ(opacity(177, 177), 255);
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        expectCleanedUp();
    }

    TEST_F(RotateCommandTest, KeepsTheZoomAndDropsTheSelection)
    {
        openPicture(200, 100);
        // Position 75 shows the picture at 1.5 times its size. The turn keeps that factor, so 200
        // x 100 shown as 300 x 150 becomes 100 x 200 shown as 150 x 300.
        form->ZoomTrackBar->SetPosition(75);
        ASSERT_EQ(sizeState(), (SizeState { 300, 150, 200, 100, 300, 150, 75, true }));
        select(10, 10, 40, 40);
        ASSERT_TRUE(form->SelectBevel->Visible());
        form->Rotate90MenuItem->trigger();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        EXPECT_EQ(picture().Width(), 100);
        EXPECT_EQ(picture().Height(), 200);
        EXPECT_EQ(sizeState(), (SizeState { 150, 300, 100, 200, 150, 300, 75, true }));
        EXPECT_TRUE(form->Image->Stretch());
        // The turn hides the frame, and the caption loses its selection suffix; the leading
        // asterisk remains.
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("*picture.bmp \u2014 Quillmere"));
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        expectCleanedUp();
    }

    TEST_F(RotateCommandTest, GuardsAndFailures)
    {
        // No picture: the angle is still asked for, nothing turns.
        dialogs.queueInput("45");
        form->RotateInputMenuItem->trigger();
        // Neither the typed angle nor the button turns anything without a picture: there is no
        // hourglass and no error.
        form->RotationButton->click();
        EXPECT_FALSE(form->Image->HasPicture());
        EXPECT_EQ(dialogs.hourglassCount(), 0);
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});

        // Busy: another operation is running.
        openPicture(30, 20);
        const TGraphic* before = form->Image->Graphic();
        // The busy flag is set from outside, as a running operation would set it. The click must
        // neither turn the picture nor clear the flag.
        DocumentTestAccess::SetBusy(form->Document(), true);
        form->RotationButton->click();
        EXPECT_EQ(form->Image->Graphic(), before);
        EXPECT_TRUE(form->Document().Busy());
        // The flag is cleared again so that the steps below can run.
        DocumentTestAccess::SetBusy(form->Document(), false);

        // A picture that cannot become a bitmap: the error box, the picture and
        // the view as they were.
        writeIcon(path("icon.ico"));
        dialogs.queueOpen(FileAnswer { path("icon.ico"), 0 });
        form->OpenButton->click();
        // The 2 x 2 icon is shown at 4 x 4, and the failed turn must leave that view as it was.
        form->ZoomTrackBar->SetPosition(100);
        dialogs.clearLog();
        form->RotationButton->click();
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> { "Cannot assign a TIcon to a TBitmap." });
        EXPECT_STREQ(form->Image->Graphic()->ClassName(), "TIcon");
        EXPECT_EQ(sizeState(), (SizeState { 4, 4, 2, 2, 4, 4, 100, true }));
        expectCleanedUp();
    }

    TEST_F(RotateCommandTest, ATurnBeyondTheMemoryBudgetFailsAtOnceAndKeepsThePicture)
    {
        openPicture(300, 200);
        const TGraphic* before = form->Image->Graphic();
        const SizeState sizes = sizeState();
        dialogs.clearLog();
        // A 354 x 354 canvas at 4 bytes per pixel needs 501264 bytes; a budget one byte short
        // makes the turn fail before any work starts.
        setMemoryLimitForTesting(354 * 354 * 4 - 1); // the 354 x 354 turned canvas does not fit
        typeAngle("45");
        // The limit is lifted right after the attempt, so the second turn below runs without it.
        setMemoryLimitForTesting(0);
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> { "Out of system resources." });
        EXPECT_EQ(form->Image->Graphic(), before);
        EXPECT_EQ(sizeState(), sizes);
        expectCleanedUp();

        // The window goes on working: the same turn within the budget succeeds.
        typeAngle("45");
        EXPECT_EQ(form->Image->Graphic()->Width(), 354);
        EXPECT_EQ(form->Image->Graphic()->Height(), 354);
    }

} // namespace
} // namespace quill::test
