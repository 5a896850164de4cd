// A person's steps on one document, for the command line: open, the slider
// moved, a number typed into a box, a region dragged out and cut, a typed
// angle, Save As. The window drives the very same document, so the results
// cannot differ from the window's; no window, no Qt.
#pragma once

#include "CliArguments.h"
#include "ScriptHost.h"

#include "document/Document.h"

#include <string>
#include <vector>

namespace quill::cli {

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
    ScriptHost& host() { return host_; }

    // Open Image with the file named as typed (made absolute as a dialog does).
    void open(const std::string& input, const LoadOptions& options = {});
    // The same with the file's bytes already read (readWholeFile); decodeNow
    // as TDocument::Open has it.
    void open(const std::string& input, FileBytes bytes, const LoadOptions& options = {}, bool decodeNow = true);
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

    ScriptHost host_;
    TDocument document_;
};

} // namespace quill::cli
