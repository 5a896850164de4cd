// Undo and Redo in the window: the keys, the picture's menu, and the question
// before a changed picture is let go.
#include "CommandTestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <filesystem>

namespace quill::test {
namespace {

    // Fixture for undo tests that drives the window by real key presses and by one standard cut.
    class UndoTest : public CommandTest {
    protected:
        // A key as a person presses it, to whatever has the focus of the active window.
        void press(QKeyCombination key)
        {
            // Key clicks only reach a widget in the active window, so the form is activated first
            // and the test waits for that to take effect.
            QApplication::setActiveWindow(form.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
            // With no focus widget, the key goes to the form itself.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
        }
        // Selects a region and cuts it, asserting the cut width so later checks compare against a
        // cut that really happened.
        void cutRegion()
        {
            select(2, 2, 14, 10);
            form->CutButton->click();
            ASSERT_EQ(form->Image->Width(), 10);
        }
    };

    // Graphics are compared by pointer: undo and redo must bring back the very graphic object of
    // each state, not an equal copy.
    TEST_F(UndoTest, KeysTakeTheCutBackAndAgainButABoxKeepsItsOwnTextUndo)
    {
        openPicture(40, 30);
        // The zoom is set before `before` is taken, so the size state that undo must restore
        // includes it.
        form->ZoomTrackBar->SetPosition(60);
        const TGraphic* opened = form->Image->Graphic();
        SizeState before = sizeState();
        cutRegion();
        const TGraphic* cut = form->Image->Graphic();
        SizeState after = sizeState();
        // The slider has no text history of its own, so the keys pressed next must reach the
        // picture's history.
        form->ZoomTrackBar->setFocus();

        press(Qt::CTRL | Qt::Key_Z);
        EXPECT_EQ(form->Image->Graphic(), opened);
        EXPECT_EQ(sizeState(), before);
        // Undo also puts the width box text back to the opened picture's value.
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("48"));
        // Ctrl+Shift+Z redoes. The pair that follows checks that Ctrl+Y redoes too.
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        EXPECT_EQ(form->Image->Graphic(), cut);
        EXPECT_EQ(sizeState(), after);
        press(Qt::CTRL | Qt::Key_Z);
        press(Qt::CTRL | Qt::Key_Y);
        EXPECT_EQ(form->Image->Graphic(), cut);

        // In a size box without typing of its own (Tab from the slider), the
        // keys reach the history.
        QLineEdit* edit = form->WidthSpinEdit->lineEdit();
        form->ZoomTrackBar->setFocus();
        press(Qt::Key_Tab);
        // Asserted so that the Ctrl+Z below is known to start inside the box's line edit.
        ASSERT_EQ(QApplication::focusWidget(), edit);
        press(Qt::CTRL | Qt::Key_Z);
        EXPECT_EQ(form->Image->Graphic(), opened);
        press(Qt::CTRL | Qt::Key_Y);
        EXPECT_EQ(form->Image->Graphic(), cut);

        // While it has typing to take back, Ctrl+Z undoes the typing, not the cut;
        // then, with nothing more to take back, the cut.
        edit->selectAll();
        // Typing 7 over the selected text gives the box an edit of its own to take back.
        QTest::keyClicks(edit, "7");
        ASSERT_EQ(edit->text(), QStringLiteral("7"));
        ASSERT_EQ(QApplication::focusWidget(), edit);
        // Ctrl+Z as the desktop delivers it: with its control character.
        auto ctrlZ
            = [&] { QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Z, QString(QChar(0x1A)), Qt::ControlModifier); };
        ctrlZ();
        // The first Ctrl+Z restores the box's text, 10 being the width after the cut. The picture
        // and the history's next undo step stay on the cut.
        EXPECT_EQ(edit->text(), QStringLiteral("10"));
        EXPECT_EQ(form->Image->Graphic(), cut);
        EXPECT_EQ(form->Document().UndoName(), "Cut");
        // The box now has nothing more to take back, so this Ctrl+Z reaches the history and undoes
        // the cut.
        ctrlZ();
        EXPECT_EQ(form->Image->Graphic(), opened);
        EXPECT_EQ(sizeState(), before);

