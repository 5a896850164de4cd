#include "Document.h"

#include "ErrorText.h"

#include "codecs/FileNames.h"
#include "pixel/CopyRegion.h"
#include "pixel/Errors.h"
#include "pixel/ManipulateBitmaps.h"
#include "pixel/MemoryBudget.h"
#include "pixel/RotateBitmap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

namespace quill {

namespace {

    // The selection frame's sides are at most this long, as a window control's are.
    constexpr int kMaxFrameSide = (1 << 24) - 1;

    // A file that a save would replace (a folder is no file: writing to it fails).
    bool fileExists(const std::string& path)
    {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    }

    bool isOutOfMemory(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const EOutOfResources&) {
            return true;
        } catch (const std::bad_alloc&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

} // namespace

std::string overwriteQuestion(const std::string& fileName)
{
    return "\"" + baseName(fileName) + "\" already exists. Do you want to replace it?";
}

int sizeTextValue(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return 0;
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

int roundToInt(long double value)
{
    long double r = std::rintl(value);
    if (!(r >= static_cast<long double>(INT_MIN)))
        return INT_MIN;
    if (r > static_cast<long double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(r);
}

// What a step holds for its own run and puts back on every exit, also when it
// throws: Busy, the hourglass, the auto-size. Each is taken at the point the
// step reaches it and only what was taken is given back, in the fixed order
// auto-size, cursor, Busy: the reverse of the order the steps take them.
class TDocument::Guard {
public:
    explicit Guard(TDocument& document)
        : document_(document)
    {
    }
    ~Guard()
    {
        if (autoSize_)
            document_.setAutoSize(false);
        if (cursor_)
            document_.host_.setBusyCursor(false);
        if (busy_)
            document_.busy_ = false;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void holdBusy()
    {
        document_.busy_ = true;
        busy_ = true;
    }
    void holdBusyCursor()
    {
        document_.host_.setBusyCursor(true);
        cursor_ = true;
    }
    void holdAutoSize()
    {
        // Recorded first: turning auto-size on resizes the image and tells the host.
        autoSize_ = true;
        document_.setAutoSize(true);
    }

private:
    TDocument& document_;
    bool busy_ = false;
    bool cursor_ = false;
    bool autoSize_ = false;
};

TDocument::TDocument(DocumentHost& host)
    : host_(host)
{
}

// ---------------------------------------------------------------------------
// The image size and the picture

void TDocument::setImageSize(int width, int height)
{
    if (width == imageWidth_ && height == imageHeight_)
        return;
    imageWidth_ = width;
    imageHeight_ = height;
    changed(DocumentChange::ImageSize);
}

void TDocument::setStretch(bool stretch)
{
    if (stretch == stretch_)
        return;
    stretch_ = stretch;
    changed(DocumentChange::Stretch);
}

void TDocument::setAutoSize(bool autoSize)
{
    if (autoSize == autoSize_)
        return;
    autoSize_ = autoSize;
    changed(DocumentChange::AutoSize);
    // Switched on, the image takes the picture's size, 0 x 0 without one.
    if (autoSize_)
        setImageSize(picture_.Width(), picture_.Height());
}

void TDocument::pictureChanged()
{
    changed(DocumentChange::Picture);
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        setImageSize(picture_.Width(), picture_.Height());
}

// ---------------------------------------------------------------------------
// A person's actions

void TDocument::ZoomMoved(int position)
{
    position = std::clamp(position, 0, 100);
    if (position != zoomPosition_) {
        zoomPosition_ = position;
        changed(DocumentChange::ZoomPosition);
    }
    ZoomChange();
}

void TDocument::SizeBoxChanged(SizeBox box, const std::string& text, bool editing)
{
    SizeBoxState& state = sizeBox(box);
    state.text = text;
    state.editing = editing;
    SizeChange(box);
}

void TDocument::SizeEditEnd(SizeBox box)
{
    SizeBoxState& state = sizeBox(box);
    state.editing = false;
    if (autoSize_ || !HasPicture() || sizeTextValue(state.text) > 0)
        return;
    // ApplyImageSize already sized the picture with 1; the box now says so.
    state.text.assign(1, '1');
    changed(box == SizeBox::Width ? DocumentChange::WidthShown : DocumentChange::HeightShown);
}

void TDocument::SetKeepRatio(bool keepRatio)
{
    if (keepRatio == keepRatio_)
        return;
    keepRatio_ = keepRatio;
    changed(DocumentChange::KeepRatio);
}

// ---------------------------------------------------------------------------
// Zoom and size

void TDocument::SetZoomPosition(int position)
{
    position = std::clamp(position, 0, 100);
    if (position == zoomPosition_)
        return;
    zoomPosition_ = position;
    changed(DocumentChange::ZoomPosition);
    ZoomChange();
}

void TDocument::SetSizeValue(SizeBox box, int value)
{
    SizeBoxState& state = sizeBox(box);
    std::string text = std::to_string(value);
    if (text == state.text)
        return;
    // A program write takes the box over from the person.
    state.editing = false;
    state.text = std::move(text);
    changed(box == SizeBox::Width ? DocumentChange::WidthWritten : DocumentChange::HeightWritten);
    SizeChange(box);
}

void TDocument::ZoomChange()
{
    long double factor = static_cast<long double>(zoomPosition_) / 50.0L;
    SetSizeValue(SizeBox::Width, roundToInt(factor * static_cast<long double>(baseWidth_)));
    SetSizeValue(SizeBox::Height, roundToInt(factor * static_cast<long double>(baseHeight_)));
    ApplyImageSize();
}

void TDocument::SizeChange(SizeBox box)
{
    // The box a person is editing keeps what they type: the coupling writes
    // only the other one.
    SizeBox other = box == SizeBox::Width ? SizeBox::Height : SizeBox::Width;
    std::int32_t base = box == SizeBox::Width ? baseWidth_ : baseHeight_;
    std::int32_t otherBase = box == SizeBox::Width ? baseHeight_ : baseWidth_;
    if (keepRatio_ && base > 0 && !Editing(other)) {
        long double ratio = static_cast<long double>(otherBase) / static_cast<long double>(base);
        SetSizeValue(other, roundToInt(static_cast<long double>(SizeValue(box)) * ratio));
    }
    ApplyImageSize();
}

void TDocument::ApplyImageSize()
{
    if (autoSize_ || !HasPicture() || busy_)
        return;
    Guard guard(*this);
    guard.holdBusy();
    setStretch(true);
    ClearSelection();
    // A value below 1 becomes 1. A box the person is still editing is not
    // written: it may stay empty while they type; SizeEditEnd shows the 1 when
    // the edit ends.
    for (SizeBox box : { SizeBox::Width, SizeBox::Height })
        if (SizeValue(box) <= 0 && !Editing(box))
            SetSizeValue(box, 1);
    int width = std::max(1, SizeValue(SizeBox::Width));
    if (width != imageWidth_)
        setImageSize(width, imageHeight_);
    int height = std::max(1, SizeValue(SizeBox::Height));
    if (height != imageHeight_)
        setImageSize(imageWidth_, height);
}

// ---------------------------------------------------------------------------
// Selection

void TDocument::SelectionMouseDown(int X, int Y)
{
    ClearSelection();
    selStartX_ = selEndX_ = X;
    selStartY_ = selEndY_ = Y;
    selecting_ = true;
}

void TDocument::SelectionMouseMove(int X, int Y)
{
    if (!selecting_)
        return;
    ShowSelection(selStartX_, selStartY_, X, Y);
    selEndX_ = X;
    selEndY_ = Y;
}

void TDocument::SelectionMouseUp() { selecting_ = false; }

void TDocument::ClearSelection()
{
    selStartX_ = selStartY_ = selEndX_ = selEndY_ = 0;
    if (selection_.visible) {
        selection_.visible = false;
        changed(DocumentChange::Selection);
    }
    selecting_ = false;
}

void TDocument::ShowSelection(int X1, int Y1, int X2, int Y2)
{
    if (autoSize_ || !HasPicture())
        return;
    // The difference in 64 bits, then the 32-bit side it makes, never below 0
    // nor beyond what a frame can be.
    auto side = [](int a, int b) {
        int length = static_cast<int>(static_cast<unsigned>(std::llabs(static_cast<long long>(b) - a)));
        return std::clamp(length, 0, kMaxFrameSide);
    };
    selection_.visible = true;
    selection_.left = std::min(X1, X2);
    selection_.top = std::min(Y1, Y2);
    selection_.width = side(X1, X2);
    selection_.height = side(Y1, Y2);
    changed(DocumentChange::Selection);
}

// ---------------------------------------------------------------------------
// Replacing the picture

void TDocument::AdoptPicture(PictureSource source, const std::function<void(TPicture&)>& putPicture)
{
    Guard guard(*this);
    if (recording_ && !recording_->pictureTaken) {
        // The step being recorded keeps the old picture for Undo.
        recording_->before.picture = picture_.Take();
        recording_->pictureTaken = true;
    } else {
        picture_.Clear();
    }
    pictureChanged();
    if (source != PictureSource::Rotated)
        setStretch(false);
    guard.holdAutoSize();
    if (source == PictureSource::Opened) {
        changed(DocumentChange::Origin);
        ClearSelection();
    }
    putPicture(picture_);
    pictureChanged();
    if (source == PictureSource::Rotated) {
        // With auto-size on these cannot resize the image.
        SetSizeValue(SizeBox::Width, imageWidth_);
        SetSizeValue(SizeBox::Height, imageHeight_);
        baseWidth_ = imageWidth_;
        baseHeight_ = imageHeight_;
        return;
    }
    baseWidth_ = imageWidth_;
    baseHeight_ = imageHeight_;
    // Runs the zoom step (both boxes at 100 % of the new base) only if the
    // position stood elsewhere.
    SetZoomPosition(50);
    // The base is already the new one, so the coupling leaves both boxes at
    // the new size. An open writes the boxes before turning Keep Ratio on, a
    // cut turns it on first.
    if (source == PictureSource::Opened) {
        SetSizeValue(SizeBox::Width, imageWidth_);
        SetSizeValue(SizeBox::Height, imageHeight_);
    }
    SetKeepRatio(true);
    if (source == PictureSource::Cut) {
        SetSizeValue(SizeBox::Width, imageWidth_);
        SetSizeValue(SizeBox::Height, imageHeight_);
    }
    host_.focusZoom();
}

void TDocument::ResampleShownPicture(TBitmap& target) const
{
    TBitmap source;
    // The resampling writes every target pixel (or shares the picture's rows
    // when nothing changes): no white fill first.
    target.SetPixelFormat(pf32bit);
    target.SetSizeForOverwrite(imageWidth_, imageHeight_);
    source.Assign(picture_.Graphic());
    ResampleBitmapAsStored(source, target);
}

// ---------------------------------------------------------------------------
// Commands

void TDocument::Open(const std::string& fileName, const LoadOptions& options)
{
    openWith(fileName, [&] { return loadPictureFile(fileName, options); });
}

void TDocument::Open(const std::string& fileName, FileBytes bytes, const LoadOptions& options, bool decodeNow)
{
    openWith(
        fileName, [&] { return loadPictureBytes(fileName, std::move(bytes), options); }, decodeNow);
}

void TDocument::openWith(
    const std::string& fileName, const std::function<std::unique_ptr<TGraphic>()>& load, bool decodeNow)
{
    // The new picture is read, decoded and made ready to be shown while the
    // old one stays: a file that fails leaves everything as it was.
    std::unique_ptr<TGraphic> loaded;
    {
        Guard guard(*this);
        guard.holdBusyCursor();
        try {
            host_.runWork({ WorkKind::Opening, fileName }, false, [&](Progress&) {
                loaded = load();
                if (decodeNow) {
                    loaded->Decode();
                    host_.preparePicture(*loaded);
                }
            });
        } catch (...) {
            rethrowNamingFile(fileName);
        }
    }
    clearHistory();
    unkept_.clear();
    cleanIndex_ = 0;
    fileName_ = fileName;
    AdoptPicture(PictureSource::Opened, [&](TPicture& picture) { picture.SetGraphic(std::move(loaded)); });
    changed(DocumentChange::History);
}

void TDocument::SaveAs(const std::string& fileName, SaveFormat format, const SaveOptions& options)
{
    if (autoSize_ || !HasPicture())
        return;
    if (fileExists(fileName) && !host_.confirmOverwrite(fileName))
        return;
    // From the resampling to the file's last byte: encoding and writing a big
    // picture take as long as resampling it.
    Guard guard(*this);
    guard.holdBusyCursor();
    try {
        host_.runWork({ WorkKind::Saving, fileName }, true, [&](Progress&) {
            TBitmap target;
            ResampleShownPicture(target);
            saveBitmapFile(target, fileName, format, options);
        });
    } catch (const WorkCancelled&) {
        // Stopped before the file was replaced: it is as it was, and so is the
        // picture's saved state.
        return;
    }
    cleanIndex_ = undo_.size();
    fileName_ = fileName;
    changed(DocumentChange::History);
}

void TDocument::Cut()
{
    if (!selection_.visible || selection_.width <= 2 || selection_.height <= 2) {
        host_.showMessage(kCutRefusal);
        return;
    }
    CutSelection();
    // Also after a guard stopped the cut; not after a failure, which leaves
    // the frame where it was.
    ClearSelection();
}

void TDocument::CutSelection()
{
    if (autoSize_ || !HasPicture() || busy_ || !selection_.visible || selection_.width <= 2 || selection_.height <= 2)
        return;

    runStep("Cut", [this] { cutRegion(); });
}

void TDocument::cutRegion()
{
    TBitmap region;
    Guard guard(*this);
    guard.holdBusy();
    guard.holdBusyCursor();

    const SelectionFrame frame = selection_;
    host_.runWork({ WorkKind::Cutting, {} }, false, [&](Progress&) {
        // The region is taken from the picture as shown: resampled to the
        // image size first, so the cut also applies the zoom.
        TBitmap display;
        ResampleShownPicture(display);

        region.SetWidth(frame.width - 2);
        region.SetHeight(frame.height - 2);
        // Only the far edges are cut back; a frame reaching left of or above
        // the picture keeps its size there and those pixels come out black.
        if (static_cast<long long>(frame.top) + region.Height() > display.Height())
            region.SetHeight(display.Height() - frame.top);
        if (static_cast<long long>(frame.left) + region.Width() > display.Width())
            region.SetWidth(display.Width() - frame.left);
        CopyRegion(display, frame.left, frame.top, region);
    });

    AdoptPicture(PictureSource::Cut, [&](TPicture& picture) { picture.Assign(&region); });
}

void TDocument::RotateImage(long double Angle)
{
    if (autoSize_ || !HasPicture() || busy_ || Angle == 0)
        return;
    try {
        runStep(RotateStepName(Angle), [this, Angle] { turnPicture(Angle); });
    } catch (const WorkCancelled&) {
        // Stopped before the picture was replaced: nothing changed, and no
        // step was kept.
    }
}

void TDocument::turnPicture(long double Angle)
{
    {
        TBitmap source;
        TBitmap target;
        Guard guard(*this);
        guard.holdBusy();
        guard.holdBusyCursor();

        host_.runWork({ WorkKind::Turning, {} }, true, [&](Progress&) {
            source.Assign(picture_.Graphic());
            RotateBitmap(source, Angle, target);
        });
        AdoptPicture(PictureSource::Rotated, [&](TPicture& picture) { picture.Assign(&target); });
    }
    // Only after a rotation that succeeded: the zoom is applied to the new
    // natural size (which also drops any selection).
    host_.focusZoom();
    ZoomChange();
}

// ---------------------------------------------------------------------------
// History

namespace {

    std::uint64_t keptBytes(const TGraphic* picture)
    {
        // Four bytes a pixel: what the picture's pixels cost once shown or saved.
        return picture
            ? std::uint64_t(std::max(picture->Width(), 0)) * std::uint64_t(std::max(picture->Height(), 0)) * 4
            : 0;
    }

    std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace

std::uint64_t TDocument::Step::bytes() const
{
    return keptBytes(before.picture.get()) + keptBytes(after.picture.get());
}

std::string TDocument::RotateStepName(long double angle)
{
    char text[64];
    std::snprintf(text, sizeof text, "Rotate %Lg degrees", angle);
    return text;
}

TDocument::State TDocument::currentState() const
{
    State state;
    state.baseWidth = baseWidth_;
    state.baseHeight = baseHeight_;
    state.imageWidth = imageWidth_;
    state.imageHeight = imageHeight_;
    state.stretch = stretch_;
    state.widthText = width_.text;
    state.heightText = height_.text;
    state.zoomPosition = zoomPosition_;
    state.keepRatio = keepRatio_;
    return state;
}

void TDocument::restoreState(State& state)
{
    ClearSelection();
    picture_.SetGraphic(std::move(state.picture));
    changed(DocumentChange::Picture);
    baseWidth_ = state.baseWidth;
    baseHeight_ = state.baseHeight;
    setStretch(state.stretch);
    setImageSize(state.imageWidth, state.imageHeight);
    // The boxes show their texts again; any edit of them is over.
    width_ = SizeBoxState { state.widthText, false };
    changed(DocumentChange::WidthShown);
    height_ = SizeBoxState { state.heightText, false };
    changed(DocumentChange::HeightShown);
    if (zoomPosition_ != state.zoomPosition) {
        zoomPosition_ = state.zoomPosition;
        changed(DocumentChange::ZoomPosition);
    }
    SetKeepRatio(state.keepRatio);
}

void TDocument::runStep(const std::string& name, const std::function<void()>& command)
{
    auto attempt = [&](Step& step) {
        step.name = name;
        step.before = currentState();
        recording_ = &step;
        struct Stop {
            Step*& recording;
            ~Stop() { recording = nullptr; }
        } stop { recording_ };
        command();
    };
    Step step;
    try {
        attempt(step);
    } catch (...) {
        // Only a failure before the picture was touched can run again, and only
        // when dropping the history frees something.
        if (!isOutOfMemory(std::current_exception()) || step.pictureTaken || (undo_.empty() && redo_.empty()))
            throw;
        clearHistory();
        step = Step();
        attempt(step);
    }
    if (!step.pictureTaken)
        return; // a guard stopped the command: nothing changed
    step.after = currentState();
    keepStep(std::move(step));
    changed(DocumentChange::History);
}

void TDocument::keepStep(Step step)
{
    // A saved state among the redo steps goes with them.
    if (cleanIndex_ != kNoCleanMark && cleanIndex_ > undo_.size())
        cleanIndex_ = kNoCleanMark;
    redo_.clear();
    if (!keepHistory_) {
        dropStepsBefore();
        return;
    }
    std::uint64_t kept = 0;
    for (const Step& s : undo_)
        kept += s.bytes();
    // What the machine could still give beyond the current picture, were the
    // history (this step's picture included) let go.
    std::uint64_t limit = saturatingSum(availableMemoryBytes(), kept + step.bytes()) / kHistoryShare;
    if (step.bytes() > limit) {
        // This step cannot be undone, nor anything before it.
        dropStepsBefore();
        unkept_ = step.name;
        return;
    }
    unkept_.clear();
    kept += step.bytes();
    undo_.push_back(std::move(step));
    while (kept > limit && !undo_.empty()) {
        kept -= undo_.front().bytes();
        undo_.pop_front();
        // The mark counts steps from the oldest kept one.
        if (cleanIndex_ != kNoCleanMark)
            cleanIndex_ = cleanIndex_ == 0 ? kNoCleanMark : cleanIndex_ - 1;
    }
}

void TDocument::dropStepsBefore()
{
    // The state before the step is gone, and it may have been the saved one.
    cleanIndex_ = kNoCleanMark;
    undo_.clear();
    redo_.clear();
}

void TDocument::clearHistory()
{
    // Only the current state stays reachable: saved if it was.
    cleanIndex_ = cleanIndex_ == undo_.size() ? 0 : kNoCleanMark;
    undo_.clear();
    redo_.clear();
}

void TDocument::Undo() { takeStep(undo_, redo_, &Step::before, &Step::after); }

void TDocument::Redo() { takeStep(redo_, undo_, &Step::after, &Step::before); }

void TDocument::takeStep(std::deque<Step>& from, std::deque<Step>& to, State Step::*bring, State Step::*keep)
{
    if (from.empty() || busy_ || autoSize_)
        return;
    Step step = std::move(from.back());
    from.pop_back();
    // The current picture is the state being left; the step keeps it.
    (step.*keep).picture = picture_.Take();
    restoreState(step.*bring);
    to.push_back(std::move(step));
    changed(DocumentChange::History);
}

} // namespace quill
