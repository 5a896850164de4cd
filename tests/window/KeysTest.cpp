// The window's keys, through real key events on the active offscreen window:
// each reaches the handler its button or menu item runs, also while a size box
// has the focus, and none is a plain letter.
#include "CommandTestSupport.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <set>

namespace quill::test {
namespace {

    class KeysTest : public CommandTest {
    protected:
        void SetUp() override
        {
            CommandTest::SetUp();
            activate();
        }

        void activate()
        {
            QApplication::setActiveWindow(form.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }

        // A fresh window for a case that closes or changes the picture.
        void renew()
        {
            form.reset();
            dialogs.clearLog();
            form = std::make_unique<TMainForm>(dialogs);
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
            activate();
        }

        // A key pressed where the keyboard focus is.
        void press(QKeyCombination key)
        {
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
        }

        int count(DialogRecord::Kind kind) const
        {
            int n = 0;
            for (const DialogRecord& r : dialogs.log())
                n += r.kind == kind;
            return n;
        }

        // The shown picture's pixels, to compare a key's result with its button's.
        std::vector<TColor> pixels() const
        {
            std::vector<TColor> all;
            const TBitmap& p = picture();
            for (int y = 0; y < p.Height(); ++y)
                for (int x = 0; x < p.Width(); ++x)
                    all.push_back(p.Pixel(x, y));
            return all;
        }
    };

    TEST_F(KeysTest, OpenSaveAndCloseKeysClickTheirButtons)
    {
        // Open, from the window and from inside a size box.
        for (bool inBox : { false, true }) {
            SCOPED_TRACE(inBox ? "focus in the width box" : "focus on the window");
            renew();
            if (inBox)
                form->WidthSpinEdit->setFocus();
            std::string file = path("key.bmp");
            writeBmp(file, 40, 30);
            dialogs.queueOpen(FileAnswer { file, 0 });
            press(Qt::CTRL | Qt::Key_O);
            EXPECT_EQ(count(DialogRecord::Open), 1);
            EXPECT_EQ(form->Image->Width(), 40);
            EXPECT_EQ(form->Document().BaseHeight(), 30);
        }

        // Save As: both keys run the dialog (cancelled here); without a picture
        // the handler stops before it, as the button's does.
        for (QKeyCombination key : { Qt::CTRL | Qt::Key_S, Qt::CTRL | Qt::SHIFT | Qt::Key_S }) {
            renew();
            press(key);
            EXPECT_EQ(count(DialogRecord::Save), 0);
            openPicture(40, 30);
            dialogs.queueSave(std::nullopt);
            press(key);
            EXPECT_EQ(count(DialogRecord::Save), 1) << QKeySequence(key).toString().toStdString();
        }
        // A save through the key writes what the button writes.
        std::string saved = path("saved.bmp");
        dialogs.queueSave(FileAnswer { saved, 4 });
        press(Qt::CTRL | Qt::Key_S);
        TBitmap written;
        written.Assign(loadPictureFile(saved).get());
        EXPECT_EQ(written.Width(), 40);
        EXPECT_EQ(written.Pixel(39, 29), sourceColor(39, 29));

        for (QKeyCombination key : { Qt::CTRL | Qt::Key_Q, Qt::CTRL | Qt::Key_W }) {
            renew();
            press(key);
            EXPECT_FALSE(form->isVisible()) << QKeySequence(key).toString().toStdString();
        }
    }

    TEST_F(KeysTest, RotateKeysTurnAsTheirMenuItemsDo)
    {
        struct Case {
            QKeyCombination key;
            QAction* TMainForm::*item;
            TColor at5_7; // a quarter turn of a 40 x 30 picture about (20, 15)
        };
        const Case cases[] = {
            // Clockwise: T(x, y) = S(y, 29 - x).
            { Qt::CTRL | Qt::Key_R, &TMainForm::Rotate90MenuItem, sourceColor(7, 24) },
            // Counter-clockwise: T(x, y) = S(39 - y, x).
            { Qt::CTRL | Qt::SHIFT | Qt::Key_R, &TMainForm::Rotate90MenuItem1, sourceColor(32, 5) },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
            renew();
            openPicture(40, 30);
            int hourglass = dialogs.hourglassCount();
            press(c.key);
            expectCleanedUp();
            EXPECT_EQ(dialogs.hourglassCount(), hourglass + 1);
            EXPECT_EQ(sizeState(), (SizeState { 30, 40, 30, 40, 30, 40, 50, true }));
            EXPECT_EQ(picture().Pixel(5, 7), c.at5_7);
            std::vector<TColor> byKey = pixels();

            renew();
            openPicture(40, 30);
            (form.get()->*c.item)->trigger();
            EXPECT_EQ(pixels(), byKey);
        }
        // The split button's main part is the clockwise turn, as Ctrl+R.
        renew();
        openPicture(40, 30);
        form->RotationButton->click();
        EXPECT_EQ(picture().Pixel(5, 7), sourceColor(7, 24));
    }

