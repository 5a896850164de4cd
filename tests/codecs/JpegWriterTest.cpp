#include "codecs/JpegWriter.h"

#include "codecs/JpegWriterKernels.h"

#include "pixel/Errors.h"
#include "support/Bitmaps.h"
#include "support/ByteWriters.h"
#include "support/EachKernelSet.h"
#include "support/LibjpegEncoder.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <jpeglib.h>

namespace quill {
namespace {
    using namespace quill::test;

    // Zig-zag position k -> natural (row-major) index.
    constexpr int kZigZag[64] = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
        34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52,
        45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

    // The JPEG standard's example tables (Annex K), natural order.
    constexpr int kLuminance[64] = { 16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40,
        57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99 };
    constexpr int kChrominance[64] = { 17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99,
        99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99 };

    struct Segment {
        int marker;
        std::vector<std::uint8_t> data; // without the length field
    };

    // Splits a JPEG into its marker segments up to EOI; the entropy-coded data
    // after SOS is skipped and checked for restart markers on the way.
    struct ParsedJpeg {
        std::vector<Segment> segments;
        bool restartMarkers = false;
        bool endsWithEoi = false;
    };

    ParsedJpeg parseJpeg(const std::vector<std::uint8_t>& f)
    {
        ParsedJpeg p;
        if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
            throw std::runtime_error("no SOI");
        std::size_t i = 2;
        while (i + 1 < f.size()) {
            if (f[i] != 0xFF)
                throw std::runtime_error("marker expected at " + std::to_string(i));
            int m = f[i + 1];
            if (m == 0xD9) {
                p.endsWithEoi = i + 2 == f.size();
                return p;
            }
            std::size_t len = std::size_t(viewOf(f).be16(i + 2));
            p.segments.push_back({ m,
                std::vector<std::uint8_t>(
                    f.begin() + std::ptrdiff_t(i + 4), f.begin() + std::ptrdiff_t(i + 2 + len)) });
            i += 2 + len;
            if (m == 0xDA) {
                // Entropy-coded data: 0xFF is followed by 0x00 (stuffing) or RSTn.
                while (i + 1 < f.size()
                    && !(f[i] == 0xFF && f[i + 1] != 0x00 && !(f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7))) {
                    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7)
                        p.restartMarkers = true;
                    ++i;
                }
            }
        }
        return p;
    }

    std::vector<const Segment*> segmentsOf(const ParsedJpeg& p, int marker)
    {
        std::vector<const Segment*> out;
        for (const Segment& s : p.segments)
            if (s.marker == marker)
                out.push_back(&s);
        return out;
    }

    struct Decoded {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
    };

    struct TestErrorMgr {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };

