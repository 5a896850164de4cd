// Metafile reading and playback without a toolkit: which content is a metafile,
// natural sizes, the shapes, objects, text and rasters that playback hands to a
// canvas, and files that lie about their sizes. Pixels drawn by QPainter are
// checked in tests/window/MetafilePainterTest.cpp.
#include "codecs/metafile/Metafile.h"
#include "codecs/Picture.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "support/Fixtures.h"
#include "support/MetafileBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Keeps every call, with the pen and brush each path was drawn with.
class RecordingCanvas : public MetafileCanvas {
public:
    // One drawPath call as the canvas received it. The pen and brush are copies held in optionals:
    // an empty optional means playback passed a null pointer, which the tests read as "no pen" or
    // "no brush".
    struct Shape {
        MetafilePath path;
        std::optional<MetafilePen> pen;
        std::optional<MetafileBrush> brush;
        bool winding = false;
    };
    // Copies what the pointers point to at the moment of the call, so the checks made after
    // playback read the pen and brush in force for this shape and not whatever the pointers show
    // later.
    void drawPath(const MetafilePath& path, const MetafilePen* pen, const MetafileBrush* brush, bool winding) override
    {
        shapes.push_back(
            { path, pen ? std::optional(*pen) : std::nullopt, brush ? std::optional(*brush) : std::nullopt, winding });
    }
    // Keeps the text and answers 0 for the double the interface asks back; none of the tests here
    // depend on that value.
    double drawText(const MetafileText& text) override
    {
        texts.push_back(text);
        return 0;
    }
    void drawImage(const MetafileImage& image) override { images.push_back(image); }
    // Records every clip change, including the empty optional that playback sends when the clip is
    // lifted, so tests can check the whole sequence of clips.
    void setClip(const std::optional<MetafileRect>& clip) override { clips.push_back(clip); }

    // The four lists keep call order, and the tests index them in the order the records were
    // played.
    std::vector<Shape> shapes;
    std::vector<MetafileText> texts;
    std::vector<MetafileImage> images;
    std::vector<std::optional<MetafileRect>> clips;
};

// The bounding box of a shape's points.
MetafileRect boxOf(const MetafilePath& path)
{
    // Starts from an inverted box so that the first point sets all four sides. A path with no
    // points comes back as (1e9, 1e9)-(-1e9, -1e9), which no expected box in these tests matches.
    MetafileRect r { 1e9, 1e9, -1e9, -1e9 };
    for (const auto& f : path.figures)
        for (const auto& p : f.points) {
            r.left = std::min(r.left, p.x);
            r.top = std::min(r.top, p.y);
            r.right = std::max(r.right, p.x);
            r.bottom = std::max(r.bottom, p.y);
        }
    return r;
}

