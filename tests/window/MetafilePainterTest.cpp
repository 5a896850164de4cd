// Metafile playback through QPainter: hand-made metafiles whose pixels are known,
// the shared WMF/EMF corpus compared loosely with renderings made by other
// renderers, and every damaged file played without harm.
#include "window/MetafilePainter.h"
#include "codecs/metafile/Metafile.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "support/Fixtures.h"
#include "support/MetafileBuilder.h"
#include "window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// QPainter text needs the application object the other window tests share.
void ensureApplication() { (void)quill::test::app(); }

constexpr QRgb kBackground = 0xFF00FF00; // a colour no test metafile draws

QImage render(const TGraphic& picture, int width, int height, QRect target = {}, QRgb background = kBackground)
{
    ensureApplication();
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    paintMetafile(painter, picture, target.isNull() ? QRect(0, 0, width, height) : target);
    painter.end();
    return image;
}

fs::path fixtures() { return quill::test::fixturesRoot(); }

FileBytes readFile(const fs::path& path) { return quill::test::readFileBytes(path); }

// Counts the pixels of `rect` that are exactly `color`.
int countColor(const QImage& image, const QRect& rect, QRgb color)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += image.pixel(x, y) == color;
    return n;
}

} // namespace

TEST(MetafilePainterTest, FilledRectangleLandsWhereTheWindowMapsIt)
{
    // A 200 x 100 unit window shown at 100 x 50 pixels inside a 120 x 70 image at
    // (10, 10): the rectangle (40, 20)-(120, 80) covers pixels 30..69 x 20..49.
    WmfBuilder wmf;
    wmf.windowOrg(0, 0)
        .windowExt(200, 100)
        .solidBrush(0x0000FF)
        .select(0)
        .pen(5, 0, 0)
        .select(1) // null pen
        .rectangle(40, 20, 120, 80);
    TMetafile picture(wmf.placeable(0, 0, 200, 100, 192));
    QImage image = render(picture, 120, 70, QRect(10, 10, 100, 50));
    const QRect red(30, 20, 40, 30);
    EXPECT_EQ(countColor(image, red, 0xFFFF0000), 40 * 30);
    EXPECT_EQ(countColor(image, image.rect(), 0xFFFF0000), 40 * 30) << "nothing red outside the rectangle";
    EXPECT_EQ(countColor(image, image.rect(), kBackground), 120 * 70 - 40 * 30) << "everything else is left as it was";
}

TEST(MetafilePainterTest, MappingModesPlaceTheSameSquare)
{
    // A 1 inch x 1 inch frame at 96 pixels per inch; a square of the middle half
    // inch in each mapping mode must fill pixels 24..71 on both axes.
    struct Case {
        const char* name;
        int mode;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        { "MM_TEXT", 1, 24, 24, 72, 72 },
        { "MM_LOMETRIC", 2, 64, -64, 191, -191 },
        { "MM_HIMETRIC", 3, 635, -635, 1905, -1905 },
        { "MM_LOENGLISH", 4, 25, -25, 75, -75 },
        { "MM_HIENGLISH", 5, 250, -250, 750, -750 },
        { "MM_TWIPS", 6, 360, -360, 1080, -1080 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmfBuilder emf;
        emf.record(17, { c.mode })
            .solidBrush(1, 0xFF0000)
            .select(1)
            .nullPen()
            .rectangle(c.left, c.top, c.right, c.bottom);
        TMetafile picture(emf.build({ 0, 0, 2540, 2540 }));
        ASSERT_EQ(picture.Width(), 96);
        QImage image = render(picture, 96, 96);
        EXPECT_EQ(countColor(image, QRect(25, 25, 46, 46), 0xFF0000FF), 46 * 46);
        EXPECT_EQ(countColor(image, QRect(0, 0, 96, 23), kBackground), 96 * 23);
        EXPECT_EQ(countColor(image, QRect(0, 73, 96, 23), kBackground), 96 * 23);
    }
}

TEST(MetafilePainterTest, IsotropicWindowKeepsItsAspectAndWorldTransformScales)
{
    // Window 100 x 50 onto a 96 x 96 viewport: isotropic scale 0.96 on both axes.
    EmfBuilder iso;
    iso.record(17, { 7 }).record(9, { 100, 50 }).record(11, { 96, 96 });
    iso.solidBrush(1, 0xFF0000).select(1).nullPen().rectangle(0, 0, 100, 50);
    QImage image = render(TMetafile(iso.build({ 0, 0, 2540, 2540 })), 96, 96);
    EXPECT_EQ(countColor(image, QRect(0, 0, 96, 48), 0xFF0000FF), 96 * 48);
    EXPECT_EQ(countColor(image, QRect(0, 49, 96, 47), kBackground), 96 * 47);

    // A world transform scaling by 2 and moving by (10, 20).
    EmfBuilder world;
    Bytes xform;
    for (float f : { 2.f, 0.f, 0.f, 2.f, 10.f, 20.f })
        appendFloat(xform, f);
    world.raw(35, xform).solidBrush(1, 0xFF0000).select(1).nullPen().rectangle(0, 0, 10, 5);
    image = render(TMetafile(world.build({ 0, 0, 2540, 2540 })), 96, 96);
    EXPECT_EQ(countColor(image, image.rect(), 0xFF0000FF), 20 * 10);
    EXPECT_EQ(image.pixel(10, 20), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(29, 29), 0xFF0000FFu);
}

TEST(MetafilePainterTest, StretchedDibKeepsItsPixels)
{
    // A 2 x 2 DIB (red, green / blue, white) stretched onto 40 x 40 pixels.
    Bytes dib = dib24(2, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } });
    Bytes params;
    for (int i = 0; i < 4; ++i)
        append32(params, 0); // bounds
    for (int v : { 0, 0, 0, 0, 2, 2 })
        append32(params, std::uint32_t(v)); // dest x, y; src x, y, w, h
    append32(params, 80); // offBmi
    append32(params, 40);
    append32(params, 120); // offBits
    append32(params, std::uint32_t(dib.size() - 40));
    append32(params, 0); // DIB_RGB_COLORS
    append32(params, 0x00CC0020); // SRCCOPY
    append32(params, 40);
    append32(params, 40);
    params.insert(params.end(), dib.begin(), dib.end());
    EmfBuilder emf;
    emf.raw(81, params);
    QImage image = render(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
    EXPECT_EQ(image.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(34, 5), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(5, 34), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(34, 34), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(50, 50), kBackground);
}

