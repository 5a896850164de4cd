// The window's own controls: the spin edit, the slider, the image control, the
// scroll box and the selection frame.
#include "WindowTestSupport.h"

#include "pixel/Bitmap.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QToolTip>

#include <climits>
#include <cstring>
#include <random>

namespace quill::test {
namespace {

    // Fixture for controls built on their own, with no main window; SetUp only makes sure the
    // application object exists, since no widget may be created before it.
    class ControlsTest : public ::testing::Test {
    protected:
        void SetUp() override { app(); }
    };

    // ---------------------------------------------------------------------------
    // TSpinEdit

    TEST_F(ControlsTest, SpinEditReadsOnlyWholeSigned32BitDecimals)
    {
        // Each pair is a text and the value textToValue must return for it. A single leading sign
        // and leading zeros are accepted. Anything past the 32-bit range reads as 0: "2147483648"
        // is INT_MAX + 1 and gives 0, not a wrapped negative. An empty text, a lone sign, a point
        // or comma, trailing letters and a doubled sign also read as 0.
        const std::pair<const char*, int> cases[] = {
            { "0", 0 },
            { "42", 42 },
            { "+12", 12 },
            { "-7", -7 },
            { "007", 7 },
            { "2147483647", INT_MAX },
            { "-2147483648", INT_MIN },
            { "2147483648", 0 },
            { "-2147483649", 0 },
            { "99999999999999999999", 0 },
            { "", 0 },
            { "-", 0 },
            { "+", 0 },
            { ".", 0 },
            { "1.5", 0 },
            { "1,5", 0 },
            { "12a", 0 },
            { "--1", 0 },
        };
        for (auto [text, value] : cases) {
            // Several cases expect the same 0, so the trace names the failing text in the report.
            SCOPED_TRACE(text);
            EXPECT_EQ(TSpinEdit::textToValue(QString::fromUtf8(text)), value);
        }
    }

    TEST_F(ControlsTest, SpinEditRaisesChangeOnlyForAPersonsChangeOfItsText)
    {
        TSpinEdit box;
        int changes = 0;
        // The handler checks that the box passes itself as the sender, and counts each call.
        box.OnChange = [&](QObject* sender) {
            EXPECT_EQ(sender, &box);
            ++changes;
        };
        // What the program shows (the document's values) raises nothing and
        // ends any edit.
        box.SetText(QStringLiteral("007"));
        // SetText counts as a person's change: it raises one change and puts the box into editing.
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(box.Editing());
        // ShowWrittenValue writes the number in its plain form, "7" rather than "007", and ends
        // the edit. ShowText after it raises nothing either, so the count stays at 1.
        box.ShowWrittenValue(7);
        EXPECT_EQ(box.Text(), QStringLiteral("7"));
        EXPECT_FALSE(box.Editing());
        box.ShowText(QStringLiteral("-2147483648"));
        EXPECT_EQ(changes, 1);

        // A person's change of the text raises it once; the same text again, nothing.
        box.SetText(QStringLiteral("+5"));
        // The second SetText leaves the text as it was, so it raises nothing and the count is 2,
        // not 3.
        box.SetText(QStringLiteral("+5"));
        EXPECT_EQ(changes, 2);

        // Leaving the box keeps its text as typed.
        box.show();
        box.lineEdit()->setFocus();
        // A focus-out sent straight to the line edit plays the person leaving the box. The text
        // must stay "+5" rather than be rewritten as "5", and no change is raised.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(box.lineEdit(), &out);
        EXPECT_EQ(box.Text(), QStringLiteral("+5"));
        EXPECT_EQ(changes, 2);
    }

