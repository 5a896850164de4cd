// The command line's answers to a document: what the window asks a person, a
// script answers by rule.
//
//   - the replace question: replaceExisting (Yes by default); a No is
//     remembered in refusedReplace;
//   - a message (the cut refusal): the run ends as a failure with its text,
//     thrown as MessageFailure;
//   - the pixel work runs on the calling thread. Its progress sink asks
//     `stop` at every report: once it answers true the work throws
//     WorkCancelled within its next band of rows (Progress.h), also where
//     the window offers no Cancel (the decode of an open). stopped() then tells
//     the caller, also after a command that takes a stop quietly (SaveAs,
//     Cut and RotateImage return as if nothing had been asked);
//   - with progressTo set (a terminal), a work that lasts longer than
//     progressDelay shows a ProgressLine there until it ends; nothing else is
//     written, and nothing at all for shorter work.
#pragma once

#include "document/DocumentHost.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace quill::cli {

struct MessageFailure {
    std::string text;
};

class ScriptHost : public DocumentHost {
public:
    bool replaceExisting = true;
    bool refusedReplace = false;
    std::function<bool()> stop;
    std::FILE* progressTo = nullptr;
    std::chrono::milliseconds progressDelay { 1000 };

    bool confirmOverwrite(const std::string&) override
    {
        refusedReplace = !replaceExisting;
        return replaceExisting;
    }
    void showMessage(const std::string& text) override { throw MessageFailure { text }; }
    void runWork(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work) override;

    // A work was stopped by `stop` since the host was made.
    bool stopped() const { return stopped_; }
    // Throws WorkCancelled when `stop` says so; for the steps between works.
    void checkStop();

private:
    bool stopped_ = false;
};

} // namespace quill::cli
