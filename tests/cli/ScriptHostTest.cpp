// The command line's answers to a document: Yes to the replace question, a
// message ends the run, and a stop reaches the work within its band of rows,
// also through the commands that take a stop quietly.
#include "cli/ScriptHost.h"

#include "document/Document.h"
#include "pixel/Progress.h"
#include "support/BmpBuilder.h"
#include "support/Fixtures.h"
#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using namespace quill::cli;

    TEST(ScriptHostTest, AnswersYesAndEndsOnAMessage)
    {
        const fs::path dir = freshTestFolder("quill-scripthost-");
        ScriptHost script;
        // The document is built on the script host, so its questions and messages are answered by
        // `script` rather than shown.
        TDocument scripted(script);
        const std::string file = (dir / "p.bmp").string();
        writeBmp(file, 8, 8);
        scripted.Open(file);
        try {
            // In a script, the refusal message is raised as a MessageFailure carrying kCutRefusal,
            // and it ends the run.
            scripted.Cut();
            ADD_FAILURE() << "the refusal must end a script";
        } catch (const MessageFailure& failure) {
            EXPECT_EQ(failure.text, kCutRefusal);
        }
        // The three-byte "old" file makes SaveAs ask the replace question. The default host
        // answers Yes, so the file grows past three bytes and refusedReplace stays false.
        std::ofstream(dir / "o.bmp") << "old";
        scripted.SaveAs((dir / "o.bmp").string(), SaveFormat::Bmp);
        EXPECT_GT(fs::file_size(dir / "o.bmp"), 3u);
        EXPECT_FALSE(script.refusedReplace);

        ScriptHost refusing;
        // Answering No leaves the old three bytes in place and sets refusedReplace.
        refusing.replaceExisting = false;
        TDocument kept(refusing);
        kept.Open(file);
        std::ofstream(dir / "k.bmp") << "old";
        kept.SaveAs((dir / "k.bmp").string(), SaveFormat::Bmp);
        EXPECT_TRUE(refusing.refusedReplace);
        EXPECT_EQ(fs::file_size(dir / "k.bmp"), 3u);
        fs::remove_all(dir);
    }

    TEST(ScriptHostTest, AStopEndsTheWorkAtItsNextReport)
    {
        std::atomic<int> bands { 0 };
        ScriptHost host;
        // The stop becomes true once five bands have been counted.
        host.stop = [&] { return bands.load() >= 5; };
        EXPECT_THROW(host.runWork({ WorkKind::Turning, {} }, false,
                         [&](Progress&) {
                             // The stage spans 100 bands, and each advance is a report at which
                             // the stop is checked. Band 5 is counted and then its advance throws,
                             // so a sixth band is never counted and the count stays at exactly 5.
                             progressStage(100 * kRowsPerReport);
                             for (int band = 0; band < 100; ++band) {
                                 ++bands;
                                 progressAdvance(kRowsPerReport);
                             }
                         }),
            WorkCancelled);
        EXPECT_EQ(bands.load(), 5);
        EXPECT_TRUE(host.stopped());
        // No work starts once the stop is asked.
        bool ran = false;
        // Once stopped, runWork throws WorkCancelled without calling the work, so `ran` stays
        // false.
        EXPECT_THROW(
            host.runWork({ WorkKind::Saving, "/x/a.png" }, true, [&](Progress&) { ran = true; }), WorkCancelled);
        EXPECT_FALSE(ran);
    }

    TEST(ScriptHostTest, ACommandThatTakesTheStopQuietlyStillReportsIt)
    {
        const fs::path dir = freshTestFolder("quill-scripthost-");
        const std::string file = (dir / "big.bmp").string();
        writeBmp(file, 1200, 900);
        ScriptHost host;
        TDocument document(host);
        document.Open(file);
        std::atomic<bool> stop { false };
        host.stop = [&] { return stop.load(); };
        // The stop is asked before the turn begins. RotateImage is expected to return without
        // throwing, yet the host must still record the stop.
        stop = true;
        document.RotateImage(30);
        EXPECT_TRUE(host.stopped());
        // The turn did not happen.
        EXPECT_EQ(document.BaseWidth(), 1200);
        EXPECT_EQ(document.BaseHeight(), 900);
        fs::remove_all(dir);
    }

} // namespace
} // namespace quill::test
