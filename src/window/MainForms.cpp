/*
 * Builds the main window's widgets at a size scaled from the form font, wires their signals to
 * handlers, and forwards every user action to the TDocument. The document answers through
 * FormHost, a DocumentHost that reaches back into the form for message boxes, the busy cursor,
 * background work, and change notices. showDocumentChange turns each notice into widget updates.
 * The constructor's order matters: the host exists before the document, the widgets before the
 * work runner and the event bindings, and FormCreate creates SelectBevel before buildPictureMenu
 * attaches the context menu to it.
 */
#include "MainForms.h"

#include "WorkRunner.h"

#include "codecs/FileNames.h"

#include "pixel/Colors.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quill {

// ---------------------------------------------------------------------------
// TMainForm: construction and layout

// The window's answers to its document: its dialogs, its cursor, its slider,
// and every change mirrored in the widgets.
class TMainForm::FormHost : public DocumentHost {
public:
    explicit FormHost(TMainForm& form)
        : form_(form)
    {
    }
    // Only an explicit Yes counts as consent; any other result of the Yes/No box returns false, so
    // the file is not overwritten.
    bool confirmOverwrite(const std::string& fileName) override
    {
        return form_.dialogs_.messageBox(
                   &form_, overwriteQuestion(fileName), kOverwriteCaption, MessageButtons::YesNo, MessageIcon::Question)
            == MessageResult::Yes;
    }
    void showMessage(const std::string& text) override { form_.dialogs_.showMessage(&form_, text); }
    // The call goes through holdBusyCursor's counter, so nested busy periods from the document do
    // not restore the cursor early.
    void setBusyCursor(bool busy) override { form_.holdBusyCursor(busy); }
    void focusZoom() override { form_.FocusZoomTrackBar(); }
    void documentChanged(DocumentChange change) override { form_.showDocumentChange(change); }
    void runWork(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work) override
    {
        // Hands the document's work to the WorkRunner that the constructor creates once
        // buildComponents has made Image.
        form_.work_->run(label, cancellable, work);
    }
    // On the open's thread: the whole conversion of a picture that the view
    // draws from its own raster. Kept until the picture is shown.
    void preparePicture(const TGraphic& picture) override
    {
        // The reset comes first, so a picture that does not convert whole leaves behind no raster
        // from an earlier open that a later takeRaster could return.
        prepared_.reset();
        if (TImage::ConvertsWhole(picture))
            prepared_ = Prepared { &picture, picture.ViewPixels() };
    }
    // The raster made for graphic, if it was the one prepared.
    std::optional<ViewRaster> takeRaster(const TGraphic* graphic)
    {
        // Matching is by pointer identity. A raster prepared for a different graphic is not
        // returned and stays stored.
        if (!prepared_ || prepared_->picture != graphic)
            return std::nullopt;
        // The raster is moved out and the slot cleared, so each prepared raster is handed over at
        // most once.
        std::optional<ViewRaster> raster = std::move(prepared_->raster);
        prepared_.reset();
        return raster;
    }

private:
    // The picture pointer is kept only to compare against in takeRaster; Prepared does not own the
    // graphic.
    struct Prepared {
        const TGraphic* picture;
        ViewRaster raster;
    };
    TMainForm& form_;
    std::optional<Prepared> prepared_;
};

// document_ receives *host_ by reference, so host_ must be constructed before it.
TMainForm::TMainForm(DialogService& dialogs, QWidget* parent)
    : QWidget(parent)
    , dialogs_(dialogs)
    , host_(std::make_unique<FormHost>(*this))
    , document_(std::make_unique<TDocument>(*host_))
{
    // The reporter that was installed before is kept so the destructor can put it back.
    previousReporter_ = setExceptionReporter([this](const std::string& text) { dialogs_.showError(this, text); });
    fillSystemColors(palette());
    buildComponents();
    work_ = std::make_unique<WorkRunner>(this, Image, QString::fromUtf8(kApplicationTitle));
    bindEvents();
    FormCreate(this);
    buildPictureMenu();
    bindKeys();
}

