// The main window's keyboard, drop target and Ctrl+wheel zoom.
//
// Nothing here has steps of its own: a key clicks its button or triggers its
// menu item, so it runs the very handler the mouse runs (Busy, the hourglass,
// the error box and the end states cannot differ), and a dropped file goes
// through Open Image's steps after the dialog (OpenPictureFile).
//
// Every key carries Ctrl (or is Escape): a key without a modifier would fire
// while a person types into a size box. Mnemonics (Alt+letter) are Qt's own.
//
//   Open Image ...      Ctrl+O                      Alt+O
//   Save As ...         Ctrl+S, Ctrl+Shift+S        Alt+S
//   Close               Ctrl+Q, Ctrl+W              Alt+C
//   Rotation (-90)      Ctrl+R        (clockwise)   Alt+R
//   Rotate 90 degrees   Ctrl+Shift+R  (counter-clockwise)
//   Cut                 Ctrl+Shift+X  (Ctrl+X stays the boxes' text cut)  Alt+U
//   zoom in/out/100 %   Ctrl++ (Ctrl+=), Ctrl+-, Ctrl+0; Ctrl+wheel on the view
//   clear the selection Escape
#include "MainForms.h"
#include "WorkRunner.h"

#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <optional>

namespace quill {

namespace {

    // The one local file a drag carries, if it carries exactly one and nothing
    // that is not a file: a folder, a remote address, two files and plain text are
    // all refused.
    std::optional<std::string> droppedFile(const QMimeData* mime)
    {
        if (!mime || !mime->hasUrls())
            return std::nullopt;
        const QList<QUrl> urls = mime->urls();
        if (urls.size() != 1 || !urls.first().isLocalFile())
            return std::nullopt;
        QString path = urls.first().toLocalFile();
        if (path.isEmpty() || QFileInfo(path).isDir())
            return std::nullopt;
        return QFile::encodeName(path).toStdString();
    }