TEST(MetafilePainterTest, PatternBrushTilesEveryShapeThatUsesIt)
{
    // A 2 x 2 pattern (red, green / blue, white) selected once and used by two
    // rectangles: both show its tiles, anchored at the target's corner.
    Bytes params;
    append16(params, 0); // BS_DIBPATTERNPT
    append16(params, 0); // DIB_RGB_COLORS
    Bytes dib = dib24(2, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } });
    params.insert(params.end(), dib.begin(), dib.end());
    WmfBuilder wmf;
    wmf.raw(0x0142, params).select(0).pen(5, 0, 0).select(1);
    wmf.rectangle(0, 0, 4, 4).rectangle(10, 10, 14, 14);
    QImage image = render(TMetafile(wmf.placeable(0, 0, 20, 20, 96)), 20, 20);
    for (int origin : { 0, 10 }) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(image.pixel(origin + 2, origin + 2), 0xFFFF0000u);
        EXPECT_EQ(image.pixel(origin + 1, origin + 2), 0xFF00FF00u);
        EXPECT_EQ(image.pixel(origin + 2, origin + 1), 0xFF0000FFu);
        EXPECT_EQ(image.pixel(origin + 1, origin + 1), 0xFFFFFFFFu);
    }
    EXPECT_EQ(image.pixel(7, 7), kBackground);
}

TEST(MetafilePainterTest, TextIsDrawnInTheTextColorNearItsReferencePoint)
{
    EmfBuilder emf;
    emf.record(18, { 1 }) // TRANSPARENT
        .record(24, { 0x0000FF }) // red text
        .raw(82,
            [] {
                Bytes font;
                append32(font, 1);
                append32(font, std::uint32_t(-40)); // 40 px em
                for (int i = 0; i < 3; ++i)
                    append32(font, 0);
                append32(font, 700);
                append32(font, 0);
                append32(font, 0);
                for (char16_t c : std::u16string(u"DejaVu Sans"))
                    append16(font, c);
                while (font.size() < 4 + 92)
                    font.push_back(0);
                return font;
            }())
        .select(1)
        .raw(84, emfTextRecord(10, 10, u"HH"));
    QImage image = render(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
    int red = 0;
    QRect where;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 60) {
                ++red;
                where |= QRect(x, y, 1, 1);
            }
    EXPECT_GT(red, 100) << "the text is drawn";
    EXPECT_GE(where.top(), 10) << "top-aligned text hangs below its reference point";
    EXPECT_GE(where.left(), 10);
    EXPECT_LE(where.bottom(), 60);
}

TEST(MetafilePainterTest, OtherPicturesDrawNothing)
{
    TBitmap bitmap;
    bitmap.SetSize(4, 4);
    QImage image = render(bitmap, 8, 8);
    EXPECT_EQ(countColor(image, image.rect(), kBackground), 64);
    // An empty target draws nothing either.
    EmfBuilder emf;
    emf.solidBrush(1, 0xFF0000).select(1).rectangle(0, 0, 50, 50);
    TMetafile picture(emf.build({ 0, 0, 2540, 2540 }));
    image = render(picture, 8, 8, QRect(0, 0, 0, 8));
    EXPECT_EQ(countColor(image, image.rect(), kBackground), 64);
}

