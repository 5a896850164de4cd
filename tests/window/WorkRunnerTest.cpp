// The window's commands run their pixel work on a worker thread: the same
// bytes as the document alone, input held back meanwhile, the progress dialog
// with its Cancel, and what a stopped save or turn leaves.
#include "CommandTestSupport.h"

#include "support/Fixtures.h"

#include "support/RecordingProgress.h"

#include "codecs/SaveFormats.h"
#include "window/WorkRunner.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // A test's sink for the window's works: stops at a point and tells, once the
    // work is over, whether it was asked to.
    class WatchedProgress : public RecordingProgress {
    public:
        // Passes the stop point to RecordingProgress and keeps a reference to the caller's
        // counter, which must outlive this sink.
        WatchedProgress(StopPoint stop, int& stops)
            : RecordingProgress(stop)
            , stops_(stops)
        {
        }
        // Counting at destruction means `stops` only changes once the work is over and its sink
        // released.
        ~WatchedProgress() override { stops_ += cancelRequested() ? 1 : 0; }

    private:
        int& stops_;
    };

    // A sink that holds the work at its first report until released, so the
    // window's thread can act while the work is surely running.
    class HeldProgress : public Progress {
    public:
        // Written by the worker thread and read by the window thread, hence atomic.
        std::atomic<bool> reached { false };
        std::atomic<bool> released { false };

    protected:
        // Each report blocks the worker, polling every millisecond until `released` is set. After
        // release, reports return at once.
        void reported() override
        {
            reached = true;
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    class WorkRunnerTest : public CommandTest {
    protected:
        // Every work started after this call gets a fresh WatchedProgress with the same stop
        // point, until the factory is replaced.
        void stopWorksAt(StopPoint point)
        {
            form->Work().setProgressFactoryForTesting(
                [this, point] { return std::make_unique<WatchedProgress>(point, stops); });
        }

        // Joins RowBytes of each row top to bottom, so two pictures compare equal only if every
        // stored byte matches.
        std::string pixels() const
        {
            const TBitmap& b = picture();
            std::string bytes;
            for (int y = 0; y < b.Height(); ++y)
                bytes.append(reinterpret_cast<const char*>(b.ScanLineRead(y)), b.RowBytes());
            return bytes;
        }

        int stops = 0;
    };

    // For each save format, the window's save is compared byte for byte with the same steps run on
    // a lone TDocument.
    TEST_F(WorkRunnerTest, TheWindowSavesTheBytesTheDocumentAloneSaves)
    {
        for (const SaveFormatEntry& entry : saveFormats()) {
            SCOPED_TRACE(entry.extension);
            // Rewrites picture.bmp each round. Because the last round left a turned picture,
            // openPicture queues Discard first.
            openPicture(300, 200);
            form->Rotate90MenuItem1->trigger();
            form->Document().SizeBoxChanged(SizeBox::Width, "150", false);
            const std::string windowFile = path(std::string("window.") + entry.extension);
            // The filter index is the entry's position in saveFormats() plus one; for example, the
            // first entry uses index 1.
            dialogs.queueSave(FileAnswer { windowFile, int(&entry - saveFormats().data()) + 1 });
            form->SaveButton->click();
            ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});

            // The same steps on a document whose work runs inline.
            struct InlineHost : DocumentHost {
                bool confirmOverwrite(const std::string&) override { return true; }
                void showMessage(const std::string&) override { }
            } inlineHost;
            TDocument alone(inlineHost);
            alone.Open(path("picture.bmp"));
            alone.RotateImage(90);
            // Takes the window's resulting width text rather than "150", so both documents get the
            // very same value.
            alone.SizeBoxChanged(SizeBox::Width, form->Document().SizeText(SizeBox::Width), false);
            ASSERT_EQ(alone.ImageWidth(), form->Document().ImageWidth());
            ASSERT_EQ(alone.ImageHeight(), form->Document().ImageHeight());
            const std::string aloneFile = path(std::string("alone.") + entry.extension);
            alone.SaveAs(aloneFile, entry.format);

            const std::vector<std::uint8_t> bytes = readFileBytes(windowFile);
            // Guards against both files being empty or failed, which would still compare equal.
            EXPECT_GT(bytes.size(), 100u);
            EXPECT_TRUE(bytes == readFileBytes(aloneFile));
            expectCleanedUp();
        }
    }

    TEST_F(WorkRunnerTest, ASaveStoppedInTheWindowLeavesTheFileAndItsFolderAndSaysNothing)
    {
        openPicture(400, 300);
        form->Rotate180MenuItem->trigger();
        ASSERT_TRUE(form->Document().Modified());
        const std::string folder = path("out");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        const std::string target = folder + "/holiday.png";
        const std::vector<std::uint8_t> old { 'k', 'e', 'e', 'p' };
        // All three points use stage 1; the turn test below labels { 1, 0 } "at once" and { 1, -1
        // } "at its end".
        const StopPoint points[] = { { 1, 0 }, { 1, 64 }, { 1, -1 } };
        for (bool existing : { false, true }) {
            for (const StopPoint& point : points) {
                SCOPED_TRACE(::testing::Message() << (existing ? "over a file, " : "new file, ") << point);
                // Each run starts with no file at the target, so `existing` alone decides whether
                // a file is there.
                fs::remove(target);
                if (existing) {
                    std::ofstream(target, std::ios::binary)
                        .write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size()));
                    // Yes to the replace question, so the save goes on to the work that is
                    // stopped.
                    dialogs.queueMessageBox(MessageResult::Yes);
                }
                // After the stopped save the listing must match, with no new or partial file left
                // in the folder.
                const std::vector<std::string> before = folderListing(folder);
                stopWorksAt(point);
                stops = 0;
                dialogs.queueSave(FileAnswer { target, 3 });
                form->SaveButton->click();
                // Exactly one work was asked to stop.
                EXPECT_EQ(stops, 1);
                EXPECT_EQ(folderListing(folder), before);
                if (existing) {
                    EXPECT_EQ(readFileBytes(target), old);
                }
                EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
                // A stopped save does not mark the picture as saved.
                EXPECT_TRUE(form->Document().Modified());
                expectCleanedUp();
            }
        }
    }

    TEST_F(WorkRunnerTest, ATurnStoppedInTheWindowLeavesThePictureSizesAndUndo)
    {
        openPicture(320, 200);
        // The picture is turned once first, so the state the stopped turns must keep is a changed
        // one with an undo step.
        form->Rotate90MenuItem->trigger();
        const std::string shown = pixels();
        const TGraphic* graphic = form->Image->Graphic();
        const SizeState sizes = sizeState();
        const QString undo = form->UndoMenuItem->text();
        struct Case {
            const char* name;
            std::function<void(TMainForm&)> turn;
            StopPoint point;
        };
        const Case cases[] = {
            { "menu -90, at once", [](TMainForm& f) { f.Rotate90MenuItem->trigger(); }, { 1, 0 } },
            { "menu 180, at its end", [](TMainForm& f) { f.Rotate180MenuItem->trigger(); }, { 1, -1 } },
            { "typed 12.5, half way",
                [this](TMainForm& f) {
                    // The queued text answers the angle prompt the menu item opens.
                    dialogs.queueInput(std::string("12.5"));
                    f.RotateInputMenuItem->trigger();
                },
                { 1, 160 } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            stopWorksAt(c.point);
            stops = 0;
            c.turn(*form);
            EXPECT_EQ(stops, 1);
            // A stopped turn must not swap in a new graphic, and pixels, sizes and undo text must
            // all stay the same.
            EXPECT_EQ(form->Image->Graphic(), graphic);
            EXPECT_EQ(pixels(), shown);
            EXPECT_EQ(sizeState(), sizes);
            EXPECT_EQ(form->UndoMenuItem->text(), undo);
            EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
            expectCleanedUp();
        }
    }

    TEST_F(WorkRunnerTest, TheDialogNamesTheStepAndOffersCancelOnlyWhereStoppingLosesNothing)
    {
        struct Case {
            WorkLabel label;
            bool cancellable;
            const char* text;
            bool byEscape; // the key instead of the button
        };
        // Saving and Turning are built cancellable; Opening and Cutting are not. Only the Turning
        // case presses Escape.
        const Case cases[] = {
            { { WorkKind::Saving, "/pictures/holiday.png" }, true, "Saving holiday.png\u2026", false },
            { { WorkKind::Turning, {} }, true, "Turning the picture\u2026", true },
            { { WorkKind::Opening, "/pictures/big.png" }, false, "Opening big.png\u2026", false },
            { { WorkKind::Cutting, {} }, false, "Cutting the picture\u2026", false },
        };
        WorkRunner& runner = form->Work();
        // With no delay, the dialog is up as soon as the work starts, so the poll finds it
        // quickly.
        runner.setDialogDelayForTesting(0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            // Ends the work loop in the cases that have no Cancel to stop it.
            std::atomic<bool> release { false };
            QString shownText;
            bool hadCancel = false;
            bool modal = false;
            bool staysWithoutCancel = false;
            bool escapeCancelled = false;
            // Polls on the window's thread until the dialog is up, looks at it,
            // then presses Cancel or lets the work end.
            QTimer poll;
            // The timer fires on the window thread while run() waits, so run must keep processing
            // events during the work.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QProgressDialog* dialog = runner.dialog();
                if (!dialog || !dialog->isVisible())
                    return;
                // Escape reaches the dialog's Cancel as a shortcut, which only
                // its active window takes; the window system activates a new
                // window in its own time.
                if (c.byEscape && !dialog->isActiveWindow()) {
                    dialog->activateWindow();
                    return;
                }
                // Stopping the timer first makes the inspection and the presses happen only once.
                poll.stop();
                shownText = dialog->labelText();
                modal = dialog->isModal();
                QPushButton* cancel = dialog->findChild<QPushButton*>();
                hadCancel = cancel && cancel->isVisible();
                if (hadCancel && c.byEscape) {
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    // wasCanceled shows whether Escape alone took effect. If it did not, the click
                    // still stops the work, and the expectation on escapeCancelled fails.
                    escapeCancelled = dialog->wasCanceled();
                    if (!escapeCancelled)
                        cancel->click(); // ends the work all the same
                } else if (hadCancel) {
                    cancel->click();
                } else {
                    // Neither the key nor a close takes a dialog without Cancel away.
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    dialog->close();
                    // Staying visible and not cancelled after Escape and close means the dialog
                    // could not be dismissed.
                    staysWithoutCancel = dialog->isVisible() && !runner.dialog()->wasCanceled();
                    release = true;
                }
            });
            poll.start(5);
            bool stopped = false;
            try {
                // One stage of 100 steps, advancing by zero in a loop, so only Cancel or `release`
                // ends it.
                runner.run(c.label, c.cancellable, [&](Progress& progress) {
                    progress.beginStage(100);
                    while (!release)
                        progress.advance(0); // throws once Cancel was pressed
                });
            } catch (const WorkCancelled&) {
                stopped = true;
            }
            EXPECT_EQ(shownText, QString::fromUtf8(c.text));
            EXPECT_EQ(hadCancel, c.cancellable);
            EXPECT_EQ(stopped, c.cancellable);
            EXPECT_EQ(staysWithoutCancel, !c.cancellable);
            EXPECT_EQ(escapeCancelled, c.byEscape);
            EXPECT_TRUE(modal);
            // After run() returns, whatever the outcome, the dialog is gone and no work is marked
            // running.
            EXPECT_EQ(runner.dialog(), nullptr);
            EXPECT_FALSE(runner.running());
        }
    }

    TEST_F(WorkRunnerTest, WhileTheWorkRunsTheWindowTakesNoInputAndShowsTheHourglass)
    {
        openPicture(200, 100);
        // Ownership passes to the unique_ptr the factory returns. The raw pointer is kept only to
        // read `reached` and set `released`.
        auto* held = new HeldProgress;
        form->Work().setProgressFactoryForTesting([held] { return std::unique_ptr<Progress>(held); });
        const std::string target = path("held.bmp");
        bool busyMeanwhile = false;
        bool runningMeanwhile = false;
        QTimer act;
        // Acts only once the worker has reached its first report, so the inputs below arrive while
        // the work is held.
        QObject::connect(&act, &QTimer::timeout, [&] {
            if (!held->reached)
                return;
            act.stop();
            runningMeanwhile = form->Work().running();
            busyMeanwhile = dialogs.busyCursor();
            // A press on Cut (its refusal message), the open key, and a close.
            QTest::mouseClick(form->CutButton, Qt::LeftButton);
            QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
            form->close();
            // Released only after the inputs, so each of them was delivered while the work was
            // running.
            held->released = true;
        });
        act.start(2);
        dialogs.clearLog();
        dialogs.queueSave(FileAnswer { target, 4 });
        form->SaveButton->click();
        // Restores the normal progress sink for later works.
        form->Work().setProgressFactoryForTesting(nullptr);

        EXPECT_TRUE(runningMeanwhile);
        EXPECT_TRUE(busyMeanwhile);
        // Only the save dialog was shown: nothing of the clicks and keys.
        ASSERT_EQ(dialogs.log().size(), 1u);
        EXPECT_EQ(dialogs.log()[0].kind, DialogRecord::Save);
        // The close during the work was refused, and the save still wrote its file.
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(fs::exists(target));
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
        expectCleanedUp();

        // Afterwards the window takes input again.
        QTest::mouseClick(form->CutButton, Qt::LeftButton);
        ASSERT_EQ(dialogs.log().size(), 2u);
        EXPECT_EQ(dialogs.log()[1].kind, DialogRecord::ShowMessage);
    }

    // A file dropped just before a click starts a command is opened once the
    // command's work is over, never in the middle of it.
    TEST_F(WorkRunnerTest, ADropDueDuringAWorkOpensAfterIt)
    {
        openPicture(200, 100);
        const std::string dropped = path("dropped.bmp");
        writeBmp(dropped, 45, 35);
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(dropped)) });
        const QPoint at(form->width() / 2, form->height() / 2);
        // The drag enter comes first so the window accepts the drop that follows.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        ASSERT_TRUE(drop.isAccepted());

        // The save starts before the drop's open has had its turn; its work is
        // held until the event loop has run for a while.
        auto* held = new HeldProgress;
        // The save's work is held until the single-shot timer below releases it.
        form->Work().setProgressFactoryForTesting([held] { return std::unique_ptr<Progress>(held); });
        int baseWidthMeanwhile = 0;
        // After 200 ms of event loop, reads the document's width while the save is still held,
        // then lets it finish.
        QTimer::singleShot(200, [&] {
            baseWidthMeanwhile = form->Document().BaseWidth();
            held->released = true;
        });
        const std::string target = path("saved.bmp");
        dialogs.queueSave(FileAnswer { target, 4 });
        form->SaveButton->click();
        form->Work().setProgressFactoryForTesting(nullptr);
        // The dropped 45-wide file had not been opened during the work.
        EXPECT_EQ(baseWidthMeanwhile, 200);
        EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
        const std::vector<std::uint8_t> bytes = readFileBytes(target);
        // Ensures bytes 18 and 19 exist before they are read.
        ASSERT_GT(bytes.size(), 26u);
        // Little-endian low two bytes: 200 is 0xC8 in byte 18 and 0 in byte 19, so the file holds
        // the opened picture.
        EXPECT_EQ(bytes[18] | bytes[19] << 8, 200); // the BMP header's width

        // The drop's open runs after the work from the event loop, so the test waits up to 5000 ms
        // for the dropped size.
        QTRY_COMPARE_WITH_TIMEOUT(form->Document().BaseWidth(), 45, 5000);
        EXPECT_EQ(form->Document().BaseHeight(), 35);
    }

} // namespace
} // namespace quill::test
