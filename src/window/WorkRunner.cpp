/*
 * Runs a command's work on a std::thread while the window's thread spins a local QEventLoop, and
 * keeps the window from taking input meanwhile. run takes a snapshot of the visible part of the
 * view, starts the worker, installs itself as an application-wide event filter and arms two
 * timers. One timer shows the progress dialog after dialogDelayMs_, and the other refreshes its
 * bar every kBarUpdateMs. The worker stores any exception and posts quit to the loop. run then
 * joins the worker, removes the filter, deletes the dialog, emits workEnded and rethrows the
 * exception.
 */
#include "WorkRunner.h"

#include "pixel/Parallel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace quill {

namespace {

    // How often the bar follows the work.
    constexpr int kBarUpdateMs = 50;
    // The bar's steps: fine enough for any window width.
    constexpr int kBarSteps = 1000;

    // These are the events the filter drops while work runs; paints, timers and all other events
    // still reach their targets.
    bool isUserInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            return true;
        default:
            return false;
        }
    }

} // namespace

// Appends the ellipsis character to the step text.
QString workText(const WorkLabel& label) { return QString::fromStdString(workStepText(label)) + QChar(0x2026); }

WorkRunner::WorkRunner(QWidget* window, QWidget* view, QString title)
    : window_(window)
    , view_(view)
    , title_(std::move(title))
{
}

WorkRunner::~WorkRunner() = default;

QProgressDialog* WorkRunner::dialog() const { return dialog_.data(); }

void WorkRunner::run(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work)
{
    // A test factory may supply its own Progress; otherwise a default one is made. It outlives the
    // worker, because run joins the worker before it returns.
    std::unique_ptr<Progress> progress = makeProgress_ ? makeProgress_() : std::make_unique<Progress>();

    // The view's last picture, for the paints while the work reads the picture.
    // An opened picture has not been shown yet: the view stays empty instead of
    // decoding it here.
    snapshot_ = QPixmap();
    // Both are reset first, so a skipped or empty grab leaves a null snapshot, and then the filter
    // paints nothing over the view.
    snapshotRect_ = QRect();
    if (label.kind != WorkKind::Opening && view_->isVisible()) {
        snapshotRect_ = view_->visibleRegion().boundingRect();
        if (!snapshotRect_.isEmpty())
            snapshot_ = view_->grab(snapshotRect_);
    }

    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker;
    try {
        // The lambda captures run's locals by reference, which holds only because every path out
        // of run below passes worker.join().
        worker = startThread([&] {
            try {
                ProgressScope scope(progress.get());
                work(*progress);
            } catch (...) {
                failure = std::current_exception();
            }
            // The call is queued, so quit is delivered on the window's thread. If the work ends
            // before loop.exec() starts, the posted call waits and ends the loop once it runs.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, the window waiting as it did
        // before there were workers.
        {
            // Without a worker there is no filter, snapshot paint or dialog, and an exception from
            // work propagates straight out of run before workEnded is emitted.
            ProgressScope scope(progress.get());
            work(*progress);
        }
        emit workEnded();
        return;
    }

    // From here until the worker is joined, nothing may leave this function.
    running_ = true;
    cancellable_ = cancellable;
    QCoreApplication::instance()->installEventFilter(this);
    // Repaints the snapshotted area at once, so the filter's snapshot paint takes over the view.
    view_->update(snapshotRect_);

    QTimer showTimer;
    showTimer.setSingleShot(true);
    // The lambdas capture label and progress by reference; both timers are stopped before run
    // leaves.
    connect(&showTimer, &QTimer::timeout, this, [&] { showDialog(label, cancellable, *progress); });
    showTimer.start(dialogDelayMs_);
    QTimer barTimer;
    connect(&barTimer, &QTimer::timeout, this, [&] { updateDialog(*progress); });
    barTimer.start(kBarUpdateMs);

    // Blocks here while events are still processed, until the worker's queued quit arrives.
    loop.exec();
    worker.join();

    showTimer.stop();
    barTimer.stop();
    QCoreApplication::instance()->removeEventFilter(this);
    running_ = false;
    // dialog_ is a QPointer, so it is null if the dialog was never shown or has already been
    // destroyed.
    if (dialog_) {
        dialog_->hide();
        delete dialog_.data();
    }
    snapshot_ = QPixmap();
    // A full repaint, so that with running_ false the view draws the live picture again.
    view_->update();
    emit workEnded();
    // The worker's exception reaches the window's thread only after the cleanup and after
    // workEnded.
    if (failure)
        std::rethrow_exception(failure);
}

void WorkRunner::showDialog(const WorkLabel& label, bool cancellable, Progress& progress)
{
    // The dialog is parented to the window, and run deletes it when the work ends.
    auto* dialog = new QProgressDialog(window_);
    dialog->setWindowTitle(title_);
    dialog->setWindowModality(Qt::ApplicationModal);
    // With autoReset and autoClose off, reaching the maximum neither resets nor hides the dialog;
    // only run hides it.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    dialog->setLabelText(workText(label));
    dialog->setRange(0, kBarSteps);
    dialog->setValue(0);
    // progress is captured by reference; it lives until run returns, and the dialog is deleted
    // before then.
    if (cancellable)
        connect(dialog, &QProgressDialog::canceled, this, [&progress] { progress.cancel(); });
    else
        dialog->setCancelButton(nullptr);
    dialog_ = dialog;
    updateDialog(progress);
    dialog->show();
}

void WorkRunner::updateDialog(const Progress& progress)
{
    // Once Cancel has been pressed, the bar stops moving.
    if (!dialog_ || progress.cancelRequested())
        return;
    const std::int64_t total = progress.total();
    const std::int64_t done = std::min(progress.done(), total);
    // The value is scaled to kBarSteps: 250 done of 1000 gives 250, and 3 of 7 gives 428. done is
    // capped at total, and a total of 0 or less shows 0.
    const int value = total > 0 ? int(done * kBarSteps / total) : 0;
    if (value != dialog_->value())
        dialog_->setValue(value);
}

bool WorkRunner::reachesDialog(QObject* receiver) const
{
    // With no dialog, or with a dialog that has no Cancel, no input gets through at all.
    if (!dialog_ || !cancellable_)
        return false;
    // The dialog, its widgets and its Escape shortcut; its window on screen.
    for (QObject* object = receiver; object; object = object->parent())
        if (object == dialog_)
            return true;
    // A QWindow is not a QObject child of the dialog widget, so the dialog's window is matched by
    // its handle.
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window == dialog_->windowHandle();
    return false;
}

bool WorkRunner::eventFilter(QObject* watched, QEvent* event)
{
    if (!running_)
        return false;
    // Every paint of the view is consumed; with a null snapshot the view stays blank.
    if (watched == view_ && event->type() == QEvent::Paint) {
        if (!snapshot_.isNull()) {
            QPainter painter(view_);
            painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
            painter.drawPixmap(snapshotRect_.topLeft(), snapshot_);
        }
        return true;
    }
    if (event->type() == QEvent::Close) {
        // The window stays until its command is over, and so does a dialog
        // without Cancel; closing one with Cancel is pressing it.
        if (watched != window_ && (watched != dialog_ || cancellable_))
            return false;
        // ignore() stops the close itself, and returning true keeps the event from its receiver.
        event->ignore();
        return true;
    }
    // Input meant for anything else is swallowed, so it is lost rather than delivered later.
    if (isUserInput(event->type()) && !reachesDialog(watched))
        return true;
    return false;
}

} // namespace quill
