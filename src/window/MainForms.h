// The main window TMainForm.
//
// The window is a view of one document (src/document): the picture, its sizes,
// the zoom position, Keep Ratio, the selection and Busy live there, and so do
// the size logic and the commands. The handlers forward a person's action to
// the document; the document reports each change as it happens and the window
// mirrors it in its widgets (the boxes' texts, the slider, the check box, the
// image control, the frame and the caption), and answers its questions with
// its dialogs.
//
// The component fields are created by the constructor from the window's layout
// (scaled to the screen, anchored), after which FormCreate runs. Every handler
// started by the event loop runs through runEventHandler, whose reporter shows
// the error box. The components are public so the tests can drive the window
// as a person does.
#pragma once

#include "AnchorLayout.h"
#include "DialogService.h"
#include "ErrorHandling.h"
#include "PaletteBridge.h"
#include "controls/Events.h"
#include "controls/Image.h"
#include "controls/MouseBevel.h"
#include "controls/ScrollBox.h"
#include "controls/SpinEdit.h"
#include "controls/SplitButton.h"
#include "controls/TrackBar.h"
#include "controls/WebLabel.h"
#include "document/Document.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPalette;
class QPushButton;

namespace quill {

class TBitmap;
class WorkRunner;

// The application title: the window caption without a selection, the caption of
// the error box and of the simple message box.
inline constexpr const char* kApplicationTitle = "Quillmere";

// The product's web address that WebLabel opens, and the text it shows.
inline constexpr const char* kWebAddress = "https://quillmere.example.org/";
inline constexpr const char* kWebCaption = "quillmere.example.org";

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // The dialog service must outlive the window.
    explicit TMainForm(DialogService& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    DialogService& Dialogs() const { return dialogs_; }
    // Runs the document's pixel work off the event loop (WorkRunner.h).
    WorkRunner& Work() const { return *work_; }
    TDocument& Document() { return *document_; }
    const TDocument& Document() const { return *document_; }

    // Components, in the design's order.
    QPushButton* OpenButton;
    QLabel* WidthLabel;
    TSpinEdit* WidthSpinEdit;
    QLabel* HeightLabel;
    TSpinEdit* HeightSpinEdit;
    QPushButton* SaveButton;
    TScrollBox* ScrollBox;
    TImage* Image;
    PictureDialog OpenPictureDialog;
    QPushButton* CloseButton;
    QGroupBox* ZoomGroupBox;
    TTrackBar* ZoomTrackBar;
    PictureDialog SavePictureDialog;
    TWebLabel* WebLabel;
    TSplitButton* RotationButton;
    QMenu* RotationPopupMenu;
    // Menu items; each item's Tag is its data(): -90, 90, 180, 0 for the others.
    QAction* Rotate90MenuItem;
    QAction* Rotate90MenuItem1;
    QAction* Rotate180MenuItem;
    QAction* LineMenuItme;
    QPushButton* CutButton;
    QAction* LineMenuItme1;
    QAction* RotateInputMenuItem;
    QCheckBox* KeepRatioCheckBox;

    // The selection frame, showing the document's selection.
    TMouseBevel* SelectBevel = nullptr;

    // The picture's context menu (right button): Undo and Redo, each naming
    // its step, then Cut and the turns, enabled as their buttons are. Undo and
    // Redo also hold the keys (Ctrl+Z; Ctrl+Shift+Z, Ctrl+Y).
    QMenu* PictureMenu = nullptr;
    QAction* UndoMenuItem = nullptr;
    QAction* RedoMenuItem = nullptr;
    QAction* CutMenuItem = nullptr;

    // Handlers (Sender: the control that raised the event).
    void FormCreate(QObject* Sender);
    void WebLabelClick(QObject* Sender);
    void CloseButtonClick(QObject* Sender);
    void ZoomTrackBarChange(QObject* Sender);
    void WidthSpinEditChange(QObject* Sender);
    void HeightSpinEditChange(QObject* Sender);
    // The end of a person's edit in a size box (focus gone, or Enter): a box
    // left empty or below 1 shows the 1 its picture size was given.
    void SizeSpinEditExit(QObject* Sender);
    void ImageMouseDown(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    void ImageMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
    void ImageMouseUp(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    void SelectBevelMouseDown(QObject* Sender, Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    void ScrollBoxClick(QObject* Sender);
    void OpenButtonClick(QObject* Sender);
    void UndoMenuItemClick(QObject* Sender);
    void RedoMenuItemClick(QObject* Sender);
    // In MainFormCommands.cpp.
    // Save As starts in the picture's folder with its name, and its format
    // where that is one written (a PNG is saved as a PNG beside the original,
    // the replace question protecting it), otherwise JPEG.
    void SaveButtonClick(QObject* Sender);
    void CutButtonClick(QObject* Sender);
    void Rotate90MenuItemClick(QObject* Sender);

    // The layout scale: a design length at 120 pixels per inch with a 16-pixel
    // text height, in pixels on this screen.
    int Scaled(int designPixels) const;

    // Gives ZoomTrackBar the keyboard focus if it is visible and enabled.
    void FocusZoomTrackBar();

    // The window's caption: "Quillmere" without a picture; with one, the name
    // of its file (the one opened, or saved as since) before " — Quillmere",
    // "*" before the name while the picture has unsaved changes; then the
    // selected region while a frame is shown.
    QString Caption() const;

    // Open Image's steps after its dialog, also for a file chosen elsewhere
    // (the command line, a drop): FileName, made absolute, becomes the open
    // dialog's remembered name as if it had been chosen there; then the
    // document opens it (GIF backgrounds in this window's colour), the view's
    // conversion in the same work. Throws the loader's error naming the file,
    // also for a picture that opens but cannot be drawn (a JPEG cut short
    // after its header); the picture that was open then stays with its sizes,
    // zoom, selection and history, as if the open had been cancelled.
    // A picture changed by Cut or a turn and not saved since is asked about
    // first (Save, Discard, Cancel), as before every replacement and Close.
    void OpenPictureFile(const std::string& FileName);

    // Before the picture is replaced or the window closed: true when that may
    // go on. A picture not changed since it was opened or saved goes without a
    // question; otherwise "Do you want to save the changes to "NAME"?" with
    // Save (Save As; only a written file lets it go on), Discard and Cancel.
    bool MayDropPicture();

    // In MainFormKeys.cpp. The window's keys, drop target and Ctrl+wheel zoom;
    // every key runs the same handler as its button or menu item.
    void bindKeys();
    // The zoom keys: the slider moves to the next multiple of kZoomKeyStep
    // above (steps > 0) or below (steps < 0), within 0..100, and its change
    // handler runs as for a user's move of the slider, also when the position
    // stays. ZoomNaturalSize moves it to 50 (100 %) the same way.
    static constexpr int kZoomKeyStep = 5;
    void ZoomByKey(int steps);
    void ZoomNaturalSize();
    // Moves the slider to position (clamped to its range) as a user's move:
    // its change handler runs also when the position stays.
    void moveZoomSlider(int position);
    QAction* OpenKey = nullptr;
    QAction* SaveKey = nullptr;
    QAction* CloseKey = nullptr;
    QAction* CutKey = nullptr;
    QAction* ZoomInKey = nullptr;
    QAction* ZoomOutKey = nullptr;
    QAction* ZoomNaturalKey = nullptr;
    QAction* ClearSelectionKey = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // In MainFormLayout.cpp. Places a widget at a design rectangle (scaled) and records its anchors.
    void place(QWidget* widget, int left, int top, int width, int height, unsigned anchors);
    // Records a widget's current distances to its parent's edges.
    void anchor(QWidget* widget, unsigned anchors);
    void applyAnchors(QWidget* parent);
    // Makes room for the texts of the style and font in use, keeping the
    // design's order, anchors and rows, and sets the minimum window size.
    void fitToText();
    void fitZoomTrackBar();
    void buildComponents();
    void bindEvents();

    class FormHost;
    // The save dialog's start: the picture's file and format (SaveButtonClick).
    void StartSaveDialogAtPicture();
    // Open Image's steps after any question: the file is opened as it stands.
    void openFile(const std::string& FileName);
    void buildPictureMenu();
    void showPictureMenu(const QPoint& globalPosition);
    void updateHistoryItems();
    // Mirrors one change of the document in the widgets.
    void showDocumentChange(DocumentChange change);
    void showSelectionFrame();
    void showCaption();
    // The hourglass, counted: shown from the first hold, gone with the last.
    void holdBusyCursor(bool busy);

    DialogService& dialogs_;
    std::unique_ptr<FormHost> host_;
    std::unique_ptr<TDocument> document_;
    std::unique_ptr<WorkRunner> work_;
    int busyCursorHolds_ = 0;
    int scaleNumerator_ = 16;
    int scaleDenominator_ = 16;
    AnchorLayout layout_;
    ExceptionReporter previousReporter_;
};

} // namespace quill
