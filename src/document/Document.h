// TDocument: one picture and everything chosen about it, without any window.
//
// It owns the picture, its natural size (BaseWidth, BaseHeight), the texts of
// the two size boxes, the zoom position, Keep Ratio, the image size that the
// preview shows and a save or cut resamples to, the selection frame, Busy and
// the auto-size state, and the name of the picture's file. Its commands are
// Open, SaveAs, Cut and RotateImage.
// A window mirrors it; the command-line companion drives it alone; many can
// live in one process (each on one thread at a time).
//
// The size logic is a chain of program writes. Writing a size box's value runs
// that box's change step before the write returns, and only when the box's
// text really changes; the change step couples the other box by the base
// ratio (Keep Ratio) and then calls ApplyImageSize. Writing the zoom position
// runs the zoom step only when the position really changes. A person's edit of
// a size box is told with SizeBoxChanged: that box is then never written by
// the coupling or by ApplyImageSize until the edit ends (SizeEditEnd), which
// shows the 1 that an empty or non-positive box was given.
//
// The selection is kept in picture coordinates (pixels of the shown picture,
// (0, 0) at its top left): the frame's outer rectangle, whose inside, two
// pixels narrower and lower, is the region a cut takes.
//
// Every command that changes the picture (Cut, each turn) is a step of the
// history: Undo brings back exactly the state before it (the picture, the base
// size, the boxes' texts, the zoom position, Keep Ratio, the image size and
// the stretch), Redo the state after it; the selection is cleared. Zoom and
// size changes are settings, not steps. Open starts a new history. The picture
// is saved (not Modified) while the history stands where it stood at the last
// open or save: one clean mark, as an undo stack keeps it. The kept
// pictures take at most a quarter of the memory the machine could still give
// (kHistoryShare); the oldest step goes first, and a step whose picture alone
// is more is not kept (UnkeptStep names it). A command that fails for lack of
// memory while the history holds pictures drops them and runs once more, so
// the history never makes a command fail that would have succeeded without it.
//
// Each command hands only its pixel work (the read and decode, with what the
// host needs to show the picture; the resampling and the
// encoding; the turn; the cut's resampling) to the host's runWork, which may
// run it on another thread while the calling thread waits; everything else a
// command does, in its order, stays on the calling thread. A save or a turn
// that the host stops (WorkCancelled) returns as if it had not been asked:
// the file, the picture and the history are as they were. An open that fails
// changes nothing either: the new picture is read whole, and made ready to be
// shown, before anything of the old one is let go.
//
// Every step reports what it changes to the host (DocumentHost.h) as it
// happens. Failures are exceptions; every step puts Busy, the cursor and the
// auto-size back on every exit.
#pragma once

#include "DocumentHost.h"

#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quill {

class TBitmap;

// The texts of the program's own questions and messages.
// The replace question, for the file's name without its folder.
std::string overwriteQuestion(const std::string& fileName);
inline constexpr const char* kOverwriteCaption = "Save As";
inline constexpr const char* kCutRefusal = "Please use the mouse to choose a region from the picture.";

// A size box's text read as a number: an optional sign, then decimal digits,
// within 32 bits; anything else (empty, a lone sign, a separator) reads 0.
int sizeTextValue(const std::string& text);

// Rounds to the nearest integer, halves to the even neighbour, limited to the
// 32-bit range.
int roundToInt(long double value);

enum class SizeBox { Width, Height };

