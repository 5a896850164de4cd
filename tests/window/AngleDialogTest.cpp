// The angle dialog as a person meets it: the real dialog, typed into key by
// key; its edit line refuses what no angle contains, and OK is enabled for
// exactly the texts the turn uses.
#include "CommandTestSupport.h"

#include "window/QtDialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

namespace quill::test {
namespace {

    // Shows the window's real angle dialog, types `typed` over its preset text,
    // and presses OK when it is enabled (else Cancel), noting what it saw.
    class TypingDialogs : public ScriptedDialogs {
    public:
        std::string typed;
        // Seen in the dialog.
        std::string preset, shown, hint;
        bool okAtStart = true, okEnabled = false, presetSelected = false;

        bool inputQuery(QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value,
            const InputRule& rule) override
        {
            InputQueryDialog dialog(owner, QString::fromStdString(caption), QString::fromStdString(prompt),
                QString::fromStdString(value), rule);
            dialog.show();
            QLineEdit* edit = dialog.lineEdit();
            preset = edit->text().toStdString();
            okAtStart = dialog.okButton()->isEnabled();
            hint = dialog.hintLabel() ? dialog.hintLabel()->text().toStdString() : "";
            // The preset text is selected: the first key typed replaces it.
            presetSelected = edit->selectedText() == edit->text();
            edit->setFocus();
            if (typed.empty())
                QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, QString::fromStdString(typed));
            shown = edit->text().toStdString();
            okEnabled = dialog.okButton()->isEnabled();
            // Enter presses OK only when it is enabled.
            QTest::keyClick(edit, Qt::Key_Return);
            if (dialog.result() != QDialog::Accepted)
                return false;
            value = shown;
            return true;
        }
    };

    class AngleDialogTest : public WindowTestWith<TypingDialogs> {
    protected:
        void TearDown() override
        {
            WindowTestWith::TearDown();
            QLocale::setDefault(QLocale::c());
        }

        struct Case {
            const char* typed;
            const char* shown; // what the edit line shows after the typing
            bool ok;
        };

        void runCases(const std::vector<Case>& cases)
        {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
                openPicture(30, 20);
                const TGraphic* before = form->Image->Graphic();
                dialogs.typed = c.typed;
                form->RotateInputMenuItem->trigger();
                EXPECT_EQ(dialogs.preset, "0");
                EXPECT_TRUE(dialogs.presetSelected);
                EXPECT_FALSE(dialogs.okAtStart) << "0 turns nothing";
                EXPECT_EQ(dialogs.shown, c.shown);
                EXPECT_EQ(dialogs.okEnabled, c.ok);
                // OK turned the picture; a disabled OK left it as it was.
                EXPECT_EQ(form->Image->Graphic() != before, c.ok);
                EXPECT_EQ(dialogs.errors(), std::vector<std::string> {});
            }
        }
    };

    TEST_F(AngleDialogTest, OkTakesExactlyTheAnglesTheTurnUses)
    {
        runCases({
            { "45", "45", true },
            { "-90", "-90", true },
            { "45.5", "45.5", true },
            { " 30", " 30", true },
            { "30 ", "30 ", true },
            { "+360", "+360", true },
            { "-360", "-360", true },
            { "1E2", "1E2", true },
            { "2.5e1", "2.5e1", true },
            { "400", "400", false },
            { "360.0001", "360.0001", false },
            { "-1e5000", "-1e5000", false },
            { "0", "0", false },
            { "-0.0", "-0.0", false },
            { "", "", false },
            { "   ", "   ", false },
            { "-", "-", false },
            { "1e", "1e", false },
            // A comma where the locale writes a point is the separator where the
            // text has no other reading; "1,000" may group thousands.
            { "12,5", "12,5", true },
            { "-0,5e1", "-0,5e1", true },
            { "1,000", "1,000", false },
            { "1,5.0", "1,5.0", false },
            { "1.5.0", "1.5.0", false },
            // Letters are refused as they are typed: the preset stays.
            { "abc", "0", false },
            { "nan", "0", false },
        });
    }

    TEST_F(AngleDialogTest, TheLocalesSeparatorDecides)
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        runCases({
            { "12,5", "12,5", true },
            { "-0,5e1", "-0,5e1", true },
            { "12.5", "12.5", true },
            { "1.000", "1.000", false },
        });
    }

    TEST_F(AngleDialogTest, TheHintSaysWhichWayAPositiveAngleTurns)
    {
        openPicture(30, 20);
        dialogs.typed = "";
        form->RotateInputMenuItem->trigger();
        EXPECT_NE(dialogs.hint.find("positive angle turns counter-clockwise"), std::string::npos) << dialogs.hint;
        EXPECT_NE(dialogs.hint.find("The decimal separator is the point."), std::string::npos) << dialogs.hint;
        EXPECT_EQ(dialogs.hint.find('\n'), std::string::npos) << "one line";
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        form->RotateInputMenuItem->trigger();
        EXPECT_NE(dialogs.hint.find("The decimal separator is the comma."), std::string::npos) << dialogs.hint;
        QLocale::setDefault(QLocale::c());

        // Which is what the turn does: a quarter turn by 90 brings the picture's
        // right column to the top row.
        openPicture(3, 3);
        dialogs.typed = "90";
        form->RotateInputMenuItem->trigger();
        const TBitmap& turned = *dynamic_cast<const TBitmap*>(form->Image->Graphic());
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(turned.Pixel(x, 0), sourceColor(2, x)) << x;
    }

} // namespace
} // namespace quill::test
