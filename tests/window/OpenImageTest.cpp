// Open Image: the dialog, the end state of a successful open, a cancelled one
// and a failed one, and the error box texts.
#include "WindowTestSupport.h"

#include "codecs/Picture.h"
#include "pixel/Errors.h"
#include "window/ErrorHandling.h"

#include <QCheckBox>
#include <QDir>

#include <stdexcept>

namespace quill::test {
namespace {

    // Fixture that adds disturb() to the shared WindowTest window; each test queues dialog
    // answers, clicks Open and then checks what the form keeps or resets.
    class OpenImageTest : public WindowTest {
    protected:
        // Leaves the window in a state an open must reset: zoomed, Keep Ratio off,
        // a selection shown.
        void disturb()
        {
            // Position 80 differs from the 50 that a successful open sets, so a reset zoom can be
            // told apart from a kept one.
            form->ZoomTrackBar->SetPosition(80);
            form->KeepRatioCheckBox->setChecked(false);
            // Shows a 20 x 15 selection at (2, 3) through the test access class; the assert below
            // checks that the bevel appears, since later checks of a kept or hidden selection
            // depend on it.
            DocumentTestAccess::ShowSelection(form->Document(), 2, 3, 20, 15);
            // Focus starts on the Open button, so the successful open can be seen moving it to the
            // zoom track bar.
            form->OpenButton->setFocus();
            ASSERT_TRUE(form->SelectBevel->Visible());
        }
    };

