// The command line and colour profiles: a wide-gamut photo is converted to
// sRGB unless --keep-metadata writes its profile beside the stored pixels, and
// what no reader could take is said in one note per file, exit status 0.
#include "codecs/ColorProfile.h"
#include "codecs/JpegWriter.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "codecs/SafeFile.h"

#include "support/Bitmaps.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Every test runs this built binary through the shell, so what is checked is the command
    // line's real output, stderr and exit status.
    const std::string kCli = QUILL_BINARY_DIR "/quillmere-cli";

    // Each test gets a folder of its own, made in SetUp and removed whole in TearDown, so files
    // written by one test are never seen by another.
    class KeepMetadataColourTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-keep-colour-"); }
        void TearDown() override { fs::remove_all(dir); }

        // Runs the binary from inside the test folder, so relative names such as "out/p3.png" land
        // in it. Every argument goes through shellQuote and so reaches the program as one
        // argument.
        ShellRun cli(const std::vector<std::string>& args) const
        {
            std::string command = "cd " + shellQuote(dir.string()) + " && " + shellQuote(kCli);
            for (const std::string& a : args)
                command += " " + shellQuote(a);
            return runShell(command, dir);
        }

        // A photo whose APP2 segments carry `icc`.
        void putJpeg(
            const std::string& name, const std::vector<std::uint8_t>& icc, std::vector<JpegSegment> segments = {}) const
        {
            const TBitmap picture = smoothPicture(64, 40);
            // A non-empty `icc` replaces any segments passed in with metadata segments built for
            // the same 64 x 40 size. An empty one keeps the caller's segments as they are, which
            // is how the large-profile test gets its own APP2 segments in.
            if (!icc.empty())
                segments = jpegMetadataSegments(ImageMetadata { {}, icc }, 64, 40);
            VectorSink sink;
            writeJpeg(picture, sink, JpegWriteOptions { 100, std::move(segments) });
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(sink.bytes().data()), std::streamsize(sink.bytes().size()));
        }

        // With `convert` false the loader returns the pixels as stored, without applying the
        // file's profile. Comparing both readings tells whether an output holds converted or
        // stored pixels.
        std::vector<std::uint32_t> pixels(const std::string& name, bool convert = true) const
        {
            LoadOptions options;
            options.convertToSrgb = convert;
            return loadPictureFile((dir / name).string(), options)->ViewPixels().pixels;
        }

        fs::path dir;
    };

    TEST_F(KeepMetadataColourTest, KeptProfilesTravelWithTheStoredPixelsAndOthersAreConverted)
    {
        const std::vector<std::uint8_t> p3 = profileFromNclx(12, 13);
        ASSERT_FALSE(p3.empty());
        putJpeg("p3.jpg", p3);
        const std::vector<std::uint32_t> stored = pixels("p3.jpg", false), converted = pixels("p3.jpg");
        // The profile must change the pixels. If stored and converted were equal, the cases below
        // could not tell a kept profile from a conversion.
        ASSERT_NE(stored, converted);

        // `storedPixels` picks which of the two readings the output must hold. `profileWritten`
        // says whether the output's profile must equal `p3` byte for byte.
        struct Case {
            std::vector<std::string> args;
            const char* output;
            bool storedPixels;
            bool profileWritten;
        };
        // Only the PNG outputs asked for with --keep-metadata keep the stored pixels and the
        // profile. The BMP and GIF outputs get converted pixels and no profile, and they still
        // give no note.
        const Case cases[] = {
            { { "convert", "p3.jpg", "plain.png" }, "plain.png", false, false },
            { { "convert", "p3.jpg", "kept.png", "--keep-metadata" }, "kept.png", true, true },
            { { "convert", "p3.jpg", "kept.bmp", "--keep-metadata" }, "kept.bmp", false, false },
            { { "batch", "--out-dir", "out", "--format", "png", "--keep-metadata", "p3.jpg" }, "out/p3.png", true,
                true },
            { { "batch", "--out-dir", "gif", "--format", "gif", "--keep-metadata", "p3.jpg" }, "gif/p3.gif", false,
                false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.output);
            const ShellRun r = cli(c.args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
            // GIF outputs are not compared pixel by pixel; for them only the profile check below
            // applies.
            if (std::string(c.output).find(".gif") == std::string::npos) {
                // Read as stored: an output carrying the profile would be converted again.
                EXPECT_EQ(pixels(c.output, false), c.storedPixels ? stored : converted);
            }
            EXPECT_EQ(readImageMetadata((dir / c.output).string()).icc == p3, c.profileWritten);
        }
    }

    TEST_F(KeepMetadataColourTest, AProfileNoReaderTakesIsLeftOutWithOneNote)
    {
        // 16.7 MB of profile over 255 APP2 segments.
        std::vector<std::uint8_t> huge(std::size_t(255) * 65519, 7);
        std::vector<JpegSegment> segments;
        for (int i = 0; i < 255; ++i) {
            // Each APP2 segment holds the 12-byte "ICC_PROFILE" tag, then its sequence number (1
            // to 255) and the count 255, then its slice. That makes 12 + 2 + 65519 = 65533 data
            // bytes, the most a JPEG segment holds after its two length bytes.
            JpegSegment s { 0xE2,
                std::vector<std::uint8_t>({ 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0 }) };
            s.data.push_back(std::uint8_t(i + 1));
            s.data.push_back(255);
            s.data.insert(s.data.end(), huge.begin() + i * 65519, huge.begin() + (i + 1) * 65519);
            segments.push_back(std::move(s));
        }
        // The empty profile makes putJpeg write these hand-built segments unchanged.
        putJpeg("big.jpg", {}, std::move(segments));
        const std::string note = "note: big.jpg: the colour profile (16.7 MB) is not kept";

        ShellRun r = cli({ "convert", "big.jpg", "out.png", "--keep-metadata" });
        EXPECT_EQ(r.status, 0);
        // For convert, stderr must be exactly the one note, and out.png must carry no profile.
        EXPECT_EQ(r.err, note + "\n");
        EXPECT_TRUE(readImageMetadata((dir / "out.png").string()).icc.empty());

        // With no --format, the batch keeps the JPEG format, as its OK line "o/big.jpg" shows. The
        // note must appear next to that line.
        r = cli({ "batch", "--out-dir", "o", "--keep-metadata", "big.jpg" });
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(note + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("OK big.jpg -> o/big.jpg\n"), std::string::npos) << r.err;

        // Without --keep-metadata nothing is kept, so nothing is said.
        r = cli({ "convert", "big.jpg", "plain.png" });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }

} // namespace
} // namespace quill::test
