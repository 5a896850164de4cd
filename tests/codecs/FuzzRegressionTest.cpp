// Replays every saved fuzzer finding: each file in fuzz/regressions/<ext>/ is loaded
// as a picture with that extension and must either load or fail with our own error.
#include "codecs/Picture.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quill;
namespace fs = std::filesystem;

TEST(FuzzRegressionTest, SavedInputsLoadOrFailCleanly)
{
    // If this folder is missing, nothing is replayed and the test skips instead of failing.
    fs::path root = fs::path(QUILL_SOURCE_DIR) / "fuzz" / "regressions";
    int replayed = 0;
    if (fs::is_directory(root)) {
        for (const auto& folder : fs::directory_iterator(root)) {
            if (!folder.is_directory())
                continue;
            // The folder name is the extension, so "x." plus that name gives a file name
            // findFormat can match; an unknown folder fails the test.
            const FormatEntry* format = findFormat("x." + folder.path().filename().string());
            ASSERT_NE(format, nullptr) << folder.path();
            for (const auto& file : fs::directory_iterator(folder.path())) {
                SCOPED_TRACE(file.path().string());
                ++replayed;
                try {
                    // Loading, viewing and assigning run in turn, so each stage sees the damaged
                    // input.
                    auto graphic = format->load(readWholeFile(file.path().string()), LoadOptions {});
                    (void)graphic->ViewPixels();
                    TBitmap bitmap;
                    try {
                        bitmap.Assign(graphic.get());
                    } catch (const EConvertError&) {
                    }
                } catch (const Exception& e) {
                    EXPECT_STRNE(e.what(), "") << "every failure carries a message";
                }
            }
        }
    }
    if (replayed == 0)
        GTEST_SKIP() << "no saved fuzzer inputs in " << root;
}