    Decoded decodeWithLibjpeg(const std::vector<std::uint8_t>& f)
    {
        jpeg_decompress_struct d;
        TestErrorMgr err;
        d.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TestErrorMgr*>(c->err)->jump, 1); };
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&d);
            throw std::runtime_error("libjpeg could not decode the file");
        }
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        Decoded out;
        out.width = int(d.output_width);
        out.height = int(d.output_height);
        out.rgb.resize(std::size_t(out.width) * out.height * 3);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out.rgb.data() + std::size_t(d.output_scanline) * out.width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        return out;
    }

    double psnr(const TBitmap& pic, const Decoded& d)
    {
        double sum = 0;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                Rgb c = pixelOf(pic, x, y);
                const std::uint8_t* q = &d.rgb[3 * (std::size_t(y) * d.width + x)];
                sum += (c.r - q[0]) * (c.r - q[0]) + (c.g - q[1]) * (c.g - q[1]) + (c.b - q[2]) * (c.b - q[2]);
            }
        double mse = sum / (3.0 * d.width * d.height);
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    std::vector<std::uint8_t> encode(const TBitmap& pic)
    {
        VectorSink sink;
        writeJpeg(pic, sink);
        return sink.bytes();
    }

    TEST(JpegWriter, MarkersAndFixedSettings)
    {
        ParsedJpeg p = parseJpeg(encode(smoothPicture(40, 24)));
        ASSERT_TRUE(p.endsWithEoi);
        EXPECT_FALSE(p.restartMarkers);

        // Only APP0, DQT, SOF0, DHT and SOS, with APP0 first.
        std::map<int, int> counts;
        for (const Segment& s : p.segments)
            ++counts[s.marker];
        EXPECT_EQ(p.segments.front().marker, 0xE0);
        EXPECT_EQ(counts, (std::map<int, int> { { 0xC0, 1 }, { 0xC4, 4 }, { 0xDA, 1 }, { 0xDB, 2 }, { 0xE0, 1 } }));

        const auto& app0 = p.segments.front().data;
        const std::vector<std::uint8_t> jfif = { 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 };
        EXPECT_EQ(app0, jfif); // version 1.01, unit 0, density 1 x 1, no thumbnail

        const auto& sof = segmentsOf(p, 0xC0)[0]->data;
        const std::vector<std::uint8_t> frame = { 8, 0, 24, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1 };
        EXPECT_EQ(sof, frame);

        const auto& sos = segmentsOf(p, 0xDA)[0]->data;
        const std::vector<std::uint8_t> scan = { 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0 };
        EXPECT_EQ(sos, scan);
    }

    TEST(JpegWriter, QuantizationTablesAreTheStandardOnesScaledForQuality90)
    {
        ParsedJpeg p = parseJpeg(encode(smoothPicture(16, 16)));
        auto dqt = segmentsOf(p, 0xDB);
        ASSERT_EQ(dqt.size(), 2u);
        const int* standard[2] = { kLuminance, kChrominance };
        for (int t = 0; t < 2; ++t) {
            SCOPED_TRACE(t);
            const auto& d = dqt[std::size_t(t)]->data;
            ASSERT_EQ(d.size(), 65u);
            EXPECT_EQ(d[0], t); // 8-bit entries, table t
            for (int k = 0; k < 64; ++k) {
                int want = std::clamp((standard[t][kZigZag[k]] * 20 + 50) / 100, 1, 255);
                EXPECT_EQ(d[std::size_t(1 + k)], want) << "zig-zag position " << k;
            }
        }
        // Spot values worked by hand: 16 -> 3, 11 -> 2, 121 -> 24, 99 -> 20.
        EXPECT_EQ(dqt[0]->data[1], 3);
        EXPECT_EQ(dqt[0]->data[2], 2);
        EXPECT_EQ(dqt[1]->data[64], 20);
    }

    TEST(JpegWriter, HuffmanTablesAreTheStandardOnes)
    {
        // libjpeg's defaults are the standard's tables.
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        c.in_color_space = JCS_RGB;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        std::map<int, std::vector<std::uint8_t>> expected; // class << 4 | id -> bits + values
        for (int id = 0; id < 2; ++id) {
            JHUFF_TBL* tables[2] = { c.dc_huff_tbl_ptrs[id], c.ac_huff_tbl_ptrs[id] };
            for (int cls = 0; cls < 2; ++cls) {
                std::vector<std::uint8_t> v(tables[cls]->bits + 1, tables[cls]->bits + 17);
                int n = 0;
                for (int i = 1; i <= 16; ++i)
                    n += tables[cls]->bits[i];
                v.insert(v.end(), tables[cls]->huffval, tables[cls]->huffval + n);
                expected[cls << 4 | id] = v;
            }
        }
        jpeg_destroy_compress(&c);

        ParsedJpeg p = parseJpeg(encode(noisyPicture(24, 24)));
        std::map<int, std::vector<std::uint8_t>> found;
        for (const Segment* s : segmentsOf(p, 0xC4))
            found[s->data[0]] = std::vector<std::uint8_t>(s->data.begin() + 1, s->data.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(found[0x00].size(), 16u + 12u); // DC luminance: 12 symbols
        EXPECT_EQ(found[0x10].size(), 16u + 162u); // AC luminance: 162 symbols
    }

    TEST(JpegWriter, DecodesCloseToTheOriginalAtEdgeSizes)
    {
        struct Size {
            int w, h;
        } sizes[] = { { 1, 1 }, { 1, 37 }, { 37, 1 }, { 33, 17 }, { 100, 75 }, { 16, 16 } };
        for (Size s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            TBitmap pic = smoothPicture(s.w, s.h);
            Decoded d = decodeWithLibjpeg(encode(pic));
            ASSERT_EQ(d.width, s.w);
            ASSERT_EQ(d.height, s.h);
            EXPECT_GT(psnr(pic, d), 35.0);
        }
    }

    // The same pixels through libjpeg directly, with the floating DCT and quality
    // 90: the bytes must agree (and do not with the integer DCT).
    std::vector<std::uint8_t> referenceEncode(const TBitmap& pic, J_DCT_METHOD method)
    {
        test::LibjpegSettings settings;
        settings.dct = method;
        return test::libjpegEncode(pic, settings);
    }

    TEST(JpegWriter, UsesTheFloatingPointDct)
    {
        TBitmap pic = noisyPicture(45, 29);
        auto ours = encode(pic);
        EXPECT_EQ(ours, referenceEncode(pic, JDCT_FLOAT));
        EXPECT_NE(ours, referenceEncode(pic, JDCT_ISLOW));
    }

    // Pictures whose rightmost MCU column alternates two colours of far apart
    // chroma 2 x 2 pixels at a time, in rows [firstRow, endRow): the last Cr
    // block of those MCU rows then has a large highest-frequency coefficient,
    // odd or even by `amplitude`, whose last bit ends the coded data of a part
    // that ends there.
    TBitmap checkeredEdgePicture(int width, int height, int amplitude, int firstRow = 0, int endRow = 1 << 30)
    {
        const int edge = (width - 1) / 16 * 16;
        return makePicture(width, height, [=](int x, int y) {
            if (x < edge || y < firstRow || y >= endRow)
                return Rgb { (x * 7 + y * 3) % 256, (x + 2 * y) % 256, (3 * x + y) % 256 };
            const bool odd = ((x / 2) + (y / 2)) % 2 == 1;
            const int v = 128 + (odd ? 1 : -1) * (60 + amplitude * 9);
            return Rgb { v, 128, 255 - v };
        });
    }

    // Our own samples and coefficients are libjpeg's, so the file is too, edge
    // padding included: widths and heights off a multiple of 16, odd heights (last
    // row doubled before averaging) and even ones (last averaged chroma row
    // repeated); pictures large enough to be coded in two parts and joined, and
    // ones whose top part ends with a 1 bit (coded again in one part). (Where
    // libjpeg quantises in plain C, away from x86, an exact half may round the
    // other way: the PSNR test below holds there.)
#if defined(__x86_64__)
    TEST(JpegWriter, CoefficientsRouteWritesLibjpegsOwnBytes)
    {
        struct Case {
            int w, h;
            bool noisy;
        } cases[] = { { 1, 1, true }, { 2, 1, false }, { 15, 17, true }, { 16, 16, true }, { 33, 31, true },
            { 50, 38, true }, { 17, 2, false }, { 9, 40, true }, { 100, 75, false }, { 640, 480, true },
            { 640, 480, false }, { 643, 90, true }, { 1203, 907, true }, { 1100, 1001, false }, { 2003, 530, true } };
        for (Case c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.noisy ? " noisy" : " smooth"));
            TBitmap pic = c.noisy ? noisyPicture(c.w, c.h, std::uint32_t(c.w * 131 + c.h)) : smoothPicture(c.w, c.h);
            VectorSink libjpeg, ours;
            writeJpegBy(JpegRoute::LibjpegColor, pic, libjpeg);
            writeJpegBy(JpegRoute::Coefficients, pic, ours);
            ASSERT_GT(libjpeg.bytes().size(), 100u);
            EXPECT_TRUE(libjpeg.bytes() == ours.bytes());
        }
        // Checkered down the whole edge (the picture's own data may end with a 1
        // bit), and only in the MCU row above the middle of 57 (the split may
        // have to move).
        for (auto [firstRow, endRow] : { std::pair { 0, 907 }, std::pair { 27 * 16, 28 * 16 } })
            for (int amplitude = 0; amplitude < 8; ++amplitude) {
                SCOPED_TRACE("checkered edge in rows " + std::to_string(firstRow) + " to " + std::to_string(endRow)
                    + ", amplitude " + std::to_string(amplitude));
                TBitmap pic = checkeredEdgePicture(1203, 907, amplitude, firstRow, endRow);
                VectorSink libjpeg, ours;
                writeJpegBy(JpegRoute::LibjpegColor, pic, libjpeg);
                writeJpegBy(JpegRoute::Coefficients, pic, ours);
                EXPECT_TRUE(libjpeg.bytes() == ours.bytes());
            }
    }

    // A caller's quality and segments take the same way through both routes,
    // in one part and in two; two segments of 65533 bytes push the frame header
    // past libjpeg's first output buffer of the top part.
    TEST(JpegWriter, CoefficientsRouteWritesTheCallersQualityAndSegments)
    {
        JpegSegment exif { 0xE1, std::vector<std::uint8_t>(65533, 0x45) };
        JpegSegment icc { 0xE2, std::vector<std::uint8_t>(65533, 0x49) };
        JpegSegment small { 0xE1, { 'E', 'x', 'i', 'f', 0, 0 } };
        struct Case {
            int w, h, quality;
            std::vector<JpegSegment> segments;
        } cases[] = { { 640, 480, 75, { small } }, { 1203, 907, 30, { exif, icc } }, { 2003, 530, 100, { icc } },
            { 50, 38, 1, { exif } } };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " quality " + std::to_string(c.quality));
            TBitmap pic = noisyPicture(c.w, c.h, std::uint32_t(c.w + c.quality));
            JpegWriteOptions options;
            options.quality = c.quality;
            options.segments = c.segments;
            VectorSink libjpeg, ours;
            writeJpegBy(JpegRoute::LibjpegColor, pic, libjpeg, options);
            writeJpegBy(JpegRoute::Coefficients, pic, ours, options);
            EXPECT_TRUE(libjpeg.bytes() == ours.bytes());
            ParsedJpeg p = parseJpeg(ours.bytes());
            ASSERT_GE(p.segments.size(), c.segments.size() + 1);
            EXPECT_EQ(p.segments[0].marker, 0xE0);
            for (std::size_t i = 0; i < c.segments.size(); ++i) {
                EXPECT_EQ(p.segments[i + 1].marker, c.segments[i].marker);
                EXPECT_TRUE(p.segments[i + 1].data == c.segments[i].data);
            }
        }
    }

    // Extremes of every channel exercise the rounding of the fixed-point weights.
    TEST(JpegWriter, CoefficientsRouteMatchesLibjpegOnSaturatedColors)
    {
        const Rgb corners[] = { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 },
            { 255, 255, 0 }, { 0, 255, 255 }, { 255, 0, 255 } };
        for (auto [w, h] : { std::pair { 37, 23 }, std::pair { 1031, 1030 } }) {
            TBitmap pic = makePicture(w, h, [&](int x, int y) { return corners[(x * 3 + y * 5) % 8]; });
            VectorSink libjpeg, ours;
            writeJpegBy(JpegRoute::LibjpegColor, pic, libjpeg);
            writeJpegBy(JpegRoute::Coefficients, pic, ours);
            EXPECT_TRUE(libjpeg.bytes() == ours.bytes()) << w << "x" << h;
        }
    }

    // Every kernel set the processor has makes libjpeg's own samples and
    // coefficients, and so the same file. (The writer's SSE2 set is its portable
    // loops.)
    TEST(JpegWriter, EachKernelSetWritesLibjpegsBytes)
    {
        struct Case {
            int w, h;
        } cases[] = { { 1, 1 }, { 15, 17 }, { 33, 31 }, { 643, 90 }, { 1100, 1000 } };
        test::withEachKernelSet(
            [&] {
                for (Case c : cases) {
                    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
                    TBitmap pic = noisyPicture(c.w, c.h, std::uint32_t(c.w * 131 + c.h));
                    VectorSink libjpeg, ours;
                    writeJpegBy(JpegRoute::LibjpegColor, pic, libjpeg);
                    writeJpegBy(JpegRoute::Coefficients, pic, ours);
                    EXPECT_TRUE(libjpeg.bytes() == ours.bytes());
                }
            },
            { KernelSet::Portable, KernelSet::Avx2 });
    }