TMainForm::~TMainForm() { setExceptionReporter(std::move(previousReporter_)); }

// Converts a design length by the font's text height over 16. For example, with a 24-pixel-high
// font, Scaled(882) = 882 * 24 / 16 = 1323.
int TMainForm::Scaled(int designPixels) const { return mulDiv(designPixels, scaleNumerator_, scaleDenominator_); }

void TMainForm::buildComponents()
{
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    setAttribute(Qt::WA_DeleteOnClose, false);

    // The form font: the desktop's sans-serif face, character height 13 at
    // 120 pixels per inch, scaled to this screen; every design length then
    // scales by the font's text height over 16.
    int dpi = 96;
    // Falls back to 96 dots per inch when there is no primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dpi = qRound(screen->logicalDotsPerInchY());
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    // The character height is 13 pixels at 120 dpi and proportional elsewhere; at 240 dpi it is
    // 26. The max keeps the size at least 1 on a very low dpi.
    font.setPixelSize(std::max(1, mulDiv(13, dpi, 120)));
    setFont(font);
    // Clamped to 1 so that Scaled never multiplies everything down to zero.
    scaleNumerator_ = std::max(1, QFontMetrics(font).height());
    scaleDenominator_ = 16;
    // Sets the design window size of 882 by 655, scaled like every other design length.
    resize(Scaled(882), Scaled(655));

    OpenButton = new QPushButton(tr("Open Image ..."), this);
    WidthLabel = new QLabel(tr("Width:"), this);
    WidthSpinEdit = new TSpinEdit(this);
    HeightLabel = new QLabel(tr("Height:"), this);
    HeightSpinEdit = new TSpinEdit(this);
    SaveButton = new QPushButton(tr("Save As ..."), this);
    ScrollBox = new TScrollBox(this);
    Image = new TImage(ScrollBox->viewport());
    CloseButton = new QPushButton(tr("Close"), this);
    ZoomGroupBox = new QGroupBox(tr("Zoom"), this);
    ZoomTrackBar = new TTrackBar(ZoomGroupBox);
    WebLabel = new TWebLabel(QString::fromUtf8(kWebCaption), this);
    RotationButton = new TSplitButton(this);
    RotationButton->setText(tr("Rotation"));
    RotationPopupMenu = new QMenu(this);
    Rotate90MenuItem = RotationPopupMenu->addAction(tr("Rotate -90 degrees"));
    // Each rotation item carries its angle in its data. The separators and the angle-input item
    // carry 0.
    Rotate90MenuItem->setData(-90);
    Rotate90MenuItem1 = RotationPopupMenu->addAction(tr("Rotate 90 degrees"));
    Rotate90MenuItem1->setData(90);
    LineMenuItme = RotationPopupMenu->addSeparator();
    LineMenuItme->setData(0);
    Rotate180MenuItem = RotationPopupMenu->addAction(tr("Rotate 180 degrees"));
    Rotate180MenuItem->setData(180);
    LineMenuItme1 = RotationPopupMenu->addSeparator();
    LineMenuItme1->setData(0);
    RotateInputMenuItem = RotationPopupMenu->addAction(tr("Rotate angle ..."));
    RotateInputMenuItem->setData(0);
    // The split button drops down this popup; its own click is bound separately in bindEvents.
    RotationButton->SetDropDownMenu(RotationPopupMenu);
    CutButton = new QPushButton(tr("Cut"), this);
    KeepRatioCheckBox = new QCheckBox(tr("Keep Ratio"), this);
    KeepRatioCheckBox->setChecked(true);

    QFont linkFont = font;
    linkFont.setUnderline(true);
    // The web label is drawn in the form font with underline added.
    WebLabel->setFont(linkFont);

    // Both file dialogs start on their first filter. The save dialog defaults to the jpg
    // extension.
    OpenPictureDialog.Filter = openDialogFilter();
    OpenPictureDialog.FilterIndex = 1;
    SavePictureDialog.Filter = saveDialogFilter();
    SavePictureDialog.DefaultExt = "jpg";
    SavePictureDialog.FilterIndex = 1;

    // place takes design units, scales them, and records the anchors that applyAnchors uses on
    // each resize.
    place(WebLabel, 703, 3, 163, 16, akTop | akRight);
    place(OpenButton, 16, 23, 120, 37, akLeft | akTop);
    place(ZoomGroupBox, 152, 18, 714, 43, akLeft | akTop | akRight);
    place(ZoomTrackBar, 0, 5, 715, 29, akLeft | akTop | akRight | akBottom);
    place(ScrollBox, 16, 66, 850, 540, akLeft | akTop | akRight | akBottom);
    // Image lives in the scroll box's viewport, so it is positioned directly and gets no anchors.
    Image->SetBounds(Scaled(0), Scaled(0), Scaled(706), Scaled(446));
    place(WidthLabel, 16, 619, 38, 16, akLeft | akBottom);
    place(WidthSpinEdit, 64, 616, 69, 26, akLeft | akBottom);
    place(HeightLabel, 151, 619, 41, 16, akLeft | akBottom);
    place(HeightSpinEdit, 203, 616, 69, 26, akLeft | akBottom);
    place(KeepRatioCheckBox, 289, 620, 91, 17, akLeft | akBottom);
    place(RotationButton, 392, 616, 106, 25, akLeft | akBottom);
    place(CutButton, 512, 616, 100, 25, akLeft | akBottom);
    place(SaveButton, 650, 616, 100, 25, akRight | akBottom);
    place(CloseButton, 766, 616, 100, 25, akRight | akBottom);
    // The filter lets a resize of the group box re-apply the anchors of the slider inside it.
    ZoomGroupBox->installEventFilter(this);
    // Runs only after every control is placed, because it reads the neighbours' positions and the
    // window width.
    fitToText();

    // The scroll box sits between the slider and the width box but, like its
    // design's container, takes no keyboard focus.
    QWidget::setTabOrder(OpenButton, ZoomTrackBar);
    // The rest of the tab chain follows the bottom row from left to right.
    QWidget::setTabOrder(ZoomTrackBar, WidthSpinEdit);
    QWidget::setTabOrder(WidthSpinEdit, HeightSpinEdit);
    QWidget::setTabOrder(HeightSpinEdit, KeepRatioCheckBox);
    QWidget::setTabOrder(KeepRatioCheckBox, RotationButton);
    QWidget::setTabOrder(RotationButton, CutButton);
    QWidget::setTabOrder(CutButton, SaveButton);
    QWidget::setTabOrder(SaveButton, CloseButton);
}

