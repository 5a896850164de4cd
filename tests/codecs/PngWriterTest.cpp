/*
 * Checks the PNG writer by taking its output apart. parseChunks splits the file into chunks and
 * records whether each CRC holds. checkStructure verifies IHDR, the IDAT split and the zlib
 * header, inflates the joined IDAT data and undoes the per-row Sub filter into RGB rows.
 * expectSamePixels then compares those rows with the source bitmap, and each file is also read
 * back through libpng's simplified reader. The cases cover edge sizes and slice counts, slices
 * whose threads cannot start, the 65535-byte IDAT cut, the size cost of slicing, and refusing an
 * empty bitmap.
 */
#include "codecs/PngWriter.h"

#include "pixel/Errors.h"
#include "support/Bitmaps.h"
#include "support/ByteWriters.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include <png.h>
#include <zlib.h>

namespace quill {
namespace {
    using namespace quill::test;

    struct Chunk {
        std::string type;
        std::vector<std::uint8_t> data;
        bool crcOk = false;
    };

    // Throws instead of reading past the end. The size checks measure the remaining space,
    // f.size() − i, before any chunk bytes are read.
    std::vector<Chunk> parseChunks(const std::vector<std::uint8_t>& f)
    {
        static const std::uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        if (f.size() < 8 || std::memcmp(f.data(), kSignature, 8) != 0)
            throw std::runtime_error("no PNG signature");
        const ByteView v = viewOf(f);
        std::vector<Chunk> chunks;
        std::size_t i = 8;
        while (i < f.size()) {
            if (f.size() - i < 12)
                throw std::runtime_error("truncated chunk");
            std::size_t len = v.be32(i);
            if (f.size() - i < 12 + len)
                throw std::runtime_error("truncated chunk data");
            Chunk c;
            c.type.assign(reinterpret_cast<const char*>(&f[i + 4]), 4);
            c.data.assign(f.begin() + std::ptrdiff_t(i + 8), f.begin() + std::ptrdiff_t(i + 8 + len));
            // The CRC covers the four type bytes and the data, not the length.
            c.crcOk = crc32(0, &f[i + 4], uInt(4 + len)) == v.be32(i + 8 + len);
            chunks.push_back(std::move(c));
            i += 12 + len;
        }
        return chunks;
    }

