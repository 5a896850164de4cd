// A person's steps on one document, for the command line: open, the slider
// moved, a number typed into a box, a region dragged out and cut, a typed
// angle, Save As. The window drives the very same document, so the results
// cannot differ from the window's; no window, no Qt.
#pragma once

#include "CliArguments.h"

#include "document/Document.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace quill::cli {

// The one line of progress a terminal may show for a long step: the step and
// how far its current stage has come ("Saving big.png... 42%"), each time
// written over the last from the line's start, and wiped when the step ends.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* out)
        : out_(out)
    {
    }
    // The text for a step at the counts of progress.
    static std::string text(const WorkLabel& label, const Progress& progress);
    // Writes the text over the line shown (if any).
    void draw(const std::string& text);
    // Wipes the line, if one was drawn, and leaves the cursor at its start.
    void clear();

private:
    std::FILE* out_;
    std::size_t shown_ = 0; // characters on the line now
};

// Answers a script's document gets: every message ends the run as a failure
// (MessageFailure); the replace question is answered by replaceExisting, and a
// No is remembered.
//
// The pixel work runs on the calling thread. With progressTo set (the command
// line sets it to stderr when that is a terminal), a step that lasts longer
// than progressDelay shows a ProgressLine there until it ends; nothing else is
// written, and nothing at all for shorter steps.
class ScriptAnswers : public ScriptHost {
public:
    bool replaceExisting = true;
    bool refusedReplace = false;
    std::FILE* progressTo = nullptr;
    std::chrono::milliseconds progressDelay { 1000 };
    bool confirmOverwrite(const std::string&) override
    {
        refusedReplace = !replaceExisting;
        return replaceExisting;
    }
    void runWork(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work) override;
};

// A failure throws: an error the window would show in its error box, a message
// the window would show (the cut refusal) as MessageFailure, or UsageError for
// a --cut whose frame has no corner on the shown picture.
class DocumentScript {
public:
    // steps: those the script will run; the document keeps an undo history
    // only when they take something back, so a plain conversion (or a batch
    // of them) holds no picture beyond the one it works on.
    explicit DocumentScript(const std::vector<Step>& steps);

    TDocument& document() { return document_; }
    ScriptAnswers& answers() { return host_; }

    // Open Image with the file named as typed (made absolute as a dialog does).
    void open(const std::string& input, const LoadOptions& options = {});
    void apply(const Step& step);
    // Keep Ratio on, then the width or the height typed, whichever makes the
    // picture fit inside width x height (the other box follows the coupling).
    // shrinkOnly: a picture already inside keeps its natural size.
    void fit(int width, int height, bool shrinkOnly);
    // Save As under the name given, whatever its extension's letter case or
    // spelling (".jpeg" too).
    void save(const std::string& output, SaveFormat format, const SaveOptions& options = {});

private:
    void type(SizeBox box, int value);
    void zoom(int position);
    void cut(int left, int top, int width, int height);
    void rotate(const std::string& text);

    ScriptAnswers host_;
    TDocument document_;
};

} // namespace quill::cli
