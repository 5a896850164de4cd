// The window at start: controls, captions, settings, layout and anchors, the
// web link and Close.
#include "WindowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

namespace quill::test {
namespace {

    using MainFormTest = WindowTest;

    // The freshly made window before any open: the caption is the bare product name, both size
    // boxes read 0, the slider stands at 50 with Keep Ratio checked, and no picture, stretch or
    // auto-size is set.
    TEST_F(MainFormTest, StartsEmptyWithTheDesignedSettings)
    {
        EXPECT_EQ(caption(), QStringLiteral("Quillmere"));
        EXPECT_EQ(form->WidthSpinEdit->Text(), QStringLiteral("0"));
        EXPECT_EQ(form->HeightSpinEdit->Text(), QStringLiteral("0"));
        EXPECT_EQ(form->ZoomTrackBar->Position(), 50);
        EXPECT_TRUE(form->KeepRatioCheckBox->isChecked());
        EXPECT_FALSE(form->Image->HasPicture());
        EXPECT_FALSE(form->Image->Stretch());
        EXPECT_FALSE(form->Document().AutoSize());
        ASSERT_NE(form->SelectBevel, nullptr);
        EXPECT_FALSE(form->SelectBevel->Visible());
        // The selection frame and the image are siblings in the scroll box's viewport, so they
        // scroll together and the index comparison below compares siblings.
        EXPECT_EQ(form->SelectBevel->parentWidget(), form->ScrollBox->viewport());
        EXPECT_EQ(form->Image->parentWidget(), form->ScrollBox->viewport());
        // The frame lies above the image control.
        const QObjectList& children = form->ScrollBox->viewport()->children();
        // Qt stacks a later sibling above an earlier one, so a larger index in the viewport's
        // children means the frame is drawn over the image.
        EXPECT_GT(children.indexOf(form->SelectBevel), children.indexOf(form->Image));
        // An empty document is idle and has a base size of 0 by 0.
        EXPECT_FALSE(form->Document().Busy());
        EXPECT_EQ(form->Document().BaseWidth(), 0);
        EXPECT_EQ(form->Document().BaseHeight(), 0);
        // Top 2 and height 30 unless the group box's title needs the room.
        EXPECT_EQ(form->ZoomTrackBar->y(), std::max(2, form->ZoomGroupBox->contentsRect().top()));
        // The slider's height is capped at 30 in either case.
        EXPECT_LE(form->ZoomTrackBar->height(), 30);

        // The texts as shown: a mnemonic's '&' is no part of them.
        auto shown = [](QString text) { return text.remove(QLatin1Char('&')); };
        EXPECT_EQ(shown(form->OpenButton->text()), QStringLiteral("Open Image ..."));
        EXPECT_EQ(shown(form->SaveButton->text()), QStringLiteral("Save As ..."));
        EXPECT_EQ(shown(form->CloseButton->text()), QStringLiteral("Close"));
        EXPECT_EQ(shown(form->CutButton->text()), QStringLiteral("Cut"));
        EXPECT_EQ(shown(form->RotationButton->text()), QStringLiteral("Rotation"));
        EXPECT_EQ(shown(form->ZoomGroupBox->title()), QStringLiteral("Zoom"));
        EXPECT_EQ(shown(form->KeepRatioCheckBox->text()), QStringLiteral("Keep Ratio"));
        EXPECT_EQ(shown(form->WidthLabel->text()), QStringLiteral("Width:"));
        EXPECT_EQ(shown(form->HeightLabel->text()), QStringLiteral("Height:"));
        // The filter string holds six description and pattern pairs joined by '|'. FilterIndex
        // counts pairs from 1, so 1 picks the JPEG pair and agrees with the default extension jpg.
        EXPECT_EQ(form->SavePictureDialog.DefaultExt, "jpg");
        EXPECT_EQ(form->SavePictureDialog.FilterIndex, 1);
        EXPECT_EQ(form->SavePictureDialog.Filter,
            "JPEG Image File (*.jpg)|*.jpg|GIF Image (*.gif)|*.gif|Portable Network Graphics (*.png)|*.png|"
            "Bitmaps (*.bmp)|*.bmp|WebP Image (*.webp)|*.webp|AVIF Image (*.avif)|*.avif");
    }