#endif

    // Against today's single-threaded libjpeg encoder, over a table of
    // pictures: the decoded pixels differ at most where the float DCT's
    // rounding allows, and the PSNR against the original does not drop.
    TEST(JpegWriter, CoefficientsRouteKeepsThePsnrOfLibjpegsEncoder)
    {
        struct Case {
            const char* name;
            TBitmap picture;
        };
        const Case cases[] = {
            { "smooth 640x480", smoothPicture(640, 480) },
            { "noisy 1203x907 (two parts)", noisyPicture(1203, 907, 5) },
            { "hard edges 1100x1001 (two parts)", checkeredEdgePicture(1100, 1001, 3) },
            { "text-like 333x77",
                makePicture(333, 77,
                    [](int x, int y) {
                        return (x / 3 + y / 5) % 7 == 0 ? Rgb { 0, 0, 0 } : Rgb { 250, 248, 240 };
                    }) },
            { "one pixel", noisyPicture(1, 1) },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            VectorSink libjpeg, ours;
            writeJpegBy(JpegRoute::LibjpegColor, c.picture, libjpeg);
            writeJpegBy(JpegRoute::Coefficients, c.picture, ours);
            const Decoded before = decodeWithLibjpeg(libjpeg.bytes());
            const Decoded after = decodeWithLibjpeg(ours.bytes());
            ASSERT_EQ(after.width, c.picture.Width());
            ASSERT_EQ(after.height, c.picture.Height());
            int largest = 0;
            for (std::size_t i = 0; i < after.rgb.size(); ++i)
                largest = std::max(largest, std::abs(int(after.rgb[i]) - int(before.rgb[i])));
            EXPECT_LE(largest, 4) << "a coefficient rounded the other way moves a pixel by a few levels at most";
            EXPECT_GE(psnr(c.picture, after), psnr(c.picture, before) - 0.005);
        }
    }

    // Without a second thread both parts are coded on the calling thread, to the
    // same file.
    TEST(JpegWriter, CoefficientsRouteWithoutASecondThreadWritesTheSameBytes)
    {
        TBitmap pic = noisyPicture(1203, 907);
        VectorSink two, alone;
        writeJpegBy(JpegRoute::Coefficients, pic, two);
        {
            ThreadStartLimit limit(0);
            writeJpegBy(JpegRoute::Coefficients, pic, alone);
        }
        EXPECT_TRUE(two.bytes() == alone.bytes());
    }

    TEST(JpegWriter, CoefficientsRouteReportsLibjpegErrorsAndSinkFailures)
    {
        struct Case {
            int w, h;
        } cases[] = { { 65501, 1 }, { 1, 65501 }, { 40, 65501 }, { 0, 0 } };
        for (Case c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
            TBitmap pic = makePicture(c.w, c.h, [](int, int) { return Rgb { 1, 2, 3 }; });
            std::string messages[2];
            const JpegRoute routes[2] = { JpegRoute::LibjpegColor, JpegRoute::Coefficients };
            for (int r = 0; r < 2; ++r) {
                VectorSink sink;
                try {
                    writeJpegBy(routes[r], pic, sink);
                    ADD_FAILURE() << "no error, route " << r;
                } catch (const EJPEG& e) {
                    messages[r] = e.what();
                }
            }
            EXPECT_EQ(messages[1], messages[0]);
            EXPECT_NE(messages[1], "");
        }
        // A sink that fails at its first write: in one part, and in two.
        struct FailingSink : ByteSink {
            void write(const void*, std::size_t) override { throw EWriteError("disk full"); }
        } failing;
        EXPECT_THROW(writeJpegBy(JpegRoute::Coefficients, noisyPicture(640, 480), failing), EWriteError);
        EXPECT_THROW(writeJpegBy(JpegRoute::Coefficients, noisyPicture(1203, 907), failing), EWriteError);
    }

    TEST(JpegWriter, OversizedSidesRaiseLibjpegsError41)
    {
        struct Size {
            int w, h;
        } sizes[] = { { 65501, 1 }, { 1, 65501 } };
        for (Size s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            TBitmap pic = makePicture(s.w, s.h, [](int, int) { return Rgb { 1, 2, 3 }; });
            VectorSink sink;
            try {
                writeJpeg(pic, sink);
                FAIL() << "no error";
            } catch (const EJPEG& e) {
                EXPECT_STREQ(e.what(), "JPEG error #41");
            }
        }
        // 65500 is still allowed.
        VectorSink sink;
        EXPECT_NO_THROW(writeJpeg(makePicture(65500, 1, [](int, int) { return Rgb { 9, 9, 9 }; }), sink));
    }

    TEST(JpegWriter, SinkFailurePassesThrough)
    {
        struct FailingSink : ByteSink {
            void write(const void*, std::size_t) override { throw EWriteError("disk full"); }
        } sink;
        EXPECT_THROW(writeJpeg(smoothPicture(8, 8), sink), EWriteError);
    }

} // namespace
} // namespace quill
