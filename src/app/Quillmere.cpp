// The program's main block: one window, the message loop.
//
// `quillmere [FILE]` opens FILE once the window is up, through Open Image's own
// steps after its dialog (the desktop's "Open With" passes the file this way).
// --help and --version answer on stdout without starting Qt, so they need no
// display; an unknown option is a usage error (exit status 2).
//
// A hidden option for the screenshot script, --screenshot-open FILE, opens FILE
// at start through the window's own Open Image command, answered by a scripted
// dialog service instead of the file dialog.
#include "window/MainForms.h"
#include "window/QtDialogs.h"
#include "window/ScriptedDialogs.h"
#include "window/StartArguments.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 2;

// The desktop entry's name without ".desktop", which is also the icon's name.
constexpr const char* kApplicationId = "org.example.quillmere";

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    quill::StartArguments arguments = quill::parseStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (arguments.action) {
    case quill::StartArguments::Help:
        std::fputs(quill::kStartUsage, stdout);
        return 0;
    case quill::StartArguments::Version:
        std::printf("%s\n", quill::startVersionLine().c_str());
        return 0;
    case quill::StartArguments::UsageError:
        std::fprintf(stderr, "quillmere: %s\n\n%s", arguments.reason.c_str(), quill::kStartUsage);
        return kExitUsage;
    case quill::StartArguments::Run:
        break;
    }

    // Only the program name: no FILE may be taken for a Qt option.
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(quill::kApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    QApplication::setWindowIcon(applicationIcon());

    std::unique_ptr<quill::DialogService> dialogs;
    if (arguments.screenshotFile.empty()) {
        dialogs = std::make_unique<quill::QtDialogs>();
    } else {
        auto scripted = std::make_unique<quill::ScriptedDialogs>();
        scripted->queueOpen(quill::FileAnswer { arguments.screenshotFile, 0 });
        dialogs = std::move(scripted);
    }

    quill::TMainForm form(*dialogs);
    form.show();
    if (!arguments.screenshotFile.empty())
        QTimer::singleShot(0, &form, [&form] { form.OpenButton->click(); });
    else if (!arguments.file.empty())
        QTimer::singleShot(
            0, &form, [&form, file = arguments.file] { quill::runEventHandler([&] { form.OpenPictureFile(file); }); });
    return app.exec();
}
