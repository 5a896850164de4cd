// The streamed plain conversion against Save As, both through the one
// conversion (Conversion.h): for every input kind, size steps and output
// format, the file written is byte for byte the document's; and the pictures
// it does not stream are left to the document untouched.
#include "cli/StreamedSave.h"
#include "cli/Conversion.h"
#include "cli/DocumentScript.h"

#include "codecs/ExifBuilder.h"
#include "codecs/MetadataTestSupport.h"
#include "support/Bitmaps.h"
#include "support/BmpBuilder.h"
#include "support/Fixtures.h"
#include "support/LibjpegEncoder.h"
#include "support/ShellRun.h"

#include "codecs/GifWriter.h"
#include "codecs/JpegCodec.h"
#include "codecs/JpegWriter.h"
#include "codecs/Metadata.h"
#include "codecs/PngWriter.h"
#include "pixel/Progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using Bytes = std::vector<std::uint8_t>;
    using cli::Step;

    // Runs any in-memory writer and returns the bytes it produced.
    Bytes encoded(void (*write)(const TBitmap&, ByteSink&), const TBitmap& picture)
    {
        VectorSink sink;
        write(picture, sink);
        return sink.bytes();
    }

    Bytes ourJpeg(const TBitmap& picture, std::vector<JpegSegment> segments = {})
    {
        JpegWriteOptions options;
        options.segments = std::move(segments);
        VectorSink sink;
        writeJpeg(picture, sink, options);
        return sink.bytes();
    }

    // Builds an APP1 segment: the "Exif" header and two zero bytes, then a TIFF block whose IFD0
    // holds only the Orientation tag (0x0112).
    JpegSegment exifOrientation(int orientation)
    {
        ExifBuilder b(false);
        b.ifd0 = { b.shortField(0x0112, { std::uint16_t(orientation) }) };
        Bytes app1 { 'E', 'x', 'i', 'f', 0, 0 };
        const Bytes tiff = b.build();
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        return { 0xE1, app1 };
    }

    // Interleaved samples of `components` bytes a pixel from a fixed seed.
    Bytes noiseSamples(int width, int height, int components)
    {
        // The size is multiplied as size_t so that large sizes do not overflow int.
        Bytes samples(std::size_t(width) * std::size_t(height) * std::size_t(components));
        std::uint32_t s = 5;
        for (std::uint8_t& v : samples) {
            // A linear congruential step from the fixed seed 5 gives the same samples on every
            // run. The top byte of each state becomes one sample.
            s = s * 1664525u + 1013904223u;
            v = std::uint8_t(s >> 24);
        }
        return samples;
    }

    // `bytes` is built only when the input is written. `streams` is the expected answer to whether
    // the streamed path takes the input.
    struct Input {
        const char* name; // the file's name: its extension picks the loader
        std::function<Bytes()> bytes;
        bool streams; // the streamed path takes it
    };

    struct Steps {
        const char* what;
        std::vector<Step> steps;
        int fitWidth = 0, fitHeight = 0; // the batch's --fit, when set
    };

    // A Step of `kind` with the one value, and its last member left empty.
    Step step(Step::Kind kind, int value) { return Step { kind, { value }, {} }; }

    struct Options {
        bool keepMetadata = false;
        int quality = 0;
    };

    // Converts `input` as `convert` does, streamed where the conversion
    // streams, or in the document whatever it is; true when it streamed.
    bool convert(const fs::path& input, const Steps& s, const fs::path& output, SaveFormat format, bool streamed,
        Options options = {})
    {
        // Both paths go through the same convertFile. `wholePicture` set to true forces the
        // document path, and the Watch records whether convertFile announced streaming. Exceptions
        // from convertFile are not caught here, so the tests that expect failures catch them.
        cli::ConversionRequest request;
        request.input = input.string();
        request.output = output.string();
        request.format = format;
        request.steps = s.steps;
        request.fitWidth = s.fitWidth;
        request.fitHeight = s.fitHeight;
        request.keepMetadata = options.keepMetadata;
        request.quality = options.quality;
        request.helpers = true;
        request.wholePicture = !streamed;
        struct Watch : cli::ConversionWatch {
            bool streamed = false;
            void streams() override { streamed = true; }
        } watch;
        // Every call must end Converted, including those that must not stream.
        EXPECT_EQ(cli::convertFile(request, watch), cli::ConversionResult::Converted);
        return watch.streamed;
    }

    class StreamedSaveTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-streamed-"); }
        void TearDown() override { fs::remove_all(dir); }
        fs::path dir;
    };

    TEST_F(StreamedSaveTest, WritesTheDocumentsBytesForEveryInputStepsAndFormat)
    {
        LibjpegSettings progressive444;
        progressive444.progressive = true;
        progressive444.subsample = false;
        LibjpegSettings restarts;
        restarts.restartRows = 2;
        // The 12 JPEGs from our writer and libjpeg, including all eight orientations at odd sizes,
        // must stream. The profile, grey, CMYK, PNG and GIF inputs must go through the document.
        const Input inputs[] = {
            { "odd.jpg", [] { return ourJpeg(noisyPicture(157, 93)); }, true },
            { "smooth.jpeg", [] { return ourJpeg(smoothPicture(64, 48)); }, true },
            { "progressive.jpg",
                [&] { return libjpegEncode(61, 47, JCS_RGB, noiseSamples(61, 47, 3), progressive444); }, true },
            { "restarts.jpg", [&] { return libjpegEncode(75, 70, JCS_RGB, noiseSamples(75, 70, 3), restarts); }, true },
            { "upright.jpg", [] { return ourJpeg(noisyPicture(50, 30), { exifOrientation(1) }); }, true },
            // Stored turned: the upright picture is what is resampled.
            { "turned2.jpg", [] { return ourJpeg(noisyPicture(50, 30), { exifOrientation(2) }); }, true },
            { "turned3.jpg", [] { return ourJpeg(noisyPicture(51, 31), { exifOrientation(3) }); }, true },
            { "turned4.jpg", [] { return ourJpeg(noisyPicture(37, 52), { exifOrientation(4) }); }, true },
            { "turned5.jpg", [] { return ourJpeg(noisyPicture(50, 30), { exifOrientation(5) }); }, true },
            { "turned6.jpg", [] { return ourJpeg(noisyPicture(49, 31), { exifOrientation(6) }); }, true },
            { "turned7.jpg", [] { return ourJpeg(noisyPicture(50, 29), { exifOrientation(7) }); }, true },
            { "turned8.jpg", [] { return ourJpeg(noisyPicture(43, 30), { exifOrientation(8) }); }, true },
            { "profile.jpg",
                [] {
                    const ImageMetadata metadata { {}, iccProfile(600) };
                    return ourJpeg(noisyPicture(40, 30), jpegMetadataSegments(metadata, 40, 30));
                },
                false },
            { "grey.jpg", [] { return libjpegEncode(45, 33, JCS_GRAYSCALE, noiseSamples(45, 33, 1)); }, false },
            { "cmyk.jpg", [] { return libjpegEncode(30, 20, JCS_CMYK, noiseSamples(30, 20, 4)); }, false },
            { "chart.png", [] { return encoded(writePng, noisyPicture(53, 27)); }, false },
            { "anim.gif", [] { return encoded(writeGif, smoothPicture(33, 21)); }, false },
        };
        // The six step lists cover the same size, shrinking, enlarging, a ratio broken to 41 x 97,
        // a height of 1 and a batch --fit.
        const Steps stepLists[] = {
            { "no steps (same size)", {} },
            { "width 61 (down)", { step(Step::Width, 61) } },
            { "zoom 80 (up)", { step(Step::Zoom, 80) } },
            { "ratio off, 41 x 97", { step(Step::KeepRatio, 0), step(Step::Width, 41), step(Step::Height, 97) } },
            { "height 1", { step(Step::Height, 1) } },
            { "fit 20 x 20", {}, 20, 20 },
        };
        const SaveFormat formats[] = { SaveFormat::Jpeg, SaveFormat::Png, SaveFormat::Gif, SaveFormat::Bmp };

        // The total is 17 inputs times 6 step lists times 4 formats, 408 conversions each way. The
        // 12 streaming inputs give 288 streamed saves, so passing 100 is a floor that would catch
        // streaming being lost almost entirely.
        int streamedSaves = 0;
        for (const Input& input : inputs) {
            const fs::path source = dir / input.name;
            writeBytes(source, input.bytes());
            for (const Steps& s : stepLists) {
                for (SaveFormat format : formats) {
                    SCOPED_TRACE(std::string(input.name) + ", " + s.what + ", " + saveFormatEntry(format).extension);
                    const fs::path streamedFile = dir / "streamed.out", documentFile = dir / "document.out";
                    // Outputs left from the previous combination are removed, so a stale file can
                    // never match.
                    fs::remove(streamedFile);
                    fs::remove(documentFile);
                    const bool streamed = convert(source, s, streamedFile, format, true);
                    convert(source, s, documentFile, format, false);
                    EXPECT_EQ(streamed, input.streams);
                    streamedSaves += streamed;
                    const Bytes written = readFileBytes(streamedFile);
                    ASSERT_FALSE(written.empty());
                    // An ASSERT stops at the first mismatch, so one difference does not bring
                    // hundreds of failures after it.
                    ASSERT_TRUE(written == readFileBytes(documentFile));
                }
            }
        }
        EXPECT_GT(streamedSaves, 100);
    }

    TEST_F(StreamedSaveTest, KeepsMetadataAndQualityAsTheDocumentDoes)
    {
        // --keep-metadata and --quality on a streamed conversion: the EXIF
        // block is rewritten for the output's size and upright turn as Save
        // As rewrites it, whichever format carries it.
        auto exif = [](int orientation) {
            ExifBuilder b(false);
            b.ifd0 = { b.ascii(0x010F, "Maker"), b.shortField(0x0112, { std::uint16_t(orientation) }) };
            // The pixel dimension tags 0xA002 and 0xA003 give 96 x 64, the source picture's size.
            // The Save As rewrite has to bring them to the output's size.
            b.exif = { b.longField(0xA002, 96), b.longField(0xA003, 64), b.ascii(0x9003, "2024:01:02 03:04:05") };
            Bytes app1 { 'E', 'x', 'i', 'f', 0, 0 };
            const Bytes tiff = b.build();
            app1.insert(app1.end(), tiff.begin(), tiff.end());
            return JpegSegment { 0xE1, app1 };
        };
        struct Case {
            const char* what;
            int orientation;
            SaveFormat format;
            Options options;
        };
        const Case cases[] = {
            { "upright to JPEG, metadata", 1, SaveFormat::Jpeg, { true, 0 } },
            { "turned 6 to JPEG, metadata, quality 50", 6, SaveFormat::Jpeg, { true, 50 } },
            { "turned 3 to PNG, metadata", 3, SaveFormat::Png, { true, 0 } },
            { "turned 8 to GIF (carries none), metadata", 8, SaveFormat::Gif, { true, 0 } },
            { "turned 6 to JPEG, quality 95", 6, SaveFormat::Jpeg, { false, 95 } },
        };
        const Steps s { "width 41", { step(Step::Width, 41) } };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path source = dir / "exif.jpg";
            writeBytes(source, ourJpeg(noisyPicture(96, 64), { exif(c.orientation) }));
            const fs::path streamedFile = dir / "streamed.out", documentFile = dir / "document.out";
            fs::remove(streamedFile);
            fs::remove(documentFile);
            // The same source must stream on the streamed path and must not on the forced document
            // path.
            EXPECT_TRUE(convert(source, s, streamedFile, c.format, true, c.options));
            EXPECT_FALSE(convert(source, s, documentFile, c.format, false, c.options));
            const Bytes written = readFileBytes(streamedFile);
            ASSERT_FALSE(written.empty());
            EXPECT_TRUE(written == readFileBytes(documentFile));
            // The "Maker" text must survive only when metadata is kept and the output is not a
            // GIF.
            EXPECT_EQ(contains(written, "Maker"), c.options.keepMetadata && c.format != SaveFormat::Gif);
        }
    }

    TEST_F(StreamedSaveTest, TwoDecodersGiveTheSameBytes)
    {
        // A photo tall enough is decoded as a top and a bottom part, the bottom
        // decoder skipping to its first row: on every path (the hook makes both
        // paths split whatever the machine's cores).
        decodeJpegPartsInTurn(true);
        struct Reset {
            ~Reset() { decodeJpegPartsInTurn(false); }
        } reset;
        for (int orientation : { 1, 3, 6 }) {
            const fs::path source = dir / ("tall" + std::to_string(orientation) + ".jpg");
            // Orientations 1, 3 and 6 at 203 x 301 are tried against widths 90, 101 and 250, so
            // both the upright and the turned pictures are split.
            writeBytes(source, ourJpeg(noisyPicture(203, 301), { exifOrientation(orientation) }));
            for (int width : { 90, 101, 250 }) {
                SCOPED_TRACE("orientation " + std::to_string(orientation) + ", width " + std::to_string(width));
                const Steps s { "width", { step(Step::Width, width) } };
                ASSERT_TRUE(convert(source, s, dir / "streamed.jpg", SaveFormat::Jpeg, true));
                convert(source, s, dir / "document.jpg", SaveFormat::Jpeg, false);
                EXPECT_TRUE(readFileBytes(dir / "streamed.jpg") == readFileBytes(dir / "document.jpg"));
            }
        }
    }

    TEST_F(StreamedSaveTest, TheJpegCorpusGivesTheDocumentsBytesOrFailures)
    {
        // Real files: every sampling, arithmetic and progressive coding,
        // restart markers, damaged and hostile ones. Each is converted down
        // and up both ways; the files written, or the failures, are the same.
        const std::optional<fs::path> folder = fixtureFolder("jpeg");
        if (!folder)
            GTEST_SKIP() << "no JPEG corpus at " << fixturesRoot() << " (set QUILL_FIXTURES)";
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(*folder))
            if (entry.is_regular_file() && (entry.path().extension() == ".jpg" || entry.path().extension() == ".jpeg"))
                files.push_back(entry.path());
        // Directory iteration order is unspecified, so sorting keeps the order of files and
        // failures the same from run to run.
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty());
        // Returns either "failure: " and the exception text or the output's bytes as a string. One
        // string comparison then checks written files and failures alike.
        auto outcome = [&](const fs::path& source, const Steps& s, SaveFormat format, bool streamed) {
            const fs::path output = dir / (streamed ? "streamed.out" : "document.out");
            fs::remove(output);
            try {
                convert(source, s, output, format, streamed);
            } catch (const std::exception& e) {
                return "failure: " + std::string(e.what());
            }
            const Bytes bytes = readFileBytes(output);
            return std::string(bytes.begin(), bytes.end());
        };
        const Steps stepLists[]
            = { { "width 37", { step(Step::Width, 37) } }, { "zoom 70", { step(Step::Zoom, 70) } } };
        for (const fs::path& file : files) {
            for (const Steps& s : stepLists) {
                for (SaveFormat format : { SaveFormat::Jpeg, SaveFormat::Png }) {
                    SCOPED_TRACE(file.string() + ", " + s.what + ", " + saveFormatEntry(format).extension);
                    const std::string streamed = outcome(file, s, format, true);
                    // On a mismatch only the first 200 characters are printed, since the output
                    // may be binary.
                    EXPECT_TRUE(streamed == outcome(file, s, format, false)) << streamed.substr(0, 200);
                }
            }
        }
    }

    TEST_F(StreamedSaveTest, ReplacesOnlyWhatSaveAsReplaces)
    {
        // The replace question goes to the document's host: a No leaves the
        // file as it was; a Yes replaces it whole.
        const fs::path source = dir / "photo.jpg";
        writeBytes(source, ourJpeg(noisyPicture(80, 60)));
        const fs::path output = dir / "small.png";
        const Bytes old { 'o', 'l', 'd' };
        writeBytes(output, old);
        for (bool replace : { false, true }) {
            // The replace answer is set on the script's own host, the one saveStreamed is given
            // below.
            cli::DocumentScript script({ step(Step::Width, 40) });
            script.host().replaceExisting = replace;
            // Opened as a plain conversion opens it: its pixels left undecoded.
            script.open(source.string(), readFileBytes(source), {}, false);
            script.apply(step(Step::Width, 40));
            // The streamed save must take this picture, since its pixels were left undecoded.
            ASSERT_TRUE(cli::saveStreamed(script.document(), script.host(), output.string(), SaveFormat::Png, {}));
            EXPECT_EQ(script.host().refusedReplace, !replace);
            EXPECT_EQ(readFileBytes(output) == old, !replace);
        }
        // Only the source and the output remain: neither answer leaves another file in the folder.
        EXPECT_EQ(folderListing(dir), (std::vector<std::string> { "photo.jpg", "small.png" }));
    }

    TEST_F(StreamedSaveTest, ADamagedScanFailsAsTheDocumentsSaveFails)
    {
        // A header that promises a frame the scan data cannot begin to fill:
        // both paths refuse it with the same message, and neither writes.
        Bytes jpeg = ourJpeg(noisyPicture(400, 300));
        std::size_t sos = 0;
        // The search starts after the two-byte start marker and stops at the first start-of-scan
        // marker, 0xFF 0xDA.
        for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
                sos = i;
                break;
            }
        ASSERT_GT(sos, 0u);
        // That is 2 marker bytes, 12 header bytes and 4 bytes of data; everything after is cut
        // off.
        jpeg.resize(sos + 2 + 12 + 4); // the scan header and four bytes of data
        const fs::path source = dir / "cut.jpg";
        writeBytes(source, jpeg);
        // Returns the exception text, or "no failure" when the conversion succeeds.
        auto message = [&](bool streamed) {
            try {
                convert(
                    source, { "width 100", { step(Step::Width, 100) } }, dir / "out.jpg", SaveFormat::Jpeg, streamed);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("no failure");
        };
        const std::string streamed = message(true);
        EXPECT_EQ(streamed, message(false));
        EXPECT_NE(streamed, "no failure");
        // Neither path may leave even a partial out.jpg behind.
        EXPECT_FALSE(fs::exists(dir / "out.jpg"));
    }

    TEST_F(StreamedSaveTest, AStopWhileTheEncoderTakesRowsLeavesNoFile)
    {
        // A JPEG written as its rows are made: a stop asked at one of the
        // encoder's reports ends the work, and the file never appears.
        const fs::path source = dir / "photo.jpg";
        writeBytes(source, ourJpeg(noisyPicture(640, 480)));
        for (int reports : { 1, 2, 5 }) {
            SCOPED_TRACE(reports);
            cli::ConversionRequest request;
            request.input = source.string();
            request.output = (dir / "small.jpg").string();
            request.format = SaveFormat::Jpeg;
            request.steps = { step(Step::Width, 600) };
            // Helpers are turned off for this conversion.
            request.helpers = false;
            struct Watch : cli::ConversionWatch {
                mutable int polls = 0;
                int stopAt = 0;
                bool streamed = false;
                void streams() override { streamed = true; }
                // Polls count only after streams() is called, so the stop lands at the 1st, 2nd or
                // 5th report of the streamed work.
                bool stopRequested() const override { return streamed && ++polls >= stopAt; }
            } watch;
            watch.stopAt = reports;
            EXPECT_THROW(cli::convertFile(request, watch), WorkCancelled);
            EXPECT_TRUE(watch.streamed);
            // Only the source remains: the stopped conversion leaves no output and no partial
            // file.
            EXPECT_EQ(folderListing(dir), std::vector<std::string> { "photo.jpg" });
        }
    }

} // namespace
} // namespace quill::test