::testing::AssertionResult boxNear(const MetafileRect& r, double l, double t, double rt, double b, double tol = 1e-6)
{
    // Each side is compared on its own within the absolute tolerance. Returning an AssertionResult
    // lets EXPECT_TRUE print both the actual and the expected corners when a box is off.
    if (std::fabs(r.left - l) <= tol && std::fabs(r.top - t) <= tol && std::fabs(r.right - rt) <= tol
        && std::fabs(r.bottom - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box (" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom
                                         << "), expected (" << l << ", " << t << ")-(" << rt << ", " << b << ")";
}

// Plays the picture into a fresh recorder at the given target size in pixels and hands the
// recorder back with everything that playback drew.
RecordingCanvas play(const TMetafile& picture, int width, int height)
{
    RecordingCanvas canvas;
    picture.Play(canvas, width, height);
    return canvas;
}

// Builds the body of the EMF font record that the text test passes as raw type 82. It holds the
// object index, then a 92-byte font description: height, a zero width, escapement, a zero
// orientation and weight as 32-bit values, then the italic byte, three zero bytes, four more zero
// bytes, and the face name in UTF-16.
Bytes fontRecordW(std::uint32_t index, int height, int escapement, int weight, bool italic, const std::u16string& face)
{
    Bytes b;
    append32(b, index);
    // A negative height is written through uint32_t, so -20 keeps its two's-complement bits and is
    // read back as -20.
    append32(b, std::uint32_t(height));
    append32(b, 0);
    append32(b, std::uint32_t(escapement));
    append32(b, 0);
    append32(b, std::uint32_t(weight));
    // The bool is pushed as one byte, so italic becomes 1 and upright becomes 0.
    b.push_back(italic);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    append32(b, 0);
    for (char16_t c : face)
        append16(b, c);
    // Pads to 96 bytes: the 4-byte index plus the 92-byte description. The zeros after the face
    // also end the name. For "Arial" the name ends at byte 42, and 54 zero bytes follow.
    while (b.size() < 4 + 92)
        b.push_back(0);
    return b;
}

} // namespace

// Each case is built in memory, loaded through loadMetafileFile, and checked for its class, its
// kind and its natural size in pixels at 96 per inch. Worked sizes: 1440 units at 1440 per inch is
// one inch, so 96 pixels. (-8..1897) is 1905 units at 575 per inch, and 1905 / 575 * 96 = 318.05,
// so 318. The EMF frame is in hundredths of a millimetre: 2540 is one inch, so 96 pixels. 29699
// gives 1122.48, so 1122. 20999 gives 793.66, so 794. The inclusive bounds 0..99 give 100.
TEST(MetafileTest, ContentDecidesTheKindAndTheNaturalSize)
{
    WmfBuilder rect;
    rect.rectangle(10, 20, 110, 70);
    WmfBuilder windowed;
    windowed.windowOrg(5, 5).windowExt(300, 200).rectangle(0, 0, 10, 10);
    EmfBuilder emf;
    emf.rectangle(0, 0, 10, 10);
    struct Case {
        const char* name;
        Bytes bytes;
        TMetafile::Kind kind;
        int width, height;
    };
    const Case cases[] = {
        { "placeable, 1440 units per inch", rect.placeable(0, 0, 1440, 720, 1440), TMetafile::Kind::Wmf, 96, 48 },
        { "placeable, box from a negative origin", rect.placeable(-8, -8, 1897, 684, 575), TMetafile::Kind::Wmf, 318,
            116 },
        { "placeable, 109.52 rounds to 110", rect.placeable(0, 0, 1369, 1369, 1200), TMetafile::Kind::Wmf, 110, 110 },
        { "placeable, halves go to the even neighbour", rect.placeable(0, 0, 21, 23, 192), TMetafile::Kind::Wmf, 10,
            12 },
        { "plain, size from its window", windowed.plain(), TMetafile::Kind::Wmf, 300, 200 },
        { "plain type 2 (disk)", windowed.plain(2), TMetafile::Kind::Wmf, 300, 200 },
        { "plain, size from what it draws", rect.plain(), TMetafile::Kind::Wmf, 100, 50 },
        { "EMF, frame of 1 x 0.5 inch", emf.build({ 0, 0, 2540, 1270 }), TMetafile::Kind::Emf, 96, 48 },
        { "EMF, frame from a negative origin", emf.build({ 0, -20999, 29699, 0 }), TMetafile::Kind::Emf, 1122, 794 },
        { "EMF, empty frame: bounds on a 96 dpi device", emf.build({ 0, 0, 0, 0 }, { 0, 0, 99, 49 }),
            TMetafile::Kind::Emf, 100, 50 },
    };
    // SCOPED_TRACE puts the case name on any failure. ASSERT_NE stops a case that came back as
    // some other graphic before it is dereferenced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto graphic = loadMetafileFile(c.bytes);
        auto* picture = dynamic_cast<TMetafile*>(graphic.get());
        ASSERT_NE(picture, nullptr);
        EXPECT_STREQ(picture->ClassName(), "TMetafile");
        EXPECT_EQ(picture->kind(), c.kind);
        EXPECT_EQ(picture->Width(), c.width);
        EXPECT_EQ(picture->Height(), c.height);
    }
}

// Every case must be refused with EInvalidGraphic, and all of them carry the same message whatever
// the damage is. The prefix lambda cuts a file to n bytes. The patched lambda overwrites one
// 32-bit value at a byte offset of a valid file.
TEST(MetafileTest, DamagedOrForeignHeadersAreNotValid)
{
    WmfBuilder wmf;
    wmf.rectangle(0, 0, 10, 10);
    EmfBuilder emf;
    emf.rectangle(0, 0, 10, 10);
    const Bytes goodEmf = emf.build({ 0, 0, 2540, 2540 });
    // Takes the file by value, so each case changes its own copy and the builders' output stays
    // intact for the next case.
    auto prefix = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
        put32(b, at, v);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The EMF offsets used follow the header record's layout. Offset 0 holds the record type, 4
    // the record size, 60 the description length in characters, and 64 the description's offset.
    // The two description cases keep the size right but point the text past the header or make its
    // length enormous.
    const Case cases[] = {
        { "empty file", {} },
        { "text", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!' } },
        { "a BMP",
            [] {
                Bytes b = { 'B', 'M' };
                b.resize(64);
                return b;
            }() },
        { "WMF header size 8 words", wmf.plain(1, 8) },
        { "WMF header type 3", wmf.plain(3) },
        { "WMF header cut short", prefix(wmf.plain(), 12) },
        { "placeable without a WMF header", prefix(wmf.placeable(0, 0, 10, 10, 96), 30) },
        { "placeable with 0 units per inch", wmf.placeable(0, 0, 100, 100, 0) },
        { "placeable with an empty box", wmf.placeable(0, 0, 0, 100, 96) },
        { "EMF header record longer than the file", patched(goodEmf, 4, 59296) },
        { "EMF header record shorter than a header", patched(goodEmf, 4, 40) },
        { "EMF description outside the header", patched(patched(goodEmf, 60, 10), 64, 80) },
        { "EMF with a huge description count", patched(patched(goodEmf, 60, 0x7FFFFFFF), 64, 88) },
        { "EMF with empty frame and inverted bounds", emf.build({ 0, 0, 0, 0 }, { 10, 10, 5, 5 }) },
        { "EMF signature without its record type", patched(goodEmf, 0, 2) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            loadMetafileFile(c.bytes);
            FAIL() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Metafile is not valid");
        }
    }
}

// A metafile has no pixels of its own: viewing it gives an empty pixel list, and it is shown only
// by playing it onto a canvas.
TEST(MetafileTest, IsShownByPlayingAndRefusesToBecomeABitmap)
{
    EmfBuilder emf;
    emf.rectangle(0, 0, 10, 10);
    TMetafile picture(emf.build({ 0, 0, 2540, 2540 }));
    EXPECT_TRUE(picture.ViewPixels().pixels.empty());
    TBitmap target;
    target.SetSize(3, 2);
    // AssignTo must throw before it touches the target; the size checks after the catch prove that
    // the 3 x 2 bitmap was left as it was.
    try {
        picture.AssignTo(target);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TMetafile to a TBitmap");
    }
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Height(), 2);
}

TEST(MetafileTest, PlaceableWmfMapsItsWindowOntoTheTarget)
{
    // Window 0..200 x 0..100 shown at 400 x 200 pixels: every unit is 2 pixels.
    WmfBuilder wmf;
    // With 2 pixels per unit, the rectangle 10..110 x 20..70 lands at 20..220 x 40..140.
    wmf.windowOrg(0, 0).windowExt(200, 100).rectangle(10, 20, 110, 70);
    // A y-up window: org (0, 100), ext (200, -100) turns the rectangle over.
    wmf.windowOrg(0, 100).windowExt(200, -100).rectangle(10, 20, 110, 70);
    TMetafile picture(wmf.placeable(0, 0, 200, 100, 96));
    auto canvas = play(picture, 400, 200);
    ASSERT_EQ(canvas.shapes.size(), 2u);
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[0].path), 20, 40, 220, 140));
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[1].path), 20, 60, 220, 160));
    // Without a window record the placeable box is the window.
    WmfBuilder bare;
    bare.rectangle(10, 20, 110, 70);
    // The 200 x 100 box 10..210 x 20..120 is shown at 100 x 50, which is half a pixel per unit: x
    // 10..110 becomes 0..50 and y 20..70 becomes 0..25.
    auto plain = play(TMetafile(bare.placeable(10, 20, 210, 120, 96)), 100, 50);
    ASSERT_EQ(plain.shapes.size(), 1u);
    EXPECT_TRUE(boxNear(boxOf(plain.shapes[0].path), 0, 0, 50, 25));
    // A plain WMF without a window is framed by what it draws.
    auto drawn = play(TMetafile(bare.plain()), 100, 50);
    ASSERT_EQ(drawn.shapes.size(), 1u);
    EXPECT_TRUE(boxNear(boxOf(drawn.shapes[0].path), 0, 0, 100, 50));
}