    std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t>& zdata, std::size_t expected)
    {
        // One spare output byte: a stream inflating to more than expected either fills it, which
        // the caller's size check catches, or runs out of room and throws.
        std::vector<std::uint8_t> out(expected + 1);
        z_stream z {};
        if (inflateInit(&z) != Z_OK)
            throw std::runtime_error("inflateInit");
        z.next_in = const_cast<Bytef*>(zdata.data());
        z.avail_in = uInt(zdata.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // Input and output are both fully in memory, so one Z_FINISH call must reach the end of
        // the stream.
        int rc = inflate(&z, Z_FINISH);
        std::size_t produced = out.size() - z.avail_out;
        bool allInputUsed = z.avail_in == 0;
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            throw std::runtime_error("inflate returned " + std::to_string(rc)); // includes a bad Adler-32
        if (!allInputUsed)
            throw std::runtime_error("bytes after the zlib stream");
        out.resize(produced);
        return out;
    }

    // Everything the file promises, checked field by field; returns the unfiltered
    // RGB rows.
    std::vector<std::uint8_t> checkStructure(const std::vector<std::uint8_t>& file, int w, int h)
    {
        std::vector<Chunk> chunks = parseChunks(file);
        EXPECT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_TRUE(chunks.back().data.empty());
        const auto& ihdr = chunks.front().data;
        EXPECT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(viewOf(ihdr).be32(0), std::uint32_t(w));
        EXPECT_EQ(viewOf(ihdr).be32(4), std::uint32_t(h));
        const std::vector<std::uint8_t> rest(ihdr.begin() + 8, ihdr.end());
        // Bit depth 8, colour type 2 (RGB), default compression and filter, no interlace.
        EXPECT_EQ(rest, (std::vector<std::uint8_t> { 8, 2, 0, 0, 0 }));

        std::vector<std::uint8_t> zdata;
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
            SCOPED_TRACE("chunk " + std::to_string(i));
            EXPECT_EQ(chunks[i].type, "IDAT");
            // Every IDAT but the last is exactly 65535 bytes; the last holds the remainder and is
            // never empty.
            if (i + 2 < chunks.size())
                EXPECT_EQ(chunks[i].data.size(), 65535u);
            else
                EXPECT_GE(chunks[i].data.size(), 1u);
            zdata.insert(zdata.end(), chunks[i].data.begin(), chunks[i].data.end());
        }
        for (const Chunk& c : chunks)
            EXPECT_TRUE(c.crcOk) << c.type;

        // zlib header: deflate, 32 KB window, no preset dictionary, check bits.
        EXPECT_EQ(zdata.at(0), 0x78);
        // Bit 5 of the second byte is FDICT, the preset-dictionary flag.
        EXPECT_EQ(zdata.at(1) & 0x20, 0);
        // The check bits make the first two bytes, read as a big-endian number, divisible by 31.
        EXPECT_EQ((zdata[0] * 256 + zdata[1]) % 31, 0);

        // Each row is one filter byte plus three bytes per pixel.
        const std::size_t stride = 1 + 3 * std::size_t(w);
        std::vector<std::uint8_t> raw = inflateAll(zdata, stride * std::size_t(h));
        EXPECT_EQ(raw.size(), stride * std::size_t(h));
        std::vector<std::uint8_t> rgb(3 * std::size_t(w) * std::size_t(h));
        // The size guard keeps a short stream from being read past its end; that failure is
        // already reported above.
        for (int y = 0; y < h && raw.size() == stride * std::size_t(h); ++y) {
            const std::uint8_t* r = &raw[std::size_t(y) * stride];
            // Every row must use filter type 1 (Sub).
            EXPECT_EQ(r[0], 1) << "row " << y;
            std::uint8_t* o = &rgb[3 * std::size_t(y) * std::size_t(w)];
            for (std::size_t k = 0; k < 3 * std::size_t(w); ++k)
                o[k] = std::uint8_t(r[1 + k] + (k >= 3 ? o[k - 3] : 0));
        }
        return rgb;
    }

    void expectSamePixels(const TBitmap& pic, const std::vector<std::uint8_t>& rgb)
    {
        for (int y = 0; y < pic.Height(); ++y)
            for (int x = 0; x < pic.Width(); ++x) {
                const std::uint8_t* q = &rgb[3 * (std::size_t(y) * std::size_t(pic.Width()) + std::size_t(x))];
                ASSERT_EQ(pixelOf(pic, x, y), (Rgb { q[0], q[1], q[2] })) << x << "," << y;
            }
    }

