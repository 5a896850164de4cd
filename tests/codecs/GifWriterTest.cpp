#include "codecs/GifWriter.h"

#include "codecs/GifQuantizer.h"
#include "codecs/SaveFormats.h"
#include "pixel/Errors.h"
#include "support/Bitmaps.h"
#include "support/ByteWriters.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <tuple>

#include <gif_lib.h>

namespace quill {
namespace {
    using namespace quill::test;

    struct Case {
        int w, h;
    };

    // What our own reader finds in the file, beyond the pixels.
    struct GifLayout {
        std::vector<RgbColor> table; // all 256 entries
        std::vector<std::uint8_t> indices;
        int clearCodes = 0;
        int maxCodeAssigned = 0;
        bool startsWithClear = false;
    };

    // Reads the fixed layout byte by byte and decodes the LZW data independently of
    // giflib: codes 9..12 bits, LSB first, a clear code resets the table.
    GifLayout readGif(const std::vector<std::uint8_t>& f, int w, int h)
    {
        GifLayout g;
        const ByteView v = viewOf(f);
        EXPECT_GE(f.size(), 13u + 10u + 768u + 4u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
        EXPECT_EQ(v.u16(6), w);
        EXPECT_EQ(v.u16(8), h);
        EXPECT_EQ(f[10], 0x77);
        EXPECT_EQ(f[11], 0);
        EXPECT_EQ(f[12], 0);
        EXPECT_EQ(f[13], 0x2C); // image descriptor straight after: no extensions
        EXPECT_EQ(v.u16(14), 0);
        EXPECT_EQ(v.u16(16), 0);
        EXPECT_EQ(v.u16(18), w);
        EXPECT_EQ(v.u16(20), h);
        EXPECT_EQ(f[22], 0x87);
        for (int i = 0; i < 256; ++i)
            g.table.push_back({ f[23 + 3 * std::size_t(i)], f[24 + 3 * std::size_t(i)], f[25 + 3 * std::size_t(i)] });
        std::size_t i = 23 + 768;
        EXPECT_EQ(f[i++], 8); // LZW minimum code size

        std::vector<std::uint8_t> data;
        std::vector<std::size_t> blockSizes;
        while (true) {
            std::size_t n = f.at(i++);
            if (n == 0)
                break;
            blockSizes.push_back(n);
            data.insert(data.end(), f.begin() + std::ptrdiff_t(i), f.begin() + std::ptrdiff_t(i + n));
            i += n;
        }
        for (std::size_t b = 0; b + 1 < blockSizes.size(); ++b)
            EXPECT_EQ(blockSizes[b], 255u) << "sub-block " << b;
        EXPECT_EQ(i + 1, f.size());
        EXPECT_EQ(f.back(), 0x3B);

        // LZW decode.
        std::vector<std::vector<std::uint8_t>> dict;
        auto reset = [&] {
            dict.assign(258, {});
            for (int k = 0; k < 256; ++k)
                dict[std::size_t(k)] = { std::uint8_t(k) };
        };
        reset();
        int bits = 9;
        std::size_t bitPos = 0;
        int previous = -1;
        bool ended = false;
        bool first = true;
        while (!ended) {
            if ((bitPos + std::size_t(bits) + 7) / 8 > data.size())
                throw std::runtime_error("LZW data ends before the end code");
            int code = 0;
            for (int k = 0; k < bits; ++k, ++bitPos)
                code |= ((data[bitPos / 8] >> (bitPos % 8)) & 1) << k;
            if (first)
                g.startsWithClear = code == 256;
            first = false;
            if (code == 256) {
                ++g.clearCodes;
                reset();
                bits = 9;
                previous = -1;
                continue;
            }
            if (code == 257) {
                ended = true;
                break;
            }
            std::vector<std::uint8_t> entry;
            if (code < int(dict.size()) && code != 256 && code != 257)
                entry = dict[std::size_t(code)];
            else if (code == int(dict.size()) && previous >= 0) {
                entry = dict[std::size_t(previous)];
                entry.push_back(entry[0]);
            } else
                throw std::runtime_error("bad LZW code " + std::to_string(code));
            if (previous >= 0) {
                std::vector<std::uint8_t> added = dict[std::size_t(previous)];
                added.push_back(entry[0]);
                dict.push_back(added);
                g.maxCodeAssigned = std::max(g.maxCodeAssigned, int(dict.size()) - 1);
                if (dict.size() > 4095)
                    throw std::runtime_error("code 4095 assigned");
            }
            g.indices.insert(g.indices.end(), entry.begin(), entry.end());
            previous = code;
            // Widen once the next code the encoder assigns no longer fits.
            if (int(dict.size()) + 1 > (1 << bits) && bits < 12)
                ++bits;
        }
        EXPECT_LE((bitPos + 7) / 8, data.size());
        EXPECT_GE((bitPos + 7) / 8 + 0, data.size()); // nothing after the end code's byte
        EXPECT_EQ(g.indices.size(), std::size_t(w) * std::size_t(h));
        return g;
    }

    // giflib's view: the colour of every pixel.
    std::vector<Rgb> decodeWithGiflib(const std::vector<std::uint8_t>& file, int& w, int& h)
    {
        struct Reader {
            const std::vector<std::uint8_t>* f;
            std::size_t pos = 0;
        } reader { &file };
        int err = 0;
        GifFileType* gif = DGifOpen(
            &reader,
            [](GifFileType* g, GifByteType* buf, int n) {
                auto* r = static_cast<Reader*>(g->UserData);
                int k = int(std::min<std::size_t>(std::size_t(n), r->f->size() - r->pos));
                std::memcpy(buf, r->f->data() + r->pos, std::size_t(k));
                r->pos += std::size_t(k);
                return k;
            },
            &err);
        if (!gif)
            throw std::runtime_error("DGifOpen failed");
        if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
            DGifCloseFile(gif, &err);
            throw std::runtime_error("DGifSlurp failed");
        }
        const SavedImage& im = gif->SavedImages[0];
        w = im.ImageDesc.Width;
        h = im.ImageDesc.Height;
        EXPECT_EQ(gif->ExtensionBlockCount, 0);
        EXPECT_EQ(im.ExtensionBlockCount, 0);
        EXPECT_EQ(gif->SColorMap, nullptr);
        EXPECT_NE(im.ImageDesc.ColorMap, nullptr);
        std::vector<Rgb> px;
        if (im.ImageDesc.ColorMap) {
            EXPECT_EQ(im.ImageDesc.ColorMap->ColorCount, 256);
            for (int k = 0; k < w * h; ++k) {
                const GifColorType& c = im.ImageDesc.ColorMap->Colors[im.RasterBits[k]];
                px.push_back({ c.Red, c.Green, c.Blue });
            }
        }
        DGifCloseFile(gif, &err);
        return px;
    }