    TEST_F(OpenImageTest, ASuccessfulOpenShowsThePictureUnstretchedAndResetsZoomAndSize)
    {
        // The first picture leaves Stretch on, as the assert below checks, so the second open must
        // be seen turning it off.
        openPicture(60, 40, "first.bmp");
        disturb();
        form->ScrollBox->viewport()->scroll(0, 0);
        ASSERT_TRUE(form->Image->Stretch());

        std::string file = path("second.bmp");
        writeBmp(file, 45, 35);
        // The queued answer is what the next open dialog returns in place of asking a user.
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();

        EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
        ASSERT_TRUE(form->Image->HasPicture());
        EXPECT_STREQ(form->Image->Graphic()->ClassName(), "TBitmap");
        // The image sits at the origin at the bitmap's own 45 x 35 size, and the spin edits and
        // base size show the same numbers with zoom back at 50.
        EXPECT_EQ(QRect(form->Image->Left(), form->Image->Top(), form->Image->Width(), form->Image->Height()),
            QRect(0, 0, 45, 35));
        EXPECT_FALSE(form->Image->Stretch());
        EXPECT_FALSE(form->Document().AutoSize());
        EXPECT_EQ(form->ZoomTrackBar->Position(), 50);
        EXPECT_EQ(form->focusWidget(), form->ZoomTrackBar);
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("45"));
        EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("35"));
        EXPECT_EQ(form->Document().BaseWidth(), 45);
        EXPECT_EQ(form->Document().BaseHeight(), 35);
        EXPECT_TRUE(form->KeepRatioCheckBox->isChecked());
        EXPECT_FALSE(form->SelectBevel->Visible());
        // The caption is the file name, an em dash and the application name.
        EXPECT_EQ(caption(), QStringLiteral("second.bmp \u2014 Quillmere"));
        EXPECT_FALSE(form->Document().Busy());
    }

    // The first dialog gets the filter text from openDialogFilter(), filter index 1 and an empty
    // file name; the second gets back the file and index 6 chosen the first time, even though it
    // is then cancelled.
    TEST_F(OpenImageTest, TheDialogStartsWithTheRegistryFilterAndThePreviousChoice)
    {
        std::string file = path("a.bmp");
        writeBmp(file, 4, 3);
        dialogs.queueOpen(FileAnswer { file, 6 });
        form->OpenButton->click();
        dialogs.queueOpen(std::nullopt);
        form->OpenButton->click();

        // Only Open records are kept, since the log also holds other kinds such as Error.
        std::vector<DialogRecord> opens;
        for (const DialogRecord& r : dialogs.log())
            if (r.kind == DialogRecord::Open)
                opens.push_back(r);
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_EQ(opens[0].text, openDialogFilter());
        EXPECT_EQ(opens[0].filterIndex, 1);
        EXPECT_EQ(opens[0].value, "");
        EXPECT_EQ(opens[1].value, file);
        EXPECT_EQ(opens[1].filterIndex, 6);
    }

    // The second open takes its own 300 x 400 base size rather than keeping the 400 x 300 of the
    // first.
    TEST_F(OpenImageTest, PortraitAfterLandscapeTakesTheNewBaseSize)
    {
        openPicture(400, 300, "landscape.bmp");
        openPicture(300, 400, "portrait.bmp");
        EXPECT_EQ(form->WidthSpinEdit->Value(), 300);
        EXPECT_EQ(form->HeightSpinEdit->Value(), 400);
        EXPECT_EQ(form->Document().BaseWidth(), 300);
        EXPECT_EQ(form->Document().BaseHeight(), 400);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 50);
        EXPECT_EQ(QSize(form->Image->Width(), form->Image->Height()), QSize(300, 400));
    }

    // A cancelled dialog (nullopt) must leave everything disturb() set up as it was.
    TEST_F(OpenImageTest, CancellingKeepsThePictureTheSelectionAndEverySetting)
    {
        openPicture(60, 40);
        disturb();
        // Compared by pointer: the same graphic object must remain, not just one with the same
        // content.
        const TGraphic* picture = form->Image->Graphic();
        QString before = caption();
        QSize size(form->Image->Width(), form->Image->Height());
        dialogs.queueOpen(std::nullopt);
        form->OpenButton->click();
        EXPECT_EQ(form->Image->Graphic(), picture);
        EXPECT_EQ(caption(), before);
        EXPECT_TRUE(form->SelectBevel->Visible());
        EXPECT_EQ(QSize(form->Image->Width(), form->Image->Height()), size);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 80);
        EXPECT_FALSE(form->KeepRatioCheckBox->isChecked());
        EXPECT_TRUE(dialogs.errors().empty());
    }

    TEST_F(OpenImageTest, AFailedOpenSaysWhyNamingTheFileAndKeepsThePicture)
    {
        // Each case fails a different way: text in a .bmp file, an unsupported extension, a path
        // with no extension that is never written, and a missing file.
        std::ofstream(path("notes.bmp")) << "just some text\n";
        std::ofstream(path("scan.tif")) << "II*";
        std::string missing = path("missing.bmp");
        // The expected prefix uses the cleaned form of the missing file's path, the form the box
        // text is compared with.
        std::string missingFull = QDir::cleanPath(QString::fromStdString(missing)).toStdString();
        struct Case {
            std::string file;
            std::string box; // the error box text, or its start
            bool prefixOnly;
        };
        // The first three texts are "Cannot open", the quoted file name and the error; the
        // extension errors end in ")" and so get no full stop, matching ErrorBoxTextTest below.
        const Case cases[] = {
            { path("scan.tif"), "Cannot open \"scan.tif\": Unknown picture file extension (.tif)", false },
            { path("noextension"), "Cannot open \"noextension\": Unknown picture file extension (.)", false },
            { path("notes.bmp"), "Cannot open \"notes.bmp\": Bitmap image is not valid.", false },
            // The loader's text names the file already: it stays as it is.
            { missing, "Cannot open file \"" + missingFull + "\". ", true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            // The log is cleared twice, before and after openPicture and disturb(), so only the
            // failing open's dialog and error box remain for the size check of 2.
            dialogs.clearLog();
            openPicture(60, 40);
            disturb();
            const TGraphic* picture = form->Image->Graphic();
            const QString before = caption();
            const QRect bounds(form->Image->Left(), form->Image->Top(), form->Image->Width(), form->Image->Height());
            // The zoomed width text is kept to prove the failed open leaves the spin edits
            // untouched.
            QString zoomed = form->WidthSpinEdit->Text();
            dialogs.clearLog();
            dialogs.queueOpen(FileAnswer { c.file, 0 });
            form->OpenButton->click();

            ASSERT_EQ(dialogs.log().size(), 2u); // the dialog, then the error box
            const DialogRecord& box = dialogs.log()[1];
            EXPECT_EQ(box.kind, DialogRecord::Error);
            EXPECT_EQ(box.caption, "Quillmere");
            EXPECT_EQ(box.icon, MessageIcon::Error);
            if (c.prefixOnly) {
                // rfind at position 0 checks that the box text starts with the prefix; the
                // loader's own text follows and must end in a full stop.
                EXPECT_EQ(box.text.rfind(c.box, 0), 0u) << box.text;
                EXPECT_EQ(box.text.back(), '.');
            } else {
                EXPECT_EQ(box.text, c.box);
            }
            // As if the open had been cancelled.
            EXPECT_EQ(form->Image->Graphic(), picture);
            EXPECT_EQ(
                QRect(form->Image->Left(), form->Image->Top(), form->Image->Width(), form->Image->Height()), bounds);
            EXPECT_TRUE(form->Image->Stretch());
            EXPECT_FALSE(form->Document().AutoSize());
            EXPECT_TRUE(form->SelectBevel->Visible());
            EXPECT_EQ(caption(), before);
            EXPECT_EQ(form->ZoomTrackBar->Position(), 80);
            EXPECT_EQ(form->WidthSpinEdit->Text(), zoomed);
            EXPECT_FALSE(form->KeepRatioCheckBox->isChecked());
            EXPECT_EQ(form->Document().BaseWidth(), 60);
            EXPECT_FALSE(form->Document().Busy());
        }
    }

    // By these cases, a full stop follows letters, digits, '/' and a non-ASCII character, but not
    // '.', ',' or ')'; an empty message stays empty.
    TEST(ErrorBoxTextTest, AddsAFullStopOnlyAfterCharactersAboveIt)
    {
        const std::pair<const char*, const char*> cases[] = {
            { "Bitmap image is not valid", "Bitmap image is not valid." },
            { "JPEG error #53", "JPEG error #53." },
            { "Unknown picture file extension (.tif)", "Unknown picture file extension (.tif)" },
            { "Already ended.", "Already ended." },
            { "A list,", "A list," },
            { "Slashed/", "Slashed/." },
            { "Umlaut \xC3\xBC", "Umlaut \xC3\xBC." },
            { "", "" },
        };
        for (auto [message, shown] : cases)
            EXPECT_EQ(errorBoxText(message), shown) << message;
    }

    // The reporter is replaced by one that collects texts; runEventHandler reports what escapes
    // each handler, a standard exception by its message with a full stop, a thrown int as "Unknown
    // error.", and an empty handler nothing.
    TEST(ErrorHandlingTest, ExceptionsStopAtTheOutermostHandlerAndAreReportedOnce)
    {
        std::vector<std::string> shown;
        ExceptionReporter previous = setExceptionReporter([&](const std::string& text) { shown.push_back(text); });
        bool innerRan = false, outerContinued = false;
        runEventHandler([&] {
            try {
                innerRan = true;
                throw EInvalidGraphic("Icon image is not valid");
            } catch (...) {
                outerContinued = true;
                throw; // the outer handler lets it pass after its clean-up
            }
        });
        runEventHandler([] { throw std::runtime_error("plain failure"); });
        runEventHandler([] { throw 42; });
        runEventHandler([] {});
        // Restoring the previous reporter keeps the collecting lambda, which refers to the local
        // vector, from being called after this test ends.
        setExceptionReporter(std::move(previous));
        EXPECT_TRUE(innerRan);
        EXPECT_TRUE(outerContinued);
        // Four handlers give three texts: the empty one adds none, and the rethrown exception is
        // reported only once.
        EXPECT_EQ(shown, (std::vector<std::string> { "Icon image is not valid.", "plain failure.", "Unknown error." }));
    }

} // namespace
} // namespace quill::test