TEST(MetafileTest, WmfObjectsTakeTheLowestFreeSlot)
{
    // Slot 0 red brush, slot 1 null pen; deleting slot 0 lets the blue brush
    // take it, so selecting 0 then selects blue.
    WmfBuilder wmf;
    // The first rectangle is drawn with slot 1 (the style-5 pen, checked below as having no pen)
    // and slot 0 (the blue brush).
    wmf.solidBrush(0x0000FF).pen(5, 0, 0).select(1).select(0).rectangle(0, 0, 10, 10);
    wmf.remove(0).solidBrush(0xFF0000).select(0).rectangle(0, 0, 10, 10);
    wmf.pen(2, 3, 0x00FF00).select(0).rectangle(0, 0, 10, 10); // a dotted pen in slot 2; 0 is still the brush
    wmf.select(2).rectangle(0, 0, 10, 10);
    // 0x012D selects the object in slot 77, which was never created, so the fifth rectangle keeps
    // the green dotted pen, as the last check confirms.
    wmf.record(0x012D, { 77 }).rectangle(0, 0, 10, 10); // an empty slot changes nothing
    TMetafile picture(wmf.placeable(0, 0, 100, 100, 96));
    auto canvas = play(picture, 100, 100);
    ASSERT_EQ(canvas.shapes.size(), 5u);
    EXPECT_FALSE(canvas.shapes[0].pen) << "null pen";
    ASSERT_TRUE(canvas.shapes[0].brush);
    EXPECT_EQ(canvas.shapes[0].brush->color, 0x0000FFu);
    ASSERT_TRUE(canvas.shapes[1].brush);
    EXPECT_EQ(canvas.shapes[1].brush->color, 0xFF0000u);
    EXPECT_FALSE(canvas.shapes[2].pen);
    ASSERT_TRUE(canvas.shapes[3].pen);
    EXPECT_EQ(canvas.shapes[3].pen->color, 0x00FF00u);
    EXPECT_EQ(canvas.shapes[3].pen->dash, MetafileDash::Dot);
    // The pen width comes through as 3 pixels because the 100-unit placeable box at 96 per inch is
    // played at 100 pixels, one pixel per unit.
    EXPECT_DOUBLE_EQ(canvas.shapes[3].pen->widthPx, 3);
    EXPECT_EQ(canvas.shapes[4].pen->color, 0x00FF00u);
}

