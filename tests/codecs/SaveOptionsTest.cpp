// What a save may be asked beyond the window's fixed settings: another JPEG
// quality, the source's metadata; and a stop through its progress.
#include "codecs/BmpWriter.h"
#include "codecs/GifWriter.h"
#include "codecs/JpegCodec.h"
#include "codecs/Metadata.h"
#include "codecs/PngWriter.h"
#include "codecs/SaveFormats.h"
#include "pixel/Progress.h"

#include "ExifBuilder.h"
#include "MetadataTestSupport.h"
#include "support/Bitmaps.h"
#include "support/Encoded.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Builds metadata for the save tests: an EXIF block with an ASCII field of descriptionBytes
    // 'd' characters, tag 0x0112 set to 8 and one EXIF-IFD date, plus an ICC profile of
    // profileBytes bytes. A large descriptionBytes, such as the 70000 used further down, pushes
    // the EXIF block past what one JPEG segment holds.
    ImageMetadata someMetadata(std::size_t profileBytes, std::size_t descriptionBytes = 20)
    {
        ExifBuilder b(true);
        b.ifd0 = { b.ascii(0x010E, std::string(descriptionBytes, 'd')), b.shortField(0x0112, { 8 }) };
        b.exif = { b.ascii(0x9003, "2023:01:02 03:04:05") };
        return ImageMetadata { b.build(), iccProfile(profileBytes) };
    }

    // Each format is checked against the writer the window uses with its fixed settings. With
    // default options, encode must give those same bytes. With metadata attached, GIF and BMP must
    // still give them, while JPEG and PNG must carry the ICC profile that readImageMetadata reads
    // back.
    TEST(SaveOptionsTest, DefaultOptionsWriteTheWindowsBytesAndGifAndBmpNeverCarryMetadata)
    {
        const TBitmap picture = noisyPicture(67, 45);
        const ImageMetadata metadata = someMetadata(2000);
        SaveOptions withMetadata;
        withMetadata.metadata = &metadata;
        struct Case {
            SaveFormat format;
            // The fixed-settings writer for the format, which produces the bytes every encode is
            // compared to.
            void (*fixed)(const TBitmap&, ByteSink&);
        };
        for (Case c : { Case { SaveFormat::Jpeg, writeJpeg }, Case { SaveFormat::Png, writePng },
                 Case { SaveFormat::Gif, writeGif }, Case { SaveFormat::Bmp, writeBmp } }) {
            // Labels any failure with the format's extension.
            SCOPED_TRACE(saveFormatEntry(c.format).extension);
            VectorSink fixed;
            c.fixed(picture, fixed);
            EXPECT_EQ(encode(picture, c.format), fixed.bytes());
            if (c.format == SaveFormat::Gif || c.format == SaveFormat::Bmp)
                EXPECT_EQ(encode(picture, c.format, withMetadata), fixed.bytes());
            else
                EXPECT_EQ(readImageMetadata(encode(picture, c.format, withMetadata)).icc, metadata.icc);
        }
    }

    // Only the quantisation-table segments may change with quality. Every other segment must keep
    // the reference's marker and bytes, so the file's layout is the same at every quality.
    TEST(SaveOptionsTest, QualityChangesOnlyTheQuantisationTables)
    {
        const TBitmap picture = smoothPicture(90, 70);
        // Segments of a file written with default options; each quality must match their count and
        // order.
        const std::vector<MarkerSegment> reference = markerSegments(encode(picture, SaveFormat::Jpeg));
        // The first entry of each table: the example tables' DC entries, 16 and 17,
        // scaled by libjpeg's quality curve (5000 / q percent below 50, 200 - 2q
        // from 50), rounded and kept within 1..255 for a baseline file.
        struct Case {
            int quality;
            int luminanceDc, chrominanceDc;
        };
        // At 90 the scale is 200 - 180 = 20 percent, so 16 and 17 give 3.2 and 3.4, both 3. At 75
        // it is 50 percent: 8 and 8.5, which give 8 and 9. At 10 it is 500 percent: 80 and 85. At
        // 1 the scale of 5000 percent overflows and is held at 255. At 100 the scale is 0 and both
        // entries are raised to 1.
        for (Case c : { Case { 90, 3, 3 }, Case { 50, 16, 17 }, Case { 100, 1, 1 }, Case { 75, 8, 9 },
                 Case { 10, 80, 85 }, Case { 1, 255, 255 } }) {
            SCOPED_TRACE(c.quality);
            SaveOptions options;
            options.jpegQuality = c.quality;
            const std::vector<std::uint8_t> file = encode(picture, SaveFormat::Jpeg, options);
            const std::vector<MarkerSegment> segments = markerSegments(file);
            // Equal counts let the segments be matched by index below.
            ASSERT_EQ(segments.size(), reference.size());
            std::vector<int> dc;
            for (std::size_t i = 0; i < segments.size(); ++i) {
                EXPECT_EQ(segments[i].marker, reference[i].marker);
                // 0xDB is a quantisation table: one byte of precision and table id, then 64
                // entries. data[1] is the first of those entries, the DC one.
                if (segments[i].marker == 0xDB) {
                    ASSERT_EQ(segments[i].data.size(), 65u); // one 8-bit table
                    dc.push_back(segments[i].data[1]);
                } else {
                    EXPECT_EQ(segments[i].data, reference[i].data) << "marker " << segments[i].marker;
                }
            }
            // Exactly two tables are expected, luminance then chrominance, in that order.
            EXPECT_EQ(dc, (std::vector<int> { c.luminanceDc, c.chrominanceDc }));
            TBitmap decoded;
            // Decoding confirms the file is still readable at each quality.
            decoded.Assign(loadJpegFile(file).get());
            EXPECT_EQ(decoded.Width(), 90);
        }
    }

    // In JPEG the metadata must come as APP0, then the EXIF block in APP1, then the ICC profile
    // spread over APP2 segments, all before the first quantisation table. In PNG, iCCP and eXIf
    // must come between IHDR and IDAT. Both formats must read back the same profile and EXIF.
    TEST(SaveOptionsTest, MetadataFollowsTheHeaderAndReadsBack)
    {
        const TBitmap picture = smoothPicture(120, 80);
        // Three APP2 segments: 2 x 65519 bytes and the rest.
        const ImageMetadata metadata = someMetadata(150000);
        SaveOptions options;
        options.metadata = &metadata;
        // The EXIF block that exifForOutput makes for a 120 x 80 output, which both formats must
        // hold byte for byte. It is asserted non-empty, so an APP1 segment is expected.
        const std::vector<std::uint8_t> expectedExif = exifForOutput(metadata.exif, 120, 80);
        ASSERT_FALSE(expectedExif.empty());

        const std::vector<std::uint8_t> jpeg = encode(picture, SaveFormat::Jpeg, options);
        const std::vector<MarkerSegment> segments = markerSegments(jpeg);
        // APP0, APP1, three APP2 segments and the first table make at least five.
        ASSERT_GE(segments.size(), 5u);
        EXPECT_EQ(segments[0].marker, 0xE0);
        EXPECT_EQ(segments[1].marker, 0xE1);
        // Skips the 6-byte identifier that opens the APP1 data before the EXIF bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(segments[1].data.begin() + 6, segments[1].data.end()), expectedExif);
        for (int i = 0; i < 3; ++i) {
            const MarkerSegment& s = segments[std::size_t(2 + i)];
            EXPECT_EQ(s.marker, 0xE2);
            // Each ICC segment opens with the 12-byte name including its zero byte, then its
            // 1-based sequence number, then the segment count, 3.
            EXPECT_EQ(std::string(s.data.begin(), s.data.begin() + 12), std::string("ICC_PROFILE\0", 12));
            EXPECT_EQ(s.data[12], i + 1);
            EXPECT_EQ(s.data[13], 3);
            // A segment holds at most 65533 data bytes: 14 of header and 65519 of profile. The
            // third segment holds the rest: 150000 - 131038 = 18962 bytes, plus 14, gives 18976.
            EXPECT_EQ(s.data.size(), i < 2 ? 65533u : 14u + 150000 - 2 * 65519);
        }
        // The tables must follow directly after the last ICC segment.
        EXPECT_EQ(segments[5].marker, 0xDB);
        ImageMetadata back = readImageMetadata(jpeg);
        EXPECT_EQ(back.icc, metadata.icc);
        EXPECT_EQ(back.exif, expectedExif);
        TBitmap decoded;
        decoded.Assign(loadJpegFile(jpeg).get());
        EXPECT_EQ(decoded.Width(), 120); // orientation 1: not turned

        const std::vector<std::uint8_t> png = encode(picture, SaveFormat::Png, options);
        const std::vector<PngChunkRead> chunks = pngChunks(png);
        ASSERT_GE(chunks.size(), 5u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "iCCP");
        EXPECT_EQ(chunks[2].type, "eXIf");
        EXPECT_EQ(chunks[2].data, expectedExif);
        EXPECT_EQ(chunks[3].type, "IDAT");
        back = readImageMetadata(png);
        EXPECT_EQ(back.icc, metadata.icc);
        EXPECT_EQ(back.exif, expectedExif);
        decoded.Assign(loadPngFile(png).get());
        EXPECT_EQ(decoded.Height(), 80);
    }

    // A 70000-character description makes the EXIF block larger than the 65533 data bytes one APP1
    // segment can hold. JPEG leaves the block out but still keeps the ICC profile, while PNG
    // stores it whole in eXIf.
    TEST(SaveOptionsTest, AnExifBlockTooLargeForOneSegmentIsLeftOutOfJpegOnly)
    {
        const TBitmap picture = smoothPicture(30, 20);
        const ImageMetadata metadata = someMetadata(500, 70000);
        SaveOptions options;
        options.metadata = &metadata;
        ImageMetadata fromJpeg = readImageMetadata(encode(picture, SaveFormat::Jpeg, options));
        EXPECT_TRUE(fromJpeg.exif.empty());
        EXPECT_EQ(fromJpeg.icc, metadata.icc);
        ImageMetadata fromPng = readImageMetadata(encode(picture, SaveFormat::Png, options));
        EXPECT_GT(fromPng.exif.size(), 70000u);
    }

    // Stops the work at its n-th report, as a second Ctrl+C or a Cancel does.
    class CancelAtReport : public Progress {
    public:
        // n is the report on which to cancel; 1 cancels on the first report.
        explicit CancelAtReport(int n)
            : n_(n)
        {
        }
        int reports() const { return reports_.load(); }

    protected:
        void reported() override
        {
            // Pre-increment with an equality test means cancel() is called once, on report n;
            // later reports are still counted.
            if (++reports_ == n_)
                cancel();
        }

    private:
        const int n_;
        // Reports seen so far, read through reports() after the save.
        std::atomic<int> reports_ { 0 };
    };

    // For every save format, a save cancelled on its second report must throw WorkCancelled and
    // leave the existing destination with its old bytes. Afterwards no other file may remain in
    // the folder.
    TEST(SaveOptionsTest, ASaveStoppedThroughItsProgressLeavesTheDestinationAsItWas)
    {
        const fs::path dir = freshTestFolder("quill-saveoptions-");
        // Turned on for the saves and off again before the folder is listed.
        useNamedTemporaryFilesOnly(true);
        for (const SaveFormatEntry& entry : saveFormats()) {
            SCOPED_TRACE(entry.extension);
            const std::string path = (dir / (std::string("kept") + entry.extension)).string();
            // Gives the destination known contents to compare with after the cancelled save.
            writeBytes(path, { 'o', 'l', 'd' });
            CancelAtReport progress(2);
            {
                ProgressScope scope(&progress);
                EXPECT_THROW(saveBitmapFile(noisyPicture(600, 400), path, entry.format), WorkCancelled);
            }
            // At least two reports show that the save reached the cancelling report.
            EXPECT_GE(progress.reports(), 2);
            EXPECT_TRUE(readText(path) == "old") << "the destination was replaced";
        }
        useNamedTemporaryFilesOnly(false);
        // After the loop only the six destinations may remain; any other name would be output left
        // behind by a cancelled save.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
            (std::vector<std::string> { "kept.avif", "kept.bmp", "kept.gif", "kept.jpg", "kept.png", "kept.webp" }));
        fs::remove_all(dir);
    }

} // namespace
} // namespace quill::test
