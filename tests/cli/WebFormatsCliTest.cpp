// The command line takes the web's formats: WebP and AVIF outputs from convert
// and the batch, which open again at the size saved, and --quality for them.
#include "codecs/SaveFormats.h"

#include "support/Bitmaps.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    TEST(WebFormatsCliTest, ConvertAndBatchWriteWebpAndAvifThatOpenAgain)
    {
        const fs::path dir = freshTestFolder("quill-webcli-");
        saveBitmapFile(smoothPicture(64, 48), (dir / "photo.png").string(), SaveFormat::Png);
        const std::string cli = shellQuote(QUILL_BINARY_DIR "/quillmere-cli");
        auto run = [&](const std::string& args) {
            return runShell("cd " + shellQuote(dir.string()) + " && " + cli + " " + args, dir);
        };
        for (const std::string output : { "small.webp", "small.avif" }) {
            ShellRun r = run("convert photo.png " + output + " --width 32 --quality 70");
            ASSERT_EQ(r.status, 0) << r.err;
            r = run("info " + output);
            EXPECT_EQ(r.out, "32 24 " + std::string(output == "small.webp" ? "TWebPImage" : "TAVIFImage") + "\n");
            r = run("convert " + output + " back.jpg --zoom 100");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(run("info back.jpg").out, "64 48 TJPEGImage\n");
        }
        // Without --format a WebP stays a WebP; --format avif makes AVIF of anything.
        ShellRun r = run("batch --out-dir out small.webp");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run("info out/small.webp").out, "32 24 TWebPImage\n");
        r = run("batch --out-dir out --format avif --quality 40 photo.png");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run("info out/photo.avif").out, "64 48 TAVIFImage\n");
        // Quality means nothing to GIF.
        EXPECT_EQ(run("convert photo.png x.gif --quality 70").status, 2);
    }

} // namespace
} // namespace quill::test
