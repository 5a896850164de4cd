// quillmere-cli: the window's commands from a script.
//
// `convert` drives the real main window on Qt's offscreen platform through the
// scripted dialog service: every step is the user's action on the control
// (open dialog answered, slider moved, text typed into a box, a drag on the
// picture, a menu item clicked), so the results cannot differ from the
// window's. `info` only loads the picture: no window, no Qt start-up.
//
// Exit status: 0 done, 1 a failure (the error box's text on stderr, OUTPUT as
// it was), 2 a usage error.
#include "CliArguments.h"

#include "codecs/FileNames.h"
#include "codecs/Picture.h"
#include "window/ErrorHandling.h"
#include "window/MainFormCommands.h"
#include "window/MainForms.h"
#include "window/ScriptedDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QPushButton>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::cli {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A failure of the script: the text the window would have shown.
struct Failure {
    std::string text;
};

int runInfo(const Plan& plan)
{
    try {
        std::unique_ptr<TGraphic> picture = loadPictureFile(plan.input);
        std::printf("%d %d %s\n", picture->Width(), picture->Height(), picture->ClassName());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "%s\n", errorBoxText(currentExceptionMessage()).c_str());
        return kExitFailure;
    }
}

// Runs the window's steps and watches what the scripted dialogs were asked to
// show: an error box or a simple message ends the script.
class WindowScript {
public:
    WindowScript()
        : form_(dialogs_)
    {
    }

    void open(const std::string& input)
    {
        dialogs_.queueOpen(FileAnswer { dialogPath(input), 0 });
        form_.OpenButton->click();
        check();
    }

    void apply(const Step& step)
    {
        switch (step.kind) {
        case Step::Zoom: zoom(step.numbers[0]); break;
        case Step::Width: type(*form_.WidthSpinEdit, step.numbers[0]); break;
        case Step::Height: type(*form_.HeightSpinEdit, step.numbers[0]); break;
        case Step::KeepRatio: form_.KeepRatioCheckBox->setChecked(step.numbers[0] != 0); break;
        case Step::Cut: cut(step.numbers[0], step.numbers[1], step.numbers[2], step.numbers[3]); break;
        case Step::Rotate: rotate(step.text); break;
        }
        check();
    }

    void save(const Plan& plan)
    {
        std::string path = dialogPath(plan.output);
        // Whatever the question, the script's answer is to replace the file.
        dialogs_.queueMessageBox(MessageResult::Yes);
        std::optional<SaveEntry> entry = saveEntryForFilter(plan.filterIndex);
        if (lowerCase(extractFileExt(path)) == entry->extension) {
            dialogs_.queueSave(FileAnswer { path, plan.filterIndex });
            form_.SaveButton->click();
        } else {
            // ".jpeg": the dialog's extension fix-up would write "x.jpg"; the
            // name is kept and the same steps after the fix-up write it.
            runEventHandler([&] { savePictureAs(form_, path, entry->format); });
        }
        check();
    }

private:
    // A person pasting a number into a size box and leaving it.
    static void type(TSpinEdit& box, int value)
    {
        box.SetText(QString::number(value));
        box.EndEdit();
    }

    // A user's move of the slider: the change event for the new position, then
    // the one that ends the move, whether or not the position changed.
    void zoom(int position)
    {
        form_.ZoomTrackBar->setSliderPosition(position);
        runEventHandler([this] { form_.ZoomTrackBar->OnChange(form_.ZoomTrackBar); });
    }

    // A drag on the picture from a corner of the frame to the opposite one.
    // The press must land on the picture, as a user's does; the drag may
    // leave it. Coordinates are those of the shown picture.
    void cut(int left, int top, int width, int height)
    {
        int right = left + width + 2;
        int bottom = top + height + 2;
        auto onPicture = [this](int x, int y) {
            return x >= 0 && y >= 0 && x < form_.Image->Width() && y < form_.Image->Height();
        };
        struct Corner {
            int x, y, oppositeX, oppositeY;
        };
        const Corner corners[] = { { left, top, right, bottom }, { right, top, left, bottom },
            { left, bottom, right, top }, { right, bottom, left, top } };
        const Corner* press = nullptr;
        for (const Corner& c : corners)
            if (onPicture(c.x, c.y)) {
                press = &c;
                break;
            }
        if (!press)
            throw UsageError { "--cut: no corner of the frame lies on the shown picture of "
                + std::to_string(form_.Image->Width()) + "x" + std::to_string(form_.Image->Height()) };
        QObject* image = form_.Image;
        runEventHandler([&] {
            form_.ImageMouseDown(image, Qt::LeftButton, TShiftState { Qt::NoModifier, Qt::LeftButton }, press->x,
                press->y);
            form_.ImageMouseMove(
                image, TShiftState { Qt::NoModifier, Qt::LeftButton }, press->oppositeX, press->oppositeY);
            form_.ImageMouseUp(image, Qt::LeftButton, TShiftState { Qt::NoModifier, Qt::NoButton }, press->oppositeX,
                press->oppositeY);
        });
        check();
        form_.CutButton->click();
    }

    void rotate(const std::string& text)
    {
        dialogs_.queueInput(text);
        form_.RotateInputMenuItem->trigger();
    }

    void check()
    {
        const std::vector<DialogRecord>& log = dialogs_.log();
        for (; seen_ < log.size(); ++seen_) {
            const DialogRecord& record = log[seen_];
            if (record.kind == DialogRecord::Error || record.kind == DialogRecord::ShowMessage)
                throw Failure { record.text };
        }
    }

    ScriptedDialogs dialogs_;
    TMainForm form_;
    std::size_t seen_ = 0;
};

// stderr carries only the script's own texts: Qt's debug notes and warnings
// about the desktop session (no runtime folder, no display) are dropped.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int runConvert(const Plan& plan, char* programName)
{
    qInstallMessageHandler(quietQtMessages);
    // Offscreen whatever the environment asks for: a script needs no display,
    // and a platform that cannot start (xcb without one) would abort the process.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the program name: no file name or step may be taken for a Qt option.
    int qtArgc = 1;
    char* qtArgv[] = { programName, nullptr };
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // Angles are typed with '.' as the decimal separator.
    QLocale::setDefault(QLocale::c());

    try {
        WindowScript script;
        script.open(plan.input);
        for (const Step& step : plan.steps)
            script.apply(step);
        script.save(plan);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.text.c_str());
        return kExitFailure;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "quillmere-cli: %s\n\n%s", error.reason.c_str(), kUsage);
        return kExitUsage;
    }
    return 0;
}

} // namespace
} // namespace quill::cli

int main(int argc, char** argv)
{
    using namespace quill::cli;
    Plan plan;
    try {
        plan = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "quillmere-cli: %s\n\n%s", error.reason.c_str(), kUsage);
        return kExitUsage;
    }
    switch (plan.command) {
    case Plan::Help: std::fputs(kUsage, stdout); return 0;
    case Plan::Info: return runInfo(plan);
    case Plan::Convert: return runConvert(plan, argv[0]);
    }
    return kExitUsage;
}