// The table keeps the lowest-free-slot rule at its full size of 65536 slots:
// creations beyond it are dropped, and freed slots are taken lowest first. The
// 200 000 pens are the 3.2 MB file whose table was once searched from the start
// for every record, while loading and on every paint.
TEST(MetafileTest, WmfObjectTableAtFullSizeReusesFreedSlotsLowestFirst)
{
    WmfBuilder wmf;
    for (int i = 0; i < 200000; ++i)
        wmf.pen(0, 1, std::uint32_t(i));
    // Pen i sits in slot i and has colour i, so slot 65535 holds colour 65535 and pens 65536
    // onward are dropped. After the deletes only slots 7 and 40000 are free.
    wmf.remove(40000).remove(7).remove(7); // deleting twice frees once
    // The first two brushes fill slots 7 and 40000. The third finds no free slot, so the later
    // checks see green still selected, because the red brush never existed.
    wmf.solidBrush(0x0000FF).solidBrush(0x00FF00).solidBrush(0xFF0000); // slots 7, 40000, then none
    wmf.select(7).rectangle(0, 0, 10, 10);
    wmf.select(40000).rectangle(0, 0, 20, 20);
    wmf.select(65535).rectangle(0, 0, 30, 30);
    TMetafile picture(wmf.plain());
    // The plain file has no window, so its size comes from the largest rectangle, 0..30.
    EXPECT_EQ(picture.Width(), 30) << "framed by what it draws";
    auto canvas = play(picture, 30, 30);
    ASSERT_EQ(canvas.shapes.size(), 3u);
    ASSERT_TRUE(canvas.shapes[0].brush);
    EXPECT_EQ(canvas.shapes[0].brush->color, 0x0000FFu);
    ASSERT_TRUE(canvas.shapes[1].brush);
    EXPECT_EQ(canvas.shapes[1].brush->color, 0x00FF00u);
    ASSERT_TRUE(canvas.shapes[2].pen);
    EXPECT_EQ(canvas.shapes[2].pen->color, 65535u) << "the last pen the table could hold";
    ASSERT_TRUE(canvas.shapes[2].brush);
    EXPECT_EQ(canvas.shapes[2].brush->color, 0x00FF00u) << "the red brush found no slot";
}

// EMF record 19 sets the fill mode (2 winding, 1 alternate), 33 saves the state, and 34 restores
// it relative to the top of the stack. The first rectangle has a null pen and a null brush, so
// playback does not call the canvas for it. Restoring with -1 brings back the blue brush, winding,
// and the default pen. The restore with -5 changes nothing, so only the brush changes for the last
// shape.
TEST(MetafileTest, EmfStateStackStockObjectsAndPolyFillMode)
{
    EmfBuilder emf;
    emf.solidBrush(1, 0x0000FF)
        .select(1)
        .record(19, { 2 }) // WINDING
        .record(33, {}) // SAVEDC
        .select(0x80000005) // NULL_BRUSH
        .select(0x80000008) // NULL_PEN
        .record(19, { 1 })
        .rectangle(0, 0, 10, 10)
        .record(34, { -1 }) // RESTOREDC
        .rectangle(0, 0, 10, 10)
        .record(34, { -5 }) // nothing saved any more: ignored
        .select(0x80000004) // BLACK_BRUSH
        .rectangle(0, 0, 10, 10);
    // The 2540 frame is one inch, so playing at 96 x 96 draws one unit as one pixel.
    auto canvas = play(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
    ASSERT_EQ(canvas.shapes.size(), 2u) << "the first rectangle has neither pen nor brush";
    ASSERT_TRUE(canvas.shapes[0].brush);
    EXPECT_EQ(canvas.shapes[0].brush->color, 0x0000FFu);
    EXPECT_TRUE(canvas.shapes[0].winding);
    ASSERT_TRUE(canvas.shapes[0].pen);
    EXPECT_EQ(canvas.shapes[0].pen->widthPx, 0) << "the default pen is one pixel wide";
    EXPECT_EQ(canvas.shapes[1].brush->color, 0u);
}

TEST(MetafileTest, EmfPolygonsOfBothPointSizesAndPaths)
{
    EmfBuilder emf;
    // EMF records 3, 86 and 91 start with four bounds values that are not checked here. The point
    // count follows. Record 3 stores 32-bit points. Records 86 and 91 pack each point as x | y <<
    // 16. Record 91 first gives the polygon count (2), the total number of points (6), and the
    // points in each polygon (3, 3).
    emf.record(3, { 0, 0, 0, 0, 3, 10, 10, 50, 10, 30, 40 }); // POLYGON
    emf.record(86, { 0, 0, 0, 0, 3, (10 & 0xFFFF) | (60 << 16), 90 | (60 << 16), 10 | (90 << 16) }); // POLYGON16
    emf.record(91,
        { 0, 0, 0, 0, 2, 6, 3, 3, 0 | (0 << 16), 10 | (0 << 16), 0 | (10 << 16), 20 | (20 << 16), 30 | (20 << 16),
            20 | (30 << 16) }); // POLYPOLYGON16, two triangles
    // A path: move, line, Bezier, close, fill.
    emf.record(59, {})
        .record(27, { 0, 0 })
        .record(54, { 40, 0 })
        .record(5, { 0, 0, 0, 0, 3, 50, 0, 50, 40, 40, 40 })
        .record(61, {})
        .record(60, {})
        .record(62, { 0, 0, 0, 0 });
    auto canvas = play(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
    ASSERT_EQ(canvas.shapes.size(), 4u);
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[0].path), 10, 10, 50, 40));
    EXPECT_TRUE(canvas.shapes[0].path.figures[0].closed);
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[1].path), 10, 60, 90, 90));
    ASSERT_EQ(canvas.shapes[2].path.figures.size(), 2u);
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[2].path), 0, 0, 30, 30));
    const auto& path = canvas.shapes[3];
    ASSERT_EQ(path.path.figures.size(), 1u);
    EXPECT_TRUE(path.path.figures[0].closed);
    EXPECT_FALSE(path.pen) << "FILLPATH does not stroke";
    EXPECT_GT(path.path.figures[0].points.size(), 6u) << "the Bezier is flattened";
    // The Bezier's control points reach x = 50; the curve itself stays inside.
    MetafileRect box = boxOf(path.path);
    EXPECT_GT(box.right, 46);
    EXPECT_LT(box.right, 48);
    // The right side is set to 0 on both sides of the comparison, so only left, top and bottom are
    // checked.
    EXPECT_TRUE(boxNear({ box.left, box.top, 0, box.bottom }, 0, 0, 0, 40));
}