    std::vector<std::uint8_t> encode(const TBitmap& pic)
    {
        VectorSink sink;
        writeGif(pic, sink);
        return sink.bytes();
    }

    TEST(GifWriter, FewColorsThatAreLeafMeansComeBackExactly)
    {
        // 200 colours, each alone in its depth-6 leaf; a 256-entry table all the same.
        std::vector<Rgb> colors;
        for (int k = 0; k < 200; ++k)
            colors.push_back({ (k * 37) % 256 & ~3, (k * 11) % 64 * 4, (k / 7) * 8 });
        const Case sizes[] = { { 1, 1 }, { 1, 53 }, { 53, 1 }, { 33, 17 }, { 97, 61 } };
        for (Case s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            TBitmap pic = makePicture(
                s.w, s.h, [&](int x, int y) { return colors[std::size_t(x * 3 + y * 7) % colors.size()]; });
            auto file = encode(pic);
            GifLayout layout = readGif(file, s.w, s.h);
            EXPECT_TRUE(layout.startsWithClear);
            int w = 0, h = 0;
            std::vector<Rgb> px = decodeWithGiflib(file, w, h);
            ASSERT_EQ(w, s.w);
            ASSERT_EQ(h, s.h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(px[std::size_t(y * w + x)], pixelOf(pic, x, y)) << x << "," << y;
                    const RgbColor& t = layout.table[layout.indices[std::size_t(y * w + x)]];
                    ASSERT_EQ((Rgb { t.red, t.green, t.blue }), pixelOf(pic, x, y));
                }
            // Entries past the colours used are black.
            std::set<int> used(layout.indices.begin(), layout.indices.end());
            int distinct = std::min<int>(s.w * s.h, 200);
            for (int k = distinct; k < 256; ++k) {
                EXPECT_FALSE(used.count(k));
                EXPECT_EQ(layout.table[std::size_t(k)], (RgbColor { 0, 0, 0 })) << "entry " << k;
            }
        }
    }