        // An edit that ended leaves nothing of its own to undo.
        press(Qt::CTRL | Qt::Key_Y);
        ASSERT_EQ(form->Image->Graphic(), cut);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "8");
        // Return ends the box's edit. The assertion makes sure the following Ctrl+Z cannot be
        // taken by the box.
        press(Qt::Key_Return);
        ASSERT_FALSE(form->WidthSpinEdit->Editing());
        press(Qt::CTRL | Qt::Key_Z);
        // The undo lands on the opened graphic, so the ended edit left nothing that Ctrl+Z takes
        // back before the cut.
        EXPECT_EQ(form->Image->Graphic(), opened);
        expectCleanedUp();
    }

    TEST_F(UndoTest, ThePictureMenuNamesEachStep)
    {
        openPicture(40, 30);
        // A freshly opened picture has no step to undo: the item is disabled and its text carries
        // no step name.
        EXPECT_FALSE(form->UndoMenuItem->isEnabled());
        EXPECT_EQ(form->UndoMenuItem->text(), QStringLiteral("Undo"));
        form->Rotate90MenuItem1->trigger();
        EXPECT_EQ(form->UndoMenuItem->text(), QStringLiteral("Undo Rotate 90 degrees"));
        EXPECT_TRUE(form->UndoMenuItem->isEnabled());
        EXPECT_FALSE(form->RedoMenuItem->isEnabled());
        form->UndoMenuItem->trigger();
        // Back at the opened width of 40, the turn is undone.
        EXPECT_EQ(form->Image->Width(), 40);
        EXPECT_EQ(form->RedoMenuItem->text(), QStringLiteral("Redo Rotate 90 degrees"));
        EXPECT_TRUE(form->RedoMenuItem->isEnabled());
        EXPECT_FALSE(form->UndoMenuItem->isEnabled());

        // The menu holds Undo, Redo, Cut and the four turns, in that order.
        QStringList texts;
        // Separators are skipped and '&' mnemonic markers removed, so the texts compare as plain
        // words.
        for (QAction* item : form->PictureMenu->actions())
            if (!item->isSeparator())
                texts << item->text().remove(QLatin1Char('&'));
        // mid(2) skips Undo and Redo, whose texts change with the history, as checked above.
        EXPECT_EQ(texts.mid(2),
            (QStringList { QStringLiteral("Cut"), QStringLiteral("Rotate -90 degrees"),
                QStringLiteral("Rotate 90 degrees"), QStringLiteral("Rotate 180 degrees"),
                QStringLiteral("Rotate angle ...") }));
    }

    TEST_F(UndoTest, AChangedPictureIsAskedAboutBeforeItIsReplacedOrClosed)
    {
        // Way is how the picture is let go; Answer is the reply to the unsaved-changes question,
        // including what the Save dialog then does.
        enum class Way { OpenButton, Drop, Close };
        enum class Answer { SaveWritten, SaveCancelled, Discard, Cancel };
        struct Case {
            Way way;
            Answer answer;
            bool letGo; // the picture was replaced or the window closed
        };
        const Case cases[] = {
            { Way::OpenButton, Answer::SaveWritten, true },
            { Way::OpenButton, Answer::SaveCancelled, false },
            { Way::OpenButton, Answer::Discard, true },
            { Way::OpenButton, Answer::Cancel, false },
            { Way::Drop, Answer::SaveWritten, true },
            { Way::Drop, Answer::Discard, true },
            { Way::Drop, Answer::Cancel, false },
            { Way::Close, Answer::SaveWritten, true },
            { Way::Close, Answer::SaveCancelled, false },
            { Way::Close, Answer::Discard, true },
            { Way::Close, Answer::Cancel, false },
        };
        std::string other = path("other.bmp");
        writeBmp(other, 7, 5);
        for (const Case& c : cases) {
            // Traces the case as way*10+answer; for example, Drop with Cancel shows as 13.
            SCOPED_TRACE(int(c.way) * 10 + int(c.answer));
            // A Close case that let go leaves the form hidden, so it is shown again before the
            // next case.
            if (!form->isVisible())
                form->show();
            // When the previous case kept a changed picture, openPicture queues Discard so this
            // open goes through.
            openPicture(40, 30, "changed.bmp");
            // Zoom alone is no change: nothing is asked.
            form->ZoomTrackBar->SetPosition(40);
            dialogs.clearLog();
            form->CloseButton->click();
            ASSERT_FALSE(form->isVisible());
            ASSERT_TRUE(dialogs.log().empty());
            form->show();

            // Turning makes the picture changed, so the question must now appear.
            form->RotationButton->click();
            ASSERT_TRUE(form->Document().Modified());
            dialogs.clearLog();
            // The name is unique per case, for example saved00.png for OpenButton with
            // SaveWritten, so the exists() check cannot see an earlier case's file.
            std::string saved = path("saved" + std::to_string(int(c.way)) + std::to_string(int(c.answer)) + ".png");
            switch (c.answer) {
            case Answer::SaveWritten:
                dialogs.queueMessageBox(MessageResult::Save);
                // Filter entry 3 is PNG.
                dialogs.queueSave(FileAnswer { saved, 3 });
                break;
            case Answer::SaveCancelled:
                dialogs.queueMessageBox(MessageResult::Save);
                // No file answer stands for the Save dialog being cancelled, which leaves the
                // picture in place.
                dialogs.queueSave(std::nullopt);
                break;
            case Answer::Discard:
                dialogs.queueMessageBox(MessageResult::Discard);
                break;
            case Answer::Cancel:
                dialogs.queueMessageBox(MessageResult::Cancel);
                break;
            }
            switch (c.way) {
            case Way::OpenButton:
                dialogs.queueOpen(FileAnswer { other, 0 });
                form->OpenButton->click();
                break;
            case Way::Drop:
                // A drop is taken as a direct call to OpenPictureFile with the other file, run as
                // an event handler would run it.
                runEventHandler([&] { form->OpenPictureFile(other); });
                break;
            case Way::Close:
                form->CloseButton->click();
                break;
            }
            ASSERT_FALSE(dialogs.log().empty());
            const DialogRecord& question = dialogs.log()[0];
            EXPECT_EQ(question.kind, DialogRecord::MessageBox);
            EXPECT_EQ(question.buttons, MessageButtons::SaveDiscardCancel);
            EXPECT_EQ(
                question.text, "Do you want to save the changes to \"changed.bmp\"? They are lost if you do not.");
            EXPECT_EQ(std::filesystem::exists(saved), c.answer == Answer::SaveWritten);
            // Close is judged by the window's visibility. The other ways are judged by whether the
            // document now has other.bmp's width of 7.
            if (c.way == Way::Close)
                EXPECT_EQ(!form->isVisible(), c.letGo);
            else
                EXPECT_EQ(form->Document().BaseWidth() == 7, c.letGo);
            EXPECT_TRUE(dialogs.errors().empty());
            // The question stopped the open before its dialog, so the queued open answer is still
            // waiting. Consuming it keeps it from answering the next case's open.
            if (c.way == Way::OpenButton && !c.letGo) {
                PictureDialog unused;
                dialogs.executeOpen(nullptr, unused); // the open dialog never came: drop its answer
            }
        }
    }

} // namespace
} // namespace quill::test