TEST(MetafileTest, ArcsEllipsesAndRoundRectanglesFollowTheirBoxes)
{
    WmfBuilder wmf;
    wmf.windowOrg(0, 0).windowExt(100, 100);
    // WMF records list their parameters last first, so bottom, right, top, left here give the box
    // (10, 20)-(90, 60). The round rectangle adds its corner height and width before its box, and
    // the pie puts end point, start point and box in that reversed order.
    wmf.record(0x0418, { 60, 90, 20, 10 }); // ELLIPSE (10, 20)-(90, 60)
    wmf.record(0x061C, { 20, 20, 90, 90, 50, 50 }); // ROUNDRECT (50, 50)-(90, 90), corners 20
    // PIE on the circle (0, 0)-(100, 100) from the right (100, 50) counter-clockwise to the top (50, 0).
    wmf.record(0x081A, { 0, 50, 50, 100, 100, 100, 0, 0 });
    // The 100 x 100 window played at 100 x 100 maps one unit to one pixel, and the 1e-9 tolerance
    // below requires the curves to reach their boxes exactly.
    auto canvas = play(TMetafile(wmf.placeable(0, 0, 100, 100, 96)), 100, 100);
    ASSERT_EQ(canvas.shapes.size(), 3u);
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[0].path), 10, 20, 90, 60, 1e-9));
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[1].path), 50, 50, 90, 90, 1e-9));
    // The quarter pie in the top right quadrant: centre, then the arc.
    EXPECT_TRUE(boxNear(boxOf(canvas.shapes[2].path), 50, 0, 100, 50, 1e-9));
    EXPECT_TRUE(canvas.shapes[2].path.figures[0].closed);
}