void TMainForm::bindEvents()
{
    // Wraps a button's clicked signal so the handler runs inside runEventHandler, with the button
    // itself passed as the sender.
    auto click = [this](QPushButton* button, void (TMainForm::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
            [this, button, handler] { runEventHandler([&] { (this->*handler)(button); }); });
    };
    click(OpenButton, &TMainForm::OpenButtonClick);
    click(SaveButton, &TMainForm::SaveButtonClick);
    click(CutButton, &TMainForm::CutButtonClick);
    click(CloseButton, &TMainForm::CloseButtonClick);
    // All four rotation actions share one handler and are told apart by the action passed as the
    // sender.
    for (QAction* item : { Rotate90MenuItem, Rotate90MenuItem1, Rotate180MenuItem, RotateInputMenuItem })
        connect(
            item, &QAction::triggered, this, [this, item] { runEventHandler([&] { Rotate90MenuItemClick(item); }); });
    // These component callbacks call their handlers directly, not through runEventHandler.
    RotationButton->OnClick = [this](QObject* s) { Rotate90MenuItemClick(s); };
    WebLabel->OnClick = [this](QObject* s) { WebLabelClick(s); };
    ZoomTrackBar->OnChange = [this](QObject* s) { ZoomTrackBarChange(s); };
    WidthSpinEdit->OnChange = [this](QObject* s) { WidthSpinEditChange(s); };
    HeightSpinEdit->OnChange = [this](QObject* s) { HeightSpinEditChange(s); };
    WidthSpinEdit->OnEditEnd = [this](QObject* s) { SizeSpinEditExit(s); };
    HeightSpinEdit->OnEditEnd = [this](QObject* s) { SizeSpinEditExit(s); };
    Image->OnMouseDown
        = [this](QObject* s, Qt::MouseButton b, TShiftState sh, int x, int y) { ImageMouseDown(s, b, sh, x, y); };
    Image->OnMouseMove = [this](QObject* s, TShiftState sh, int x, int y) { ImageMouseMove(s, sh, x, y); };
    Image->OnMouseUp
        = [this](QObject* s, Qt::MouseButton b, TShiftState sh, int x, int y) { ImageMouseUp(s, b, sh, x, y); };
    ScrollBox->OnClick = [this](QObject* s) { ScrollBoxClick(s); };
    // Toggling the check box passes the new state straight to the document.
    connect(KeepRatioCheckBox, &QCheckBox::toggled, this,
        [this](bool checked) { runEventHandler([&] { document_->SetKeepRatio(checked); }); });
}