    TEST_F(KeysTest, ZoomKeysAndCtrlWheelMoveTheSlider)
    {
        openPicture(40, 30);
        struct Step {
            std::function<void()> act;
            int position, widthBox, heightBox;
        };
        auto key = [this](QKeyCombination k) { return [this, k] { press(k); }; };
        auto wheel = [this](int delta, Qt::KeyboardModifiers modifiers) {
            return [this, delta, modifiers] {
                // Through the window, as the window system delivers it: Qt finds
                // the widget under the pointer and passes the event up from there
                // (only a spontaneous event travels up, and sendEvent would clear that).
                QPoint at = form->Image->mapTo(form.get(), QPoint(5, 5));
                QWheelEvent event(at, form->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
                QSpontaneKeyEvent::setSpontaneous(&event);
                QApplication::instance()->notify(form->windowHandle(), &event);
            };
        };
        const Step steps[] = {
            { key(Qt::CTRL | Qt::Key_Plus), 55, 44, 33 },
            { key(Qt::CTRL | Qt::Key_Equal), 60, 48, 36 },
            { key(Qt::CTRL | Qt::Key_Minus), 55, 44, 33 },
            { key(Qt::CTRL | Qt::Key_0), 50, 40, 30 },
            { wheel(120, Qt::ControlModifier), 55, 44, 33 },
            { wheel(-240, Qt::ControlModifier), 45, 36, 27 },
            // Half notches add up to one.
            { wheel(60, Qt::ControlModifier), 45, 36, 27 },
            { wheel(60, Qt::ControlModifier), 50, 40, 30 },
            // Without Ctrl the wheel only scrolls.
            { wheel(120, Qt::NoModifier), 50, 40, 30 },
        };
        int i = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(i++);
            s.act();
            EXPECT_EQ(form->ZoomTrackBar->Position(), s.position);
            EXPECT_EQ(form->WidthSpinEdit->Value(), s.widthBox);
            EXPECT_EQ(form->HeightSpinEdit->Value(), s.heightBox);
            EXPECT_EQ(form->Image->Width(), s.widthBox);
            expectCleanedUp();
        }

        // From between two steps to the next multiple of five; at the ends the
        // slider stays.
        form->ZoomTrackBar->SetPosition(97);
        press(Qt::CTRL | Qt::Key_Plus);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 100);
        press(Qt::CTRL | Qt::Key_Plus);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 100);
        form->ZoomTrackBar->SetPosition(3);
        press(Qt::CTRL | Qt::Key_Minus);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 0);

