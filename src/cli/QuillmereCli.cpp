// quillmere-cli: the window's commands from a script.
//
// `convert` drives a document (src/document) with the steps a person takes in
// the window: open, the slider moved, a number typed into a box, a region
// dragged out and cut, a typed angle, Save As. The window drives the very same
// document, so the results cannot differ from the window's; no window, no Qt.
// `info` only loads the picture.
//
// Exit status: 0 done, 1 a failure (the error box's text on stderr, OUTPUT as
// it was), 2 a usage error.
#include "CliArguments.h"

#include "codecs/FileNames.h"
#include "codecs/Picture.h"
#include "document/Document.h"
#include "document/ErrorText.h"
#include "pixel/AngleText.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// Runs a person's steps on a document. A failure throws: an error the window
// would show in its error box, or a message the window would show (the cut
// refusal) through ScriptHost.
class DocumentScript {
public:
    DocumentScript()
        : document_(host_)
    {
    }

    void open(const std::string& input) { document_.Open(dialogPath(input)); }

    void apply(const Step& step)
    {
        switch (step.kind) {
        case Step::Zoom: zoom(step.numbers[0]); break;
        case Step::Width: type(SizeBox::Width, step.numbers[0]); break;
        case Step::Height: type(SizeBox::Height, step.numbers[0]); break;
        case Step::KeepRatio: document_.SetKeepRatio(step.numbers[0] != 0); break;
        case Step::Cut: cut(step.numbers[0], step.numbers[1], step.numbers[2], step.numbers[3]); break;
        case Step::Rotate: rotate(step.text); break;
        case Step::Undo: document_.Undo(); break;
        case Step::Redo: document_.Redo(); break;
        }
    }

    // Save As under the name given, whatever its extension's letter case or
    // spelling (".jpeg" too); an existing file is replaced.
    void save(const Plan& plan) { document_.SaveAs(dialogPath(plan.output), plan.format); }

private:
    // A person pasting a number into a size box and leaving it.
    void type(SizeBox box, int value)
    {
        std::string text = std::to_string(value);
        if (text != document_.SizeText(box))
            document_.SizeBoxChanged(box, text, true);
        if (document_.Editing(box))
            document_.SizeEditEnd(box);
    }

    // A person's move of the slider: the zoom step for the new position, then
    // once more as the move ends; a move to where it stands only ends.
    void zoom(int position)
    {
        if (position != document_.ZoomPosition())
            document_.ZoomMoved(position);
        document_.ZoomMoved(position);
    }

    // A drag on the picture from a corner of the frame to the opposite one:
    // the frame's inside is the region L,T,W,H. The press must land on the
    // shown picture, as a person's does; the drag may leave it.
    void cut(int left, int top, int width, int height)
    {
        int right = left + width + 2;
        int bottom = top + height + 2;
        auto onPicture = [this](int x, int y) {
            return x >= 0 && y >= 0 && x < document_.ImageWidth() && y < document_.ImageHeight();
        };
        struct Corner {
            int x, y, oppositeX, oppositeY;
        };
        const Corner corners[] = { { left, top, right, bottom }, { right, top, left, bottom },
            { left, bottom, right, top }, { right, bottom, left, top } };
        const Corner* press = nullptr;
        for (const Corner& c : corners)
            if (onPicture(c.x, c.y)) {
                press = &c;
                break;
            }
        if (!press)
            throw UsageError { "--cut: no corner of the frame lies on the shown picture of "
                + std::to_string(document_.ImageWidth()) + "x" + std::to_string(document_.ImageHeight()) };
        document_.SelectionMouseDown(press->x, press->y);
        document_.SelectionMouseMove(press->oppositeX, press->oppositeY);
        document_.SelectionMouseUp();
        document_.Cut();
    }

    // The angle dialog answered with text ('.' as the decimal separator).
    void rotate(const std::string& text)
    {
        if (std::optional<long double> angle = acceptedAngle(text, '.'))
            document_.RotateImage(*angle);
    }

    ScriptHost host_;
    TDocument document_;
};

int runConvert(const Plan& plan)
{
    try {
        DocumentScript script;
        script.open(plan.input);
        for (const Step& step : plan.steps)
            script.apply(step);
        script.save(plan);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "quillmere-cli: %s\n\n%s", error.reason.c_str(), kUsage);
        return kExitUsage;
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
        std::fprintf(stderr, "quillmere-cli: %s\n\n%s", error.reason.c_str(), kUsage);
        return kExitUsage;
    }
    switch (plan.command) {
    case Plan::Help: std::fputs(kUsage, stdout); return 0;
    case Plan::Info: return runInfo(plan);
    case Plan::Convert: return runConvert(plan);
    }
    return kExitUsage;
}