    // Decodes to 8-bit RGB. PNG_IMAGE_SIZE sizes the buffer from the header, and libpng's message
    // becomes the exception text.
    std::vector<std::uint8_t> readWithLibpng(const std::vector<std::uint8_t>& file, int& w, int& h)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
            throw std::runtime_error(image.message);
        image.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
            throw std::runtime_error(image.message);
        w = int(image.width);
        h = int(image.height);
        return rgb;
    }

    struct Case {
        int w, h, slices;
    };

    TEST(PngWriter, StructureAndPixelsForEdgeSizesAndSlicings)
    {
        // 300 x 250 noise is several IDAT chunks; slices > 1 exercise the joined
        // stream, including slices shorter than the 32 KB dictionary (1 x 3000,
        // 7 slices of 3000 rows of 4 bytes) and a slice per row.
        const Case cases[] = { { 1, 1, 1 }, { 1, 3000, 1 }, { 1, 3000, 7 }, { 300, 1, 1 }, { 31, 17, 17 },
            { 300, 250, 1 }, { 300, 250, 2 }, { 300, 250, 5 }, { 5, 4, 9 } };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.slices));
            TBitmap pic = noisyPicture(c.w, c.h);
            VectorSink sink;
            writePngSlices(pic, sink, c.slices);
            std::vector<std::uint8_t> rgb = checkStructure(sink.bytes(), c.w, c.h);
            // Pixel comparisons mean nothing once the structure is broken, so the test stops at
            // the first failing case.
            if (::testing::Test::HasFailure())
                return;
            expectSamePixels(pic, rgb);

            int w = 0, h = 0;
            std::vector<std::uint8_t> viaLibpng = readWithLibpng(sink.bytes(), w, h);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            expectSamePixels(pic, viaLibpng);
        }
    }

    // Slices whose thread cannot start are deflated by the threads that did (at
    // least the caller's), to the same bytes; nothing may end the process.
    TEST(PngWriter, SameFileWhenThreadsCannotStart)
    {
        TBitmap pic = noisyPicture(300, 250);
        VectorSink threaded;
        // The reference file, written with every thread free to start.
        writePngSlices(pic, threaded, 5);
        for (int allowed : { 0, 1, 2 }) {
            SCOPED_TRACE("thread starts allowed: " + std::to_string(allowed));
            VectorSink sink;
            {
                // The limit holds only inside this block, so later writes start their threads
                // normally.
                ThreadStartLimit limit(allowed);
                writePngSlices(pic, sink, 5);
            }
            // The output must be byte-identical, not merely equal in pixels.
            EXPECT_TRUE(sink.bytes() == threaded.bytes());
            int w = 0, h = 0;
            std::vector<std::uint8_t> viaLibpng = readWithLibpng(sink.bytes(), w, h);
            ASSERT_EQ(w, 300);
            ASSERT_EQ(h, 250);
            expectSamePixels(pic, viaLibpng);
        }
    }

    TEST(PngWriter, IdatChunksAreCutAtExactly65535Bytes)
    {
        // Noise barely compresses: 400 x 400 x 3 gives well over three chunks.
        TBitmap pic = noisyPicture(400, 400);
        VectorSink sink;
        writePng(pic, sink);
        std::vector<Chunk> chunks = parseChunks(sink.bytes());
        ASSERT_GE(chunks.size(), 6u);
        std::size_t total = 0;
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
            total += chunks[i].data.size();
        const std::size_t idats = chunks.size() - 2;
        // Ceiling division: 200000 bytes in total would need (200000 + 65534) / 65535 = 4 chunks,
        // the last holding 200000 − 3 × 65535 = 3395.
        EXPECT_EQ(idats, (total + 65534) / 65535);
        EXPECT_EQ(chunks[idats].data.size(), total - (idats - 1) * 65535);
    }

    TEST(PngWriter, SlicedStreamCompressesAsWellAsOnePiece)
    {
        TBitmap pic = smoothPicture(700, 600);
        // Mild texture, so the dictionary matters.
        for (int y = 0; y < pic.Height(); ++y) {
            std::uint8_t* row = pic.ScanLine(y);
            for (int x = 0; x < pic.Width(); ++x)
                row[4 * x] = std::uint8_t(row[4 * x] + ((x * 13 + y * 7) % 5));
        }
        VectorSink one, four;
        writePngSlices(pic, one, 1);
        writePngSlices(pic, four, 4);
        // Four slices may cost at most 1% more than one piece.
        EXPECT_LE(double(four.bytes().size()), 1.01 * double(one.bytes().size()));
        expectSamePixels(pic, checkStructure(four.bytes(), 700, 600));
    }

    TEST(PngWriter, EmptyBitmapIsRefused)
    {
        VectorSink sink;
        // The writer must refuse before writing anything, so the sink stays empty.
        EXPECT_THROW(writePng(TBitmap(), sink), EPNGError);
        EXPECT_TRUE(sink.bytes().empty());
    }

} // namespace
} // namespace quill
