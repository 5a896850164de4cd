#include "DocumentScript.h"

#include <algorithm>

#include "codecs/FileNames.h"
#include "pixel/AngleText.h"

#include <cstdint>
#include <optional>

namespace quill::cli {

DocumentScript::DocumentScript(const std::vector<Step>& steps)
    : document_(host_)
{
    bool history = std::any_of(
        steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Undo || s.kind == Step::Redo; });
    document_.SetKeepHistory(history);
}

void DocumentScript::open(const std::string& input, const LoadOptions& options)
{
    document_.Open(dialogPath(input), options);
}

void DocumentScript::open(const std::string& input, FileBytes bytes, const LoadOptions& options, bool decodeNow)
{
    document_.Open(dialogPath(input), std::move(bytes), options, decodeNow);
}

void DocumentScript::apply(const Step& step)
{
    switch (step.kind) {
    case Step::Zoom:
        zoom(step.numbers[0]);
        break;
    case Step::Width:
        type(SizeBox::Width, step.numbers[0]);
        break;
    case Step::Height:
        type(SizeBox::Height, step.numbers[0]);
        break;
    case Step::KeepRatio:
        document_.SetKeepRatio(step.numbers[0] != 0);
        break;
    case Step::Cut:
        cut(step.numbers[0], step.numbers[1], step.numbers[2], step.numbers[3]);
        break;
    case Step::Rotate:
        rotate(step.text);
        break;
    case Step::Undo:
        document_.Undo();
        break;
    case Step::Redo:
        document_.Redo();
        break;
    }
}

void DocumentScript::fit(int width, int height, bool shrinkOnly)
{
    const std::int64_t baseWidth = document_.BaseWidth();
    const std::int64_t baseHeight = document_.BaseHeight();
    if (baseWidth <= 0 || baseHeight <= 0)
        return;
    if (shrinkOnly && baseWidth <= width && baseHeight <= height) {
        // The slider at 50 is the natural size, whatever earlier steps typed.
        if (document_.ImageWidth() != baseWidth || document_.ImageHeight() != baseHeight)
            zoom(50);
        return;
    }
    document_.SetKeepRatio(true);
    // Wider than the box's shape: the width decides, and the coupled height,
    // round(width * baseHeight / baseWidth), cannot pass the box's height.
    if (baseWidth * height >= width * baseHeight)
        type(SizeBox::Width, width);
    else
        type(SizeBox::Height, height);
}

void DocumentScript::save(const std::string& output, SaveFormat format, const SaveOptions& options)
{
    document_.SaveAs(dialogPath(output), format, options);
}

// A person pasting a number into a size box and leaving it.
void DocumentScript::type(SizeBox box, int value)
{
    std::string text = std::to_string(value);
    if (text != document_.SizeText(box))
        document_.SizeBoxChanged(box, text, true);
    if (document_.Editing(box))
        document_.SizeEditEnd(box);
}

// A person's move of the slider: the zoom step for the new position, then
// once more as the move ends; a move to where it stands only ends.
void DocumentScript::zoom(int position)
{
    if (position != document_.ZoomPosition())
        document_.ZoomMoved(position);
    document_.ZoomMoved(position);
}

// A drag on the picture from a corner of the frame to the opposite one: the
// frame's inside is the region L,T,W,H. The press must land on the shown
// picture, as a person's does; the drag may leave it.
void DocumentScript::cut(int left, int top, int width, int height)
{
    int right = left + width + 2;
    int bottom = top + height + 2;
    auto onPicture = [this](int x, int y) {
        return x >= 0 && y >= 0 && x < document_.ImageWidth() && y < document_.ImageHeight();
    };
    struct Corner {
        int x, y, oppositeX, oppositeY;
    };
    const Corner corners[] = { { left, top, right, bottom }, { right, top, left, bottom }, { left, bottom, right, top },
        { right, bottom, left, top } };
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
void DocumentScript::rotate(const std::string& text)
{
    if (std::optional<long double> angle = acceptedAngle(text, '.'))
        document_.RotateImage(*angle);
}

} // namespace quill::cli
