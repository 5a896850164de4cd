// The one Qt application object of a test or benchmark process, made on first
// use (offscreen unless a platform is set) and never destroyed, so no test
// ever sees a second one.
#pragma once

#include <QApplication>

#include <cerrno> // program_invocation_short_name

namespace quill::test {

inline QApplication& app()
{
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char* argv[] = { program_invocation_short_name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *instance;
}

} // namespace quill::test