// ---------------------------------------------------------------------------
// Start-up and the small commands

void TMainForm::FormCreate(QObject*)
{
    // These two are set after the layout scaling and stay unscaled.
    ZoomTrackBar->setGeometry(ZoomTrackBar->x(), 2, ZoomTrackBar->width(), 30);
    // The slider is given a fixed top of 2 and height of 30 in the line above, then fitted inside
    // the group box's contents.
    fitZoomTrackBar();
    // The selection frame is a sibling of Image in the viewport and stays hidden until the
    // document reports a visible selection.
    SelectBevel = new TMouseBevel(ScrollBox->viewport());
    SelectBevel->hide();
    SelectBevel->OnMouseDown
        = [this](QObject* s, Qt::MouseButton b, TShiftState sh, int x, int y) { SelectBevelMouseDown(s, b, sh, x, y); };
}

void TMainForm::WebLabelClick(QObject*)
{
    // The result is not examined: nothing is reported when no browser starts.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(kWebAddress)));
}

void TMainForm::CloseButtonClick(QObject*) { close(); }

void TMainForm::FocusZoomTrackBar()
{
    // A hidden or disabled slider is left without focus, so the document's focusZoom request is
    // then ignored.
    if (ZoomTrackBar->isVisible() && ZoomTrackBar->isEnabled())
        ZoomTrackBar->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Zoom and size

void TMainForm::ZoomTrackBarChange(QObject*) { document_->ZoomMoved(ZoomTrackBar->Position()); }

void TMainForm::WidthSpinEditChange(QObject* Sender)
{
    // The sender check ignores events from anything but this box. Editing() tells the document
    // whether the user is still typing.
    if (Sender == WidthSpinEdit)
        document_->SizeBoxChanged(SizeBox::Width, WidthSpinEdit->Text().toStdString(), WidthSpinEdit->Editing());
}

void TMainForm::HeightSpinEditChange(QObject* Sender)
{
    if (Sender == HeightSpinEdit)
        document_->SizeBoxChanged(SizeBox::Height, HeightSpinEdit->Text().toStdString(), HeightSpinEdit->Editing());
}

void TMainForm::SizeSpinEditExit(QObject* Sender)
{
    // Ending an edit in either size box is reported with that box's identity.
    if (Sender == WidthSpinEdit)
        document_->SizeEditEnd(SizeBox::Width);
    else if (Sender == HeightSpinEdit)
        document_->SizeEditEnd(SizeBox::Height);
}

// ---------------------------------------------------------------------------
// Selection

void TMainForm::ImageMouseDown(QObject*, Qt::MouseButton Button, TShiftState, int X, int Y)
{
    // Only the left button starts a selection. Move and up events are forwarded whatever button is
    // involved.
    if (Button == Qt::LeftButton)
        document_->SelectionMouseDown(X, Y);
}

void TMainForm::ImageMouseMove(QObject*, TShiftState, int X, int Y) { document_->SelectionMouseMove(X, Y); }

void TMainForm::ImageMouseUp(QObject*, Qt::MouseButton, TShiftState, int, int) { document_->SelectionMouseUp(); }

void TMainForm::SelectBevelMouseDown(QObject*, Qt::MouseButton Button, TShiftState, int, int)
{
    // A left click on the selection frame itself clears the selection.
    if (Button == Qt::LeftButton)
        document_->ClearSelection();
}

void TMainForm::ScrollBoxClick(QObject*)
{
    // A click on the empty scroll box clears the selection and, unless the slider already has
    // focus, moves focus to it.
    document_->ClearSelection();
    if (focusWidget() != ZoomTrackBar)
        FocusZoomTrackBar();
}

// ---------------------------------------------------------------------------
// The document shown

void TMainForm::showDocumentChange(DocumentChange change)
{
    const TDocument& doc = *document_;
    switch (change) {
    case DocumentChange::Picture:
        Image->ShowPicture(doc.Graphic());
        // Called after ShowPicture, this takes a raster only when the one prepared on the open's
        // thread was for this very graphic.
        if (std::optional<ViewRaster> raster = host_->takeRaster(doc.Graphic()))
            Image->SetViewRaster(std::move(*raster));
        break;
    case DocumentChange::ImageSize:
        // A size change keeps the control's current position and takes the document's width and
        // height.
        Image->SetBounds(Image->Left(), Image->Top(), doc.ImageWidth(), doc.ImageHeight());
        break;
    case DocumentChange::Stretch:
        Image->SetStretch(doc.Stretch());
        break;
    // Auto-size changes need no widget update here.
    case DocumentChange::AutoSize:
        break;
    case DocumentChange::Origin:
        Image->SetLeft(0);
        Image->SetTop(0);
        break;
    case DocumentChange::WidthWritten:
        WidthSpinEdit->ShowWrittenValue(doc.SizeValue(SizeBox::Width));
        break;
    case DocumentChange::HeightWritten:
        HeightSpinEdit->ShowWrittenValue(doc.SizeValue(SizeBox::Height));
        break;
    case DocumentChange::WidthShown:
        WidthSpinEdit->ShowText(QString::fromStdString(doc.SizeText(SizeBox::Width)));
        break;
    case DocumentChange::HeightShown:
        HeightSpinEdit->ShowText(QString::fromStdString(doc.SizeText(SizeBox::Height)));
        break;
    case DocumentChange::ZoomPosition:
        ZoomTrackBar->ShowPosition(doc.ZoomPosition());
        break;
    case DocumentChange::KeepRatio: {
        // The blocker stops setChecked from emitting toggled, which would otherwise send the value
        // back into document_->SetKeepRatio.
        QSignalBlocker quiet(KeepRatioCheckBox);
        KeepRatioCheckBox->setChecked(doc.KeepRatio());
        break;
    }
    case DocumentChange::Selection:
        showSelectionFrame();
        break;
    case DocumentChange::History:
        // A history change refreshes the Undo and Redo texts and the caption, which shows the
        // modified mark.
        updateHistoryItems();
        showCaption();
        break;
    }
}

void TMainForm::showSelectionFrame()
{
    const SelectionFrame& frame = document_->Selection();
    // With no visible selection the frame is hidden and the caption loses its selection part.
    if (!frame.visible) {
        if (SelectBevel->Visible())
            SelectBevel->hide();
        showCaption();
        return;
    }
    // The frame lies in the scroll box beside the image control and moves
    // with it: picture coordinates plus the control's position.
    SelectBevel->SetTop(frame.top + Image->Top());
    // Frame coordinates are picture coordinates; adding Image's left and top places the frame over
    // the picture as it is currently offset in the viewport.
    SelectBevel->SetLeft(frame.left + Image->Left());
    SelectBevel->SetWidth(frame.width);
    SelectBevel->SetHeight(frame.height);
    if (!SelectBevel->Visible())
        SelectBevel->show();
    showCaption();
}

QString TMainForm::Caption() const
{
    QString title = QString::fromUtf8(kApplicationTitle);
    const TDocument& doc = *document_;
    // The file name appears only when a picture is open and has a name, preceded by "*" while
    // there are unsaved changes.
    if (doc.HasPicture() && !doc.FileName().empty()) {
        QString name = QFile::decodeName(std::filesystem::path(doc.FileName()).filename().string().c_str());
        title = (doc.Modified() ? QStringLiteral("*") : QString()) + name + QStringLiteral(" \u2014 ") + title;
    }
    const SelectionFrame& frame = doc.Selection();
    if (!frame.visible)
        return title;
    // The numbers shown are adjusted from the frame. For example, a frame with top 9, left 4,
    // width 52 and height 32 is shown as "top: 10 left: 5 width: 50 height: 30".
    return QStringLiteral("%1  (top: %2 left: %3 width: %4 height: %5)")
        .arg(title)
        .arg(frame.top + 1)
        .arg(frame.left + 1)
        .arg(frame.width - 2)
        .arg(frame.height - 2);
}

void TMainForm::showCaption()
{
    QString caption = Caption();
    // The title is set only when it differs, so repeated calls during mouse moves do not reassign
    // it.
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

void TMainForm::holdBusyCursor(bool busy)
{
    // Each hold adds one and each release subtracts one. The cursor turns busy only on the change
    // from 0 to 1 and returns to normal only on the change back to 0. For example, two holds and
    // one release give counts 1, 2, 1, and the cursor stays busy.
    busyCursorHolds_ += busy ? 1 : -1;
    if (busy ? busyCursorHolds_ == 1 : busyCursorHolds_ == 0)
        dialogs_.setBusyCursor(busy);
}

// ---------------------------------------------------------------------------
// Open Image

void TMainForm::OpenButtonClick(QObject*)
{
    // Unsaved changes are settled first; a cancelled question or a cancelled open dialog ends the
    // command with no change.
    if (!MayDropPicture())
        return;
    if (!dialogs_.executeOpen(this, OpenPictureDialog))
        return;
    openFile(OpenPictureDialog.FileName);
}

// The entry point for a name that does not come from the open dialog; it asks the same
// unsaved-changes question first.
void TMainForm::OpenPictureFile(const std::string& FileName)
{
    if (MayDropPicture())
        openFile(FileName);
}

bool TMainForm::MayDropPicture()
{
    // A picture without unsaved changes may be dropped without asking.
    if (!document_->Modified())
        return true;
    std::string name = std::filesystem::path(document_->FileName()).filename().string();
    std::string question = "Do you want to save the changes to \"" + name + "\"? They are lost if you do not.";
    switch (dialogs_.messageBox(
        this, question, kApplicationTitle, MessageButtons::SaveDiscardCancel, MessageIcon::Warning)) {
    // Discard drops the changes at once.
    case MessageResult::Discard:
        return true;
    case MessageResult::Save: {
        // Only a file written lets the picture go: a cancelled dialog or a
        // failed save keeps it, and a failure is shown as always.
        bool saved = false;
        // saved is decided by whether the document is still modified after the save command,
        // whatever path the save took.
        runEventHandler([&] {
            SaveButtonClick(SaveButton);
            saved = !document_->Modified();
        });
        return saved;
    }
    default:
        // Cancel, or any other answer, keeps the picture.
        return false;
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // mayClose starts false, so the close is ignored unless MayDropPicture completes and returns
    // true.
    bool mayClose = false;
    runEventHandler([&] { mayClose = MayDropPicture(); });
    if (mayClose)
        QWidget::closeEvent(event);
    else
        event->ignore();
}

void TMainForm::UndoMenuItemClick(QObject*) { document_->Undo(); }

void TMainForm::RedoMenuItemClick(QObject*) { document_->Redo(); }

void TMainForm::buildPictureMenu()
{
    // The context menu shown over the picture and the selection frame.
    PictureMenu = new QMenu(this);
    UndoMenuItem = PictureMenu->addAction(tr("Undo"));
    RedoMenuItem = PictureMenu->addAction(tr("Redo"));
    PictureMenu->addSeparator();
    // The Cut item copies the button's text.
    CutMenuItem = PictureMenu->addAction(CutButton->text());
    PictureMenu->addSeparator();
    // The same QAction objects also sit in the rotation popup, so enabling or disabling them here
    // affects both menus.
    for (QAction* item : { Rotate90MenuItem, Rotate90MenuItem1, Rotate180MenuItem, RotateInputMenuItem })
        PictureMenu->addAction(item);
    connect(UndoMenuItem, &QAction::triggered, this,
        [this] { runEventHandler([this] { UndoMenuItemClick(UndoMenuItem); }); });
    connect(RedoMenuItem, &QAction::triggered, this,
        [this] { runEventHandler([this] { RedoMenuItemClick(RedoMenuItem); }); });
    // The menu's Cut is the button's click, refusal message and all.
    connect(CutMenuItem, &QAction::triggered, CutButton, &QPushButton::click);
    // Needs SelectBevel, which FormCreate creates before this function runs.
    for (QWidget* picture : std::initializer_list<QWidget*> { Image, SelectBevel }) {
        picture->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(picture, &QWidget::customContextMenuRequested, this,
            [this, picture](const QPoint& at) { showPictureMenu(picture->mapToGlobal(at)); });
    }
    // Gives the history items their first texts.
    updateHistoryItems();
}

void TMainForm::showPictureMenu(const QPoint& globalPosition)
{
    // Before popping up, the items are refreshed: Cut follows the Cut button's enabled state and
    // the rotations follow the rotation button's.
    updateHistoryItems();
    CutMenuItem->setEnabled(CutButton->isEnabled());
    for (QAction* item : { Rotate90MenuItem, Rotate90MenuItem1, Rotate180MenuItem, RotateInputMenuItem })
        item->setEnabled(RotationButton->isEnabled());
    PictureMenu->popup(globalPosition);
}

void TMainForm::updateHistoryItems()
{
    // showDocumentChange can call this before buildPictureMenu has created the items; while
    // UndoMenuItem is null, nothing is set.
    if (!UndoMenuItem)
        return;
    const TDocument& doc = *document_;
    // Undo names the step it would undo. When no step can be undone but one was not kept, the text
    // names that step as impossible to undo. Otherwise it says just "Undo".
    if (doc.CanUndo())
        UndoMenuItem->setText(tr("Undo %1").arg(QString::fromStdString(doc.UndoName())));
    else if (!doc.UnkeptStep().empty())
        UndoMenuItem->setText(
            tr("Cannot Undo %1 (not enough memory to keep it)").arg(QString::fromStdString(doc.UnkeptStep())));
    else
        UndoMenuItem->setText(tr("Undo"));
    UndoMenuItem->setEnabled(doc.CanUndo());
    // Redo names its step only when one is available, and is disabled otherwise.
    RedoMenuItem->setText(doc.CanRedo() ? tr("Redo %1").arg(QString::fromStdString(doc.RedoName())) : tr("Redo"));
    RedoMenuItem->setEnabled(doc.CanRedo());
}

void TMainForm::openFile(const std::string& FileName)
{
    // A dialog answers with a full path; a name from elsewhere is made one, so
    // the error box and the dialog's next start see what a dialog gives.
    OpenPictureDialog.FileName = dialogPath(FileName);
    LoadOptions options;
    // The window's base colour goes to the loader in the load options.
    options.windowColor = toColor(palette().color(QPalette::Base));
    // The read, the decode and the view's conversion are the open's one work;
    // a file that fails in any of them leaves the picture that was open.
    document_->Open(OpenPictureDialog.FileName, options);
    // Repaints the image control only while it is visible.
    if (Image->isVisible())
        Image->repaint();
}

} // namespace quill
