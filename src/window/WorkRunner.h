// The window's way of running a command's pixel work: on a worker thread, while
// the window waits in a local event loop.
//
// While the work runs the window keeps repainting but takes no input, as under
// a modal dialog: presses, keys, wheel turns, drops and a close of the window
// are dropped, not kept for later. The picture view paints what it showed
// when the work began (a snapshot taken then), so no paint reads the picture
// the work reads. Work that ends within kDialogDelayMs shows nothing new;
// past that, a modal progress dialog names the step ("Saving holiday.png…")
// and its bar follows the current stage of the work (rows decoded, resampled,
// encoded, turned). Cancellable work gets a Cancel button, which asks the work
// to stop (WorkCancelled). Whatever the work throws is rethrown on the
// window's thread when it is over; where no thread can be started, the work
// runs on the window's thread instead.
#pragma once

#include "document/DocumentHost.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace quill {

// The dialog's text for a step: "Opening holiday.png…", "Saving holiday.png…",
// "Cutting the picture…", "Turning the picture…" (the file's name without its
// folder).
QString workText(const WorkLabel& label);

class WorkRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kDialogDelayMs = 400;

    // window: the window whose input is held back; view: the picture view,
    // which paints its snapshot meanwhile (both outlive the runner); title:
    // the dialog's caption.
    WorkRunner(QWidget* window, QWidget* view, QString title);
    ~WorkRunner() override;

    void run(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work);

    // True while a work runs.
    bool running() const { return running_; }
    // The progress dialog while it is shown, else nullptr.
    QProgressDialog* dialog() const;

signals:
    // A work is over (also one that failed), its window taking input again.
    void workEnded();

public:
    // Test hooks: the wait before the dialog shows (ms), and the sink the next
    // works report to (a test's own, which may stop the work at chosen points).
    void setDialogDelayForTesting(int delayMs) { dialogDelayMs_ = delayMs; }
    void setProgressFactoryForTesting(std::function<std::unique_ptr<Progress>()> factory)
    {
        makeProgress_ = std::move(factory);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool reachesDialog(QObject* receiver) const;
    void showDialog(const WorkLabel& label, bool cancellable, Progress& progress);
    void updateDialog(const Progress& progress);

    QWidget* window_;
    QWidget* view_;
    QString title_;
    QPointer<QProgressDialog> dialog_;
    bool cancellable_ = false;
    bool running_ = false;
    QPixmap snapshot_;
    QRect snapshotRect_;
    int dialogDelayMs_ = kDialogDelayMs;
    std::function<std::unique_ptr<Progress>()> makeProgress_;
};

} // namespace quill