namespace {

// The top left corner of what is drawn on white: the first row and column holding
// a pixel that is not white.
QPoint drawnCorner(const QImage& image)
{
    QPoint corner(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                corner.setX(std::min(corner.x(), x));
                corner.setY(std::min(corner.y(), y));
            }
    return corner;
}

// The share of pixels whose largest channel difference is at most `distance`, with
// both drawings moved so that their drawn top left corners meet, over the part
// the two images then share.
double alignedShareWithin(const QImage& a, const QImage& b, int distance)
{
    const QPoint shift = drawnCorner(b) - drawnCorner(a); // b(x + shift) matches a(x)
    long long near = 0, total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int bx = x + shift.x(), by = y + shift.y();
            if (bx < 0 || by < 0 || bx >= b.width() || by >= b.height())
                continue;
            QRgb p = a.pixel(x, y), q = b.pixel(bx, by);
            int d = std::max(
                { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
            near += d <= distance;
            ++total;
        }
    return total ? double(near) / double(total) : 0;
}

} // namespace

TEST(MetafilePainterTest, CorpusRenderingsMatchTheReferences)
{
    const fs::path root = fixtures();
    if (!fs::is_directory(root / "wmf") || !fs::is_directory(root / "emf"))
        GTEST_SKIP() << "metafile fixtures not found in " << root << " (set QUILL_FIXTURES)";
    // The references come from Windows GDI, without antialiasing: edges differ by a
    // pixel, so ask that 95 % of the pixels lie within a colour distance of 64.
    // The WMF references were made by a converter that frames the picture by what
    // it draws; drawing.wmf draws past its own window (its circle spans 263..1587
    // in a 0..1369 window), which we, like a device context, map onto the target.
    // So the drawings are compared with their drawn top left corners aligned: the
    // disc's size, outline and colours must agree, the frame may differ.
    struct Case {
        const char* file;
        const char* reference;
    };
    const Case cases[] = {
        { "wmf/good/drawing.wmf", "wmf/reference/drawing_wmf_ref.png" },
        { "wmf/good/drawing.wmf", "wmf/reference/drawing_wmf_ref_144.png" },
        { "emf/good/drawing.emf", "emf/reference/drawing_emf_ref.png" },
        { "emf/good/drawing.emf", "emf/reference/drawing_emf_ref_72_144.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        QImage reference(QString::fromStdString((root / c.reference).string()));
        ASSERT_FALSE(reference.isNull());
        reference = reference.convertToFormat(QImage::Format_ARGB32);
        TMetafile picture(readFile(root / c.file));
        QImage image = render(picture, reference.width(), reference.height(), {}, 0xFFFFFFFF);
        image.save(QString::fromStdString("/tmp/metafile-" + fs::path(c.reference).stem().string() + ".png"));
        EXPECT_GE(alignedShareWithin(image, reference, 64), 0.95);
    }
}

TEST(MetafilePainterTest, EveryCorpusFilePlaysOrFailsCleanly)
{
    const fs::path root = fixtures();
    if (!fs::is_directory(root / "wmf") || !fs::is_directory(root / "emf"))
        GTEST_SKIP() << "metafile fixtures not found in " << root << " (set QUILL_FIXTURES)";
    const char* save = std::getenv("QUILL_METAFILE_RENDERS"); // a folder to keep the renderings in
    int played = 0;
    for (const char* format : { "wmf", "emf" })
        for (const char* folder : { "good", "questionable", "bad" }) {
            fs::path dir = root / format / folder;
            if (!fs::is_directory(dir))
                continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                SCOPED_TRACE(entry.path().string());
                std::unique_ptr<TMetafile> picture;
                try {
                    picture = std::make_unique<TMetafile>(readFile(entry.path()));
                } catch (const EInvalidGraphic& e) {
                    EXPECT_NE(std::string(folder), "good") << e.detail();
                    EXPECT_STREQ(e.what(), "Metafile is not valid");
                    continue;
                }
                int w = std::clamp(picture->Width(), 1, 1200), h = std::clamp(picture->Height(), 1, 1200);
                QImage image = render(*picture, w, h, {}, 0xFFFFFFFF);
                ++played;
                if (std::string(folder) == "good") {
                    EXPECT_LT(countColor(image, image.rect(), 0xFFFFFFFF), w * h) << "a good file draws something";
                }
                if (save)
                    image.save(QString::fromStdString(
                        (fs::path(save) / (std::string(format) + "-" + entry.path().stem().string() + ".png"))
                            .string()));
            }
        }
    EXPECT_GT(played, 15);
}
