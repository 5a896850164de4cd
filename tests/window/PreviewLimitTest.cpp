// The preview of a size far beyond what can be saved: it draws the picture
// stretched as far as it can, and never shows black for it, whether the view
// reads the picture region by region (a bitmap) or holds it whole (a PNG).
#include "CommandTestSupport.h"

#include <QImage>

namespace quill::test {
namespace {

    using PreviewLimitTest = CommandTest;

    TEST_F(PreviewLimitTest, AHugeSizeNeverShowsBlack)
    {
        struct Case {
            int width, height;
        };
        // Pixel (x, y) of both pictures is sourceColor(x, y): its blue is 0x80.
        QImage png(30, 20, QImage::Format_RGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                png.setPixel(x, y, qRgb(x, y, 0x80));
        ASSERT_TRUE(png.save(QString::fromStdString(path("picture.png"))));
        for (const Case c :
            { Case { 100000, 100000 }, Case { 40000, 40000 }, Case { 1000000, 20 }, Case { 30, 3000000 } })
            for (bool whole : { false, true }) {
                SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (whole ? " PNG" : " BMP"));
                if (whole) {
                    dialogs.queueOpen(FileAnswer { path("picture.png"), 0 });
                    form->OpenButton->click();
                    ASSERT_EQ(form->Image->Width(), 30);
                } else {
                    openPicture(30, 20);
                }
                form->KeepRatioCheckBox->setChecked(false);
                form->WidthSpinEdit->SetText(QString::number(c.width));
                form->HeightSpinEdit->SetText(QString::number(c.height));
                ASSERT_EQ(form->Image->Width(), c.width);
                ASSERT_EQ(form->Image->Height(), c.height);
                // Parts of the stretched picture: its corner, its middle, its far end.
                for (QPoint at : { QPoint(0, 0), QPoint(c.width / 2, c.height / 2),
                         QPoint(std::max(0, c.width - 200), std::max(0, c.height - 100)) }) {
                    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
                    const QRect part = QRect(at, QSize(200, 100)).intersected(QRect(0, 0, c.width, c.height));
                    QImage out(part.size(), QImage::Format_ARGB32);
                    out.fill(Qt::green);
                    form->Image->render(&out, QPoint(), QRegion(part), QWidget::RenderFlags());
                    int black = 0, picture = 0;
                    for (int y = 0; y < out.height(); ++y)
                        for (int x = 0; x < out.width(); ++x) {
                            QRgb p = out.pixel(x, y);
                            black += qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8;
                            picture += qBlue(p) == 0x80;
                        }
                    EXPECT_EQ(black, 0);
                    EXPECT_EQ(picture, out.width() * out.height()) << "the picture, stretched, fills the part";
                }
            }
    }

} // namespace
} // namespace quill::test
