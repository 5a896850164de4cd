// Shared set-up for the window tests: one offscreen QApplication, small BMP
// files written by the tests themselves, and a shown main window driven through
// a scripted dialog service.
#pragma once

#include "support/BmpBuilder.h"
#include "support/DocumentAccess.h"
#include "support/QtApplication.h"
#include "window/MainForms.h"
#include "window/ScriptedDialogs.h"

#include "pixel/Colors.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quill::test {

// A shown window over a temporary folder; Dialogs answers its dialogs.
template <typename Dialogs = ScriptedDialogs> class WindowTestWith : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TMainForm>(dialogs);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override { form.reset(); }

    std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Opens a width x height BMP through Open Image, as the user would.
    void openPicture(int width, int height, const std::string& name = "picture.bmp")
    {
        std::string file = path(name);
        writeBmp(file, width, height);
        // A picture changed since it was opened is let go without saving.
        if (form->Document().Modified())
            dialogs.queueMessageBox(MessageResult::Discard);
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        ASSERT_EQ(form->Image->Width(), width);
        // The hourglass counts of a test are those of the command it drives.
        dialogs.resetHourglassCount();
    }

    QString caption() const { return form->windowTitle(); }

    QTemporaryDir dir;
    Dialogs dialogs;
    std::unique_ptr<TMainForm> form;
};

using WindowTest = WindowTestWith<>;

} // namespace quill::test