    TEST_F(ControlsTest, SpinEditTakesAPasteOnlyWhenItLeavesAWholeNumber)
    {
        TSpinEdit box;
        box.show();
        QLineEdit* edit = box.lineEdit();
        struct PasteCase {
            const char* before;
            const char* pasted;
            const char* after;
        };
        // Each case gives the text before, the clipboard text, and the text expected after. A
        // paste that would leave anything but a whole number, such as letters, a point, a comma or
        // a leading space, keeps the earlier text. A sign pasted with digits stays as written.
        const PasteCase cases[] = {
            { "120", "abc", "120" },
            { "120", "12.5", "120" },
            { "120", "1,000", "120" },
            { "120", " 90", "120" },
            { "120", "4500", "4500" },
            { "120", "-3", "-3" },
            { "", "+77", "+77" },
            // Pasted beside what is there: taken when the whole is a number.
            { "12", "34", "1234" },
        };
        for (const PasteCase& c : cases) {
            SCOPED_TRACE(std::string(c.before) + " + " + c.pasted);
            box.ShowText(QString::fromUtf8(c.before));
            edit->setFocus();
            // The "34" case puts the cursor at the end instead of selecting all, so the paste
            // lands after "12" and the whole "1234" is what gets checked.
            if (std::string(c.pasted) != "34")
                edit->selectAll();
            else
                edit->end(false);
            // The paste goes through the system clipboard, so the test overwrites whatever the
            // clipboard held.
            QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
            edit->paste();
            EXPECT_EQ(box.Text(), QString::fromUtf8(c.after));
        }
    }

    TEST_F(ControlsTest, SpinEditKeyFilterAcceptsDigitsSignsSeparatorAndControlKeys)
    {
        TSpinEdit box;
        box.show();
        QSignalSpy beeps(&box, &TSpinEdit::beeped);
        QLineEdit* edit = box.lineEdit();
        edit->clear();
        struct KeyCase {
            Qt::Key key;
            char text;
            bool beep;
        };
        // Keys are typed in order into the emptied box. A key that beeps adds nothing; any other
        // key appends its character, so the text grows to "1+-.".
        const KeyCase cases[] = {
            { Qt::Key_1, '1', false },
            { Qt::Key_Plus, '+', false },
            { Qt::Key_Minus, '-', false },
            { Qt::Key_Period, '.', false },
            { Qt::Key_A, 'a', true },
            { Qt::Key_Space, ' ', true },
            { Qt::Key_Comma, ',', true },
            { Qt::Key_Slash, '/', true },
        };
        QString expected;
        for (const KeyCase& c : cases) {
            SCOPED_TRACE(std::string(1, c.text));
            // The spy keeps every beep since the box was made, so each key is judged by the
            // difference from the count before it.
            int beepsBefore = int(beeps.count());
            QTest::keyClick(edit, c.key, Qt::NoModifier);
            EXPECT_EQ(beeps.count() - beepsBefore, c.beep ? 1 : 0);
            if (!c.beep)
                expected += QLatin1Char(c.text);
            EXPECT_EQ(box.Text(), expected);
        }
        // Enter ends the edit without a beep; Backspace (a control key) edits.
        int beepsBefore = int(beeps.count());
        int ends = 0;
        // The handler is set after the keys above, so ends counts only the Return and Enter below.
        box.OnEditEnd = [&](QObject*) { ++ends; };
        ASSERT_TRUE(box.Editing());
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(box.Editing());
        // Typing "1" opens a new edit, Backspace takes the "1" away again, and Enter ends that
        // second edit, which makes two ends and leaves the text at expected.
        QTest::keyClick(edit, Qt::Key_1);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Enter);
        EXPECT_EQ(ends, 2);
        EXPECT_EQ(beeps.count() - beepsBefore, 0);
        EXPECT_EQ(box.Text(), expected);
        // Backspace still edits after Enter, taking the last character of "1+-." and leaving
        // "1+-".
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(box.Text(), expected.chopped(1));
    }

    TEST_F(ControlsTest, SpinEditUpAndDownStepFromTheValueRead)
    {
        TSpinEdit box;
        box.show();
        int changes = 0;
        box.OnChange = [&](QObject*) { ++changes; };
        // "abc" reads as 0, so the steps start there: up gives 1, two Down keys give -1, the down
        // button gives -2. The count is reset after this SetText so that it holds only the four
        // steps.
        box.SetText(QStringLiteral("abc")); // reads 0
        changes = 0;
        box.upButton()->click();
        EXPECT_EQ(box.Text(), QStringLiteral("1"));
        QTest::keyClick(box.lineEdit(), Qt::Key_Down);
        QTest::keyClick(box.lineEdit(), Qt::Key_Down);
        EXPECT_EQ(box.Text(), QStringLiteral("-1"));
        box.downButton()->click();
        EXPECT_EQ(box.Text(), QStringLiteral("-2"));
        EXPECT_EQ(changes, 4);
    }

    // ---------------------------------------------------------------------------
    // TTrackBar

