// The window names the picture: its title, the unsaved-changes question, the
// replace question and where Save As starts all follow the picture's file,
// the one opened or the one it was last saved as.
#include "CommandTestSupport.h"

#include "codecs/SaveFormats.h"
#include "support/Bitmaps.h"
#include "support/Fixtures.h"

#include <QAction>

#include <functional>

namespace quill::test {
namespace {

    // Fixture for the title tests, adding only a helper that writes a PNG file at a given path and
    // size for a test to open.
    class TitleTest : public CommandTest {
    protected:
        // Writes a 32-bit bitmap of the given size through saveBitmapFile as PNG; the pixel values
        // are whatever SetSize leaves, since only the file name and size matter to these tests.
        void writePng(const std::string& file, int width, int height)
        {
            TBitmap picture;
            picture.SetPixelFormat(pf32bit);
            picture.SetSize(width, height);
            saveBitmapFile(picture, file, SaveFormat::Png);
        }
    };

    // The steps share one window and run in order, so each expected caption depends on every step
    // before it. A leading star marks a changed picture. Zoom alone never adds it. Undo back to
    // the opened state, or redo to the state last saved, clears it again.
    TEST_F(TitleTest, TheTitleFollowsOpenEditSaveUndoAndAFailedOpen)
    {
        const std::string photo = path("p800.png");
        writePng(photo, 40, 30);
        const std::string saved = path("saved3.jpg");
        struct Step {
            const char* name;
            std::function<void()> run;
            const char* title;
        };
        // Moving a step changes what the steps after it must expect. For example, "a cut" expects
        // the star only because "a selection" just before it made something to cut.
        const Step steps[] = {
            { "start", [] {}, "Quillmere" },
            { "open",
                [&] {
                    // Answers the next Open dialog with the PNG written above.
                    dialogs.queueOpen(FileAnswer { photo, 0 });
                    form->OpenButton->click();
                },
                "p800.png \u2014 Quillmere" },
            { "zoom: a setting, no change", [&] { form->ZoomTrackBar->SetPosition(60); }, "p800.png \u2014 Quillmere" },
            { "turn", [&] { form->RotationButton->click(); }, "*p800.png \u2014 Quillmere" },
            { "undo to the opened picture", [&] { form->UndoMenuItem->trigger(); }, "p800.png \u2014 Quillmere" },
            { "redo", [&] { form->RedoMenuItem->trigger(); }, "*p800.png \u2014 Quillmere" },
            { "save as",
                [&] {
                    // Filter entry 1 is JPEG, matching the saved3.jpg name. From here on the
                    // caption and questions follow the saved name, not the opened one.
                    dialogs.queueSave(FileAnswer { saved, 1 });
                    form->SaveButton->click();
                },
                "saved3.jpg \u2014 Quillmere" },
            { "undo", [&] { form->UndoMenuItem->trigger(); }, "*saved3.jpg \u2014 Quillmere" },
            { "redo to the saved picture", [&] { form->RedoMenuItem->trigger(); }, "saved3.jpg \u2014 Quillmere" },
            { "a failed open",
                [&] {
                    // missing.png is never written, so this open fails. The caption keeps the
                    // saved name, and this failure is the one error counted after the loop.
                    dialogs.queueOpen(FileAnswer { path("missing.png"), 0 });
                    form->OpenButton->click();
                },
                "saved3.jpg \u2014 Quillmere" },
            { "a selection", [&] { select(2, 2, 12, 8); },
                "saved3.jpg \u2014 Quillmere  (top: 3 left: 3 width: 8 height: 4)" },
            { "a cut", [&] { form->CutButton->click(); }, "*saved3.jpg \u2014 Quillmere" },
        };
        // SCOPED_TRACE tags any failed expectation with the step's name, so the report shows which
        // step broke.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.run();
            EXPECT_EQ(caption(), QString::fromUtf8(step.title));
        }
        // A second error would mean some other step, not only the failed open, reported a failure.
        ASSERT_EQ(dialogs.errors().size(), 1u) << "the failed open only";

