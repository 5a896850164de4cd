// The command line's one progress line: its text, how it is written over and
// wiped, and that a script's work shows it only when asked and only past the
// delay.
#include "cli/ProgressLine.h"
#include "cli/ScriptHost.h"

#include "support/ShellRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using namespace quill::cli;

    // Reads the whole file as raw bytes, so carriage returns and padding spaces are compared
    // exactly.
    std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    TEST(ProgressLineTest, TextNamesTheStepAndTheShareOfItsStage)
    {
        struct Case {
            WorkLabel label;
            std::int64_t total, done; // total 0: no stage begun
            const char* text;
        };
        // Only the file name of a path is shown; kinds given no path say "the picture". The share
        // is rounded down: 2 of 7 is 28.57% and shows as 28%, while 50 of 200 shows as 25%.
        const Case cases[] = {
            { { WorkKind::Saving, "/home/a/holiday.png" }, 200, 50, "Saving holiday.png... 25%" },
            { { WorkKind::Opening, "/home/a/big.png" }, 0, 0, "Opening big.png..." },
            { { WorkKind::Turning, {} }, 3, 3, "Turning the picture... 100%" },
            { { WorkKind::Cutting, {} }, 7, 2, "Cutting the picture... 28%" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            Progress progress;
            // A Progress whose stage was never begun gives text with no percentage.
            if (c.total > 0) {
                progress.beginStage(c.total);
                progress.advance(c.done);
            }
            EXPECT_EQ(ProgressLine::text(c.label, progress), c.text);
        }
    }

    TEST(ProgressLineTest, EachDrawWritesOverTheLastAndClearWipesItAll)
    {
        const fs::path dir = freshTestFolder("quill-line-");
        const fs::path file = dir / "err.txt";
        // A real FILE is used so the exact bytes the line writes can be read back.
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        {
            // The inner braces end the ProgressLine before fclose, so the file is closed only once
            // the line object is gone.
            ProgressLine line(out);
            line.clear(); // nothing drawn: nothing written
            line.draw("Saving a.png... 5%");
            line.draw("Saving a.png... 10%");
            // "Saving a.png..." is 15 characters against 19 for the previous text. Four spaces
            // follow it to cover the old "10%" part.
            line.draw("Saving a.png..."); // shorter: spaces cover the rest
            // The wipe is a carriage return, 19 spaces to cover the widest text written, and a
            // carriage return that leaves the cursor at the start of the line.
            line.clear();
        }
        std::fclose(out);
        EXPECT_EQ(contents(file),
            "\rSaving a.png... 5%"
            "\rSaving a.png... 10%"
            "\rSaving a.png...    "
            "\r                   \r");
        fs::remove_all(dir);
    }

    TEST(ProgressLineTest, AScriptShowsTheLineOnlyWhenAskedAndOnlyForALongStep)
    {
        const fs::path dir = freshTestFolder("quill-line-");
        const fs::path file = dir / "err.txt";
        struct Case {
            const char* name;
            bool ask;
            std::chrono::milliseconds delay;
            bool shown;
        };
        // A delay of 60000 ms is far longer than the step lasts, so the line never comes due. A
        // delay of 0 makes it due at once.
        const Case cases[] = {
            { "not asked", false, std::chrono::milliseconds(0), false },
            { "asked, a step shorter than the delay", true, std::chrono::milliseconds(60000), false },
            { "asked, a step past the delay", true, std::chrono::milliseconds(0), true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::FILE* out = std::fopen(file.c_str(), "w");
            ASSERT_NE(out, nullptr);
            ScriptHost answers;
            // When not asked, progressTo stays unset and nothing may reach the file.
            if (c.ask)
                answers.progressTo = out;
            answers.progressDelay = c.delay;
            bool reported = false;
            answers.runWork({ WorkKind::Saving, "/x/holiday.png" }, true, [&](Progress& progress) {
                // The work reports to the sink it is given.
                progress.beginStage(4);
                progress.advance(1);
                // Checks that, while the work runs, the current progress sink is the very object
                // handed to the work.
                reported = currentProgress() == &progress;
                // A step past the delay lasts until its line is out.
                if (c.shown) {
                    // The shown case waits until the delayed line reaches the file. The 30-second
                    // deadline keeps a line that never comes from hanging the test.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (fs::file_size(file) == 0 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            std::fclose(out);
            EXPECT_TRUE(reported);
            const std::string written = contents(file);
            if (c.shown) {
                // The line may be drawn before or after the first report.
                EXPECT_EQ(written.rfind("\rSaving holiday.png...", 0), 0u) << written;
                // Wiped at the end: spaces over the whole line, the cursor at its start.
                ASSERT_GE(written.size(), 2u);
                EXPECT_EQ(written.back(), '\r');
                // Searching back from the second-last character skips the closing carriage return
                // and finds the one that opens the wipe. The text between the two is the run of
                // spaces.
                const std::size_t wipe = written.rfind('\r', written.size() - 2);
                const std::string spaces = written.substr(wipe + 1, written.size() - wipe - 2);
                EXPECT_EQ(spaces, std::string(spaces.size(), ' '));
                // The wipe must be at least as wide as the 21 characters of "Saving
                // holiday.png...".
                EXPECT_GE(spaces.size(), std::string("Saving holiday.png...").size());
            } else {
                EXPECT_EQ(written, "");
            }
        }
        fs::remove_all(dir);
    }

} // namespace
} // namespace quill::test
