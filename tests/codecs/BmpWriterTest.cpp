/*
 * Checks writeBmp, which writes a 54-byte header (a 14-byte file header and a 40-byte info header)
 * followed by uncompressed 32-bit rows, bottom row first, with a zero fourth byte. Pictures of
 * several sizes are written to a VectorSink and read back field by field and pixel by pixel. An
 * empty bitmap gives a header alone, and a 24-bit bitmap is written at 32 bits while its own
 * format is left as it was.
 */
#include "codecs/BmpWriter.h"

#include "pixel/Errors.h"
#include "support/Bitmaps.h"
#include "support/ByteWriters.h"

#include <gtest/gtest.h>

namespace quill {
namespace {
    using namespace quill::test;

    TEST(BmpWriter, HeaderAndBottomUpRowsWithZeroFourthByte)
    {
        struct Size {
            int w, h;
        } sizes[] = { { 1, 1 }, { 1, 5 }, { 5, 1 }, { 3, 2 }, { 17, 9 } };
        for (Size s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            TBitmap pic = makePicture(s.w, s.h, [](int x, int y) { return Rgb { x * 10, y * 20, 255 - x - y }; });
            VectorSink sink;
            writeBmp(pic, sink);
            const auto& f = sink.bytes();
            const ByteView v = viewOf(f);
            // Four-byte pixels need no row padding: 17 x 9 gives 612 bytes of pixels and a
            // 666-byte file.
            const std::uint32_t image = 4u * std::uint32_t(s.w * s.h);
            ASSERT_EQ(f.size(), 54 + image);
            EXPECT_EQ(f[0], 'B');
            EXPECT_EQ(f[1], 'M');
            EXPECT_EQ(v.u32(2), 54 + image);
            EXPECT_EQ(v.u32(6), 0u); // both reserved words
            EXPECT_EQ(v.u32(10), 54u);
            EXPECT_EQ(v.u32(14), 40u);
            EXPECT_EQ(v.u32(18), std::uint32_t(s.w));
            EXPECT_EQ(v.u32(22), std::uint32_t(s.h));
            EXPECT_EQ(v.u16(26), 1);
            EXPECT_EQ(v.u16(28), 32);
            EXPECT_EQ(v.u32(30), 0u);
            EXPECT_EQ(v.u32(34), image);
            // Offsets 38 to 50 hold the two resolutions, colours used and colours important, all
            // written as 0.
            for (int off = 38; off < 54; off += 4)
                EXPECT_EQ(v.u32(std::size_t(off)), 0u) << "offset " << off;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    // The first stored row is the bottom one.
                    const std::uint8_t* p = &f[54 + 4 * std::size_t((s.h - 1 - y) * s.w + x)];
                    // The colour is expected back exactly, read from bytes stored in blue, green,
                    // red order.
                    Rgb want = pixelOf(pic, x, y);
                    ASSERT_EQ((Rgb { p[2], p[1], p[0] }), want) << x << "," << y;
                    ASSERT_EQ(p[3], 0) << x << "," << y;
                }
        }
    }

    TEST(BmpWriter, EmptyBitmapIsHeaderOnly)
    {
        TBitmap empty;
        VectorSink sink;
        writeBmp(empty, sink);
        // 54 bytes and an image size of 0: the header alone, with no pixel bytes.
        ASSERT_EQ(sink.bytes().size(), 54u);
        EXPECT_EQ(viewOf(sink.bytes()).u32(2), 54u);
        EXPECT_EQ(viewOf(sink.bytes()).u32(34), 0u);
    }

    TEST(BmpWriter, TwentyFourBitTargetIsWrittenAsThirtyTwo)
    {
        TBitmap pic = makePicture(3, 2, [](int x, int y) { return Rgb { 10 + x, 20 + y, 30 }; });
        pic.SetPixelFormat(pf24bit);
        VectorSink sink;
        writeBmp(pic, sink);
        ASSERT_EQ(sink.bytes().size(), 54u + 24u);
        // 54 + 12 skips the first stored row (the bottom one) to reach the top-left pixel Rgb {
        // 10, 20, 30 }.
        const std::uint8_t* topLeft = &sink.bytes()[54 + 4 * 3]; // second stored row
        EXPECT_EQ(topLeft[0], 30);
        EXPECT_EQ(topLeft[1], 20);
        EXPECT_EQ(topLeft[2], 10);
        EXPECT_EQ(topLeft[3], 0);
        EXPECT_EQ(pic.PixelFormat(), pf24bit); // the caller's bitmap is left alone
    }

} // namespace
} // namespace quill
