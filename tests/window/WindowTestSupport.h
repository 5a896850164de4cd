// Shared set-up for the window tests: one offscreen QApplication, small BMP
// files written by the tests themselves, and a shown main window driven through
// a scripted dialog service.
#pragma once

#include "window/MainForms.h"
#include "window/ScriptedDialogs.h"

#include "pixel/Colors.h"

#include <QApplication>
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

inline QApplication& app()
{
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quill_window_tests";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Writes a 24-bit bottom-up BMP whose pixel (x, y) has red x, green y, blue 0x80.
inline void writeBmp(const std::string& path, int width, int height)
{
    int rowBytes = (width * 3 + 3) / 4 * 4;
    std::uint32_t imageBytes = std::uint32_t(rowBytes) * std::uint32_t(height);
    std::vector<std::uint8_t> f(54 + imageBytes, 0);
    auto put32 = [&f](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = std::uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, std::uint32_t(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    f[26] = 1;
    f[28] = 24;
    put32(34, imageBytes);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = f.data() + 54 + std::size_t(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = 0x80;
            row[3 * x + 1] = std::uint8_t(y);
            row[3 * x + 2] = std::uint8_t(x);
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

class WindowTest : public ::testing::Test {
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
        dialogs.queueOpen(FileAnswer { file, 0 });
        form->OpenButton->click();
        ASSERT_EQ(dialogs.errors(), std::vector<std::string> {});
        ASSERT_EQ(form->Image->Width(), width);
        // The hourglass counts of a test are those of the command it drives.
        dialogs.resetHourglassCount();
    }

    QString caption() const { return form->windowTitle(); }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMainForm> form;
};

} // namespace quill::test
