// quillmere-cli: the window's commands from a script.
//
// `convert` drives a document (src/document) with the steps a person takes in
// the window (DocumentScript.h). `batch` does the same for many files at once
// (Batch.h). `info` only loads the picture.
//
// Exit status: 0 done, 1 a failure (the error box's text on stderr, OUTPUT as
// it was), 2 a usage error; batch also 130 after Ctrl+C, 143 after SIGTERM.
#include "Batch.h"
#include "CliArguments.h"
#include "DocumentScript.h"
#include "StreamedSave.h"

#include "codecs/FileNames.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "document/ErrorText.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace quill::cli {
namespace {

    constexpr int kExitFailure = 1;
    constexpr int kExitUsage = 2;

    int runInfo(const Plan& plan)
    {
        try {
            std::unique_ptr<TGraphic> picture = loadPictureFile(plan.input);
            std::printf("%d %d %s\n", picture->Width(), picture->Height(), picture->ClassName());
            return 0;
        } catch (...) {
            std::fprintf(stderr, "%s\n", errorBoxText(currentExceptionMessage()).c_str());
            return kExitFailure;
        }
    }

    int usageError(const std::string& reason)
    {
        std::fprintf(stderr, "quillmere-cli: %s\n\n%s", reason.c_str(), usageText().c_str());
        return kExitUsage;
    }

    int runConvert(const Plan& plan)
    {
        try {
            DocumentScript script(plan.steps);
            // A terminal sees how a long step goes; a pipe or file sees nothing.
            if (isatty(fileno(stderr)))
                script.answers().progressTo = stderr;
            script.open(plan.input);
            // GIF and BMP outputs carry none.
            ImageMetadata metadata;
            if (plan.keepMetadata && saveFormatEntry(plan.format).carriesMetadata)
                metadata = readImageMetadata(dialogPath(plan.input));
            for (const Step& step : plan.steps)
                script.apply(step);
            SaveOptions options;
            if (plan.quality)
                options.jpegQuality = plan.quality;
            if (plan.keepMetadata)
                options.metadata = &metadata;
            if (!sizeStepsOnly(plan.steps)
                || !saveStreamed(script.document(), script.answers(), dialogPath(plan.output), plan.format, options))
                script.save(plan.output, plan.format, options);
        } catch (const UsageError& error) {
            return usageError(error.reason);
        } catch (const MessageFailure& failure) {
            std::fprintf(stderr, "%s\n", failure.text.c_str());
            return kExitFailure;
        } catch (...) {
            std::fprintf(stderr, "%s\n", errorBoxText(currentExceptionMessage()).c_str());
            return kExitFailure;
        }
        return 0;
    }

} // namespace
} // namespace quill::cli

int main(int argc, char** argv)
{
    using namespace quill::cli;
    Plan plan;
    try {
        plan = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        return usageError(error.reason);
    }
    switch (plan.command) {
    case Plan::Help:
        std::fputs(usageText().c_str(), stdout);
        return 0;
    case Plan::Info:
        return runInfo(plan);
    case Plan::Convert:
        return runConvert(plan);
    case Plan::Batch:
        try {
            return runBatchCommand(plan);
        } catch (const UsageError& error) {
            return usageError(error.reason);
        }
    }
    return kExitUsage;
}