TEST(MetafileTest, TextCarriesFontAlignmentAndCharacters)
{
    EmfBuilder emf;
    // Height -20 is drawn at twice the size, so -40. The escapement of 900 tenths of a degree
    // becomes an angle of 90 degrees.
    emf.raw(82, fontRecordW(1, -20, 900, 700, true, u"Arial")).select(1);
    emf.record(22, { 6 | 24 }); // TA_CENTER | TA_BASELINE
    emf.record(24, { 0x00FF00 });
    emf.record(18, { 1 }); // TRANSPARENT
    // The reference point (30, 40) is doubled, like the height, to (60, 80) by the 192 x 192
    // playback of a one-inch frame.
    emf.raw(84, emfTextRecord(30, 40, u"\u20ACx\u00E9"));
    auto canvas = play(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 192, 192); // shown at twice its size
    ASSERT_EQ(canvas.texts.size(), 1u);
    const MetafileText& t = canvas.texts[0];
    EXPECT_EQ(t.text, u"\u20ACx\u00E9");
    EXPECT_EQ(t.faceName, "Arial");
    EXPECT_DOUBLE_EQ(t.heightPx, -40);
    EXPECT_EQ(t.weight, 700);
    EXPECT_TRUE(t.italic);
    EXPECT_DOUBLE_EQ(t.angleDegrees, 90);
    EXPECT_EQ(t.hAlign, MetafileText::HAlign::Center);
    EXPECT_EQ(t.vAlign, MetafileText::VAlign::Baseline);
    EXPECT_EQ(t.color, 0x00FF00u);
    EXPECT_FALSE(t.opaqueBackground);
    EXPECT_DOUBLE_EQ(t.reference.x, 60);
    EXPECT_DOUBLE_EQ(t.reference.y, 80);

    // WMF TEXTOUT in the ANSI code page, and EXTTEXTOUT with advances.
    WmfBuilder wmf;
    // TEXTOUT: a count of 3, the bytes padded to an even length, then y = 7 and x = 5. Byte 0x80
    // has to come back as the euro sign from the ANSI code page.
    wmf.raw(0x0521, { 3, 0, 'A', 0x80, 'z', 0, 7, 0, 5, 0 }); // "A€z" at (5, 7)
    // EXTTEXTOUT: y 9, x 8, count 2, options 0, the two characters, then one advance per
    // character.
    wmf.raw(0x0A32, { 9, 0, 8, 0, 2, 0, 0, 0, 'h', 'i', 4, 0, 6, 0 }); // "hi" at (8, 9), advances 4, 6
    auto wcanvas = play(TMetafile(wmf.placeable(0, 0, 100, 100, 96)), 100, 100);
    ASSERT_EQ(wcanvas.texts.size(), 2u);
    EXPECT_EQ(wcanvas.texts[0].text, u"A\u20ACz");
    EXPECT_DOUBLE_EQ(wcanvas.texts[0].reference.x, 5);
    EXPECT_DOUBLE_EQ(wcanvas.texts[0].reference.y, 7);
    EXPECT_EQ(wcanvas.texts[1].text, u"hi");
    EXPECT_EQ(wcanvas.texts[1].advancesPx, (std::vector<double> { 4, 6 }));
    EXPECT_TRUE(wcanvas.texts[1].opaqueBackground) << "the default background mode is opaque";
}