        // Natural size also when the slider already stands at 50 but a width was
        // typed: the slider's change runs as for a user's move.
        form->ZoomTrackBar->SetPosition(50);
        form->KeepRatioCheckBox->setChecked(false);
        form->WidthSpinEdit->SetText(QStringLiteral("90"));
        ASSERT_EQ(form->Image->Width(), 90);
        form->WidthSpinEdit->setFocus();
        press(Qt::CTRL | Qt::Key_0);
        EXPECT_EQ(sizeState(), (SizeState { 40, 30, 40, 30, 40, 30, 50, false }));
    }

    TEST_F(KeysTest, CutAndEscapeWorkOnTheSelection)
    {
        openPicture(40, 30);
        // Without a region the cut key answers as the button does.
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_X);
        EXPECT_EQ(count(DialogRecord::ShowMessage), 1);

        select(5, 6, 17, 12);
        form->WidthSpinEdit->setFocus();
        press(Qt::Key_Escape);
        EXPECT_FALSE(form->SelectBevel->Visible());
        EXPECT_EQ(caption(), QStringLiteral("picture.bmp \u2014 Quillmere"));

        // Ctrl+X in a size box cuts the box's text, never the picture.
        select(5, 6, 17, 12);
        form->WidthSpinEdit->setFocus();
        form->WidthSpinEdit->findChild<QLineEdit*>()->selectAll();
        press(Qt::CTRL | Qt::Key_X);
        EXPECT_EQ(form->Image->Width(), 40);
        EXPECT_EQ(count(DialogRecord::ShowMessage), 1);

        renew();
        openPicture(40, 30);
        select(5, 6, 17, 12);
        form->HeightSpinEdit->setFocus();
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_X);
        expectCleanedUp();
        EXPECT_EQ(form->Image->Width(), 10);
        EXPECT_EQ(form->Image->Height(), 4);
        EXPECT_EQ(picture().Pixel(0, 0), sourceColor(5, 6));
    }

    TEST_F(KeysTest, LettersTypedIntoABoxRunNoCommand)
    {
        openPicture(40, 30);
        dialogs.clearLog();
        form->WidthSpinEdit->setFocus();
        for (Qt::Key letter : { Qt::Key_O, Qt::Key_S, Qt::Key_Q, Qt::Key_W, Qt::Key_R, Qt::Key_X, Qt::Key_0,
                 Qt::Key_Plus, Qt::Key_Minus })
            press(letter | Qt::NoModifier);
        EXPECT_TRUE(dialogs.log().empty());
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->Document().BaseWidth(), 40);
        EXPECT_EQ(form->ZoomTrackBar->Position(), 50);

        // Every key of the window carries Ctrl, apart from Escape, and each is
        // bound once. None is a text-editing key, but for the picture's Undo and
        // Redo, which a size box with the focus keeps for its own text.
        std::set<QString> seen;
        for (QAction* action : form->actions())
            for (const QKeySequence& key : action->shortcuts()) {
                SCOPED_TRACE(key.toString().toStdString());
                ASSERT_EQ(key.count(), 1);
                Qt::KeyboardModifiers modifiers = key[0].keyboardModifiers();
                EXPECT_TRUE(modifiers & Qt::ControlModifier || key == QKeySequence(Qt::Key_Escape));
                EXPECT_TRUE(seen.insert(key.toString()).second);
                bool history = action == form->UndoMenuItem || action == form->RedoMenuItem;
                for (QKeySequence::StandardKey editing : { QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste,
                         QKeySequence::Undo, QKeySequence::Redo, QKeySequence::SelectAll, QKeySequence::Delete,
                         QKeySequence::DeleteEndOfLine, QKeySequence::DeleteStartOfWord,
                         QKeySequence::DeleteEndOfWord }) {
                    if (!history || (editing != QKeySequence::Undo && editing != QKeySequence::Redo)) {
                        EXPECT_FALSE(QKeySequence::keyBindings(editing).contains(key));
                    }
                }
            }
    }

    TEST_F(KeysTest, ButtonsHaveOneMnemonicEachAndTooltipsNameTheKeys)
    {
        QStringList texts { form->OpenButton->text(), form->ZoomGroupBox->title(), form->WidthLabel->text(),
            form->HeightLabel->text(), form->KeepRatioCheckBox->text(), form->RotationButton->text(),
            form->CutButton->text(), form->SaveButton->text(), form->CloseButton->text() };
        std::set<QChar> letters;
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            ASSERT_EQ(text.count(QLatin1Char('&')), 1);
            EXPECT_TRUE(letters.insert(text[text.indexOf(QLatin1Char('&')) + 1].toLower()).second);
        }
        EXPECT_EQ(form->WidthLabel->buddy(), form->WidthSpinEdit);
        EXPECT_EQ(form->HeightLabel->buddy(), form->HeightSpinEdit);

        EXPECT_TRUE(form->OpenButton->toolTip().contains(QStringLiteral("Ctrl+O")));
        EXPECT_TRUE(form->SaveButton->toolTip().contains(QStringLiteral("Ctrl+Shift+S")));
        EXPECT_TRUE(form->CloseButton->toolTip().contains(QStringLiteral("Ctrl+W")));
        EXPECT_TRUE(form->CutButton->toolTip().contains(QStringLiteral("Ctrl+Shift+X")));
        EXPECT_TRUE(form->RotationButton->toolTip().contains(QStringLiteral("clockwise (Ctrl+R)")));
        EXPECT_TRUE(form->RotationButton->toolTip().contains(QStringLiteral("counter-clockwise (Ctrl+Shift+R)")));
        EXPECT_TRUE(form->ZoomTrackBar->toolTip().contains(QStringLiteral("Ctrl+0")));

        // A mnemonic clicks its button: Alt+O runs Open Image.
        dialogs.queueOpen(std::nullopt);
        press(Qt::ALT | Qt::Key_O);
        QTRY_COMPARE(count(DialogRecord::Open), 1);
    }

} // namespace
} // namespace quill::test
