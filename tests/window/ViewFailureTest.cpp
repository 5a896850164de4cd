// What the view does with a picture it cannot draw: a picture that opens but
// cannot be decoded is said once and stays loaded; a size too large to draw
// never shows black.
#include "CommandTestSupport.h"

#include "support/LibjpegEncoder.h"

#include <QCoreApplication>
#include <QScrollBar>

namespace quill::test {
namespace {

    class ViewFailureTest : public CommandTest {
    protected:
        // A 4000 x 3000 JPEG cut to its first 3000 bytes, as a download stopped
        // early: its header is whole, so it opens; its scans are far too short
        // to fill the frame, so its decode fails.
        std::string writeTruncatedJpeg(const std::string& name)
        {
            const int width = 4000, height = 3000;
            std::vector<std::uint8_t> row(std::size_t(width) * 3);
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = std::uint8_t(i * 7);
            std::vector<std::uint8_t> bytes = libjpegEncode(width, height, JCS_RGB, [&row](int) { return row.data(); });
            EXPECT_GT(bytes.size(), 3000u);
            bytes.resize(3000);
            std::string file = path(name);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            return file;
        }

        void repaintSeveralTimes()
        {
            for (int i = 0; i < 3; ++i) {
                form->Image->repaint();
                form->ScrollBox->viewport()->update();
                QCoreApplication::processEvents();
            }
        }
    };

    TEST_F(ViewFailureTest, AJpegCutShortIsSaidOnceWithSavesTextAndStaysLoaded)
    {
        std::string file = writeTruncatedJpeg("cut.jpg");
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();
        repaintSeveralTimes();

        // Opened: the picture and its size are the file's, the view shows nothing.
        ASSERT_TRUE(form->Image->HasPicture());
        EXPECT_EQ(form->Image->Width(), 4000);
        EXPECT_EQ(form->Document().BaseWidth(), 4000);
        EXPECT_FALSE(form->Image->previewCache().hasSource());
        ASSERT_EQ(dialogs.errors().size(), 1u) << "said once, also after several repaints";
        const std::string shown = dialogs.errors()[0];
        EXPECT_EQ(dialogs.busyCursor(), false);

        // A zoom repaints the same picture: nothing more is said.
        form->ZoomTrackBar->SetPosition(75);
        repaintSeveralTimes();
        EXPECT_EQ(dialogs.errors().size(), 1u);

        // Save meets the same failure and says it in the same words.
        dialogs.queueSave(FileAnswer { path("out.png"), 2 });
        form->SaveButton->click();
        ASSERT_EQ(dialogs.errors().size(), 2u);
        EXPECT_EQ(dialogs.errors()[1], shown);
        EXPECT_EQ(shown.rfind("JPEG error #", 0), 0u) << shown;
        EXPECT_EQ(shown.back(), '.');
        EXPECT_TRUE(form->Image->HasPicture());

        // The same file opened again is a new picture: its failure is said again.
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();
        repaintSeveralTimes();
        EXPECT_EQ(dialogs.errors(), (std::vector<std::string> { shown, shown, shown }));
    }

    TEST_F(ViewFailureTest, AFailureMetByALaterPaintIsSaidFromTheEventLoop)
    {
        // The window hidden during the open: the first paint comes later, outside
        // any handler.
        std::string file = writeTruncatedJpeg("late.jpg");
        form->hide();
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        repaintSeveralTimes();
        ASSERT_EQ(dialogs.errors().size(), 1u);
        EXPECT_EQ(dialogs.errors()[0].rfind("JPEG error #", 0), 0u) << dialogs.errors()[0];
        EXPECT_TRUE(form->Image->HasPicture());
    }

} // namespace
} // namespace quill::test