    TEST_F(ControlsTest, TrackBarProgramWritesClampAndNotifyOnlyOnChange)
    {
        TTrackBar bar;
        // A new bar sits at 50 in 0..100, with steps of 1 and 2 and a tick at every unit.
        EXPECT_EQ(bar.Position(), 50);
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_EQ(bar.maximum(), 100);
        EXPECT_EQ(bar.singleStep(), 1);
        EXPECT_EQ(bar.pageStep(), 2);
        EXPECT_EQ(bar.tickPosition(), QSlider::TicksBothSides);
        EXPECT_EQ(bar.tickInterval(), 1);
        std::vector<int> seen;
        bar.OnChange = [&](QObject*) { seen.push_back(bar.Position()); };
        // 50 equals the current position, so nothing. 150 clamps to 100 and notifies. 100 again is
        // no change. -5 clamps to 0 and notifies. INT_MIN clamps to 0 again, which is no change.
        // That leaves exactly {100, 0}.
        bar.SetPosition(50);
        bar.SetPosition(150);
        bar.SetPosition(100);
        bar.SetPosition(-5);
        bar.SetPosition(INT_MIN);
        EXPECT_EQ(seen, (std::vector<int> { 100, 0 }));
    }

    TEST_F(ControlsTest, TrackBarUserMovesNotifyEveryScrollNotification)
    {
        TTrackBar bar;
        bar.resize(300, 30);
        bar.show();
        // The bar must be shown and exposed so that key and mouse events reach it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        std::vector<int> seen;
        bar.OnChange = [&](QObject*) { seen.push_back(bar.Position()); };

        // A key: the step, then the key's release ends the move.
        QTest::keyClick(&bar, Qt::Key_Right);
        // One key click notifies twice: once for the step to 51, then again with the same 51 when
        // the release ends the move.
        EXPECT_EQ(seen, (std::vector<int> { 51, 51 }));

        // At the end a key still notifies, with the position unchanged.
        bar.SetPosition(100);
        seen.clear();
        QTest::keyClick(&bar, Qt::Key_Right);
        // At the maximum the key cannot move the bar, yet both notifications still come with 100,
        // unlike a program write, which notifies only on a change.
        EXPECT_EQ(seen, (std::vector<int> { 100, 100 }));

        // A drag: moves notify, and the release notifies once more at the same place.
        bar.SetPosition(50);
        seen.clear();
        // The option is filled the way the slider fills it for itself, so that subControlRect
        // returns the handle as the current style draws it; pressing its centre grabs the handle
        // instead of paging.
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Horizontal;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = bar.sliderPosition();
        option.sliderValue = bar.value();
        option.tickPosition = bar.tickPosition();
        QRect handle = bar.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &bar);
        QPoint start = handle.center();
        QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(&bar, start + QPoint(30, 0));
        QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, start + QPoint(30, 0));
        // How far 30 pixels moves the bar depends on the style and the width, so the test checks
        // only that the first position is past 50 and that the last two are equal.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_GT(seen.front(), 50);
        EXPECT_EQ(seen.back(), seen[seen.size() - 2]);
        EXPECT_EQ(seen.back(), bar.Position());
    }

    TEST_F(ControlsTest, TrackBarShowsTheZoomInPerCentWhileTheUserMovesIt)
    {
        // ZoomText shows twice the position as a per cent: 50 gives "100 %" and 73 gives "146 %".
        EXPECT_EQ(TTrackBar::ZoomText(0), QStringLiteral("0 %"));
        EXPECT_EQ(TTrackBar::ZoomText(50), QStringLiteral("100 %"));
        EXPECT_EQ(TTrackBar::ZoomText(73), QStringLiteral("146 %"));
        TTrackBar bar;
        bar.resize(300, 30);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QToolTip::hideText();
        bar.SetPosition(60); // a program write shows nothing
        EXPECT_FALSE(QToolTip::isVisible());
        // The key moves the bar from 60 to 61, shown as 122 %.
        QTest::keyClick(&bar, Qt::Key_Right);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), QStringLiteral("122 %"));
        // Hidden so that the tip does not stay open into later tests.
        QToolTip::hideText();
    }

    // ---------------------------------------------------------------------------
    // TImage

    std::unique_ptr<TBitmap> bitmap(int width, int height)
    {
        auto b = std::make_unique<TBitmap>();
        // The pixel format is set before the size, so SetSize allocates 24-bit rows.
        b->SetPixelFormat(pf24bit);
        b->SetSize(width, height);
        return b;
    }

    TEST_F(ControlsTest, ImageDrawsThePictureStretchedIntoItsWholeArea)
    {
        QWidget parent;
        parent.resize(50, 50);
        // The raw new is owned by parent and deleted with it.
        auto* image = new TImage(&parent);
        auto b = bitmap(2, 1);
        b->SetPixel(0, 0, rgb(255, 0, 0));
        b->SetPixel(1, 0, rgb(0, 0, 255));
        image->ShowPicture(b.get());
        // The bounds are 8 x 6 while the picture is 2 x 1.
        image->SetBounds(0, 0, 8, 6);

        auto render = [image] {
            QImage out(8, 6, QImage::Format_ARGB32);
            // The green fill marks every pixel the image leaves unpainted.
            out.fill(Qt::green);
            image->render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
            return out;
        };
        // Unstretched: natural size at the top left, the rest left alone.
        QImage plain = render();
        // Unstretched, the red and blue pixels sit at (0,0) and (1,0), while (2,0) and (0,1) stay
        // green.
        EXPECT_EQ(plain.pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(plain.pixel(1, 0), qRgb(0, 0, 255));
        EXPECT_EQ(plain.pixel(2, 0), qRgb(0, 255, 0));
        EXPECT_EQ(plain.pixel(0, 1), qRgb(0, 255, 0));

        image->SetStretch(true);
        QImage stretched = render();
        // Stretched, each source pixel covers a 4 x 6 block: red over columns 0 to 3 and blue over
        // columns 4 to 7 in every row, hence (1,5) red and (6,5) blue.
        EXPECT_EQ(stretched.pixel(0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(stretched.pixel(1, 5), qRgb(255, 0, 0));
        EXPECT_EQ(stretched.pixel(7, 0), qRgb(0, 0, 255));
        EXPECT_EQ(stretched.pixel(6, 5), qRgb(0, 0, 255));
    }

    TEST_F(ControlsTest, ImageDrawsAPictureWithOpacityOverACheckerboard)
    {
        // 24 x 8: the left half fully transparent, the right half opaque red,
        // one pixel red at half opacity. The transparent half shows the
        // checkerboard (light square at the corner, dark beside it), the
        // half-transparent pixel the red over it; the same picture marked
        // opaque shows its bytes, over no checkerboard.
        QWidget parent;
        parent.resize(50, 50);
        auto* image = new TImage(&parent);
        TBitmap b;
        b.SetPixelFormat(pf32bit);
        b.SetSize(24, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                // Bytes go in blue, green, red, alpha order, so {0, 0, 255, 255} is opaque red.
                const std::uint8_t red[4] = { 0, 0, 255, 255 }, clear[4] = { 0, 0, 0, 0 };
                std::memcpy(b.ScanLine(y) + 4 * x, x < 12 ? clear : red, 4);
            }
        // Red and alpha are both 128: red premultiplied at half opacity, which the later checks
        // read as such.
        const std::uint8_t half[4] = { 0, 0, 128, 128 };
        std::memcpy(b.ScanLine(0) + 4 * 9, half, 4);
        // afDefined makes the alpha bytes count, which is what shows the checkerboard.
        b.SetAlphaFormat(afDefined);
        image->ShowPicture(&b);
        image->SetBounds(0, 0, 24, 8);
        auto render = [image] {
            QImage out(24, 8, QImage::Format_ARGB32);
            out.fill(Qt::green);
            image->render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
            return out;
        };
        const QRgb light = qRgb(kCheckerLight, kCheckerLight, kCheckerLight);
        const QRgb dark = qRgb(kCheckerDark, kCheckerDark, kCheckerDark);
        QImage shown = render();
        // The squares are 8 pixels: (0,0) and (7,7) lie in the first, light square, and (8,0) in
        // the dark one beside it.
        EXPECT_EQ(shown.pixel(0, 0), light);
        EXPECT_EQ(shown.pixel(7, 7), light);
        EXPECT_EQ(shown.pixel(8, 0), dark);
        EXPECT_EQ(shown.pixel(20, 5), qRgb(255, 0, 0));
        // Red 128 premultiplied over the dark square: 128 + 0x66 * 127 / 255.
        EXPECT_NEAR(qRed(shown.pixel(9, 0)), 128 + kCheckerDark * 127 / 255, 1);
        // Green comes only from the dark square, through the half left uncovered by the pixel's
        // alpha.
        EXPECT_NEAR(qGreen(shown.pixel(9, 0)), kCheckerDark * 127 / 255, 1);

        // After a cut or a turn the picture is such a bitmap too; an opaque one
        // shows no checkerboard.
        TBitmap opaque = b;
        // With afIgnored the alpha bytes do not count, so the transparent half shows its colour
        // bytes, which are black.
        opaque.SetAlphaFormat(afIgnored);
        image->ShowPicture(&opaque);
        EXPECT_FALSE(ShowsTransparency(opaque));
        EXPECT_EQ(render().pixel(0, 0), qRgb(0, 0, 0));
    }

    TEST_F(ControlsTest, ImageConvertsOnlyTheShownPartOfABitmap)
    {
        // A 2000 x 1500 picture in a 300 x 200 view at natural size: only the tiles
        // under the view are converted, and they show the bitmap's colours.
        QWidget viewport;
        viewport.resize(300, 200);
        auto* image = new TImage(&viewport);
        auto b = bitmap(2000, 1500);
        b->SetPixelFormat(pf24bit);
        // Only the last pixel inside the 300 x 200 view is coloured; the rest is expected to read
        // white.
        b->SetPixel(299, 199, rgb(10, 20, 30));
        image->ShowPicture(b.get());
        image->SetBounds(0, 0, 2000, 1500);
        QImage out(300, 200, QImage::Format_ARGB32);
        // The region limits painting to the view's area, as a scrolled viewport would.
        image->render(&out, QPoint(), QRegion(QRect(0, 0, 300, 200)), QWidget::RenderFlags());
        EXPECT_EQ(out.pixel(299, 199), qRgb(10, 20, 30));
        EXPECT_EQ(out.pixel(0, 0), qRgb(255, 255, 255));
        // The view's columns 0 to 299 fall in tiles 0 and 1 (0..255, 256..511), and its 200 rows
        // in one tile row, so two tiles, with none of the rest of the picture converted.
        EXPECT_EQ(image->previewCache().tileCount(), 2) << "two 256-pixel tiles across, one down";
    }

    TEST_F(ControlsTest, PreviewFromConvertedRegionsMatchesTheWholePicture)
    {
        // The same picture given whole and through a region reader must paint the
        // same pixels at every kind of size: natural, a scaled copy, a pyramid level
        // and the source itself scaled while drawing.
        const QSize natural(1200, 1000);
        QImage whole(natural, QImage::Format_ARGB32_Premultiplied);
        // A fixed seed makes the random picture the same on every run.
        std::mt19937 rng(5);
        for (int y = 0; y < natural.height(); ++y)
            for (int x = 0; x < natural.width(); ++x)
                whole.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
        int reads = 0;
        PreviewCache fromWhole, fromRegions;
        fromWhole.setSource(whole);
        // The reader copies the requested rectangle row by row. stride counts uint32_t pixels,
        // since it offsets a uint32_t pointer, while 4 * r.x() counts bytes in the source scan
        // line.
        fromRegions.setSource(natural, [&](const QRect& r, std::uint32_t* out, qsizetype stride) {
            ++reads;
            for (int y = 0; y < r.height(); ++y)
                std::memcpy(out + y * stride, whole.constScanLine(r.y() + y) + 4 * r.x(), 4 * std::size_t(r.width()));
        });
        for (QSize size : { natural, QSize(500, 400), QSize(700, 600), QSize(1500, 1300), QSize(2000, 1600) }) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            // Only this part is painted, so both caches must choose the same source parts for it.
            const QRect exposed(130, 70, 400, 300);
            QImage a(size, QImage::Format_ARGB32_Premultiplied), b(size, QImage::Format_ARGB32_Premultiplied);
            a.fill(0);
            b.fill(0);
            {
                QPainter pa(&a), pb(&b);
                fromWhole.paint(pa, size, exposed);
                fromRegions.paint(pb, size, exposed);
            }
            EXPECT_EQ(a, b);
        }
        // At least one read shows that the region path was really used, not merely matched by
        // chance.
        EXPECT_GT(reads, 0);
    }

    TEST_F(ControlsTest, HalvingAveragesEachTwoByTwoBlock)
    {
        QImage in(5, 2, QImage::Format_ARGB32_Premultiplied);
        const QRgb top[5] = { 0xFF000000, 0xFF040404, 0xFFFF0000, 0xFFFF0000, 0xFF123456 };
        const QRgb bottom[5] = { 0xFF080808, 0xFF0C0C0C, 0xFF00FF00, 0x00000000, 0xFF123456 };
        for (int x = 0; x < 5; ++x) {
            in.setPixel(x, 0, top[x]);
            in.setPixel(x, 1, bottom[x]);
        }
        // Each output pixel averages a 2 x 2 block. The first block holds 00, 04, 08 and 0C in
        // each channel, which average to 06.
        QImage half = halveImage(in);
        ASSERT_EQ(half.size(), QSize(2, 1)); // the odd column is dropped
        EXPECT_EQ(half.pixel(0, 0), 0xFF060606u);
        // (255+255+0+0)/4 rounded, alpha (255*3+0)/4 rounded.
        EXPECT_EQ(half.pixel(1, 0), qRgba(0x80, 0x40, 0x00, 0xBF));
    }

    // ---------------------------------------------------------------------------
    // TScrollBox

    TEST_F(ControlsTest, ScrollingMovesTheChildrenAndTheRangesFollowThem)
    {
        TScrollBox box;
        box.resize(200, 150);
        auto* child = new QWidget(box.viewport());
        child->setGeometry(0, 0, 100, 100);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        // The 100 x 100 child fits inside 200 x 150, so there is no horizontal range.
        EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0);

        // Resizing the child alone updates the range to its width less the viewport's width.
        child->resize(500, 400);
        int page = box.viewport()->width();
        EXPECT_EQ(box.horizontalScrollBar()->maximum(), 500 - page);
        box.horizontalScrollBar()->setValue(30);
        box.verticalScrollBar()->setValue(20);
        // Scrolling moves the child by the negative of the scroll values.
        EXPECT_EQ(child->pos(), QPoint(-30, -20));
        // The extent counts from the unscrolled origin, so the range stays.
        EXPECT_EQ(box.horizontalScrollBar()->maximum(), 500 - page);
    }

    TEST_F(ControlsTest, ScrollBoxClicksOnlyOnItsEmptyArea)
    {
        TScrollBox box;
        box.resize(200, 150);
        auto* child = new QWidget(box.viewport());
        child->setGeometry(0, 0, 50, 50);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        int clicks = 0;
        box.OnClick = [&](QObject* sender) {
            EXPECT_EQ(sender, &box);
            ++clicks;
        };
        // A click on the child does not count as a click on the box.
        QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(clicks, 0);
        // A right click on the empty area is ignored; only the left click counts.
        QTest::mouseClick(box.viewport(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ(clicks, 0);
        QTest::mouseClick(box.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ(clicks, 1);
    }

    // ---------------------------------------------------------------------------
    // TMouseBevel

    TEST_F(ControlsTest, BevelPaintsHighlightThenShadowOutlineAndNothingInside)
    {
        // Fixed system colours make the expected pixels certain.
        SetSystemColor(kColorBtnHighlight, rgb(255, 255, 255));
        SetSystemColor(kColorBtnShadow, rgb(128, 128, 128));
        QWidget parent;
        auto* bevel = new TMouseBevel(&parent);
        bevel->setGeometry(0, 0, 6, 5);
        QImage out(6, 5, QImage::Format_RGB32);
        // The odd fill colour marks every pixel the bevel leaves unpainted.
        out.fill(qRgb(1, 2, 3));
        // The interior pixels (2,2) and (3,2) and the corners (5,0) and (0,4) must keep the fill.
        bevel->render(&out, QPoint(), QRegion(), QWidget::RenderFlags());
        // S shadow (0,0)-(4,3) on top of H highlight (1,1)-(5,4); '.' untouched.
        const char* expected[] = {
            "SSSSS.",
            "SHHHSH",
            "SH..SH",
            "SSSSSH",
            ".HHHHH",
        };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                // Each character of the expected picture maps to the colour the pixel must have.
                QRgb want = expected[y][x] == 'S' ? qRgb(128, 128, 128)
                    : expected[y][x] == 'H'       ? qRgb(255, 255, 255)
                                                  : qRgb(1, 2, 3);
                EXPECT_EQ(out.pixel(x, y), want);
            }
    }

} // namespace
} // namespace quill::test