    // The Rotation menu is checked item by item against the designed order: its captions, which
    // items are separators, and the tag each action carries in its data.
    TEST_F(MainFormTest, TheRotationMenuHasItsSixItemsInOrder)
    {
        QList<QAction*> items = form->RotationPopupMenu->actions();
        // The two LineMenuItme entries stand in the separator slots, third and sixth.
        std::vector<QAction*> expected { form->Rotate90MenuItem, form->Rotate90MenuItem1, form->LineMenuItme,
            form->Rotate180MenuItem, form->LineMenuItme1, form->RotateInputMenuItem };
        ASSERT_EQ(items.size(), 6);
        // An empty caption marks a separator, so this one array also gives where each separator is
        // expected.
        const char* captions[]
            = { "Rotate -90 degrees", "Rotate 90 degrees", "", "Rotate 180 degrees", "", "Rotate angle ..." };
        // Separators and the free-angle item are expected to carry 0. An action with no data also
        // yields 0 from toInt.
        const int tags[] = { -90, 90, 0, 180, 0, 0 };
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i], expected[i]);
            EXPECT_EQ(items[i]->isSeparator(), captions[i][0] == '\0');
            if (!items[i]->isSeparator()) {
                EXPECT_EQ(items[i]->text(), QString::fromUtf8(captions[i]));
            }
            EXPECT_EQ(items[i]->data().toInt(), tags[i]);
        }
        // Fixing the menu on the button makes the button a split button that opens this menu.
        EXPECT_EQ(form->RotationButton->menu(), form->RotationPopupMenu);
    }

    TEST_F(MainFormTest, TabOrderFollowsTheDesign)
    {
        // Tab moves focus only inside the active window, so the window is activated and the test
        // waits for that before any key is sent.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // The size boxes take focus in their inner line edits, so those are the expected stops.
        // The list ends with OpenButton again to show that Tab wraps around.
        std::vector<QWidget*> order { form->OpenButton, form->ZoomTrackBar, form->WidthSpinEdit->lineEdit(),
            form->HeightSpinEdit->lineEdit(), form->KeepRatioCheckBox, form->RotationButton, form->CutButton,
            form->SaveButton, form->CloseButton, form->OpenButton };
        form->OpenButton->setFocus(Qt::TabFocusReason);
        // Index 0 is the focus set by hand. Each later step sends Tab to whatever holds the focus
        // at that moment and expects the next widget in the list.
        for (std::size_t i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            EXPECT_EQ(now, order[i]) << "step " << i << ": " << (now ? now->metaObject()->className() : "none");
        }
    }

    TEST_F(MainFormTest, LayoutScalesWithTheFontAndAnchorsStretchTheRightControls)
    {
        // The design at 120 pixels per inch and a 16-pixel text height, scaled.
        EXPECT_EQ(form->OpenButton->geometry(),
            QRect(form->Scaled(16), form->Scaled(23), form->Scaled(120), form->Scaled(37)));
        // Wider only where the font's texts need more room than the design gave.
        EXPECT_EQ(form->size(), QSize(std::max(form->Scaled(882), form->minimumWidth()), form->Scaled(655)));

        // The name labels the trace, and before is the geometry recorded ahead of the resize.
        struct Watched {
            const char* name;
            QWidget* widget;
            QRect before;
        };
        std::vector<Watched> watched;
        for (auto [name, w] : std::initializer_list<std::pair<const char*, QWidget*>> {
                 { "OpenButton", form->OpenButton }, { "ZoomGroupBox", form->ZoomGroupBox },
                 { "ZoomTrackBar", form->ZoomTrackBar }, { "ScrollBox", form->ScrollBox },
                 { "WidthSpinEdit", form->WidthSpinEdit }, { "CutButton", form->CutButton },
                 { "SaveButton", form->SaveButton }, { "CloseButton", form->CloseButton },
                 { "WebLabel", form->WebLabel }, { "KeepRatioCheckBox", form->KeepRatioCheckBox } })
            watched.push_back({ name, w, w->geometry() });

        // The window grows by 100 by 80. processEvents lets the resize and the re-layout finish
        // before any geometry is read back.
        form->resize(form->width() + 100, form->height() + 80);
        QCoreApplication::processEvents();
        // The helper moves a rectangle's origin by dx, dy and widens it by dw, dh. For SaveButton,
        // for example, (0, 0, 0, 0) becomes (100, 80, 0, 0): it moves right and down at the same
        // size.
        auto moved = [](QRect r, int dx, int dy, int dw, int dh) {
            return QRect(r.x() + dx, r.y() + dy, r.width() + dw, r.height() + dh);
        };
        // Each row is {shift, grow} and must follow the order of watched. A control anchored left
        // and right takes the whole 100 as growth; one anchored only right or bottom takes it as a
        // shift.
        const std::pair<int, int> expectations[][2] = {
            { { 0, 0 }, { 0, 0 } }, // OpenButton: left, top
            { { 0, 0 }, { 100, 0 } }, // ZoomGroupBox: left, top, right
            { { 0, 0 }, { 100, 0 } }, // ZoomTrackBar: follows the group box
            { { 0, 0 }, { 100, 80 } }, // ScrollBox: all four sides
            { { 0, 80 }, { 0, 0 } }, // WidthSpinEdit: left, bottom
            { { 0, 80 }, { 0, 0 } }, // CutButton: left, bottom
            { { 100, 80 }, { 0, 0 } }, // SaveButton: right, bottom
            { { 100, 80 }, { 0, 0 } }, // CloseButton: right, bottom
            { { 100, 0 }, { 0, 0 } }, // WebLabel: top, right
            { { 0, 80 }, { 0, 0 } }, // KeepRatioCheckBox: left, bottom
        };
        for (std::size_t i = 0; i < watched.size(); ++i) {
            SCOPED_TRACE(watched[i].name);
            auto [shift, grow] = expectations[i];
            EXPECT_EQ(watched[i].widget->geometry(),
                moved(watched[i].before, shift.first, shift.second, grow.first, grow.second));
        }
    }

    TEST_F(MainFormTest, NoControlCoversAnotherAtTheDesignedOrTheSmallestSize)
    {
        // The same checks run first at the designed size and then at the minimum size: each
        // control lies inside the window, no two overlap, each has room for its text, and the
        // slider stays inside its group box.
        auto check = [this] {
            std::vector<QWidget*> controls { form->WebLabel, form->OpenButton, form->ZoomGroupBox, form->ScrollBox,
                form->WidthLabel, form->WidthSpinEdit, form->HeightLabel, form->HeightSpinEdit, form->KeepRatioCheckBox,
                form->RotationButton, form->CutButton, form->SaveButton, form->CloseButton };
            // Starting j at i + 1 tests each pair once and skips comparing a control with itself.
            for (std::size_t i = 0; i < controls.size(); ++i) {
                QWidget* a = controls[i];
                EXPECT_TRUE(form->rect().contains(a->geometry())) << a->metaObject()->className();
                for (std::size_t j = i + 1; j < controls.size(); ++j) {
                    QWidget* b = controls[j];
                    // This pair alone may touch. Only the group box's title strip must stay clear:
                    // from the box's top-left, as wide as "Zoom" plus 20 pixels and as tall as the
                    // box's top margin.
                    if (a == form->WebLabel && b == form->ZoomGroupBox) {
                        // The design lets the two touch; the label keeps off the title.
                        QRect title(form->ZoomGroupBox->pos(),
                            QSize(form->ZoomGroupBox->fontMetrics().horizontalAdvance(QStringLiteral("Zoom")) + 20,
                                form->ZoomGroupBox->contentsRect().top()));
                        EXPECT_FALSE(a->geometry().intersects(title));
                        continue;
                    }
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << i << " " << j << ": " << a->metaObject()->className() << " and "
                        << b->metaObject()->className();
                }
            }
            // Each control has the room its text and style ask for.
            for (QWidget* w : { static_cast<QWidget*>(form->WidthLabel), static_cast<QWidget*>(form->HeightLabel),
                     static_cast<QWidget*>(form->KeepRatioCheckBox), static_cast<QWidget*>(form->RotationButton),
                     static_cast<QWidget*>(form->CutButton), static_cast<QWidget*>(form->SaveButton),
                     static_cast<QWidget*>(form->CloseButton), static_cast<QWidget*>(form->OpenButton) }) {
                // The size hint is the room the style asks for, so a control narrower or shorter
                // than its hint would clip its text.
                EXPECT_GE(w->width(), w->sizeHint().width()) << w->metaObject()->className();
                EXPECT_GE(w->height(), w->sizeHint().height()) << w->metaObject()->className();
            }
            // The slider stays under the group box's title.
            EXPECT_GE(form->ZoomTrackBar->y(), form->ZoomGroupBox->contentsRect().top());
            // A QRect's bottom() is its top plus its height minus one, so the slider's last row
            // may be at most the box's last row, height - 1.
            EXPECT_LE(form->ZoomTrackBar->geometry().bottom(), form->ZoomGroupBox->height() - 1);
            EXPECT_GT(form->ScrollBox->height(), 0);
        };
        {
            SCOPED_TRACE("designed size");
            check();
        }
        // Without a set minimum, the resize to 250 by 150 would be granted as asked, and the
        // second pass would not test the smallest size.
        ASSERT_GT(form->minimumWidth(), 0);
        ASSERT_GT(form->minimumHeight(), 0);
        form->resize(250, 150);
        QCoreApplication::processEvents();
        // Qt clamps a resize to the minimum size, so this equality holds only if 250 by 150 lies
        // below both minimums.
        EXPECT_EQ(form->size(), form->minimumSize());
        {
            SCOPED_TRACE("smallest size");
            check();
        }
    }

    // QDesktopServices calls the slot named "open" on this object in place of the system handler,
    // so each URL the label tries to open is recorded rather than shown in a browser.
    class UrlCatcher : public QObject {
        Q_OBJECT
    public:
        QList<QUrl> urls;
    public slots:
        void open(const QUrl& url) { urls << url; }
    };

    TEST_F(MainFormTest, WebLabelOpensTheProductPage)
    {
        UrlCatcher catcher;
        // The handler is removed right after the click so that later tests open https links as
        // usual.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QTest::mouseClick(form->WebLabel, Qt::LeftButton, Qt::NoModifier, form->WebLabel->rect().center());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0], QUrl(QString::fromUtf8(kWebAddress)));
        // A successful open puts nothing in the dialog log.
        EXPECT_TRUE(dialogs.log().empty()); // nothing is reported
        EXPECT_EQ(form->WebLabel->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(form->WebLabel->font().underline());
    }

    TEST_F(MainFormTest, CloseEndsTheWindowAtOnceEvenWithAPicture)
    {
        openPicture(10, 10);
        form->CloseButton->click();
        EXPECT_FALSE(form->isVisible());
        // The one log entry is the open dialog that openPicture answered. Close asks nothing, even
        // with a picture loaded.
        EXPECT_TRUE(dialogs.log().size() == 1); // only the open dialog; nothing asked
    }

    // Each system colour constant is expected to resolve through ColorToRGB to the window
    // palette's colour: clBtnFace to the Button role and clWindow to the Base role.
    TEST_F(MainFormTest, SystemColorsComeFromThePalette)
    {
        EXPECT_EQ(ColorToRGB(clBtnFace),
            rgb(form->palette().color(QPalette::Button).red(), form->palette().color(QPalette::Button).green(),
                form->palette().color(QPalette::Button).blue()));
        QColor base = form->palette().color(QPalette::Base);
        EXPECT_EQ(ColorToRGB(clWindow), rgb(base.red(), base.green(), base.blue()));
    }

} // namespace
} // namespace quill::test

#include "MainFormTest.moc"
