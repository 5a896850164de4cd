// quillmere-cli batch end to end: the real binary on folders of pictures made
// here, its outputs compared with single `convert` runs; and the batch run in
// process where a memory budget or an interruption must be set exactly.
#include "cli/Batch.h"

#include "codecs/ExifBuilder.h"
#include "codecs/MetadataTestSupport.h"
#include "support/Bitmaps.h"
#include "support/BmpBuilder.h"
#include "support/Fixtures.h"
#include "support/MetafileBuilder.h"
#include "support/ShellRun.h"

#include "codecs/GifWriter.h"
#include "codecs/JpegWriter.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "codecs/PngWriter.h"
#include "pixel/MemoryBudget.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using namespace quill::cli;

    // Path of the built command-line binary that these tests run through the shell.
    const std::string kCli = QUILL_BINARY_DIR "/quillmere-cli";

    // Encodes picture into memory with the given writer and returns the bytes, so a test can put
    // any format on disk with put().
    std::vector<std::uint8_t> encoded(void (*write)(const TBitmap&, ByteSink&), const TBitmap& picture)
    {
        VectorSink sink;
        write(picture, sink);
        return sink.bytes();
    }

    // A 2 x 2 icon of 32-bit pixels with its AND mask.
    std::vector<std::uint8_t> iconBytes()
    {
        std::vector<std::uint8_t> icon = { 0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0 };
        for (std::uint32_t v : { 40u, 2u, 4u, 0x00200001u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFF808080u, 0xFF808080u,
                 0xFF808080u, 0xFF808080u, 0u, 0u })
            append32(icon, v);
        return icon;
    }

    // Splits on newlines; a trailing newline adds no empty last line, because getline stops at the
    // end of the input.
    std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    // The per-file lines sorted (files finish in any order), then the summary.
    std::vector<std::string> report(const std::string& err)
    {
        // The last line is the summary and stays last; only the lines before it are sorted. An
        // empty output is returned as it is, so end() - 1 is never taken on an empty vector.
        std::vector<std::string> all = lines(err);
        if (all.empty())
            return all;
        std::sort(all.begin(), all.end() - 1);
        return all;
    }

    std::vector<std::string> namesIn(const fs::path& dir)
    {
        std::vector<std::string> names;
        // A folder that does not exist reads as having no names, so tests can assert that nothing
        // was written.
        if (fs::is_directory(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                names.push_back(entry.path().filename().string());
        // Sorted because directory iteration order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::pair<int, int> sizeOf(const fs::path& file)
    {
        std::unique_ptr<TGraphic> picture = loadPictureFile(file.string());
        return { picture->Width(), picture->Height() };
    }

    class BatchTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-batch-"); }
        void TearDown() override { fs::remove_all(dir); }

        ShellRun cli(const std::vector<std::string>& args, const std::string& input = "") const
        {
            // Runs inside the test folder so that relative names in arguments, outputs and report
            // lines all match.
            std::string command = "cd " + shellQuote(dir.string()) + " && ";
            if (!input.empty())
                command += "printf %s " + shellQuote(input) + " | ";
            // Every argument is quoted, so spaces, newlines and leading dashes reach the binary as
            // single arguments.
            command += shellQuote(kCli);
            for (const std::string& a : args)
                command += " " + shellQuote(a);
            return runShell(command, dir);
        }

        fs::path put(const std::string& name, const std::vector<std::uint8_t>& bytes) const
        {
            fs::path path = dir / name;
            // Creates subfolders such as a/ and b/, so two files may share a base name.
            fs::create_directories(path.parent_path());
            writeBytes(path, bytes);
            return path;
        }

        // A photo-like JPEG with EXIF (camera, date, GPS, orientation, thumbnail)
        // and an RGB profile long enough for two APP2 segments.
        fs::path putPhoto(const std::string& name, int width, int height, int orientation) const
        {
            ExifBuilder b(false);
            // The orientation comes from the argument, so callers can check that outputs are
            // turned upright and tagged again.
            b.ifd0 = { b.ascii(0x010F, "Quillmere Test Camera"), b.shortField(0x0112, { std::uint16_t(orientation) }) };
            b.exif = { b.ascii(0x9003, "2024:07:14 10:11:12"), b.shortField(0xA002, { std::uint16_t(width) }),
                b.shortField(0xA003, { std::uint16_t(height) }) };
            b.gps = { ExifField { 0x0000, 1, 4, { 2, 3, 0, 0 } }, b.ascii(0x0001, "S"),
                b.rationals(0x0002, { { 33, 1 }, { 51, 1 }, { 3600, 100 } }), b.ascii(0x0003, "E"),
                b.rationals(0x0004, { { 151, 1 }, { 12, 1 }, { 0, 1 } }) };
            b.ifd1 = { b.shortField(0x0103, { 6 }) };
            b.thumbnail = { 0xFF, 0xD8, 'T', 'H', 'U', 'M', 'B', 0xFF, 0xD9 };
            const ImageMetadata metadata { b.build(), iccProfile(70000) };
            JpegWriteOptions options;
            // The source's own segments, written as they stand.
            std::vector<std::uint8_t> app1 { 'E', 'x', 'i', 'f', 0, 0 };
            app1.insert(app1.end(), metadata.exif.begin(), metadata.exif.end());
            options.segments.push_back({ 0xE1, app1 });
            // Only the APP2 profile segments come from jpegMetadataSegments; the EXIF goes into
            // the APP1 built above, as it stands.
            for (const JpegSegment& s : jpegMetadataSegments(metadata, width, height))
                if (s.marker == 0xE2)
                    options.segments.push_back(s);
            VectorSink sink;
            writeJpeg(smoothPicture(width, height), sink, options);
            return put(name, sink.bytes());
        }

        fs::path dir;
    };

    TEST_F(BatchTest, AFolderOfEveryKindConvertsWithOneLineEachAndASummary)
    {
        // One file of each kind the program reads, a file that is no PNG, and two files in
        // different folders whose outputs would share the name pic.png.
        put("photo.jpg", encoded(writeJpeg, smoothPicture(120, 90)));
        writeBmp(dir / "scan.bmp", 40, 30);
        put("chart.png", encoded(writePng, noisyPicture(50, 20)));
        put("anim.gif", encoded(writeGif, smoothPicture(33, 21)));
        put("icon.ico", iconBytes());
        WmfBuilder wmf;
        wmf.rectangle(0, 0, 1440, 720);
        put("drawing.wmf", wmf.placeable(0, 0, 1440, 720, 1440));
        put("broken.png", { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' });
        put("a/pic.png", encoded(writePng, smoothPicture(10, 10)));
        put("b/pic.png", encoded(writePng, smoothPicture(12, 10)));
        // The message convert prints for the broken file, without its trailing newline, becomes
        // the expected FAIL text.
        const std::string brokenMessage = cli({ "convert", "broken.png", "x.png" }).err;
        ASSERT_FALSE(brokenMessage.empty());
        const std::vector<std::string> files = { "photo.jpg", "scan.bmp", "chart.png", "anim.gif", "icon.ico",
            "drawing.wmf", "broken.png", "a/pic.png", "b/pic.png" };

        // Zoom is a slider position worth twice its value in per cent: 50 keeps 120 x 90 as it is,
        // and 25 further down halves it to 60 x 45.
        std::vector<std::string> args { "batch", "--out-dir", "out/new", "--zoom", "50" };
        args.insert(args.end(), files.begin(), files.end());
        ShellRun r = cli(args);
        // Status 1 means some files failed; the per-file lines and the summary go to stderr, and
        // stdout stays empty.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string noFormat
            = "its own format is none of jpg, gif, png, bmp, webp and avif; choose the output's with --format";
        // a/pic.png, named first, takes out/new/pic.png; b/pic.png fails rather than overwrite it.
        // The ICO and WMF fail because neither has an output format of its own.
        EXPECT_EQ(report(r.err),
            (std::vector<std::string> {
                "FAIL b/pic.png: the output out/new/pic.png is already that of a/pic.png",
                "FAIL broken.png: " + brokenMessage.substr(0, brokenMessage.size() - 1),
                "FAIL drawing.wmf: " + noFormat,
                "FAIL icon.ico: " + noFormat,
                "OK a/pic.png -> out/new/pic.png",
                "OK anim.gif -> out/new/anim.gif",
                "OK chart.png -> out/new/chart.png",
                "OK photo.jpg -> out/new/photo.jpg",
                "OK scan.bmp -> out/new/scan.bmp",
                "5 converted, 4 failed, 0 skipped",
            }));
        // Failed files leave nothing behind: only the five OK outputs exist.
        EXPECT_EQ(namesIn(dir / "out/new"),
            (std::vector<std::string> { "anim.gif", "chart.png", "photo.jpg", "pic.png", "scan.bmp" }));
        // At 10 by 10 the file is a/pic.png's output, not b's 12 by 10.
        EXPECT_EQ(sizeOf(dir / "out/new/pic.png"), std::make_pair(10, 10));
        EXPECT_EQ(sizeOf(dir / "out/new/photo.jpg"), std::make_pair(120, 90));

        // Again: what exists is skipped; a chosen format fails icons and metafiles
        // as Save As does.
        args = { "batch", "--out-dir", "out/new", "--format", "jpg", "photo.jpg", "icon.ico", "drawing.wmf" };
        // photo.jpg is skipped before it is read because its output exists, while the icon and the
        // metafile now fail with the message Save As gives.
        r = cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(report(r.err),
            (std::vector<std::string> {
                "FAIL drawing.wmf: Cannot assign a TMetafile to a TBitmap.",
                "FAIL icon.ico: Cannot assign a TIcon to a TBitmap.",
                "SKIP photo.jpg: out/new/photo.jpg exists; --overwrite replaces it",
                "0 converted, 2 failed, 1 skipped",
            }));
        // With --overwrite the existing photo.jpg is replaced; zoom 25 halves 120 x 90 to 60 x 45.
        r = cli({ "batch", "--out-dir", "out/new", "--overwrite", "--zoom", "25", "photo.jpg", "scan.bmp" });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines(r.err).back(), "2 converted, 0 failed, 0 skipped");
        EXPECT_EQ(sizeOf(dir / "out/new/photo.jpg"), std::make_pair(60, 45));
    }

    TEST_F(BatchTest, EachOutputIsByteForByteWhatConvertWrites)
    {
        // Orientation 6 means the photo must be turned upright, so rotation and metadata handling
        // both show in the compared bytes.
        putPhoto("photo.jpg", 160, 120, 6);
        writeBmp(dir / "scan.bmp", 70, 50);
        put("chart.png", encoded(writePng, noisyPicture(64, 48)));
        put("anim.gif", encoded(writeGif, smoothPicture(40, 30)));
        struct Case {
            std::string format;
            std::vector<std::string> steps;
        };
        // Each case is a format and its steps. The batch runs all four inputs with them, then
        // convert runs each input alone with the same steps into single.<format>.
        const Case cases[] = {
            { "jpg", {} },
            { "png", { "--zoom", "75", "--cut", "3,4,30,20", "--rotate", "12.5" } },
            { "gif", { "--keep-ratio", "off", "--width", "33", "--rotate", "-90" } },
            { "bmp", { "--height", "17" } },
            { "jpg", { "--quality", "55", "--keep-metadata", "--zoom", "40" } },
            { "png", { "--keep-metadata", "--width", "90" } },
        };
        for (const Case& c : cases) {
            std::string trace = c.format;
            for (const std::string& s : c.steps)
                trace += " " + s;
            SCOPED_TRACE(trace);
            // Cleared for each case, so an earlier case's outputs never exist and get skipped.
            fs::remove_all(dir / "out");
            std::vector<std::string> args { "batch", "--out-dir", "out", "--format", c.format };
            args.insert(args.end(), c.steps.begin(), c.steps.end());
            for (const char* input : { "photo.jpg", "scan.bmp", "chart.png", "anim.gif" })
                args.push_back(input);
            ShellRun r = cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            for (const char* input : { "photo.jpg", "scan.bmp", "chart.png", "anim.gif" }) {
                const std::string stem = fs::path(input).stem().string();
                const std::string single = "single." + c.format;
                std::vector<std::string> convert { "convert", input, single };
                convert.insert(convert.end(), c.steps.begin(), c.steps.end());
                ShellRun one = cli(convert);
                ASSERT_EQ(one.status, 0) << one.err;
                // The batch output and the single convert must match byte for byte, metadata
                // included.
                EXPECT_EQ(readFileBytes(dir / "out" / (stem + "." + c.format)), readFileBytes(dir / single)) << input;
            }
        }
    }

    TEST_F(BatchTest, FitTypesTheBoxThatMakesThePictureFitInside)
    {
        struct Case {
            int width, height;
            std::string fit;
            std::vector<std::string> extra;
            int expectedWidth, expectedHeight;
        };
        // Scale is the smaller of the two box ratios: 400 x 300 in 100x100 takes min(0.25, 0.333)
        // = 0.25 and gives 100 x 75; 90 x 30 in 50x10 takes min(0.556, 0.333) and gives 30 x 10; 3
        // x 900 in 60x60 gives a width of 0.2, raised to 1.
        const Case cases[] = {
            { 400, 300, "100x100", {}, 100, 75 },
            { 300, 400, "100x100", {}, 75, 100 },
            { 400, 300, "200x150", {}, 200, 150 }, // the same shape: the width decides, exactly
            { 400, 300, "1000x1000", {}, 1000, 750 }, // enlarged without --shrink-only
            { 400, 300, "1000x1000", { "--shrink-only" }, 400, 300 },
            { 400, 300, "399x1000", { "--shrink-only" }, 399, 299 }, // round(399 * 0.75) = 299.25
            { 90, 30, "50x10", {}, 30, 10 },
            { 500, 2, "100x100", {}, 100, 1 }, // a height of 0.4 becomes 1
            { 3, 900, "60x60", {}, 1, 60 },
            // Steps come first: Keep Ratio off and a typed height are overruled.
            { 400, 300, "80x80", { "--keep-ratio", "off", "--height", "5" }, 80, 60 },
            // Inside the box: natural size again, whatever the zoom made it.
            { 400, 300, "500x500", { "--shrink-only", "--zoom", "100" }, 400, 300 },
            // After a cut the new picture is what must fit.
            { 400, 300, "50x50", { "--cut", "0,0,100,200" }, 25, 50 },
        };
        int index = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + c.fit);
            // Each case gets its own input name, so outputs in the shared fitted folder never
            // collide or get skipped.
            const std::string name = "in" + std::to_string(index++) + ".bmp";
            writeBmp(dir / name, c.width, c.height);
            std::vector<std::string> args { "batch", "--out-dir", "fitted", "--fit", c.fit };
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back(name);
            ShellRun r = cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(sizeOf(dir / "fitted" / name), std::make_pair(c.expectedWidth, c.expectedHeight));
        }
    }

    TEST_F(BatchTest, NamesComeFromStdinOneALineOrNulSeparated)
    {
        writeBmp(dir / "one.bmp", 8, 6);
        writeBmp(dir / "with space.bmp", 8, 6);
        // A name holding a newline can only be passed NUL-separated; the line list below never
        // names it.
        writeBmp(dir / "new\nline.bmp", 8, 6);

        // The final blank line is not read as an empty name; new\nline.bmp is not listed, so only
        // two outputs appear.
        ShellRun r = cli({ "batch", "--out-dir", "lined", "-" }, "one.bmp\nwith space.bmp\n\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines(r.err).back(), "2 converted, 0 failed, 0 skipped");
        EXPECT_EQ(namesIn(dir / "lined"), (std::vector<std::string> { "one.bmp", "with space.bmp" }));

        // `find -print0` hands over any name, a newline in it too.
        r = runShell("cd " + shellQuote(dir.string()) + " && find . -maxdepth 1 -name '*.bmp' -print0 | "
                + shellQuote(kCli) + " batch --out-dir nul -0 --format png -",
            dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines(r.err).back(), "3 converted, 0 failed, 0 skipped");
        // With --format png every output takes the png extension, and the newline inside a name
        // survives into the output name.
        EXPECT_EQ(namesIn(dir / "nul"), (std::vector<std::string> { "new\nline.png", "one.png", "with space.png" }));

        // The string holds a, NUL, b, NUL, NUL, c: the empty entry between the two NULs is
        // dropped, leaving three names.
        EXPECT_EQ(splitFileNames(std::string("a\0b\0\0c", 6), true), (std::vector<std::string> { "a", "b", "c" }));
        // A line holding a space stays one name, and the trailing newline adds none.
        EXPECT_EQ(splitFileNames("a\nb c\n", false), (std::vector<std::string> { "a", "b c" }));
    }

    TEST_F(BatchTest, MalformedBatchesAreUsageErrorsThatWriteNothing)
    {
        writeBmp(dir / "a.bmp", 8, 6);
        put("b.png", encoded(writePng, smoothPicture(8, 6)));
        // Each case is malformed in one way: no --out-dir, no files, - mixed with named files, -0
        // with named files, --shrink-only without --fit, a fit without two sizes or with a zero
        // side, zero jobs, an unknown or path-like format, a quality out of range or for a format
        // without one, a zoom of 200, a refused option, or an option missing its value.
        const std::vector<std::vector<std::string>> cases = {
            { "batch", "a.bmp" },
            { "batch", "--out-dir", "out" },
            { "batch", "--out-dir", "out", "a.bmp", "-" },
            { "batch", "--out-dir", "out", "-0", "a.bmp" },
            { "batch", "--out-dir", "out", "--shrink-only", "a.bmp" },
            { "batch", "--out-dir", "out", "--fit", "100", "a.bmp" },
            { "batch", "--out-dir", "out", "--fit", "0x5", "a.bmp" },
            { "batch", "--out-dir", "out", "--jobs", "0", "a.bmp" },
            { "batch", "--out-dir", "out", "--format", "tif", "a.bmp" },
            { "batch", "--out-dir", "out", "--format", "x.jpg", "a.bmp" },
            { "batch", "--out-dir", "out", "--quality", "101", "--format", "jpg", "a.bmp" },
            { "batch", "--out-dir", "out", "--quality", "80", "--format", "png", "a.bmp" },
            // Without --format each file keeps its own, and a PNG has no quality.
            { "batch", "--out-dir", "out", "--quality", "80", "b.png" },
            { "batch", "--out-dir", "out", "--zoom", "200", "a.bmp" },
            { "batch", "--out-dir", "out", "--colours", "8", "a.bmp" },
            { "batch", "--out-dir", "out", "a.bmp", "--width" },
            { "convert", "a.bmp", "out.png", "--quality", "80" },
            { "convert", "a.bmp", "out.jpg", "--quality", "0" },
            { "convert", "a.bmp", "out.jpg", "--quality" },
        };
        for (const auto& args : cases) {
            std::string trace;
            for (const std::string& a : args)
                trace += a + " ";
            SCOPED_TRACE(trace);
            ShellRun r = cli(args);
            // Status 2 is a usage error; the usage text, batch form included, follows a convert
            // misuse too.
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("quillmere-cli batch --out-dir DIR"), std::string::npos) << r.err;
            // Arguments are checked before anything is created, so no output folder or file may
            // exist afterwards.
            EXPECT_FALSE(fs::exists(dir / "out"));
            EXPECT_FALSE(fs::exists(dir / "out.png"));
            EXPECT_FALSE(fs::exists(dir / "out.jpg"));
        }
        // "--" ends the options: a file may be named like one.
        writeBmp(dir / "--zoom.bmp", 8, 6);
        // After -- a name that starts with dashes is a file, and its output is --zoom.png.
        ShellRun r = cli({ "batch", "--out-dir", "out", "--format", "png", "--", "--zoom.bmp" });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string> { "--zoom.png" });
    }

    TEST_F(BatchTest, OnATerminalOneProgressLineStandsBelowTheFailures)
    {
        // script(1) supplies the terminal that makes the batch draw its progress line; without it
        // the test is skipped, not failed.
        if (std::system("command -v script > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "script(1) is not installed";
        writeBmp(dir / "a.bmp", 8, 6);
        writeBmp(dir / "b.bmp", 8, 6);
        put("c.png", { 'x' });
        // script(1) gives the command a terminal and copies what it shows to stdout.
        ShellRun r = runShell("cd " + shellQuote(dir.string()) + " && script -qec "
                + shellQuote(shellQuote(kCli) + " batch --out-dir out a.bmp b.bmp c.png") + " /dev/null",
            dir);
        EXPECT_EQ(r.status, 1) << r.out;
        // The line is drawn from its start and wiped with spaces before the summary.
        const std::size_t wipe = r.out.rfind(" of 3 done, ");
        ASSERT_NE(wipe, std::string::npos) << r.out;
        // Spaces then a carriage return: the progress line is blanked, and the summary is written
        // over it from the first column.
        EXPECT_NE(r.out.find("   \r2 converted, 1 failed, 0 skipped", wipe), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("FAIL c.png: "), std::string::npos) << r.out;
        // On a terminal no OK lines are shown; only failures stand above the progress line.
        EXPECT_EQ(r.out.find("OK "), std::string::npos) << r.out;
        // Ends in \r\n because the terminal turns the summary's newline into a carriage return and
        // line feed.
        const std::string summary = "2 converted, 1 failed, 0 skipped\r\n";
        ASSERT_GE(r.out.size(), summary.size());
        EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    }

    TEST_F(BatchTest, KeptMetadataReadsBackWithPillowAndExiftool)
    {
        putPhoto("photo.jpg", 640, 480, 6);
        // The same profile putPhoto embedded; each kept output must carry it byte for byte.
        const std::vector<std::uint8_t> profile = iccProfile(70000);
        // One kept and one plain output per format, JPEG and PNG, all fitted into 200 x 200 and
        // checked below.
        ShellRun r = cli(
            { "batch", "--out-dir", "kept", "--keep-metadata", "--fit", "200x200", "--format", "jpg", "photo.jpg" });
        ASSERT_EQ(r.status, 0) << r.err;
        r = cli(
            { "batch", "--out-dir", "kept", "--keep-metadata", "--fit", "200x200", "--format", "png", "photo.jpg" });
        ASSERT_EQ(r.status, 0) << r.err;
        r = cli({ "batch", "--out-dir", "plain", "--fit", "200x200", "--format", "jpg", "photo.jpg" });
        ASSERT_EQ(r.status, 0) << r.err;
        r = cli({ "batch", "--out-dir", "plain", "--fit", "200x200", "--format", "png", "photo.jpg" });
        ASSERT_EQ(r.status, 0) << r.err;
        // The profile is written out so that the Python script can compare it with the output's
        // embedded profile.
        writeBytes(dir / "profile.icc", profile);

        // The orientation 6 photo was turned upright: 480 x 640 fitted is 150 x 200.
        for (const char* output : { "kept/photo.jpg", "kept/photo.png" }) {
            SCOPED_TRACE(output);
            EXPECT_EQ(sizeOf(dir / output), std::make_pair(150, 200));
            EXPECT_EQ(readImageMetadata((dir / output).string()).icc, profile);
            // These checks run only where exiftool is found; without it they are passed over
            // without a failure.
            if (std::optional<std::string> tags = exiftoolTags(dir / output)) {
                // Orientation reads 1 because the pixels were already turned, and the EXIF image
                // size follows the fitted 150 x 200.
                EXPECT_EQ(tagValue(*tags, "IFD0:Orientation"), "1") << *tags;
                EXPECT_EQ(tagValue(*tags, "ExifIFD:DateTimeOriginal"), "2024:07:14 10:11:12");
                EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageWidth"), "150");
                EXPECT_EQ(tagValue(*tags, "ExifIFD:ExifImageHeight"), "200");
                EXPECT_EQ(tagValue(*tags, "GPS:GPSLatitudeRef"), "S");
                // No IFD1 tag remains, so the thumbnail directory is not carried into the outputs.
                EXPECT_EQ(tags->find("-IFD1:"), std::string::npos);
            }
            if (std::optional<std::string> python = systemPython()) {
                // Pillow prints the size, the orientation, the original date, the latitude
                // reference, the latitude in degrees, and whether the embedded profile equals
                // profile.icc.
                const std::string script
                    = "import sys\n"
                      "from PIL import Image\n"
                      "im = Image.open(sys.argv[1]); im.load(); e = im.getexif()\n"
                      "g = e.get_ifd(0x8825)\n"
                      "print(im.size[0], im.size[1], e.get(274), e.get_ifd(0x8769).get(36867),\n"
                      "      g.get(1), round(float(g[2][0]) + float(g[2][1]) / 60 + float(g[2][2]) / 3600, 4),\n"
                      "      im.info.get('icc_profile') == open(sys.argv[2], 'rb').read())\n";
                writeBytes(dir / "read.py", std::vector<std::uint8_t>(script.begin(), script.end()));
                std::string seen = commandOutput(*python + " " + shellQuote((dir / "read.py").string()) + " "
                    + shellQuote((dir / output).string()) + " " + shellQuote((dir / "profile.icc").string()) + " 2>&1");
                // The latitude is 33 + 51/60 + 36/3600 = 33 + 0.85 + 0.01 = 33.86, so the GPS
                // rationals came through unchanged.
                EXPECT_EQ(seen, "150 200 1 2024:07:14 10:11:12 S 33.86 True\n");
            }
        }
        // A source written the way cameras and exiftool write them passes
        // exiftool's validation, and so do its outputs.
        if (haveExiftool()) {
            put("thumb.jpg", encoded(writeJpeg, smoothPicture(160, 120)));
            put("camera.jpg", encoded(writeJpeg, smoothPicture(800, 600)));
            // exiftool tags a camera-style source here; its empty output, asserted next, means it
            // reported nothing.
            const std::string tagged = commandOutput("cd " + shellQuote(dir.string())
                + " && exiftool -q -overwrite_original -Make=Quillmere -Orientation#=8 -XResolution=72 -YResolution=72"
                  " -ResolutionUnit=inches -YCbCrPositioning=centered -ExifVersion=0232 -ComponentsConfiguration#='1 2 "
                  "3 0'"
                  " -FlashpixVersion=0100 -ColorSpace=sRGB -DateTimeOriginal='2023:05:06 07:08:09' -GPSLatitude=51.5"
                  " -GPSLatitudeRef=N -GPSLongitude=0.12 -GPSLongitudeRef=W -ExifImageWidth=800 -ExifImageHeight=600"
                  " '-ThumbnailImage<=thumb.jpg' camera.jpg 2>&1");
            ASSERT_EQ(tagged, "");
            // The source itself must pass exiftool's validation, so any failure below comes from
            // the outputs.
            ASSERT_EQ(tagValue(*exiftoolTags(dir / "camera.jpg"), "ExifTool:Validate"), "0 0 0");
            for (const char* format : { "jpg", "png" }) {
                SCOPED_TRACE(format);
                r = cli({ "batch", "--out-dir", "validated", "--keep-metadata", "--zoom", "25", "--format", format,
                    "camera.jpg" });
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string tags = *exiftoolTags(dir / "validated" / (std::string("camera.") + format));
                EXPECT_EQ(tagValue(tags, "ExifTool:Validate"), "0 0 0") << tags;
                EXPECT_EQ(tagValue(tags, "IFD0:Orientation"), "1");
                // Turned upright (orientation 8), then shown at 50 %.
                EXPECT_EQ(tagValue(tags, "ExifIFD:ExifImageWidth"), "300");
                EXPECT_EQ(tagValue(tags, "ExifIFD:ExifImageHeight"), "400");
                EXPECT_EQ(tagValue(tags, "GPS:GPSLongitudeRef"), "W");
                EXPECT_EQ(tags.find("-IFD1:"), std::string::npos);
            }
        }

        // Without the option: pixels only, as the window saves.
        for (const char* output : { "plain/photo.jpg", "plain/photo.png" }) {
            SCOPED_TRACE(output);
            EXPECT_TRUE(readImageMetadata((dir / output).string()).empty());
            const std::vector<std::uint8_t> bytes = readFileBytes(dir / output);
            // Neither the JPEG segment names nor the PNG chunk names for EXIF and profile appear
            // anywhere in the bytes.
            EXPECT_FALSE(contains(bytes, "Exif") || contains(bytes, "ICC_PROFILE") || contains(bytes, "eXIf")
                || contains(bytes, "iCCP"));
        }
    }

    // ---------------------------------------------------------------------------
    // In process: the memory budget and interruptions

    class BatchRunTest : public BatchTest {
    protected:
        // Every plan ends with -, so the names come from the list handed to runBatch rather than
        // from the arguments.
        Plan plan(std::vector<std::string> extra = {}) const
        {
            std::vector<std::string> args { "batch", "--out-dir", (dir / "out").string() };
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back("-");
            return parseArguments(args);
        }

        // settings is taken by value, so the report file set here stays out of the caller's copy.
        BatchOutcome runIn(const Plan& p, const std::vector<std::string>& files, BatchSettings settings)
        {
            // The report goes to a temporary file, which is read back into reported after the run
            // for the assertions.
            std::FILE* report = tmpfile();
            settings.report = report;
            BatchOutcome outcome = runBatch(p, files, settings);
            std::rewind(report);
            reported.clear();
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, report)) > 0)
                reported.append(buffer, n);
            std::fclose(report);
            return outcome;
        }

        std::string reported;
    };

    TEST_F(BatchRunTest, ABudgetTooSmallForTwoPicturesRunsThemOneAtATime)
    {
        std::vector<std::string> files;
        for (int i = 0; i < 4; ++i)
            files.push_back(
                put("p" + std::to_string(i) + ".png", encoded(writePng, noisyPicture(600, 500, i))).string());
        // One picture's work is some 19 MB (16 of them the work beside the
        // pixels); two never fit in 30.
        const std::uint64_t budget = std::uint64_t(30) << 20;
        BatchSettings settings;
        settings.memoryBudgetBytes = budget;
        BatchOutcome tight = runIn(plan({ "--jobs", "4", "--format", "jpg" }), files, settings);
        EXPECT_EQ(tight.exitStatus, 0) << reported;
        EXPECT_EQ(tight.converted, 4);
        // A peak of one running picture shows the budget kept four jobs to one at a time.
        EXPECT_EQ(tight.peakRunning, 1);
        EXPECT_LE(tight.peakHeldBytes, budget);
        // Holding more than half the budget shows one picture's work was really counted against
        // it.
        EXPECT_GT(tight.peakHeldBytes, budget / 2);

        // Room for all: they run side by side and the outputs are the same.
        std::vector<std::vector<std::uint8_t>> outputs;
        for (int i = 0; i < 4; ++i)
            outputs.push_back(readFileBytes(dir / "out" / ("p" + std::to_string(i) + ".jpg")));
        settings.memoryBudgetBytes = std::uint64_t(1) << 30;
        // --overwrite because the first run's outputs are still there and would otherwise be
        // skipped.
        BatchOutcome roomy = runIn(plan({ "--jobs", "4", "--format", "jpg", "--overwrite" }), files, settings);
        EXPECT_EQ(roomy.converted, 4);
        EXPECT_LE(roomy.peakHeldBytes, std::uint64_t(1) << 30);
        // Running side by side must not change a single byte of any output.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(readFileBytes(dir / "out" / ("p" + std::to_string(i) + ".jpg")), outputs[std::size_t(i)]);
    }

    TEST_F(BatchRunTest, OnlyAPictureThatCannotFitAloneFailsForWantOfMemory)
    {
        std::vector<std::string> files;
        files.push_back(put("small1.png", encoded(writePng, smoothPicture(40, 30))).string());
        files.push_back(put("huge.png", encoded(writePng, smoothPicture(2000, 1500))).string());
        files.push_back(put("small2.png", encoded(writePng, smoothPicture(30, 40))).string());
        // 8 MB of memory: the small pictures fit, the 12 MB one does not even alone.
        setMemoryLimitForTesting(std::uint64_t(8) << 20);
        // Default settings, so the memory limit rather than a batch budget decides.
        BatchOutcome outcome = runIn(plan({ "--jobs", "3" }), files, {});
        // Restored straight after the run, before any check, so later tests do not run under the 8
        // MB limit.
        setMemoryLimitForTesting(0);
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(outcome.converted, 2);
        EXPECT_EQ(outcome.failed, 1);
        // The FAIL line names the file by the full path it was given, while the message itself
        // names only huge.png.
        EXPECT_NE(reported.find("FAIL " + files[1] + ": Cannot open \"huge.png\": Out of system resources.\n"),
            std::string::npos)
            << reported;
        EXPECT_EQ(namesIn(dir / "out"), (std::vector<std::string> { "small1.png", "small2.png" }));
    }

    TEST_F(BatchRunTest, ASecondInterruptionCancelsTheRunningFilesAndLeavesNoTemporaryFile)
    {
        // Big noisy pictures: each PNG takes a while to deflate, with its
        // temporary file already named (as on a file system without unnamed files).
        const std::vector<std::uint8_t> big = encoded(writePng, noisyPicture(2400, 2000));
        std::vector<std::string> files;
        for (int i = 0; i < 6; ++i)
            files.push_back(put("big" + std::to_string(i) + ".png", big).string());
        // Forces named temporary files, so a file being written shows in out as a dot-name the
        // test can watch for.
        useNamedTemporaryFilesOnly(true);
        // The interruption count the batch reads; setting it to 2 acts as a second Ctrl+C.
        std::atomic<int> interrupts { 0 };
        BatchSettings settings;
        settings.interrupts = &interrupts;
        BatchOutcome outcome;
        // The batch runs on a thread so that the test can watch the folder and interrupt it
        // meanwhile.
        std::thread batch([&] { outcome = runIn(plan({ "--jobs", "2" }), files, settings); });
        // A file is being written once its temporary file shows; waited for up
        // to a deadline, however loaded the machine.
        bool sawTemporary = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!sawTemporary && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : namesIn(dir / "out"))
                sawTemporary = sawTemporary || name[0] == '.';
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Jumps straight to two, so the running files are cancelled rather than left to finish.
        interrupts = 2;
        batch.join();
        // Restored after join, so no later test writes named temporary files.
        useNamedTemporaryFilesOnly(false);
        EXPECT_TRUE(sawTemporary);
        // 130 is 128 plus SIGINT's 2.
        EXPECT_EQ(outcome.exitStatus, 130);
        // The file being written when the stop came is not converted, nor is
        // any that had not started; how many others ended first is the
        // machine's business.
        EXPECT_GE(outcome.notConverted, 1);
        EXPECT_EQ(outcome.converted + outcome.notConverted, 6);
        EXPECT_EQ(outcome.failed, 0);
        std::vector<std::string> left = namesIn(dir / "out");
        EXPECT_EQ(int(left.size()), outcome.converted);
        for (const std::string& name : left) {
            // Every file left is a finished output at the source's full 2400 x 2000, never a
            // temporary one.
            EXPECT_NE(name[0], '.');
            EXPECT_EQ(sizeOf(dir / "out" / name), std::make_pair(2400, 2000));
        }
        EXPECT_NE(
            reported.find("quillmere-cli: interrupted; " + std::to_string(outcome.notConverted) + " not converted\n"),
            std::string::npos);
    }

    // The binary under a real signal: the first Ctrl+C lets the running files
    // finish; SIGTERM cancels them. Either way every output left is whole.
    TEST_F(BatchTest, CtrlCAndSigtermStopTheBatchWithoutDebris)
    {
        const std::vector<std::uint8_t> picture = encoded(writePng, smoothPicture(800, 600));
        // args[0] is the binary itself, as execv expects.
        std::vector<std::string> args { kCli, "batch", "--out-dir", "out", "--jobs", "2" };
        for (int i = 0; i < 40; ++i) {
            put("p" + std::to_string(i) + ".png", picture);
            args.push_back("p" + std::to_string(i) + ".png");
        }
        struct Case {
            int signal;
            int status;
        };
        // SIGINT must end with 130 and SIGTERM with 143, 128 plus each signal's number.
        for (Case c : { Case { SIGINT, 130 }, Case { SIGTERM, 143 } }) {
            SCOPED_TRACE(c.signal);
            fs::remove_all(dir / "out");
            int pipeEnds[2];
            ASSERT_EQ(::pipe(pipeEnds), 0);
            pid_t child = ::fork();
            // In the child, stderr goes into the pipe, both pipe ends are closed and the binary
            // replaces the process; 127 marks a failed chdir or exec.
            if (child == 0) {
                ::dup2(pipeEnds[1], STDERR_FILENO);
                ::close(pipeEnds[0]);
                ::close(pipeEnds[1]);
                if (::chdir(dir.c_str()) != 0)
                    ::_exit(127);
                std::vector<char*> argv;
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                ::execv(kCli.c_str(), argv.data());
                ::_exit(127);
            }
            ::close(pipeEnds[1]);
            std::string err;
            char buffer[4096];
            bool signalled = false;
            ssize_t n;
            // Reads until the child's stderr closes. The signal is sent once, after the first OK
            // line shows that a file has finished.
            while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
                err.append(buffer, std::size_t(n));
                if (!signalled && err.find("OK ") != std::string::npos) {
                    ::kill(child, c.signal);
                    signalled = true;
                }
            }
            ::close(pipeEnds[0]);
            int raw = 0;
            ::waitpid(child, &raw, 0);
            // The binary must exit with a status of its own rather than be killed by the signal.
            ASSERT_TRUE(WIFEXITED(raw)) << err;
            EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
            std::vector<std::string> shown = lines(err);
            ASSERT_GE(shown.size(), 2u);
            int converted = 0, failed = -1, skipped = -1, notConverted = -1;
            // The last line is the summary; the one before it is the interruption note with its
            // count.
            EXPECT_EQ(
                std::sscanf(shown.back().c_str(), "%d converted, %d failed, %d skipped", &converted, &failed, &skipped),
                3);
            EXPECT_EQ(std::sscanf(shown[shown.size() - 2].c_str(), "quillmere-cli: interrupted; %d not converted",
                          &notConverted),
                1);
            EXPECT_EQ(failed, 0);
            EXPECT_GT(notConverted, 0);
            // Each of the 40 files is either converted or counted as not converted, and none
            // failed.
            EXPECT_EQ(converted + notConverted, 40);
            std::vector<std::string> left = namesIn(dir / "out");
            // Exactly the converted files remain in out, each whole at 800 x 600.
            EXPECT_EQ(int(left.size()), converted);
            for (const std::string& name : left)
                EXPECT_EQ(sizeOf(dir / "out" / name), std::make_pair(800, 600)) << name;
        }
    }

} // namespace
} // namespace quill::test
