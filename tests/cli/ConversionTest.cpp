// One file's conversion: the memory it announces at each part, read from the
// head of the file it read once; an existing output it skips without reading
// the input; and a stop that leaves nothing behind.
#include "cli/Conversion.h"

#include "codecs/MetadataTestSupport.h"
#include "codecs/PngWriter.h"
#include "codecs/SafeFile.h"
#include "pixel/Progress.h"
#include "support/Bitmaps.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using namespace quill::cli;

    class Recorder : public ConversionWatch {
    public:
        void needs(long double bytes) override { asked.push_back(bytes); }
        bool stopRequested() const override { return stopAfterNeeds >= 0 && int(asked.size()) > stopAfterNeeds; }
        std::vector<long double> asked;
        int stopAfterNeeds = -1;
    };

    class ConversionTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-conversion-"); }
        void TearDown() override { fs::remove_all(dir); }

        std::string png(const std::string& name, int width, int height) const
        {
            VectorSink sink;
            writePng(noisyPicture(width, height), sink);
            const std::string path = (dir / name).string();
            writeBytes(path, sink.bytes());
            return path;
        }

        ConversionRequest request(const std::string& input, const std::string& output, SaveFormat format) const
        {
            ConversionRequest r;
            r.input = input;
            r.output = (dir / output).string();
            r.format = format;
            return r;
        }

        fs::path dir;
    };

    TEST_F(ConversionTest, EachPartAnnouncesItsMemoryFromTheFileItsHeadAndThePicture)
    {
        const std::string input = png("p.png", 300, 200);
        const long double fileBytes = static_cast<long double>(fs::file_size(input));
        ConversionRequest r = request(input, "out.gif", SaveFormat::Gif);
        Step zoom;
        zoom.kind = Step::Zoom;
        zoom.numbers = { 100 }; // 600 x 400 shown
        r.steps = { zoom };
        Recorder watch;
        EXPECT_EQ(convertFile(r, watch), ConversionResult::Converted);
        // Hand-worked: 16 MiB of work beside the pictures; a PNG holds 8 bytes a
        // pixel of its declared size while it opens, 4 once open; the bitmap
        // copy 4 a pixel; the 600 x 400 target 4, and GIF's encoder 4 more.
        const long double work = 16 << 20;
        const long double pixels = 300 * 200;
        ASSERT_EQ(watch.asked.size(), 4u);
        EXPECT_EQ(watch.asked[0], fileBytes + work);
        EXPECT_EQ(watch.asked[1], fileBytes + work + 8 * pixels);
        EXPECT_EQ(watch.asked[2], fileBytes + work + 4 * pixels);
        EXPECT_EQ(watch.asked[3], fileBytes + work + 4 * pixels + 4 * pixels + 8 * 600 * 400);
    }

    TEST_F(ConversionTest, AnExistingOutputIsSkippedBeforeTheInputIsOpened)
    {
        // A FIFO would block a read: skipping must not even open it.
        const std::string fifo = (dir / "f.png").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ConversionRequest r = request(fifo, "out.png", SaveFormat::Png);
        std::ofstream(r.output) << "old";
        r.replaceExisting = false;
        Recorder watch;
        EXPECT_EQ(convertFile(r, watch), ConversionResult::Skipped);
        EXPECT_TRUE(watch.asked.empty());
        EXPECT_EQ(readText(r.output), "old");
        EXPECT_EQ(existsMessage("o/a.png"), "o/a.png exists; --overwrite replaces it");
    }

    TEST_F(ConversionTest, AStopAtAnyPartEndsItWithNothingWritten)
    {
        const std::string input = png("p.png", 900, 700);
        useNamedTemporaryFilesOnly(true);
        // Stopped before the read, in the decode, before the turn, in the turn
        // and in the save.
        for (int part = 0; part < 5; ++part) {
            SCOPED_TRACE(part);
            ConversionRequest r = request(input, "out.png", SaveFormat::Png);
            Step turn;
            turn.kind = Step::Rotate;
            turn.text = "30";
            r.steps = { turn };
            Recorder watch;
            watch.stopAfterNeeds = part;
            EXPECT_THROW(convertFile(r, watch), WorkCancelled);
            EXPECT_EQ(folderListing(dir), std::vector<std::string> { "p.png" });
        }
        useNamedTemporaryFilesOnly(false);
    }

} // namespace
} // namespace quill::test
