// A picture chosen outside the open dialog: the command line's FILE and a file
// dropped on the window both run Open Image's steps after its dialog, with its
// end states, its error box and the dialog's remembered name.
#include "CommandTestSupport.h"

#include "window/StartArguments.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace quill::test {
namespace {

    TEST(StartArgumentsTest, ReadsOneFileAndTheTwoOptions)
    {
        using A = StartArguments;
        struct Case {
            std::vector<std::string> args;
            A::Action action;
            std::string file;
            std::string reason;
        };
        const Case cases[] = {
            { {}, A::Run, "", "" },
            { { "photo.jpg" }, A::Run, "photo.jpg", "" },
            { { "/tmp/a b.png" }, A::Run, "/tmp/a b.png", "" },
            { { "--", "-dash.png" }, A::Run, "-dash.png", "" },
            { { "--", "--help" }, A::Run, "--help", "" },
            { { "-" }, A::Run, "-", "" },
            { { "--help" }, A::Help, "", "" },
            { { "photo.jpg", "--version" }, A::Version, "", "" },
            { { "--bogus", "--help" }, A::Help, "", "" },
            { { "--version", "--help" }, A::Version, "", "" },
            { { "--bogus" }, A::UsageError, "", "unknown option \"--bogus\"" },
            { { "-platform", "xcb" }, A::UsageError, "", "unknown option \"-platform\"" },
            { { "a.png", "b.png" }, A::UsageError, "", "only one FILE can be opened, not \"a.png\" and \"b.png\"" },
            { { "" }, A::UsageError, "", "FILE is empty" },
        };
        for (const Case& c : cases) {
            std::string trace;
            for (const std::string& a : c.args)
                trace += "[" + a + "] ";
            SCOPED_TRACE(trace);
            StartArguments parsed = parseStartArguments(c.args);
            EXPECT_EQ(parsed.action, c.action);
            EXPECT_EQ(parsed.file, c.file);
            EXPECT_EQ(parsed.reason, c.reason);
        }
        EXPECT_EQ(parseStartArguments({ "--screenshot-open", "s.bmp" }).screenshotFile, "s.bmp");
    }

    class FileArgumentTest : public CommandTest {
    protected:
        // Everything an open sets, plus what the open dialog will start with.
        struct OpenState {
            SizeState size;
            std::string rememberedName;
            int filterIndex;
            std::vector<std::string> errors;
            bool picture;
            friend bool operator==(const OpenState&, const OpenState&) = default;
        };
        OpenState openState() const
        {
            return { sizeState(), form->OpenPictureDialog.FileName, form->OpenPictureDialog.FilterIndex,
                dialogs.errors(), form->Image->HasPicture() };
        }
    };

    TEST_F(FileArgumentTest, AFileOpensAsIfChosenInTheDialog)
    {
        writeBmp(path("photo.bmp"), 45, 35);
        std::ofstream(path("notes.bmp")) << "just some text\n";
        QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        std::string full = QDir(dir.path()).absoluteFilePath(QStringLiteral("photo.bmp")).toStdString();

        // A relative name, a missing file and a file that is no picture: the same
        // end state and error box as the dialog's answer with the full path.
        for (const char* name : { "photo.bmp", "./missing.bmp", "notes.bmp" }) {
            SCOPED_TRACE(name);
            std::string absolute = QDir(dir.path()).absoluteFilePath(QString::fromUtf8(name)).toStdString();
            absolute = QDir::cleanPath(QString::fromStdString(absolute)).toStdString();

            form.reset();
            dialogs.clearLog();
            form = std::make_unique<TMainForm>(dialogs);
            form->show();
            form->OpenPictureDialog.FilterIndex = 6;
            dialogs.queueOpen(FileAnswer { absolute, 0 });
            form->OpenButton->click();
            OpenState byDialog = openState();

            form.reset();
            dialogs.clearLog();
            form = std::make_unique<TMainForm>(dialogs);
            form->show();
            form->OpenPictureDialog.FilterIndex = 6;
            runEventHandler([&] { form->OpenPictureFile(name); });
            EXPECT_EQ(openState(), byDialog);
            EXPECT_EQ(form->OpenPictureDialog.FileName, absolute);
        }
        ASSERT_TRUE(QDir::setCurrent(previous));

        // The next open dialog starts with the file given.
        runEventHandler([&] { form->OpenPictureFile(full); });
        dialogs.clearLog();
        dialogs.queueOpen(std::nullopt);
        form->OpenButton->click();
        ASSERT_EQ(dialogs.log().size(), 1u);
        EXPECT_EQ(dialogs.log()[0].value, full);
        EXPECT_EQ(form->Document().BaseWidth(), 45);
    }

