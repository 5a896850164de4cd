// quillmere-cli end to end: the real binary on pictures written here, its
// output read back with the picture classes.
#include "codecs/Picture.h"
#include "pixel/Bitmap.h"
#include "support/BmpBuilder.h"
#include "support/MetafileBuilder.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    using CliRun = ShellRun;

    // Each test gets its own folder holding a 40 x 30 input BMP, and the binary is run with that
    // folder as its working directory.
    class CliTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            dir = freshTestFolder("quill-cli-");
            input = (dir / "input.bmp").string();
            writeBmp(input, 40, 30);
        }
        void TearDown() override { fs::remove_all(dir); }

        // environment: "NAME=value" settings for the run, through env(1).
        CliRun run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) const
        {
            // With settings, the command becomes "env 'A=b' ... binary args". Without them the
            // binary is called directly. Every piece passes through shellQuote, so spaces and
            // empty strings reach the binary as single arguments.
            std::string command;
            if (!environment.empty()) {
                command = "env";
                for (const std::string& e : environment)
                    command += " " + shellQuote(e);
                command += " ";
            }
            // QUILL_BINARY_DIR is joined with the literal at compile time, so the test runs the
            // binary from the build tree.
            command += shellQuote(QUILL_BINARY_DIR "/quillmere-cli");
            for (const std::string& a : args)
                command += " " + shellQuote(a);
            return runShell(command, dir);
        }

        std::string file(const std::string& name) const { return (dir / name).string(); }

        // The picture a file holds, as a bitmap.
        static TBitmap readBack(const std::string& path)
        {
            TBitmap bitmap;
            // Assign copies out of the loaded picture within the same statement, before the
            // temporary that loadPictureFile returns is destroyed at its end.
            bitmap.Assign(loadPictureFile(path).get());
            return bitmap;
        }

        fs::path dir;
        std::string input;
    };

    TEST_F(CliTest, UndoAndRedoStepsGiveTheFilesOfTheStepsTheyTakeBackOrAgain)
    {
        // Each pair of step lists must write the very same bytes.
        struct Case {
            std::vector<std::string> steps, same;
        };
        // In each case the first list of steps and the second must write the same bytes. Undo with
        // nothing to take back writes the same file as no steps at all, and a redo after a new
        // step does nothing.
        const Case cases[] = {
            { { "--rotate", "-90", "--undo" }, {} },
            { { "--undo" }, {} },
            { { "--redo", "--undo", "--undo" }, {} },
            { { "--cut", "5,6,10,4", "--undo", "--redo" }, { "--cut", "5,6,10,4" } },
            // Zoom between: a setting, part of the state before and after the steps.
            { { "--zoom", "75", "--cut", "3,3,20,10", "--zoom", "30", "--undo" }, { "--zoom", "75" } },
            { { "--zoom", "75", "--cut", "3,3,20,10", "--zoom", "30", "--undo", "--redo" },
                { "--zoom", "75", "--cut", "3,3,20,10" } },
            { { "--rotate", "90", "--rotate", "45", "--undo", "--undo", "--redo" }, { "--rotate", "90" } },
            // A new step after --undo drops what could be redone.
            { { "--rotate", "90", "--undo", "--rotate", "180", "--redo" }, { "--rotate", "180" } },
        };
        // n goes up while b's name is built, so the case number in a failure message is one higher
        // than the digit in that case's file names.
        int n = 0;
        for (const Case& c : cases) {
            std::string a = file("a" + std::to_string(n) + ".bmp");
            std::string b = file("b" + std::to_string(n++) + ".bmp");
            // Both runs start from the same input with the same convert arguments, so any
            // difference in the output comes from the steps alone.
            std::vector<std::string> first { "convert", input, a }, second { "convert", input, b };
            first.insert(first.end(), c.steps.begin(), c.steps.end());
            second.insert(second.end(), c.same.begin(), c.same.end());
            CliRun one = run(first);
            CliRun two = run(second);
            ASSERT_EQ(one.status, 0) << one.err;
            ASSERT_EQ(two.status, 0) << two.err;
            std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
            // Compares the two files byte for byte, so a step that leaves hidden state behind
            // fails even if the pictures look alike.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fa), {}),
                std::string(std::istreambuf_iterator<char>(fb), {}))
                << c.steps.size() << " steps, case " << n;
        }
    }

    TEST_F(CliTest, ConvertAppliesEachKindOfStepAsTheWindowDoes)
    {
        struct Pixel {
            int x, y;
            TColor color;
        };
        struct Case {
            std::vector<std::string> steps;
            const char* output;
            int width, height;
            std::vector<Pixel> pixels;
        };
        // From 40 x 30: zoom 100 gives 80 x 60, and width 20 with Keep Ratio gives 20 x 15. With
        // Keep Ratio off, width 0 gives 1 x 30 and height 10 gives 40 x 10, and turning it on
        // again couples the height 15 to width 20. Cut 5,6,10,4 is a 10 x 4 piece whose pixel
        // (9,3) is source (5+9, 6+3) = (14,9). In the chain, zoom gives 80 x 60, the cut covers
        // zoomed (10..29, 10..21) and the quarter turn makes it 12 x 20, so T(0,0) is cut (19,0),
        // which is zoomed (29,10) and source (14,5).
        const Case cases[] = {
            { {}, "same.png", 40, 30, { { 0, 0, sourceColor(0, 0) }, { 39, 29, sourceColor(39, 29) } } },
            // At twice the size each target pixel lies inside one source pixel.
            { { "--zoom", "100" }, "zoom.png", 80, 60,
                { { 1, 0, sourceColor(0, 0) }, { 79, 59, sourceColor(39, 29) } } },
            // Keep Ratio couples the height box: 20 x 15.
            { { "--width", "20" }, "width.bmp", 20, 15, {} },
            // The typed box keeps its value: 6 gives the height round(4.5) = 4,
            // which is not written back into the width as round(5.33) = 5.
            { { "--width", "6" }, "six.bmp", 6, 4, {} },
            { { "--keep-ratio", "off", "--width", "0" }, "zero.bmp", 1, 30, {} },
            { { "--keep-ratio", "off", "--height", "10" }, "height.bmp", 40, 10, {} },
            { { "--keep-ratio", "off", "--keep-ratio", "on", "--height", "15" }, "coupled.bmp", 20, 15, {} },
            { { "--cut", "5,6,10,4" }, "cut.bmp", 10, 4,
                { { 0, 0, sourceColor(5, 6) }, { 9, 3, sourceColor(14, 9) }, { 3, 2, sourceColor(8, 8) } } },
            // Left of the picture: black columns, as a drag out of the picture gives.
            { { "--cut", "-3,0,5,2" }, "left.bmp", 5, 2,
                { { 0, 0, 0x000000 }, { 2, 1, 0x000000 }, { 3, 0, sourceColor(0, 0) }, { 4, 1, sourceColor(1, 1) } } },
            // A clockwise quarter turn: T(x, y) = S(y, 29 - x).
            { { "--rotate", "-90" }, "turned.png", 30, 40,
                { { 0, 0, sourceColor(0, 29) }, { 29, 0, sourceColor(0, 0) }, { 5, 7, sourceColor(7, 24) } } },
            { { "--rotate", "12.5" }, "square.png", 40, 40, {} },
            { { "--rotate", "1E2" }, "hundred.png", 40, 40, {} },
            { { "--zoom", "100", "--cut", "10,10,20,12", "--rotate", "90" }, "chain.bmp", 12, 20,
                { { 0, 0, sourceColor(14, 5) }, { 11, 19, sourceColor(5, 10) } } },
        };
        for (const Case& c : cases) {
            std::string output = file(c.output);
            std::vector<std::string> args { "convert", input, output };
            args.insert(args.end(), c.steps.begin(), c.steps.end());
            std::string trace;
            for (const std::string& a : c.steps)
                trace += a + " ";
            SCOPED_TRACE(trace + c.output);
            CliRun r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // A successful convert writes nothing to stderr.
            EXPECT_EQ(r.err, "");
            TBitmap result = readBack(output);
            EXPECT_EQ(result.Width(), c.width);
            EXPECT_EQ(result.Height(), c.height);
            // Only the listed pixels are checked. The size checks alone cover the cases with no
            // pixels.
            for (const Pixel& p : c.pixels)
                EXPECT_EQ(result.Pixel(p.x, p.y), p.color) << p.x << "," << p.y;
        }
    }

    TEST_F(CliTest, OutputFormatFollowsTheExtensionAndTheNameIsKept)
    {
        struct Case {
            const char* output;
            const char* className;
        };
        // The extension is matched whatever its case ("c.JPEG", "e.Png"), and zoom 25 makes each
        // output 20 x 15.
        for (Case c :
            { Case { "a.jpg", "TJPEGImage" }, Case { "b.jpeg", "TJPEGImage" }, Case { "c.JPEG", "TJPEGImage" },
                Case { "d.gif", "TGIFImage" }, Case { "e.Png", "TPngImage" }, Case { "f.bmp", "TBitmap" } }) {
            SCOPED_TRACE(c.output);
            CliRun r = run({ "convert", input, file(c.output), "--zoom", "25" });
            ASSERT_EQ(r.status, 0) << r.err;
            CliRun info = run({ "info", file(c.output) });
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(info.out, std::string("20 15 ") + c.className + "\n");
        }
        // Only the names asked for were written.
        std::vector<std::string> names;
        // The folder listing shows that no temporary or renamed files were left beside the
        // outputs.
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(
            names, (std::vector<std::string> { "a.jpg", "b.jpeg", "c.JPEG", "d.gif", "e.Png", "f.bmp", "input.bmp" }));

        // An existing output is replaced.
        std::ofstream(file("a.jpg")) << "old";
        // Converting over a file holding "old" succeeds, and info then reads a full-size JPEG from
        // it.
        ASSERT_EQ(run({ "convert", input, file("a.jpg") }).status, 0);
        EXPECT_EQ(run({ "info", file("a.jpg") }).out, "40 30 TJPEGImage\n");
    }

    TEST_F(CliTest, InfoNamesThePictureClass)
    {
        struct Case {
            const char* name;
            std::vector<std::uint8_t> bytes; // empty: the test's BMP
            const char* expected;
        };
        // A 1440 x 720 rectangle in a placeable header with 1440 units per inch is 1 by 0.5
        // inches, which info reports as 96 x 48.
        WmfBuilder wmf;
        wmf.rectangle(0, 0, 1440, 720);
        // A 2 x 2 icon of 32-bit pixels with its AND mask.
        std::vector<std::uint8_t> icon = { 0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0 };
        for (std::uint32_t v : { 40u, 2u, 4u, 0x00200001u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFF808080u, 0xFF808080u,
                 0xFF808080u, 0xFF808080u, 0u, 0u })
            append32(icon, v);
        const Case cases[] = {
            { "input.bmp", {}, "40 30 TBitmap\n" },
            { "icon.ico", icon, "2 2 TIcon\n" },
            { "drawing.wmf", wmf.placeable(0, 0, 1440, 720, 1440), "96 48 TMetafile\n" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // An empty byte list means the file is the input BMP the fixture already wrote.
            if (!c.bytes.empty())
                std::ofstream(file(c.name), std::ios::binary)
                    .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
            CliRun r = run({ "info", file(c.name) });
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.expected);
        }
    }

    TEST_F(CliTest, FailuresPrintTheErrorBoxTextAndLeaveTheOutputAlone)
    {
        std::string output = file("out.png");
        std::vector<std::uint8_t> icon = { 0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0 };
        for (std::uint32_t v : { 40u, 2u, 4u, 0x00200001u, 0u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 1u, 1u, 0u, 0u })
            append32(icon, v);
        // This icon, like the one in InfoNamesThePictureClass, loads as a TIcon, and convert
        // cannot assign a TIcon to a TBitmap.
        std::ofstream(file("icon.ico"), std::ios::binary)
            .write(reinterpret_cast<const char*>(icon.data()), std::streamsize(icon.size()));
        struct Case {
            std::vector<std::string> args;
            std::string message;
        };
        // Failures after a valid command line: a missing input, an unknown input extension, a cut
        // of zero width, an icon input even with a turn, and an output folder that does not exist.
        const Case cases[] = {
            { { "convert", file("missing.bmp"), output },
                "Cannot open file \"" + file("missing.bmp") + "\". No such file or directory.\n" },
            { { "info", file("missing.bmp") },
                "Cannot open file \"" + file("missing.bmp") + "\". No such file or directory.\n" },
            { { "convert", file("scan.tif"), output }, "Unknown picture file extension (.tif)\n" },
            { { "convert", input, output, "--cut", "5,5,0,3" },
                "Please use the mouse to choose a region from the picture.\n" },
            { { "convert", file("icon.ico"), output }, "Cannot assign a TIcon to a TBitmap.\n" },
            { { "convert", file("icon.ico"), output, "--rotate", "90" }, "Cannot assign a TIcon to a TBitmap.\n" },
            { { "convert", input, file("nowhere/out.png") },
                "Cannot create file \"" + file("nowhere/out.png") + "\". No such file or directory.\n" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            // Rewrites the output before each case, so the final check shows that the failed run
            // did not replace or truncate it.
            std::ofstream(output) << "old";
            CliRun r = run(c.args);
            // Status 1 marks a failure after parsing. Status 2, in the tests below, marks a
            // malformed command line.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readText(output), "old");
        }
    }

    TEST_F(CliTest, MalformedCommandLinesAreUsageErrors)
    {
        std::string output = file("out.png");
        // Each line must be refused before anything is written: unsupported or missing output
        // extensions, zoom above 100, a missing or non-numeric value, a bad keep-ratio word, a cut
        // without exactly four parts, a cut with a negative width, a cut at the largest int x, an
        // unknown option, a stray word, wrong argument counts, an unknown command and no
        // arguments.
        const std::vector<std::vector<std::string>> cases = {
            { "convert", input, file("out.tif") },
            { "convert", input, file("out") },
            { "convert", input, output, "--zoom", "101" },
            { "convert", input, output, "--zoom", "fifty" },
            { "convert", input, output, "--width" },
            { "convert", input, output, "--width", "12px" },
            { "convert", input, output, "--keep-ratio", "yes" },
            { "convert", input, output, "--cut", "1,2,3" },
            { "convert", input, output, "--cut", "1,2,-3,4" },
            { "convert", input, output, "--cut", "1,2,3,4,5" },
            { "convert", input, output, "--cut", "2147483647,0,3,4" },
            { "convert", input, output, "--shear", "5" },
            { "convert", input, output, "stray" },
            { "convert", input },
            { "info" },
            { "info", input, input },
            { "resize", input },
            {},
        };
        for (const auto& args : cases) {
            std::string trace;
            for (const std::string& a : args)
                trace += a + " ";
            SCOPED_TRACE(trace);
            CliRun r = run(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("quillmere-cli convert INPUT OUTPUT"), std::string::npos);
            // Also checks "out.tif", because the first case names it as the output.
            EXPECT_FALSE(fs::exists(output));
            EXPECT_FALSE(fs::exists(file("out.tif")));
        }

        // --help exits 0 and prints to stdout; the usage errors above print to stderr.
        CliRun help = run({ "--help" });
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_NE(help.out.find("--rotate TEXT"), std::string::npos);
    }

    TEST_F(CliTest, AnAngleTheDialogWouldNotTurnByIsAUsageErrorNamingIt)
    {
        std::string output = file("out.png");
        // Each text is refused with status 2, and the message quotes it. That covers non-finite
        // and overflowing values, a comma decimal, blank text, a degree sign, zero in both signs,
        // angles beyond ±360 and words.
        for (const char* text : { "nan", "inf", "-inf", "1e309", "1E5000", "4,5", "", "   ", "45\xC2\xB0", "0", "-0.0",
                 "360.0001", "-361", "abc" }) {
            SCOPED_TRACE(std::string("\"") + text + "\"");
            CliRun r = run({ "convert", input, output, "--rotate", text });
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(std::string("--rotate: \"") + text + "\""), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(output));
        }
        // The edges of what the dialog accepts still turn.
        struct Case {
            const char* text;
            int width, height;
        };
        // Full turns keep 40 x 30, surrounding spaces and a plus sign are accepted, and a tiny
        // nonzero angle still gives the 40 x 40 of a turn by a free angle.
        for (Case c :
            { Case { "360", 40, 30 }, Case { " -360 ", 40, 30 }, Case { "+90", 30, 40 }, Case { "1e-300", 40, 40 } }) {
            SCOPED_TRACE(c.text);
            CliRun r = run({ "convert", input, output, "--rotate", c.text });
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(
                run({ "info", output }).out, std::to_string(c.width) + " " + std::to_string(c.height) + " TPngImage\n");
        }
    }

    TEST_F(CliTest, ConvertRunsOffscreenWhateverThePlatformVariableSays)
    {
        // xcb without a display would abort the process; an unknown platform too.
        for (const char* platform : { "xcb", "wayland", "no-such-platform", "" }) {
            SCOPED_TRACE(platform);
            std::string output = file(std::string("out-") + platform + ".png");
            CliRun r = run({ "convert", input, output, "--zoom", "25" },
                { "DISPLAY=", "WAYLAND_DISPLAY=", std::string("QT_QPA_PLATFORM=") + platform });
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Reading the output back shows that a real 20 x 15 PNG was written under each
            // setting.
            EXPECT_EQ(run({ "info", output }).out, "20 15 TPngImage\n");
        }
    }

} // namespace
} // namespace quill::test