    // Opens a dropped file once no command is at work: a click handled before
    // the open's turn may have started one, whose picture must stay as it is
    // until its work ends. The drop waits for the end of that work, and is
    // looked at again once the event loop has it back.
    void openDroppedWhenIdle(TMainForm* form, const std::string& name)
    {
        if (form->Work().running()) {
            QObject::connect(
                &form->Work(), &WorkRunner::workEnded, form, [form, name] { openDroppedWhenIdle(form, name); },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
        runEventHandler([&] { form->OpenPictureFile(name); });
    }

    // The drop target of the whole window and the Ctrl+wheel zoom over the view.
    class WindowInputFilter : public QObject {
    public:
        explicit WindowInputFilter(TMainForm& form)
            : QObject(&form)
            , form_(form)
        {
        }

        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
                if (watched == &form_) {
                    auto* drag = static_cast<QDropEvent*>(event);
                    // An ignored drag shows the refusal cursor; nothing is said.
                    if (droppedFile(drag->mimeData()))
                        drag->acceptProposedAction();
                    else
                        drag->ignore();
                    return true;
                }
                break;
            case QEvent::Drop:
                if (watched == &form_) {
                    auto* drop = static_cast<QDropEvent*>(event);
                    std::optional<std::string> file = droppedFile(drop->mimeData());
                    if (!file) {
                        drop->ignore();
                        return true;
                    }
                    drop->acceptProposedAction();
                    // Opened once the drop has been answered, so the dragging program
                    // is not kept waiting by the load or by an error box.
                    QTimer::singleShot(0, &form_, [form = &form_, name = *file] { openDroppedWhenIdle(form, name); });
                    return true;
                }
                break;
            case QEvent::Wheel:
                if (watched == form_.ScrollBox->viewport())
                    return zoomByWheel(static_cast<QWheelEvent*>(event));
                break;
            default:
                break;
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        // Ctrl+wheel moves the slider one zoom key step per notch (120 eighths of
        // a degree); finer wheels add up to a notch. Without Ctrl the view scrolls.
        bool zoomByWheel(QWheelEvent* wheel)
        {
            if (!(wheel->modifiers() & Qt::ControlModifier))
                return false;
            int delta = wheel->angleDelta().y();
            if ((delta > 0) != (wheelDelta_ > 0))
                wheelDelta_ = 0;
            wheelDelta_ += delta;
            int notches = wheelDelta_ / 120;
            wheelDelta_ -= notches * 120;
            if (notches != 0)
                runEventHandler([&] { form_.ZoomByKey(notches); });
            wheel->accept();
            return true;
        }

        TMainForm& form_;
        int wheelDelta_ = 0;
    };

    // The named keys first (the first one is the one tooltips show), then what the
    // desktop binds to the standard key, each sequence once.
    QList<QKeySequence> keysFor(
        std::initializer_list<QKeySequence> named, std::initializer_list<QKeySequence::StandardKey> standard = {})
    {
        QList<QKeySequence> keys(named);
        for (QKeySequence::StandardKey key : standard)
            for (const QKeySequence& bound : QKeySequence::keyBindings(key))
                if (!keys.contains(bound))
                    keys.append(bound);
        return keys;
    }

    QString keyText(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

    // Puts the mnemonic '&' before the first `letter` of a control's text, keeping
    // the text as it is otherwise.
    QString withMnemonic(const QString& text, QChar letter)
    {
        QString marked = text;
        qsizetype at = marked.indexOf(letter);
        if (at >= 0)
            marked.insert(at, QLatin1Char('&'));
        return marked;
    }

} // namespace

void TMainForm::bindKeys()
{
    auto addKey = [this](const QList<QKeySequence>& keys, const std::function<void()>& run) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [run] { run(); });
        return action;
    };
    // A key clicks its button: the button's own connection runs the handler.
    auto clickKey = [&addKey](QPushButton* button, const QList<QKeySequence>& keys) {
        return addKey(keys, [button] { button->click(); });
    };

    OpenKey = clickKey(OpenButton, keysFor({ QKeySequence(Qt::CTRL | Qt::Key_O) }, { QKeySequence::Open }));
    // There is no saving in place: Save and Save As both ask where to save.
    SaveKey = clickKey(SaveButton,
        keysFor({ QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S) },
            { QKeySequence::Save, QKeySequence::SaveAs }));
    CloseKey = clickKey(CloseButton,
        keysFor({ QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W) },
            { QKeySequence::Quit, QKeySequence::Close }));
    // Ctrl+X belongs to the size boxes (cutting their text).
    CutKey = clickKey(CutButton, { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X) });

    // Undo and Redo are the picture menu's items, holding their keys as the
    // rotate items do. In a size box the box's own text undo takes the keys.
    // Only the Ctrl keys: the desktop's other undo keys (Alt+Backspace) carry no Ctrl.
    UndoMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    RedoMenuItem->setShortcuts({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y) });
    CutMenuItem->setShortcut(CutKey->shortcut());
    CutMenuItem->setShortcutContext(Qt::WidgetShortcut); // the window's CutKey runs it
    for (QAction* item : { UndoMenuItem, RedoMenuItem }) {
        item->setShortcutContext(Qt::WindowShortcut);
        addAction(item);
    }
    // The rotate items keep their keys themselves, so the menu shows them; the
    // window holds them too, so they work while the menu is closed.
    Rotate90MenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    Rotate90MenuItem1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    for (QAction* item : { Rotate90MenuItem, Rotate90MenuItem1 }) {
        item->setShortcutContext(Qt::WindowShortcut);
        addAction(item);
    }

    auto inHandler = [](const std::function<void()>& step) { return [step] { runEventHandler(step); }; };
    ZoomInKey = addKey(keysFor({ QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal) },
                           { QKeySequence::ZoomIn }),
        inHandler([this] { ZoomByKey(1); }));
    ZoomOutKey = addKey(keysFor({ QKeySequence(Qt::CTRL | Qt::Key_Minus) }, { QKeySequence::ZoomOut }),
        inHandler([this] { ZoomByKey(-1); }));
    ZoomNaturalKey = addKey({ QKeySequence(Qt::CTRL | Qt::Key_0) }, inHandler([this] { ZoomNaturalSize(); }));
    ClearSelectionKey = addKey({ QKeySequence(Qt::Key_Escape) }, inHandler([this] { document_->ClearSelection(); }));

    // Mnemonics, each letter once in the window.
    OpenButton->setText(withMnemonic(OpenButton->text(), QLatin1Char('O')));
    ZoomGroupBox->setTitle(withMnemonic(ZoomGroupBox->title(), QLatin1Char('Z')));
    WidthLabel->setText(withMnemonic(WidthLabel->text(), QLatin1Char('W')));
    WidthLabel->setBuddy(WidthSpinEdit);
    HeightLabel->setText(withMnemonic(HeightLabel->text(), QLatin1Char('H')));
    HeightLabel->setBuddy(HeightSpinEdit);
    KeepRatioCheckBox->setText(withMnemonic(KeepRatioCheckBox->text(), QLatin1Char('K')));
    RotationButton->setText(withMnemonic(RotationButton->text(), QLatin1Char('R')));
    CutButton->setText(withMnemonic(CutButton->text(), QLatin1Char('u')));
    SaveButton->setText(withMnemonic(SaveButton->text(), QLatin1Char('S')));
    CloseButton->setText(withMnemonic(CloseButton->text(), QLatin1Char('C')));

    auto keyList = [](const QAction* action) {
        QStringList texts;
        for (const QKeySequence& key : action->shortcuts())
            texts << keyText(key);
        return texts.join(QStringLiteral(", "));
    };
    OpenButton->setToolTip(tr("Open a picture (%1)").arg(keyText(OpenKey->shortcut())));
    SaveButton->setToolTip(
        tr("Save the picture at the size shown as JPEG, GIF, PNG or BMP (%1)").arg(keyList(SaveKey)));
    CloseButton->setToolTip(tr("Close the window; nothing is saved (%1)").arg(keyList(CloseKey)));
    CutButton->setToolTip(tr("Cut the picture down to the region dragged out on it (%1); %2 clears the region. "
                             "The cut keeps the picture at the size shown: zoom to 100 % first to keep every pixel")
                              .arg(keyText(CutKey->shortcut()), keyText(ClearSelectionKey->shortcut())));
    RotationButton->setToolTip(tr("Turn a quarter clockwise (%1); the arrow also offers a quarter "
                                  "counter-clockwise (%2), a half turn and a typed angle")
                                   .arg(keyText(Rotate90MenuItem->shortcut()), keyText(Rotate90MenuItem1->shortcut())));
    Rotate90MenuItem->setToolTip(tr("A quarter turn clockwise (%1)").arg(keyText(Rotate90MenuItem->shortcut())));
    Rotate90MenuItem1->setToolTip(
        tr("A quarter turn counter-clockwise (%1)").arg(keyText(Rotate90MenuItem1->shortcut())));
    Rotate180MenuItem->setToolTip(tr("A half turn"));
    RotateInputMenuItem->setToolTip(
        tr("Any angle from -360 to 360 degrees: positive turns counter-clockwise, negative clockwise"));
    RotationPopupMenu->setToolTipsVisible(true);
    ZoomTrackBar->setToolTip(
        tr("Zoom: 50 is the natural size, 100 twice it. Zoom in %1, out %2, natural size "
           "%3; Ctrl+wheel over the picture")
            .arg(keyText(ZoomInKey->shortcut()), keyText(ZoomOutKey->shortcut()), keyText(ZoomNaturalKey->shortcut())));

    // Drops land on the window wherever they are let go: no child takes one
    // for itself (the size boxes would take a file's name as text).
    for (QWidget* child : findChildren<QWidget*>())
        child->setAcceptDrops(false);
    setAcceptDrops(true);
    auto* filter = new WindowInputFilter(*this);
    installEventFilter(filter);
    ScrollBox->viewport()->installEventFilter(filter);
}

void TMainForm::ZoomByKey(int steps)
{
    int position = ZoomTrackBar->Position();
    if (steps > 0)
        position = (position / kZoomKeyStep + steps) * kZoomKeyStep;
    else if (steps < 0)
        position = ((position + kZoomKeyStep - 1) / kZoomKeyStep + steps) * kZoomKeyStep;
    moveZoomSlider(position);
}

void TMainForm::ZoomNaturalSize() { moveZoomSlider(50); }

void TMainForm::moveZoomSlider(int position)
{
    int before = ZoomTrackBar->Position();
    ZoomTrackBar->SetPosition(position); // clamped to the slider's range
    // A user's move of the slider notifies also when it stays where it was
    // (at either end, or Ctrl+0 after a size was typed into the boxes).
    if (ZoomTrackBar->Position() == before && ZoomTrackBar->OnChange)
        ZoomTrackBar->OnChange(ZoomTrackBar);
}

} // namespace quill