TEST(MetafileTest, DibsOfEveryDepthArriveAsTopDownPixels)
{
    // STRETCHDIBITS with a 2 x 2 DIB at 1, 4, 8, 24 and 32 bits; the expected
    // pixels read top row first: red, green / blue, white.
    const std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
    // Builds a 40-byte DIB header 2 pixels wide with one plane. Compression and the fields after
    // it are 0, except the colour count. A negative height makes the rows top-down.
    auto header = [](int bits, int colors, int height = 2) {
        Bytes b;
        append32(b, 40);
        append32(b, 2);
        append32(b, std::uint32_t(height));
        append16(b, 1);
        append16(b, std::uint32_t(bits));
        append32(b, 0);
        append32(b, 0);
        append32(b, 0);
        append32(b, 0);
        append32(b, std::uint32_t(colors));
        append32(b, 0);
        return b;
    };
    // The palette entries are little-endian, so 0xFF0000 is stored as blue 0, green 0, red 0xFF,
    // which is index 0, red. Index 1 is green, index 2 blue and index 3 white.
    auto palette = [](Bytes b) {
        for (std::uint32_t c : { 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu })
            append32(b, c);
        return b;
    };
    struct Case {
        const char* name;
        Bytes info;
        Bytes bits; // bottom row first
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        { "1 bit",
            [&] {
                Bytes b = header(1, 2);
                append32(b, 0xFF0000);
                append32(b, 0xFFFFFF);
                return b;
            }(),
            { 0x80, 0, 0, 0, 0x40, 0, 0, 0 }, { red, white, white, red } },
        { "4 bits", palette(header(4, 4)), { 0x23, 0, 0, 0, 0x01, 0, 0, 0 }, { red, green, blue, white } },
        { "8 bits", palette(header(8, 4)), { 2, 3, 0, 0, 0, 1, 0, 0 }, { red, green, blue, white } },
        { "24 bits", header(24, 0), { 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0 },
            { red, green, blue, white } },
        { "32 bits, fourth byte ignored", header(32, 0),
            { 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0 }, { red, green, blue, white } },
        { "24 bits top-down", header(24, 0, -2), { 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0 },
            { red, green, blue, white } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes params;
        // STRETCHDIBITS fields in order: four bounds values, destination (5, 6), source origin (0,
        // 0), source size 2 x 2. The next loop adds the offsets, sizes, usage, the copy raster
        // operation and the destination size 20 x 10.
        for (int v : { 0, 0, 0, 0, 5, 6, 0, 0, 2, 2 })
            append32(params, std::uint32_t(v));
        // The offsets count from the record's start: an 8-byte type and size plus 18 fields of 4
        // bytes puts the DIB header at 80, with the pixels right after it.
        const std::uint32_t offBmi = 80, offBits = offBmi + std::uint32_t(c.info.size());
        for (std::uint32_t v :
            { offBmi, std::uint32_t(c.info.size()), offBits, std::uint32_t(c.bits.size()), 0u, 0x00CC0020u, 20u, 10u })
            append32(params, v);
        params.insert(params.end(), c.info.begin(), c.info.end());
        params.insert(params.end(), c.bits.begin(), c.bits.end());
        EmfBuilder emf;
        emf.raw(81, params);
        auto canvas = play(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
        ASSERT_EQ(canvas.images.size(), 1u);
        const MetafileImage& image = canvas.images[0];
        EXPECT_EQ(image.raster.width, 2);
        EXPECT_EQ(image.raster.height, 2);
        EXPECT_EQ(image.raster.pixels, c.expected);
        EXPECT_DOUBLE_EQ(image.origin.x, 5);
        EXPECT_DOUBLE_EQ(image.origin.y, 6);
        EXPECT_DOUBLE_EQ(image.xAxis.x, 20);
        EXPECT_DOUBLE_EQ(image.yAxis.y, 10);
    }
}

TEST(MetafileTest, RecordsThatLieAboutTheirSizeDrawNothingHarmful)
{
    // Each file draws one good rectangle first; the damage after it must neither
    // crash nor draw outside what the bytes hold.
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t shapes;
    };
    std::vector<Case> cases;
    {
        WmfBuilder w;
        w.rectangle(0, 0, 10, 10).record(0x0324, { 30000, 1, 2, 3, 4 }); // POLYGON claiming 30000 points
        cases.push_back({ "WMF polygon count beyond its record", w.placeable(0, 0, 100, 100, 96), 1 });
    }
    {
        WmfBuilder w;
        w.rectangle(0, 0, 10, 10).record(0x0538, { 2, 3, 30000, 0, 0, 5, 5, 0, 5 }); // second count too big
        cases.push_back({ "WMF poly-polygon count beyond its record", w.placeable(0, 0, 100, 100, 96), 1 });
    }
    {
        WmfBuilder w;
        w.rectangle(0, 0, 10, 10);
        Bytes b = w.placeable(0, 0, 100, 100, 96);
        Bytes bad = { 0xFF, 0xFF, 0xFF, 0x7F, 0x1B, 0x04, 0, 0, 0, 0 }; // RECTANGLE of 2^31 words
        // The last 6 bytes of a WMF are its 3-word end record, so the damaged record goes in just
        // before it. The little-endian size 0x7FFFFFFF words is followed by the rectangle function
        // 0x041B.
        b.insert(b.end() - 6, bad.begin(), bad.end());
        cases.push_back({ "WMF record size far past the end", b, 1 });
        Bytes zero = w.placeable(0, 0, 100, 100, 96);
        Bytes zeroRecord = { 0, 0, 0, 0, 0x1B, 0x04 };
        zero.insert(zero.end() - 6, zeroRecord.begin(), zeroRecord.end());
        cases.push_back({ "WMF record of size 0", zero, 1 });
    }
    {
        WmfBuilder w;
        w.rectangle(0, 0, 10, 10);
        Bytes dib = dib24(2, { { 0, 0 }, { 0, 0 } });
        dib[4] = 0xFF; // width 255 + ...
        dib[7] = 0x7F; // ... about 2^31 pixels wide: rows far beyond the record
        // The raster operation 0x00CC0020 split into two little-endian words, then a usage word,
        // then eight words of 2 for the source and destination sizes.
        Bytes params = { 0x20, 0, 0xCC, 0, 0, 0 };
        for (int i = 0; i < 8; ++i)
            params.insert(params.end(), { 2, 0 });
        params.insert(params.end(), dib.begin(), dib.end());
        w.raw(0x0F43, params);
        cases.push_back({ "WMF STRETCHDIB claiming a huge DIB", w.placeable(0, 0, 100, 100, 96), 1 });
    }
    {
        EmfBuilder e;
        e.rectangle(0, 0, 10, 10).record(87, { 0, 0, 0, 0, 0x40000000, 1, 2 }); // POLYLINE16, 2^30 points
        e.record(8, { 0, 0, 0, 0, 0x7FFFFFFF, 3, 3 }); // POLYPOLYGON, 2^31 polygons
        e.record(81, { 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 0x7FFFFFF0, 200, 40, 0, 0x00CC0020, 2, 2 }); // bad offsets
        cases.push_back({ "EMF counts and offsets beyond their records", e.build({ 0, 0, 2540, 2540 }), 1 });
    }
    {
        EmfBuilder e;
        e.rectangle(0, 0, 10, 10);
        Bytes b = e.build({ 0, 0, 2540, 2540 });
        // Drops the 20-byte EOF record, then adds record type 43 whose size field of 0xFFFFFFF0 is
        // far past the end of the file.
        b.resize(b.size() - 20); // no EOF record
        b.insert(b.end(), { 43, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF }); // RECTANGLE of 4 GB
        cases.push_back({ "EMF truncated, last record too long", b, 1 });
    }
    {
        EmfBuilder e;
        e.rectangle(0, 0, 10, 10);
        for (int i = 0; i < 10000; ++i)
            e.record(33, {}); // SAVEDC, unbounded nesting
        Bytes xform;
        for (float f : { std::nanf(""), 0.f, 0.f, 1e38f, 1e38f, 0.f })
            appendFloat(xform, f);
        // Record 35 sets the world transform; the six floats start with a NaN.
        e.raw(35, xform).rectangle(0, 0, 10, 10); // the NaN transform is refused; the rectangle is drawn
        cases.push_back({ "EMF deep state stack and a NaN transform", e.build({ 0, 0, 2540, 2540 }), 2 });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = play(TMetafile(c.bytes), 100, 100);
        EXPECT_EQ(canvas.shapes.size(), c.shapes);
        EXPECT_TRUE(canvas.images.empty());
        // A rectangle's figure has 4 points, so any larger figure would mean that a damaged count
        // or size produced points.
        for (const auto& shape : canvas.shapes)
            for (const auto& f : shape.path.figures)
                EXPECT_LE(f.points.size(), 4u);
    }
}

TEST(MetafileTest, ClipRectanglesAreKeptWithTheSavedState)
{
    EmfBuilder emf;
    // Record 30 intersects the clip with a rectangle: (10, 10, 50, 50) and then (30, 0, 90, 40)
    // leave (30, 10, 50, 40). The save before them and the restore after mean the canvas sees
    // three clip calls, the last one lifting the clip.
    emf.record(33, {}).record(30, { 10, 10, 50, 50 }).record(30, { 30, 0, 90, 40 }).record(34, { -1 });
    auto canvas = play(TMetafile(emf.build({ 0, 0, 2540, 2540 })), 96, 96);
    ASSERT_EQ(canvas.clips.size(), 3u);
    ASSERT_TRUE(canvas.clips[1]);
    EXPECT_TRUE(boxNear(*canvas.clips[1], 30, 10, 50, 40)) << "the intersection of both";
    EXPECT_FALSE(canvas.clips[2]) << "restoring the state lifts the clip";
}

namespace {

// The fixture root comes from the shared test support; the sweep below skips itself when the wmf
// or emf folders are not there.
fs::path fixtures() { return quill::test::fixturesRoot(); }

} // namespace

// Every fixture is opened through loadPictureFile. A refusal must carry the metafile message and
// must not come from a "good" folder; e.detail() is printed when it does. Every file that loads is
// played at its natural size capped at 2000 per side, so damaged "questionable" and "bad" files
// are played too.
TEST(MetafileTest, ConformanceSweep)
{
    const fs::path root = fixtures();
    if (!fs::is_directory(root / "wmf") || !fs::is_directory(root / "emf"))
        GTEST_SKIP() << "metafile fixtures not found in " << root << " (set QUILL_FIXTURES)";
    // Sizes worked out by hand from each header (see the rules in Metafile.h).
    const std::map<std::string, std::pair<int, int>> sizes = {
        { "drawing.wmf", { 110, 110 } }, // 1369 at 1200 per inch
        { "fulltest.wmf", { 1056, 816 } }, // 11 x 8.5 inch
        { "2doorvan.wmf", { 318, 116 } },
        { "p0000001.wmf", { 4800, 1792 } }, // plain, its window
        { "drawing.emf", { 110, 110 } }, // frame 28.99 mm
        { "test_mm_himetric_ref.emf", { 1122, 794 } },
    };
    int good = 0;
    for (const char* format : { "wmf", "emf" })
        for (const char* folder : { "good", "questionable", "bad" }) {
            fs::path dir = root / format / folder;
            if (!fs::is_directory(dir))
                continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                SCOPED_TRACE(entry.path().string());
                FileBytes bytes = quill::test::readFileBytes(entry.path());
                std::unique_ptr<TGraphic> graphic;
                try {
                    // Through the registry, as the window opens files.
                    graphic = loadPictureFile(entry.path().string());
                } catch (const EInvalidGraphic& e) {
                    EXPECT_STREQ(e.what(), "Metafile is not valid");
                    EXPECT_NE(std::string(folder), "good") << e.detail();
                    continue;
                }
                auto* picture = dynamic_cast<TMetafile*>(graphic.get());
                ASSERT_NE(picture, nullptr);
                auto canvas = play(*picture, std::min(picture->Width(), 2000), std::min(picture->Height(), 2000));
                if (std::string(folder) != "good")
                    continue;
                ++good;
                EXPECT_GT(picture->Width(), 0);
                EXPECT_GT(picture->Height(), 0);
                // A good file has to draw at least one shape, text or image.
                EXPECT_FALSE(canvas.shapes.empty() && canvas.texts.empty() && canvas.images.empty());
                auto size = sizes.find(entry.path().filename().string());
                if (size != sizes.end()) {
                    EXPECT_EQ(picture->Width(), size->second.first);
                    EXPECT_EQ(picture->Height(), size->second.second);
                }
            }
        }
    // Counts the "good" files of both formats that loaded; a good file added, removed or refused
    // changes this total.
    EXPECT_EQ(good, 18);
}