    class DropTest : public CommandTest {
    protected:
        // A drag entering the window and, when it is taken, let go there.
        // Returns whether the window took it.
        bool drop(QMimeData& mime)
        {
            QPoint at(form->width() / 2, form->height() / 2);
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form.get(), &enter);
            QDragMoveEvent move(at + QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form.get(), &move);
            EXPECT_EQ(move.isAccepted(), enter.isAccepted());
            if (!enter.isAccepted())
                return false;
            QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form.get(), &dropped);
            EXPECT_TRUE(dropped.isAccepted());
            // The open runs once the drop has been answered.
            QCoreApplication::processEvents();
            return true;
        }
    };

    TEST_F(DropTest, OneLocalFileOpensAndEverythingElseIsRefusedSilently)
    {
        openPicture(60, 40, "first.bmp");
        dialogs.clearLog();
        std::string second = path("second.bmp");
        writeBmp(second, 45, 35);

        struct Refused {
            const char* what;
            std::function<void(QMimeData&)> fill;
        };
        const Refused refused[] = {
            { "two files",
                [&](QMimeData& m) {
                    m.setUrls({ QUrl::fromLocalFile(QString::fromStdString(second)),
                        QUrl::fromLocalFile(QString::fromStdString(second)) });
                } },
            { "a web address", [](QMimeData& m) { m.setUrls({ QUrl(QStringLiteral("https://example.org/a.png")) }); } },
            { "a folder", [&](QMimeData& m) { m.setUrls({ QUrl::fromLocalFile(dir.path()) }); } },
            { "text", [&](QMimeData& m) { m.setText(QString::fromStdString(second)); } },
            { "nothing", [](QMimeData&) {} },
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.what);
            QMimeData mime;
            r.fill(mime);
            EXPECT_FALSE(drop(mime));
            EXPECT_TRUE(dialogs.log().empty());
            EXPECT_EQ(form->Document().BaseWidth(), 60);
        }

        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(second)) });
        EXPECT_TRUE(drop(mime));
        EXPECT_EQ(sizeState(), (SizeState { 45, 35, 45, 35, 45, 35, 50, true }));
        EXPECT_EQ(form->OpenPictureDialog.FileName, second);
        EXPECT_TRUE(dialogs.log().empty()); // no dialog, no error

        // A file that fails gets Open Image's error box, and the picture stays.
        std::string tif = path("scan.tif");
        std::ofstream(tif) << "II*";
        mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(tif)) });
        EXPECT_TRUE(drop(mime));
        EXPECT_EQ(dialogs.errors(),
            std::vector<std::string> { "Cannot open \"scan.tif\": Unknown picture file extension (.tif)" });
        EXPECT_EQ(form->Document().BaseWidth(), 45);

        // Nothing inside the window takes a drop for itself, so a drop anywhere
        // reaches the window (a size box would otherwise take the name as text).
        EXPECT_TRUE(form->acceptDrops());
        for (QWidget* child : form->findChildren<QWidget*>())
            EXPECT_FALSE(child->acceptDrops()) << child->metaObject()->className();
    }

} // namespace
} // namespace quill::test