    TEST(GifWriter, ManyColorsComeBackAsAtMost256WithTheMeanKept)
    {
        TBitmap pic = smoothPicture(120, 90);
        auto file = encode(pic);
        GifLayout layout = readGif(file, 120, 90);
        int w = 0, h = 0;
        std::vector<Rgb> px = decodeWithGiflib(file, w, h);
        ASSERT_EQ(px.size(), 120u * 90u);
        std::set<std::tuple<int, int, int>> distinct;
        double sum[3] = { 0, 0, 0 }, absSum = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                Rgb a = pixelOf(pic, x, y), b = px[std::size_t(y * 120 + x)];
                distinct.insert({ b.r, b.g, b.b });
                sum[0] += a.r - b.r;
                sum[1] += a.g - b.g;
                sum[2] += a.b - b.b;
                absSum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        EXPECT_LE(distinct.size(), 256u);
        EXPECT_GT(distinct.size(), 150u); // the palette is put to use
        for (double v : sum)
            EXPECT_LE(std::abs(v / (120 * 90)), 2.0);
        EXPECT_LE(absSum / (120 * 90 * 3), 10.0);
    }

    TEST(GifWriter, NoisyPictureNeedsClearCodesAndDecodesThroughThem)
    {
        TBitmap pic = noisyPicture(300, 300);
        auto file = encode(pic);
        GifLayout layout = readGif(file, 300, 300);
        EXPECT_TRUE(layout.startsWithClear);
        EXPECT_GT(layout.clearCodes, 5);
        EXPECT_EQ(layout.maxCodeAssigned, 4094);
        int w = 0, h = 0;
        std::vector<Rgb> px = decodeWithGiflib(file, w, h);
        ASSERT_EQ(px.size(), 300u * 300u);
        for (std::size_t k = 0; k < px.size(); ++k) {
            const RgbColor& t = layout.table[layout.indices[k]];
            ASSERT_EQ(px[k], (Rgb { t.red, t.green, t.blue })) << k;
        }
    }

