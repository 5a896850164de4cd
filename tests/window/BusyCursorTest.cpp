// The hourglass covers the whole wait: an open until the picture's first paint,
// a save until the file is written; and it goes away on every exit.
#include "WindowTestSupport.h"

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

    // Records whether the cursor was busy at each paint of a widget.
    class PaintWatch : public QObject {
    public:
        PaintWatch(QWidget* widget, const ScriptedDialogs& dialogs)
            : dialogs_(dialogs)
        {
            widget->installEventFilter(this);
        }
        std::vector<bool> busyAtPaint;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                busyAtPaint.push_back(dialogs_.busyCursor());
            return false;
        }

    private:
        const ScriptedDialogs& dialogs_;
    };

    class BusyCursorTest : public WindowTest { };

    TEST_F(BusyCursorTest, AnOpenShowsTheHourglassUntilThePictureIsFirstPainted)
    {
        PaintWatch watch(form->Image, dialogs);
        openPicture(64, 48);
        ASSERT_FALSE(watch.busyAtPaint.empty());
        EXPECT_TRUE(watch.busyAtPaint.front());
        EXPECT_FALSE(dialogs.busyCursor());
        EXPECT_FALSE(form->Document().AutoSize());

        // A file that does not load: the cursor is back all the same.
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
