// quillmere-cli: the window's commands from a script.
//
// `convert` runs one conversion (Conversion.h): a document (src/document)
// driven with the steps a person takes in the window. `batch` runs it for many
// files at once (Batch.h). `info` only loads the picture.
//
// Exit status: 0 done, 1 a failure (the error box's text on stderr, OUTPUT as
// it was), 2 a usage error; 130 after Ctrl+C, 143 after SIGTERM.
#include "Batch.h"
#include "CliArguments.h"
#include "Conversion.h"
#include "Interrupts.h"
#include "ScriptHost.h"

#include "codecs/Picture.h"
#include "document/ErrorText.h"
#include "pixel/Progress.h"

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

    // convert's conversion stops at the first Ctrl+C or SIGTERM.
    class ConvertWatch : public ConversionWatch {
    public:
        explicit ConvertWatch(const std::string& input)
            : input_(input)
        {
        }
        // "note: a.jpg: the colour profile (16.7 MB) is not kept", as the batch says it.
        void note(const std::string& text) override
        {
            std::fprintf(stderr, "note: %s: %s\n", input_.c_str(), text.c_str());
        }
        bool stopRequested() const override
        {
            const Interrupts& interrupts = processInterrupts();
            return interrupts.presses.load() > 0 || interrupts.terminated.load();
        }

    private:
        const std::string& input_;
    };

    int runConvert(const Plan& plan)
    {
        installInterruptHandlers();
        try {
            ConversionRequest request = ConversionRequest::fromPlan(plan, plan.input, plan.output, plan.format);
            request.helpers = true;
            // A terminal sees how a long step goes; a pipe or file sees nothing.
            if (isatty(fileno(stderr)))
                request.progressTo = stderr;
            ConvertWatch watch(plan.input);
            convertFile(request, watch);
        } catch (const WorkCancelled&) {
            std::fprintf(stderr, "quillmere-cli: interrupted; %s not written\n", plan.output.c_str());
            return interruptedStatus(processInterrupts());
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