    TEST(GifWriter, LargePictureKeepsRowOrderThroughTheCodingPipeline)
    {
        // Big enough for dithering and LZW coding to run side by side: the file
        // must hold exactly the dithered rows, in order.
        const int w = 700, h = 420;
        TBitmap pic = smoothPicture(w, h);
        for (int y = 0; y < h; y += 37) // some rows that stand out
            for (int x = 0; x < w; ++x)
                pic.ScanLine(y)[4 * x + 1] = std::uint8_t(x);
        auto file = encode(pic);
        GifLayout layout = readGif(file, w, h);

        PixelRows rows(pic);
        std::vector<RgbColor> palette = buildOctreePalette(rows);
        for (std::size_t k = 0; k < palette.size(); ++k)
            ASSERT_EQ(layout.table[k], palette[k]);
        FloydSteinbergDitherer d(w, palette);
        std::vector<std::uint8_t> expected(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            d.ditherRow(rows.row(y), &expected[std::size_t(y) * w]);
        EXPECT_TRUE(layout.indices == expected);

        int gw = 0, gh = 0;
        std::vector<Rgb> px = decodeWithGiflib(file, gw, gh);
        ASSERT_EQ(px.size(), expected.size());
        for (std::size_t k = 0; k < px.size(); ++k) {
            const RgbColor& c = palette[expected[k]];
            ASSERT_EQ(px[k], (Rgb { c.red, c.green, c.blue })) << k;
        }
    }

    // Counting colours in bands and coding beside dithering both need a thread;
    // without one (or with only the first) the caller does the work, to the same file.
    TEST(GifWriter, SameFileWhenThreadsCannotStart)
    {
        const int w = 1100, h = 1000; // over a million pixels: both steps use a thread
        TBitmap pic = noisyPicture(w, h);
        auto threaded = encode(pic);
        for (int allowed : { 0, 1 }) {
            SCOPED_TRACE("thread starts allowed: " + std::to_string(allowed));
            std::vector<std::uint8_t> file;
            {
                ThreadStartLimit limit(allowed);
                file = encode(pic);
            }
            EXPECT_TRUE(file == threaded);
        }
        int gw = 0, gh = 0;
        EXPECT_EQ(decodeWithGiflib(threaded, gw, gh).size(), std::size_t(w) * h);
    }

    TEST(GifWriter, OversizedSidesAreRefused)
    {
        struct Size {
            int w, h;
        } sizes[] = { { 65536, 1 }, { 1, 65536 } };
        for (Size s : sizes) {
            TBitmap pic = makePicture(s.w, s.h, [](int, int) { return Rgb { 1, 2, 3 }; });
            VectorSink sink;
            try {
                writeGif(pic, sink);
                FAIL() << "no error";
            } catch (const EGIFError& e) {
                EXPECT_STREQ(e.what(), "GIF images cannot be wider or higher than 65535 pixels");
            }
            EXPECT_TRUE(sink.bytes().empty());
        }
    }

    // --- the quantiser on its own -------------------------------------------

    std::vector<RgbColor> paletteOf(const std::vector<Rgb>& pixels, int maxColors)
    {
        TBitmap pic = makePicture(int(pixels.size()), 1, [&](int x, int) { return pixels[std::size_t(x)]; });
        return buildOctreePalette(PixelRows(pic), maxColors);
    }

    TEST(GifQuantizer, OctreeMergesTheSmallestDeepestNodesAndFloorsMeans)
    {
        const Rgb black { 0, 0, 0 }, nearBlack { 7, 0, 0 }, white { 252, 252, 252 }, gray { 128, 128, 128 };
        // Two leaves under one depth-5 node (2 pixels), white alone (5 pixels):
        // merging to 2 folds the smaller node; its mean 3.5 is floored to 3.
        EXPECT_EQ(paletteOf({ black, nearBlack, white, white, white, white, white }, 2),
            (std::vector<RgbColor> { { 3, 0, 0 }, { 252, 252, 252 } }));
        // Within 256 colours nothing merges; a leaf's mean is floored too
        // ((1 + 2) / 2 -> 1), and the palette is ordered by place in colour space.
        EXPECT_EQ(paletteOf({ white, { 1, 0, 0 }, { 2, 0, 0 }, gray }, 256),
            (std::vector<RgbColor> { { 1, 0, 0 }, { 128, 128, 128 }, { 252, 252, 252 } }));
        // Fewest pixels first: the grey pair (2 pixels) is merged before the black
        // pair (3 pixels) when one merge is enough.
        const Rgb gray2 { 132, 128, 128 };
        EXPECT_EQ(paletteOf({ black, black, nearBlack, gray, gray2, white }, 4),
            (std::vector<RgbColor> { { 0, 0, 0 }, { 7, 0, 0 }, { 130, 128, 128 }, { 252, 252, 252 } }));
    }

    TEST(GifQuantizer, LargePicturesReduceToAtMost256)
    {
        TBitmap pic = noisyPicture(200, 200);
        std::vector<RgbColor> palette = buildOctreePalette(PixelRows(pic));
        EXPECT_LE(palette.size(), 256u);
        EXPECT_GE(palette.size(), 200u); // merging stops close to the limit
        EXPECT_TRUE(buildOctreePalette(PixelRows(TBitmap())).empty());
    }

    TEST(GifQuantizer, NearestColorIsExactWithTiesToTheLowerIndex)
    {
        std::uint32_t s = 99;
        auto next = [&s] { return s = s * 1103515245u + 12345u, int((s >> 16) & 255); };
        std::vector<RgbColor> palette;
        for (int k = 0; k < 256; ++k)
            palette.push_back({ std::uint8_t(next()), std::uint8_t(next()), std::uint8_t(next()) });
        palette[200] = palette[17]; // a duplicate: 17 must win
        NearestColor nearest(palette);
        for (int k = 0; k < 20000; ++k) {
            int r = next(), g = next(), b = next();
            if (k == 0)
                r = palette[17].red, g = palette[17].green, b = palette[17].blue;
            int best = 0, bestD = 1 << 30;
            for (int i = 0; i < 256; ++i) {
                int d = (r - palette[std::size_t(i)].red) * (r - palette[std::size_t(i)].red)
                    + (g - palette[std::size_t(i)].green) * (g - palette[std::size_t(i)].green)
                    + (b - palette[std::size_t(i)].blue) * (b - palette[std::size_t(i)].blue);
                if (d < bestD)
                    bestD = d, best = i;
            }
            ASSERT_EQ(nearest.nearest(r, g, b), best) << r << "," << g << "," << b;
        }
        // Two colours equally far from the query: the lower index.
        NearestColor tie({ { 10, 0, 0 }, { 0, 0, 0 }, { 20, 0, 0 } });
        EXPECT_EQ(tie.nearest(5, 0, 0), 0);
        EXPECT_EQ(tie.nearest(15, 0, 0), 0);
    }

    TEST(GifQuantizer, SerpentineFloydSteinbergWorkedExample)
    {
        // 2 x 2 grey 64 with black and white only, worked by hand:
        // row 0 left to right: 64 -> black (error 64); 64 + 28 = 92 -> black.
        // row 1 right to left: x1 gets (64*1 + 92*5)/16 -> 64 + 33 = 97 -> black,
        // x0 gets (64*5 + 92*3 + 97*7)/16 -> 64 + 80 = 144 -> white.
        // Scanned left to right, row 1 would come out black, white instead.
        FloydSteinbergDitherer d(2, { { 0, 0, 0 }, { 255, 255, 255 } });
        const std::uint8_t row[8] = { 64, 64, 64, 0, 64, 64, 64, 0 };
        std::uint8_t out[2];
        d.ditherRow(row, out);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        d.ditherRow(row, out);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 0);
    }

