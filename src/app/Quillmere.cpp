// The program's main block: one window, the message loop.
//
// A hidden option for the screenshot script, --screenshot-open FILE, opens FILE
// at start through the window's own Open Image command, answered by a scripted
// dialog service instead of the file dialog.
#include "window/MainForms.h"
#include "window/QtDialogs.h"
#include "window/ScriptedDialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QFile>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(quill::kApplicationTitle));

    QString screenshotFile;
    QStringList args = QApplication::arguments();
    int at = args.indexOf(QStringLiteral("--screenshot-open"));
    if (at >= 0 && at + 1 < args.size())
        screenshotFile = args[at + 1];

    std::unique_ptr<quill::DialogService> dialogs;
    if (screenshotFile.isEmpty()) {
        dialogs = std::make_unique<quill::QtDialogs>();
    } else {
        auto scripted = std::make_unique<quill::ScriptedDialogs>();
        scripted->queueOpen(quill::FileAnswer { QFile::encodeName(screenshotFile).toStdString(), 0 });
        dialogs = std::move(scripted);
    }

    quill::TMainForm form(*dialogs);
    form.show();
    if (!screenshotFile.isEmpty())
        QTimer::singleShot(0, &form, [&form] { quill::runEventHandler([&form] { form.OpenButtonClick(form.OpenButton); }); });
    int result = app.exec();
    return result;
}