// The selection frame, in picture coordinates.
struct SelectionFrame {
    bool visible = false;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class TDocument {
public:
    // The host must outlive the document.
    explicit TDocument(DocumentHost& host);
    TDocument(const TDocument&) = delete;
    TDocument& operator=(const TDocument&) = delete;

    DocumentHost& Host() const { return host_; }

    // --- State -----------------------------------------------------------
    const TPicture& Picture() const { return picture_; }
    TGraphic* Graphic() const { return picture_.Graphic(); }
    bool HasPicture() const { return picture_.Graphic() != nullptr; }

    std::int32_t BaseWidth() const { return baseWidth_; }
    std::int32_t BaseHeight() const { return baseHeight_; }

    // The image size: what the preview shows and a save or cut resamples to.
    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    // Off: the preview shows the picture at natural size; on: stretched to the image size.
    bool Stretch() const { return stretch_; }
    // On only while a picture is being replaced: the image size follows the picture.
    bool AutoSize() const { return autoSize_; }

    // The size boxes: their text, and whether a person is editing them.
    const std::string& SizeText(SizeBox box) const { return sizeBox(box).text; }
    int SizeValue(SizeBox box) const { return sizeTextValue(sizeBox(box).text); }
    bool Editing(SizeBox box) const { return sizeBox(box).editing; }

    // The zoom position, 0..100; 50 is the natural size.
    int ZoomPosition() const { return zoomPosition_; }
    bool KeepRatio() const { return keepRatio_; }

    const SelectionFrame& Selection() const { return selection_; }
    bool Selecting() const { return selecting_; }
    // Where the current drag began and where it is now; 0 without a selection.
    int SelStartX() const { return selStartX_; }
    int SelStartY() const { return selStartY_; }
    int SelEndX() const { return selEndX_; }
    int SelEndY() const { return selEndY_; }

    // The re-entry guard: set while a size step, a cut or a turn runs.
    bool Busy() const { return busy_; }

    // The picture's file (a full path): the one opened, or the one it was last
    // saved as; empty without a picture.
    const std::string& FileName() const { return fileName_; }

    // --- A person's actions (or a script's) --------------------------------
    // The zoom slider stands at position (clamped to 0..100): the zoom step
    // runs whether or not the position changed, as for a user's move.
    void ZoomMoved(int position);
    // A size box's text changed from outside the document: a person's edit
    // (editing true) or a write of the box itself. Runs the box's change step.
    void SizeBoxChanged(SizeBox box, const std::string& text, bool editing);
    // A person's edit of a box ended (focus gone, or Enter): a box read as 0 or
    // less shows the 1 already applied, without a change step.
    void SizeEditEnd(SizeBox box);
    void SetKeepRatio(bool keepRatio);

    // A left-button press at (X, Y) starts a drag; moves while dragging show
    // the frame from the start to (X, Y); the release ends the drag.
    void SelectionMouseDown(int X, int Y);
    void SelectionMouseMove(int X, int Y);
    void SelectionMouseUp();

    // Hides the selection frame and ends a drag.
    void ClearSelection();

    // --- Commands -----------------------------------------------------------
    // Reads fileName (a full path) into the picture and brings the sizes to it,
    // with a new history. The read, the decode and the host's preparePicture
    // are one work. A failure changes nothing of the document and throws the
    // loader's error with the file named: `Cannot open "NAME": ` before its
    // text, unless that text names the file already.
    void Open(const std::string& fileName, const LoadOptions& options = {});
    // The same with the file's bytes already read (readWholeFile): the command
    // line reads a file once, for its picture and its metadata.
    // decodeNow false: a picture whose pixels decode on first use (a JPEG)
    // is left undecoded, for a caller that may decode it another way
    // (the command line's streamed save); its decode failures are then the
    // caller's to name.
    void Open(const std::string& fileName, FileBytes bytes, const LoadOptions& options = {}, bool decodeNow = true);
    // Writes the picture, resampled to the image size, to fileName in format.
    // An existing file is replaced only after the host's Yes; the file is
    // replaced safely. Does nothing while auto-size is on or without a picture.
    // The options (another JPEG quality, metadata) are the command line's; the
    // window saves with the defaults.
    void SaveAs(const std::string& fileName, SaveFormat format, const SaveOptions& options = {});
    // Cut: the refusal message without a frame of some inside, else the cut of
    // the region, then ClearSelection.
    void Cut();
    // Turns the picture by Angle degrees (positive counter-clockwise); after a
    // turn that succeeded, gives the slider the focus and runs the zoom step.
    void RotateImage(long double Angle);

    // --- History -----------------------------------------------------------
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The step Undo or Redo would take back or again ("Cut", "Rotate 90
    // degrees"); empty when there is none.
    std::string UndoName() const { return undo_.empty() ? std::string() : undo_.back().name; }
    std::string RedoName() const { return redo_.empty() ? std::string() : redo_.back().name; }
    // The last step that ran but could not be kept for lack of memory, as long
    // as no other step came after it; empty otherwise.
    const std::string& UnkeptStep() const { return unkept_; }
    // Do nothing without a step to undo or redo, and while Busy.
    void Undo();
    void Redo();
    // Off: no step is kept (a script that never takes one back); on by default.
    void SetKeepHistory(bool keep)
    {
        keepHistory_ = keep;
        if (!keep)
            clearHistory();
    }
    // The picture is not the one opened or last saved: the history stands
    // elsewhere than its clean mark.
    bool Modified() const { return cleanIndex_ != undo_.size(); }
    // The name of a turn's step: "Rotate -90 degrees", "Rotate 12.5 degrees".
    static std::string RotateStepName(long double angle);
    // The part of the memory still free that the history may keep.
    static constexpr int kHistoryShare = 4;

private:
    friend struct DocumentTestAccess; // the tests' way to the steps below

    // --- The steps of the size logic --------------------------------------
    // Program writes: each runs its change step only when it changes something.
    void SetZoomPosition(int position);
    void SetSizeValue(SizeBox box, int value);
    // The zoom step: both boxes to the base size times position / 50, then
    // ApplyImageSize.
    void ZoomChange();
    // The change step of a size box: the Keep Ratio coupling, then ApplyImageSize.
    void SizeChange(SizeBox box);
    void ApplyImageSize();
    void ShowSelection(int X1, int Y1, int X2, int Y2);
    void CutSelection();

    // The picture as shown: converted to a bitmap and resampled by area
    // averaging into target, which it sizes to the image size.
    void ResampleShownPicture(TBitmap& target) const;

    // Where a new picture comes from; it decides what AdoptPicture resets.
    enum class PictureSource { Opened, Cut, Rotated };
    // Replaces the picture, in this order: the old picture is freed; stretch is
    // turned off (not after a rotation, which keeps the zoom); auto-size is on
    // for the rest of the step; an opened picture also goes back to the view's
    // origin and drops the selection; putPicture puts the new picture in and
    // the image size follows it. Then:
    //  - Opened, Cut: the base size := that size, the zoom position to 50,
    //    both boxes := that size and Keep Ratio on (an open writes the boxes
    //    first, a cut turns Keep Ratio on first), the slider gets the focus;
    //  - Rotated: both boxes := that size (coupled by the old ratio; the
    //    caller's zoom step rewrites them), then the base size.
    // Auto-size is off again on every exit; a throwing putPicture leaves the
    // picture empty.
    void AdoptPicture(PictureSource source, const std::function<void(TPicture&)>& putPicture);

    struct SizeBoxState {
        std::string text = "0";
        bool editing = false;
    };
    class Guard;

    // Open's steps around the load, which reads and decodes the file.
    void openWith(
        const std::string& fileName, const std::function<std::unique_ptr<TGraphic>()>& load, bool decodeNow = true);

    // Everything Undo and Redo bring back. The picture is held only while the
    // state is not the current one.
    struct State {
        std::unique_ptr<TGraphic> picture;
        std::int32_t baseWidth = 0, baseHeight = 0;
        int imageWidth = 0, imageHeight = 0;
        bool stretch = false;
        std::string widthText, heightText;
        int zoomPosition = 50;
        bool keepRatio = true;
    };
    struct Step {
        std::string name;
        State before;
        State after;
        bool pictureTaken = false; // the command got as far as replacing the picture
        std::uint64_t bytes() const;
    };
    State currentState() const;
    void restoreState(State& state);
    // The work of CutSelection and RotateImage after their guards.
    void cutRegion();
    void turnPicture(long double Angle);
    // Runs a picture-changing command as one step of the history.
    void runStep(const std::string& name, const std::function<void()>& command);
    void keepStep(Step step);
    // Undo and Redo: the last step of from goes to to, bringing back its
    // state `bring` and keeping the current picture as its state `keep`.
    void takeStep(std::deque<Step>& from, std::deque<Step>& to, State Step::*bring, State Step::*keep);
    // Drops every step; the current state stays, saved if it was.
    void clearHistory();
    // Drops every step, after a step that is not kept: nothing before it,
    // the saved state included, can come back.
    void dropStepsBefore();

    SizeBoxState& sizeBox(SizeBox box) { return box == SizeBox::Width ? width_ : height_; }
    const SizeBoxState& sizeBox(SizeBox box) const { return box == SizeBox::Width ? width_ : height_; }
    void changed(DocumentChange change) { host_.documentChanged(change); }
    void pictureChanged();
    void setAutoSize(bool autoSize);
    void setStretch(bool stretch);
    void setImageSize(int width, int height);

    DocumentHost& host_;
    TPicture picture_;
    std::int32_t baseWidth_ = 0;
    std::int32_t baseHeight_ = 0;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    bool stretch_ = false;
    bool autoSize_ = false;
    SizeBoxState width_;
    SizeBoxState height_;
    int zoomPosition_ = 50;
    bool keepRatio_ = true;
    SelectionFrame selection_;
    bool selecting_ = false;
    int selStartX_ = 0;
    int selStartY_ = 0;
    int selEndX_ = 0;
    int selEndY_ = 0;
    bool busy_ = false;

    std::deque<Step> undo_;
    std::deque<Step> redo_;
    std::string unkept_;
    bool keepHistory_ = true;
    Step* recording_ = nullptr;
    // The number of undo steps at the last open or save; kNoCleanMark once
    // that state has left the history (dropped, or replaced by a new step).
    static constexpr std::size_t kNoCleanMark = static_cast<std::size_t>(-1);
    std::size_t cleanIndex_ = 0;
    std::string fileName_;
};

} // namespace quill
