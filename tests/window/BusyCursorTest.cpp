// The hourglass covers the whole wait: an open while its file is read and made
// ready to show, a save until the file is written; and it goes away on every exit.
#include "WindowTestSupport.h"

#include "codecs/SaveFormats.h"
#include "window/WorkRunner.h"

#include <QSignalSpy>

#include <QEvent>

#include <filesystem>

namespace quill::test {
namespace {

    // Remembers, each time the default cursor comes back, whether a file existed.
    class WatchingDialogs : public ScriptedDialogs {
    public:
        std::string watched;
        std::vector<bool> existedAtRestore;
        void setBusyCursor(bool busy) override
        {
            if (!busy && busyCursor())
                existedAtRestore.push_back(std::filesystem::exists(watched));
            ScriptedDialogs::setBusyCursor(busy);
        }
    };

    class BusyCursorTest : public WindowTest { };

    TEST_F(BusyCursorTest, AnOpenShowsTheHourglassWhileTheFileIsReadAndMadeReadyToShow)
    {
        // A PNG: the view's whole conversion belongs to the open's work, so the
        // first paint after it converts nothing.
        TBitmap picture;
        picture.SetPixelFormat(pf32bit);
        picture.SetSize(64, 48);
        std::string png = path("photo.png");
        saveBitmapFile(picture, png, SaveFormat::Png);
        QSignalSpy works(&form->Work(), &WorkRunner::workEnded);
        dialogs.queueOpen(FileAnswer { png, 0 });
        form->OpenButton->click();
        EXPECT_EQ(works.count(), 1) << "read, decoded and converted for the view in one work";
        EXPECT_TRUE(form->Image->previewCache().hasSource());
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        EXPECT_FALSE(dialogs.busyCursor());
        EXPECT_FALSE(form->Document().AutoSize());

        // A file that does not load: the cursor is back all the same.
        dialogs.resetHourglassCount();
        std::string broken = path("broken.bmp");
        std::ofstream(broken) << "BM not a bitmap";
        dialogs.queueOpen(FileAnswer { broken, 0 });
        form->OpenButton->click();
        EXPECT_EQ(dialogs.errors().size(), 1u);
        EXPECT_EQ(dialogs.hourglassCount(), 1);
        EXPECT_FALSE(dialogs.busyCursor());
        EXPECT_FALSE(form->Document().AutoSize());
    }

    TEST_F(BusyCursorTest, ASaveShowsTheHourglassUntilTheFileIsWritten)
    {
        app();
        WatchingDialogs watching;
        TMainForm window(watching);
        std::string input = path("in.bmp");
        writeBmp(input, 300, 200);
        watching.queueOpen(FileAnswer { input, 0 });
        window.OpenButton->click();
        ASSERT_TRUE(window.Image->HasPicture());
        window.ZoomTrackBar->SetPosition(100);

        for (SaveFormat format : { SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Gif, SaveFormat::Bmp }) {
            watching.watched = path("out" + std::to_string(int(format)));
            watching.existedAtRestore.clear();
            runEventHandler([&] { window.Document().SaveAs(watching.watched, format); });
            ASSERT_EQ(watching.errors(), std::vector<std::string> {});
            EXPECT_EQ(watching.existedAtRestore, std::vector<bool> { true });
            EXPECT_FALSE(watching.busyCursor());
        }
    }

} // namespace
} // namespace quill::test