    TEST(GifQuantizer, DitheringKeepsLocalMeans)
    {
        // 27 colours (every channel 0, 128 or 255) enclose every colour of the
        // picture, so diffused error is never stranded: 8 x 8 block means match.
        std::vector<RgbColor> palette;
        for (int r : { 0, 128, 255 })
            for (int g : { 0, 128, 255 })
                for (int b : { 0, 128, 255 })
                    palette.push_back({ std::uint8_t(r), std::uint8_t(g), std::uint8_t(b) });
        TBitmap pic = smoothPicture(96, 96);
        PixelRows rows(pic);
        FloydSteinbergDitherer d(96, palette);
        std::vector<std::uint8_t> idx(96 * 96);
        for (int y = 0; y < 96; ++y)
            d.ditherRow(rows.row(y), &idx[std::size_t(y) * 96]);
        for (int by = 0; by < 96; by += 8)
            for (int bx = 0; bx < 96; bx += 8) {
                double diff[3] = { 0, 0, 0 };
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        Rgb a = pixelOf(pic, x, y);
                        const RgbColor& q = palette[idx[std::size_t(y * 96 + x)]];
                        diff[0] += a.r - q.red;
                        diff[1] += a.g - q.green;
                        diff[2] += a.b - q.blue;
                    }
                // Colours 128 apart, no diffusion would leave up to 64 levels.
                for (double v : diff)
                    EXPECT_LE(std::abs(v / 64), 10.0) << bx << "," << by;
            }
    }

    TEST(GifQuantizer, DitheringClampsBeforeChoosingAndPassesOnTheClampedError)
    {
        // Greys 170, 255, 170 with black, white and grey 100. 170 -> 100 passes +70;
        // 255 + 31 is clamped to 255 -> white with no error left, so the last 170 ->
        // 100 again. Passing on the unclamped error (+31) would make it 184 -> white.
        FloydSteinbergDitherer d(3, { { 0, 0, 0 }, { 255, 255, 255 }, { 100, 100, 100 } });
        const std::uint8_t row[12] = { 170, 170, 170, 0, 255, 255, 255, 0, 170, 170, 170, 0 };
        std::uint8_t out[3];
        d.ditherRow(row, out);
        EXPECT_EQ(out[0], 2);
        EXPECT_EQ(out[1], 1);
        EXPECT_EQ(out[2], 2);
    }

} // namespace
} // namespace quill