        // The unsaved-changes question names the picture's file now.
        dialogs.clearLog();
        // Cancel keeps the window open, so the question is the first and only dialog in the fresh
        // log.
        dialogs.queueMessageBox(MessageResult::Cancel);
        form->CloseButton->click();
        ASSERT_FALSE(dialogs.log().empty());
        EXPECT_EQ(
            dialogs.log()[0].text, "Do you want to save the changes to \"saved3.jpg\"? They are lost if you do not.");
    }

    // For each case, opens a file and then presses Save As with an answer that takes the dialog's
    // starting name unchanged. It then checks that name, the filter entry and, when the name is
    // the opened file, that declining the replace question keeps the file.
    TEST_F(TitleTest, SaveAsStartsBesideThePictureInItsFormatAndTheReplaceQuestionProtectsIt)
    {
        struct Case {
            const char* opened;
            const char* startName; // the name Save As starts with
            int startEntry; // and its filter entry: 1 JPEG, 2 GIF, 3 PNG, 4 BMP
        };
        // A .jpeg file starts Save As as .jpg, and a .ico file, not a save format, starts as JPEG
        // with a .jpg name in the same folder.
        const Case cases[] = {
            { "photo.png", "photo.png", 3 },
            { "scan.BMP", "scan.BMP", 4 },
            { "holiday.jpeg", "holiday.jpg", 1 }, // the name a JPEG save writes
            // Not a format written: JPEG, as before, beside the original.
            { "icon.ico", "icon.jpg", 1 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.opened);
            const std::string opened = path(c.opened);
            // Each opened file is written in the format its extension names. ends_with is
            // case-sensitive, so "scan.BMP" falls through to the final writeBmp branch.
            if (std::string(c.opened).ends_with(".png"))
                writePng(opened, 8, 6);
            else if (std::string(c.opened).ends_with(".ico"))
                writeIcon(opened);
            else if (std::string(c.opened).ends_with(".jpeg"))
                saveBitmapFile(makePicture(8, 6,
                                   [](int, int) {
                                       return Rgb { 9, 99, 199 };
                                   }),
                    opened, SaveFormat::Jpeg);
            else
                writeBmp(opened, 8, 6);
            dialogs.clearLog();
            dialogs.queueOpen(FileAnswer { opened, 0 });
            form->OpenButton->click();
            // A failed open would leave the window on a different picture, making every check
            // below meaningless.
            ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
            // Kept so the file can be compared after the replace question is answered No.
            const std::vector<std::uint8_t> original = readFileBytes(opened);

            // Enter in the dialog takes what it starts with: the replace
            // question names the original, and No keeps it.
            dialogs.clearLog();
            // The scripted answer is exactly the start name, as Enter in the dialog would return
            // it.
            dialogs.queueSave(FileAnswer { path(c.startName), 0 });
            // Queued for the replace question. When no such question comes, the answer is simply
            // not consumed within this case.
            dialogs.queueMessageBox(MessageResult::No);
            form->SaveButton->click();
            ASSERT_GE(dialogs.log().size(), 1u);
            EXPECT_EQ(dialogs.log()[0].kind, DialogRecord::Save);
            EXPECT_EQ(dialogs.log()[0].value, path(c.startName));
            EXPECT_EQ(dialogs.log()[0].filterIndex, c.startEntry);
            // Only photo.png and scan.BMP start Save As on the opened file itself. Only there does
            // the target already exist, so the replace question appears as the second log entry.
            if (std::string(c.startName) == c.opened) {
                ASSERT_EQ(dialogs.log().size(), 2u);
                EXPECT_EQ(dialogs.log()[1].text,
                    "\"" + std::string(c.opened) + "\" already exists. Do you want to replace it?");
                EXPECT_EQ(readFileBytes(opened), original);
            }
        }
    }

} // namespace
} // namespace quill::test
